// The PNG writer: a row sink whose rows, in any order, are filtered and
// deflated in bands on a pool of threads as soon as a band and the rows
// above it that prime it are in, joined into one zlib stream
// (zlib_pieces.h) and written in IDAT chunks in order. It holds the rows of
// a few bands per thread and the deflated bands not yet written: for rows
// that come bottom row first, as the module delivers them, the picture's
// compressed stream, not the picture.
#include <fcntl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "host/cli/codecs/codecs.h"
#include "host/cli/codecs/png_filter.h"
#include "host/cli/codecs/png_storage.h"
#include "host/cli/codecs/zlib_pieces.h"
#include "host/sys/output_file.h"

namespace vexclip::cli {
namespace {

// libpng's level, and its strategies: filtered for adaptively filtered rows,
// the default for unfiltered ones. Memory level 9, as the serial writer has:
// on the benchmark's noisy 8000 x 6000 picture it gives a stream 0.24 %
// smaller than level 8 for about the same time.
constexpr int kLevel = 6;
constexpr int kMemoryLevel = 9;
// Unfiltered rows (palettes, 1-bit text) lose little at zlib's default memory
// level (a text of 100,000 lines: 0.2 %), which needs a third less memory on
// each thread.
constexpr int kUnfilteredMemoryLevel = 8;
// Filtered bytes of a band: large enough that the bands' seams cost little
// (0.025 % of the 8000 x 6000 picture's stream), small enough that the rows
// held for the threads stay a few MiB beside a text picture on many cores.
constexpr std::size_t kBandBytes = std::size_t{128} << 10;
// Bands of rows held for each thread, beside those that wait for the rows
// above them: the one being deflated.
constexpr std::size_t kBandsPerThread = 1;
// Rows are filtered into a buffer of about this size and deflated from it:
// beside zlib's 256 KiB, what each thread holds.
constexpr std::size_t kFilterChunk = std::size_t{32} << 10;
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;
// Written bytes are handed to the system's writeback every this many bytes,
// so that the disk works while the rest is compressed rather than at the
// final fsync.
constexpr uint64_t kWritebackBytes = uint64_t{1} << 20;

// The file: chunks with their CRCs, IDAT data gathered into chunks of
// kIdatBytes, every write checked.
class PngFile {
public:
    explicit PngFile(int fd) : fd_(fd) { idat_.reserve(8 + kIdatBytes + 4); }

    void put(const void *data, std::size_t length) {
        host::WriteAt(fd_, data, length, written_, "cannot write");
        written_ += length;
        if (written_ - handedOver_ >= kWritebackBytes) {
            // Only a hint; errors of the writeback reach the final fsync.
            (void)sync_file_range(fd_, static_cast<off_t>(handedOver_),
                                  static_cast<off_t>(written_ - handedOver_),
                                  SYNC_FILE_RANGE_WRITE);
            handedOver_ = written_;
        }
    }

    void chunk(const char type[4], const uint8_t *data, std::size_t length) {
        std::vector<uint8_t> bytes(8);
        bytes.insert(bytes.end(), data, data + length);
        bytes.resize(bytes.size() + 4);
        seal(type, bytes);
        put(bytes.data(), bytes.size());
    }

    void idat(const uint8_t *data, std::size_t length) {
        while (length > 0) {
            if (idat_.empty()) idat_.resize(8);
            const std::size_t take = std::min(length, 8 + kIdatBytes - idat_.size());
            idat_.insert(idat_.end(), data, data + take);
            data += take;
            length -= take;
            if (idat_.size() == 8 + kIdatBytes) endIdat();
        }
    }

    void endIdat() {
        if (idat_.empty()) return;
        idat_.resize(idat_.size() + 4);
        seal("IDAT", idat_);
        put(idat_.data(), idat_.size());
        idat_.clear();
    }

private:
    // `bytes`: 8 bytes of room, the data, 4 bytes of room.
    static void seal(const char type[4], std::vector<uint8_t> &bytes) {
        const std::size_t length = bytes.size() - 12;
        if (length > 0x7FFFFFFF) throw std::length_error("PNG chunk too long");
        PutBe(bytes.data(), static_cast<uint32_t>(length));
        std::memcpy(bytes.data() + 4, type, 4);
        const uLong crc = crc32(0, bytes.data() + 4, static_cast<uInt>(length + 4));
        PutBe(bytes.data() + 8 + length, static_cast<uint32_t>(crc));
    }

