// The PNG writer: rows filtered and deflated in bands on a pool of threads,
// joined into one zlib stream (zlib_pieces.h) and written in IDAT chunks in
// order. At most a few bands per thread are held at a time, whatever the
// height of the image.
#include <fcntl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "host/cli/codecs/codecs.h"
#include "host/cli/codecs/png_filter.h"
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
// Filtered bytes of a band: large enough that the bands' seams cost little
// (0.02 % of that picture's stream; 1 MiB bands 0.004 %), small enough that
// two bands per thread stay a few MiB beside the image on many cores.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;
// Bands in flight for each thread: one being made, one waiting its turn.
constexpr std::size_t kBandsPerThread = 2;
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;
// Written bytes are handed to the system's writeback every this many bytes,
// so that the disk works while the rest is compressed rather than at the
// final fsync.
constexpr uint64_t kWritebackBytes = uint64_t{1} << 20;

// How the image's rows become PNG rows.
struct PngLayout {
    int bitDepth = 8;
    int colourType = 2;        // 2 RGB, 3 palette, 6 RGBA
    std::size_t rawBytes = 0;  // bytes of one row, unfiltered
    std::size_t step = 1;      // bytes of one pixel for the filters, at least 1
    bool adaptive = true;      // choose a filter for each row (else None)
    bool packed = false;       // palette indices packed from one a byte

    std::size_t lineBytes() const { return rawBytes + 1; }
};

PngLayout LayoutOf(const host::ImageHeader &header) {
    PngLayout layout;
    const auto width = static_cast<std::size_t>(header.width);
    if (header.indexed()) {
        const std::size_t entries = header.palette.size();
        layout.colourType = 3;
        layout.bitDepth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
        layout.rawBytes = (width * static_cast<std::size_t>(layout.bitDepth) + 7) / 8;
        layout.adaptive = false;
        layout.packed = layout.bitDepth < 8;
    } else {
        layout.step = header.bitsPerPixel == 32 ? 4 : 3;
        layout.colourType = header.bitsPerPixel == 32 ? 6 : 2;
        layout.rawBytes = width * layout.step;
    }
    return layout;
}

// Row `y` as PNG stores it, unfiltered: the image's own row, or its indices
// packed into `scratch` (libpng's packing: any index but 0 is 1 at 1 bit).
const uint8_t *RawRow(const host::Image &image, const PngLayout &layout, int32_t y,
                      std::vector<uint8_t> &scratch) {
    const uint8_t *row = image.row(y);
    if (!layout.packed) return row;
    scratch.assign(layout.rawBytes, 0);
    const auto bits = static_cast<unsigned>(layout.bitDepth);
    const unsigned mask = (1u << bits) - 1;
    const auto width = static_cast<std::size_t>(image.header.width);
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t bit = x * bits;
        const unsigned v = bits == 1 ? (row[x] != 0 ? 1u : 0u) : row[x] & mask;
        scratch[bit / 8] = static_cast<uint8_t>(scratch[bit / 8] | v << (8 - bits - bit % 8));
    }
    return scratch.data();
}

struct BandPlan {
    const host::Image *image = nullptr;
    PngLayout layout;
    int32_t rowsPerBand = 1;
    int32_t dictionaryRows = 1;  // rows before a band that prime its deflate
    std::size_t count = 0;
    DeflateSettings settings;

    int32_t firstRow(std::size_t band) const { return static_cast<int32_t>(band) * rowsPerBand; }
    int32_t endRow(std::size_t band) const {
        return std::min(image->header.height, firstRow(band) + rowsPerBand);
    }
};

BandPlan PlanBands(const host::Image &image) {
    BandPlan plan;
    plan.image = &image;
    plan.layout = LayoutOf(image.header);
    const std::size_t line = plan.layout.lineBytes();
    const auto height = static_cast<std::size_t>(image.header.height);
    plan.rowsPerBand = static_cast<int32_t>(std::clamp<std::size_t>(kBandBytes / line, 1, height));
    plan.dictionaryRows =
        static_cast<int32_t>(std::min<std::size_t>((kDeflateWindow + line - 1) / line, height));
    plan.count = (height + static_cast<std::size_t>(plan.rowsPerBand) - 1) /
                 static_cast<std::size_t>(plan.rowsPerBand);
    plan.settings.level = kLevel;
    plan.settings.memoryLevel = kMemoryLevel;
    plan.settings.strategy = plan.layout.adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    return plan;
}

// One band made: its filtered rows, deflated.
struct Band {
    std::vector<uint8_t> filtered;  // the priming rows, then the band's own
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
    uint64_t length = 0;  // filtered bytes of the band's own rows
    bool ready = false;
};

// What each thread keeps from band to band.
struct BandWorker {
    explicit BandWorker(const DeflateSettings &settings) : deflater(settings) {}
    PieceDeflater deflater;
    std::vector<uint8_t> rowA, rowB;  // packed rows
};

// Filters the band's rows, and the rows before it that prime the deflate
// (filtered again here rather than waiting for the band before), and
// deflates them.
void MakeBand(const BandPlan &plan, std::size_t index, BandWorker &worker, Band &band) {
    const PngLayout &layout = plan.layout;
    const int32_t first = plan.firstRow(index);
    const int32_t end = plan.endRow(index);
    const int32_t start = std::max(0, first - plan.dictionaryRows);
    const std::size_t line = layout.lineBytes();
    band.filtered.resize(static_cast<std::size_t>(end - start) * line);
    std::vector<uint8_t> *current = &worker.rowA, *previous = &worker.rowB;
    const uint8_t *prior =
        start > 0 && layout.adaptive ? RawRow(*plan.image, layout, start - 1, *previous) : nullptr;
    for (int32_t y = start; y < end; ++y) {
        const uint8_t *row = RawRow(*plan.image, layout, y, *current);
        FilterRow(row, prior, layout.rawBytes, layout.step, layout.adaptive,
                  band.filtered.data() + static_cast<std::size_t>(y - start) * line);
        prior = row;
        std::swap(current, previous);
    }
    const std::size_t before = static_cast<std::size_t>(first - start) * line;
    band.length = band.filtered.size() - before;
    band.adler = Adler32(1, band.filtered.data() + before, band.length);
    worker.deflater.deflate(band.filtered.data(), before, band.filtered.data() + before,
                            band.length, index + 1 == plan.count, band.deflated);
}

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
void WriteHead(PngFile &file, const host::ImageHeader &header, const PngLayout &layout) {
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

// Bands made on `threads` threads, taken in order by the caller; at most
// kBandsPerThread per thread made and not yet taken.
class BandPool {
public:
    BandPool(const BandPlan &plan, unsigned threads)
        : plan_(plan), bands_(std::min<std::size_t>(plan.count, kBandsPerThread * threads)) {
        try {
            for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
        } catch (...) {
            stopAndJoin();
            throw;
        }
    }

    ~BandPool() { stopAndJoin(); }

    BandPool(const BandPool &) = delete;
    BandPool &operator=(const BandPool &) = delete;

    // Band `index`, once made; what its thread threw is thrown here.
    const Band &wait(std::size_t index) {
        Band &band = bands_[index % bands_.size()];
        std::unique_lock lock(mutex_);
        made_.wait(lock, [&] { return band.ready || error_; });
        if (error_) std::rethrow_exception(error_);
        return band;
    }

    // Band `index` is written: its place takes a further band.
    void release(std::size_t index) {
        {
            const std::lock_guard lock(mutex_);
            bands_[index % bands_.size()].ready = false;
            taken_ = index + 1;
        }
        canTake_.notify_all();
    }

private:
    // The threads take no band after the one they are making.
    void stopAndJoin() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        canTake_.notify_all();
        for (auto &thread : threads_) thread.join();
    }

    void work() {
        try {
            BandWorker worker(plan_.settings);
            for (;;) {
                std::size_t index = 0;
                {
                    std::unique_lock lock(mutex_);
                    canTake_.wait(lock, [&] {
                        return stop_ || (next_ < plan_.count && next_ < taken_ + bands_.size());
                    });
                    if (stop_) return;
                    index = next_++;
                }
                Band &band = bands_[index % bands_.size()];
                MakeBand(plan_, index, worker, band);
                {
                    const std::lock_guard lock(mutex_);
                    band.ready = true;
                }
                made_.notify_one();
            }
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                stop_ = true;
            }
            canTake_.notify_all();
            made_.notify_one();
        }
    }

    const BandPlan &plan_;
    std::vector<Band> bands_;  // band i in place i % size
    std::mutex mutex_;
    std::condition_variable canTake_;
    std::condition_variable made_;
    std::size_t next_ = 0;   // the next band to make
    std::size_t taken_ = 0;  // bands written
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;  // last: started when the rest is set up
};

}  // namespace

void WritePng(const host::Image &image, int fd, unsigned threads) {
    if (image.header.width <= 0 || image.header.height <= 0)
        throw std::runtime_error("the image has no pixels");
    const BandPlan plan = PlanBands(image);
    PngFile file(fd);
    WriteHead(file, image.header, plan.layout);
    const auto header = ZlibHeader(plan.settings.level);
    file.idat(header.data(), header.size());
    uint32_t adler = 1;
    const auto take = [&](const Band &band) {
        file.idat(band.deflated.data(), band.deflated.size());
        adler = CombineAdler32(adler, band.adler, band.length);
    };
    if (threads <= 1 || plan.count == 1) {
        BandWorker worker(plan.settings);
        Band band;
        for (std::size_t i = 0; i < plan.count; ++i) {
            MakeBand(plan, i, worker, band);
            take(band);
        }
    } else {
        BandPool pool(plan, static_cast<unsigned>(std::min<std::size_t>(threads, plan.count)));
        for (std::size_t i = 0; i < plan.count; ++i) {
            take(pool.wait(i));
            pool.release(i);
        }
    }
    const auto trailer = ZlibTrailer(adler);
    file.idat(trailer.data(), trailer.size());
    file.endIdat();
    file.chunk("IEND", nullptr, 0);
}

}  // namespace vexclip::cli