    static void PutBe(uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }

    int fd_;
    uint64_t written_ = 0;
    uint64_t handedOver_ = 0;
    std::vector<uint8_t> idat_;  // the IDAT chunk being gathered
};

// Signature, IHDR, sRGB and PLTE: the chunks the serial writer writes.
void WriteHead(PngFile &file, const host::ImageHeader &header, const PngStorage &layout) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.put(kSignature, sizeof kSignature);
    uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(header.width) >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(header.height) >> (24 - 8 * i));
    }
    ihdr[8] = static_cast<uint8_t>(layout.bitDepth);
    ihdr[9] = static_cast<uint8_t>(layout.colourType);
    file.chunk("IHDR", ihdr, sizeof ihdr);
    const uint8_t perceptual = 0;
    file.chunk("sRGB", &perceptual, 1);
    if (layout.colourType == 3) {
        std::vector<uint8_t> plte;
        for (const auto &c : header.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
        file.chunk("PLTE", plte.data(), plte.size());
    }
}

// The picture cut into bands of rows. Band j is deflated from its own rows,
// primed with the rows just above it (the 32 KiB of filtered bytes before
// it), which are filtered again for it; adaptive filters also read the row
// above those. So band j needs the rows of bands needFrom(j) to j.
struct BandPlan {
    PngStorage layout;
    int32_t height = 0;
    int32_t rowsPerBand = 1;
    int32_t dictionaryRows = 1;
    std::size_t count = 0;
    DeflateSettings settings;

    std::size_t bandOf(int32_t row) const { return static_cast<std::size_t>(row / rowsPerBand); }
    int32_t firstRow(std::size_t band) const { return static_cast<int32_t>(band) * rowsPerBand; }
    int32_t endRow(std::size_t band) const {
        return std::min(height, firstRow(band) + rowsPerBand);
    }
    // The first row that band j filters: its own, or the first priming row.
    int32_t startRow(std::size_t band) const {
        return std::max(0, firstRow(band) - dictionaryRows);
    }
    std::size_t needFrom(std::size_t band) const {
        const int32_t start = startRow(band);
        return bandOf(start > 0 && layout.adaptive ? start - 1 : start);
    }
};

BandPlan PlanBands(const host::ImageHeader &header) {
    BandPlan plan;
    plan.layout = StorageOf(header);
    plan.height = header.height;
    const std::size_t line = plan.layout.lineBytes();
    const auto height = static_cast<std::size_t>(header.height);
    plan.rowsPerBand = static_cast<int32_t>(std::clamp<std::size_t>(kBandBytes / line, 1, height));
    plan.dictionaryRows =
        static_cast<int32_t>(std::min<std::size_t>((kDeflateWindow + line - 1) / line, height));
    plan.count = (height + static_cast<std::size_t>(plan.rowsPerBand) - 1) /
                 static_cast<std::size_t>(plan.rowsPerBand);
    plan.settings.level = kLevel;
    plan.settings.memoryLevel = plan.layout.adaptive ? kMemoryLevel : kUnfilteredMemoryLevel;
    plan.settings.strategy = plan.layout.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    return plan;
}

struct Band {
    ByteBuffer rows;  // the band's rows as they came; empty once no band needs them
    int32_t received = 0;
    std::size_t users = 0;  // bands not yet deflated that need these rows
    bool queued = false;
    bool deflated = false;
    std::vector<uint8_t> stream;  // its deflate bytes, until written
    uint32_t adler = 1;
    uint64_t length = 0;  // filtered bytes of the band's own rows
};

// What each thread keeps from band to band.
struct BandWorker {
    explicit BandWorker(const DeflateSettings &settings) : deflater(settings) {}
    PieceDeflater deflater;
    ByteBuffer filtered;
    ByteBuffer stream;
};

class PngBandSink final : public host::RowSink {
public:
    PngBandSink(int fd, unsigned threads) : file_(fd), threads_(std::max(1u, threads)) {}

    ~PngBandSink() override { stopAndJoin(); }

    PngBandSink(const PngBandSink &) = delete;
    PngBandSink &operator=(const PngBandSink &) = delete;

    void begin(const host::ImageHeader &header) override {
        if (header.width <= 0 || header.height <= 0)
            throw std::runtime_error("the image has no pixels");
        plan_ = PlanBands(header);
        bands_ = std::vector<Band>(plan_.count);
        for (std::size_t j = 0; j < plan_.count; ++j) {
            for (std::size_t k = plan_.needFrom(j); k <= j; ++k) ++bands_[k].users;
        }
        WriteHead(file_, header, plan_.layout);
        const auto zlibHeader = ZlibHeader(plan_.settings.level);
        file_.idat(zlibHeader.data(), zlibHeader.size());
        const std::size_t reach = plan_.count - 1 - plan_.needFrom(plan_.count - 1);
        rowsHeld_ = kBandsPerThread * threads_ + reach + 2;
        const unsigned helpers =
            static_cast<unsigned>(std::min<std::size_t>(threads_, plan_.count));
        if (helpers > 1) {
            try {
                for (unsigned t = 0; t < helpers; ++t) workers_.emplace_back([this] { work(); });
            } catch (...) {
                stopAndJoin();
                throw;
            }
        } else {
            inline_.emplace(plan_.settings);
        }
    }

    void row(int32_t top, const uint8_t *pixels) override {
        const std::size_t k = plan_.bandOf(top);
        Band &band = bands_[k];
        if (band.rows.empty()) {
            std::unique_lock lock(mutex_);
            // Hold no more bands of rows than the threads can use, while a
            // band they are deflating will give some back.
            changed_.wait(lock, [&] { return error_ || held_ < rowsHeld_ || running_ == 0; });
            rethrowError();
            band.rows = takeSpare(k);
            ++held_;
        }
        const std::size_t raw = plan_.layout.rawBytes;
        std::memcpy(band.rows.data() + static_cast<std::size_t>(top - plan_.firstRow(k)) * raw,
                    pixels, raw);
        if (++band.received == plan_.endRow(k) - plan_.firstRow(k)) {
            bandComplete(k);
            writeReady();
        }
    }

    void finish() override {
        for (;;) {
            writeReady();
            std::unique_lock lock(mutex_);
            rethrowError();
            if (next_ == plan_.count) break;
            if (!bands_[next_].queued)
                throw std::logic_error("the PNG writer did not receive every row");
            changed_.wait(lock, [&] { return error_ || bands_[next_].deflated; });
        }
        const auto trailer = ZlibTrailer(adler_);
        file_.idat(trailer.data(), trailer.size());
        file_.endIdat();
        file_.chunk("IEND", nullptr, 0);
    }

private:
    // Whether band j has every row it needs. Under the lock.
    bool ready(std::size_t j) const {
        for (std::size_t k = plan_.needFrom(j); k <= j; ++k) {
            if (bands_[k].received != plan_.endRow(k) - plan_.firstRow(k)) return false;
        }
        return true;
    }

    // Under the lock.
    ByteBuffer takeSpare(std::size_t k) {
        ByteBuffer rows;
        if (!spare_.empty()) {
            rows = std::move(spare_.back());
            spare_.pop_back();
        }
        rows.resize(static_cast<std::size_t>(plan_.endRow(k) - plan_.firstRow(k)) *
                    plan_.layout.rawBytes);
        return rows;
    }

    // Band k has all its rows: it and the bands below that waited for it
    // may be deflated.
    void bandComplete(std::size_t k) {
        std::vector<std::size_t> now;
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t j = k; j < plan_.count && plan_.needFrom(j) <= k; ++j) {
                if (!bands_[j].queued && ready(j)) {
                    bands_[j].queued = true;
                    now.push_back(j);
                }
            }
            if (!workers_.empty()) {
                queue_.insert(queue_.end(), now.begin(), now.end());
                running_ += now.size();
            }
        }
        if (!workers_.empty()) {
            workAvailable_.notify_all();
            return;
        }
        for (std::size_t j : now) {
            makeBand(j, *inline_);
            const std::lock_guard lock(mutex_);
            bandDeflated(j);
        }
    }

    // Filters the rows above band j that prime its deflate (filtered again
    // here rather than waiting for the band above), then the band's rows a
    // chunk at a time, and deflates them.
    void makeBand(std::size_t j, BandWorker &worker) {
        const PngStorage &layout = plan_.layout;
        const int32_t first = plan_.firstRow(j);
        const int32_t end = plan_.endRow(j);
        const int32_t start = plan_.startRow(j);
        const std::size_t line = layout.lineBytes();
        const uint8_t *prior = start > 0 && layout.adaptive ? rowAt(start - 1) : nullptr;
        const auto filter = [&](int32_t from, int32_t to) {
            worker.filtered.resize(static_cast<std::size_t>(to - from) * line);
            for (int32_t y = from; y < to; ++y) {
                const uint8_t *row = rowAt(y);
                FilterRow(row, prior, layout.rawBytes, layout.step, layout.adaptive,
                          worker.filtered.data() + static_cast<std::size_t>(y - from) * line);
                prior = row;
            }
        };
        filter(start, first);
        worker.deflater.start(worker.filtered.data(), worker.filtered.size(), worker.stream);
        const auto chunkRows = static_cast<int32_t>(std::max<std::size_t>(kFilterChunk / line, 1));
        Band &band = bands_[j];
        band.adler = 1;
        band.length = 0;
        for (int32_t y = first; y < end; y += chunkRows) {
            filter(y, std::min(end, y + chunkRows));
            band.adler = Adler32(band.adler, worker.filtered.data(), worker.filtered.size());
            band.length += worker.filtered.size();
            worker.deflater.add(worker.filtered.data(), worker.filtered.size(), worker.stream);
        }
        worker.deflater.end(j + 1 == plan_.count, worker.stream);
        // Kept at its size: held until written, maybe for most of the load.
        band.stream.assign(worker.stream.begin(), worker.stream.end());
    }

    const uint8_t *rowAt(int32_t y) const {
        const std::size_t k = plan_.bandOf(y);
        return bands_[k].rows.data() +
               static_cast<std::size_t>(y - plan_.firstRow(k)) * plan_.layout.rawBytes;
    }

    // Under the lock: band j is deflated; rows that no band needs any more
    // are given back.
    void bandDeflated(std::size_t j) {
        bands_[j].deflated = true;
        for (std::size_t k = plan_.needFrom(j); k <= j; ++k) {
            if (--bands_[k].users == 0) {
                spare_.push_back(std::move(bands_[k].rows));
                bands_[k].rows = {};
                --held_;
            }
        }
    }

    // Writes the deflated bands that are next in the stream.
    void writeReady() {
        for (;;) {
            std::vector<uint8_t> stream;
            Band *band = nullptr;
            {
                const std::lock_guard lock(mutex_);
                rethrowError();
                if (next_ == plan_.count || !bands_[next_].deflated) return;
                band = &bands_[next_++];
                stream = std::move(band->stream);
                band->stream = {};
            }
            file_.idat(stream.data(), stream.size());
            adler_ = CombineAdler32(adler_, band->adler, band->length);
        }
    }

    void work() {
        try {
            BandWorker worker(plan_.settings);
            for (;;) {
                std::size_t j = 0;
                {
                    std::unique_lock lock(mutex_);
                    workAvailable_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                    if (stop_) return;
                    j = queue_.front();
                    queue_.pop_front();
                }
                makeBand(j, worker);
                {
                    const std::lock_guard lock(mutex_);
                    bandDeflated(j);
                    --running_;
                }
                changed_.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                stop_ = true;
            }
            workAvailable_.notify_all();
            changed_.notify_all();
        }
    }

    void rethrowError() const {
        if (error_) std::rethrow_exception(error_);
    }

    // The threads take no band after the one they are deflating.
    void stopAndJoin() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        workAvailable_.notify_all();
        for (auto &thread : workers_) thread.join();
        workers_.clear();
    }

    PngFile file_;
    unsigned threads_;
    BandPlan plan_;
    std::vector<Band> bands_;
    std::vector<ByteBuffer> spare_;  // row storage of bands no longer needed
    std::size_t held_ = 0;           // bands holding rows
    std::size_t rowsHeld_ = 0;       // the most that row() waits for
    std::size_t running_ = 0;        // bands queued or being deflated
    std::size_t next_ = 0;           // the next band to write
    uint32_t adler_ = 1;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable changed_;  // a band deflated, or a failure
    std::deque<std::size_t> queue_;
    bool stop_ = false;
    std::exception_ptr error_;
    std::optional<BandWorker> inline_;  // the one worker when no thread helps
    std::vector<std::thread> workers_;  // last: started when the rest is set up
};

}  // namespace

std::unique_ptr<host::RowSink> MakePngWriter(int fd, unsigned threads) {
    return std::make_unique<PngBandSink>(fd, threads);
}

void WritePng(const host::Image &image, int fd, unsigned threads) {
    PngBandSink sink(fd, threads);
    sink.begin(image.header);
    for (int32_t y = 0; y < image.header.height; ++y) sink.row(y, image.row(y));
    sink.finish();
}

}  // namespace vexclip::cli
