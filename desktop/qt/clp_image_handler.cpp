/*
 * Turns the clipboard file behind a QIODevice into a QImage. read() and the size and format
 * queries both need the shared host from Host() and a file name from prepareFile(), because the
 * module opens files by name. read() passes a Reading record through the load: OnSize may change
 * the size, OnBegin allocates the image, and OnRow writes into it. Failures pass through fail(),
 * which keeps the message for errorString() and logs it.
 */
#include "clp_image_handler.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QVariant>

#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcVexclip, "vexclip.qt")

// The module, loaded once for every thread of the program.
struct SharedHost {
    // Null when the module could not be opened; failure then says why.
    vexclip_host *host = nullptr;
    QString failure;
};

// The first call opens the module and later calls share the outcome, a failure included: opening
// is not tried again.
const SharedHost &Host() {
    static const SharedHost shared = [] {
        char message[VEXCLIP_HOST_MESSAGE_SIZE];
        SharedHost opened;
        opened.host = vexclip_host_open(nullptr, message, sizeof message);
        if (opened.host == nullptr) opened.failure = QString::fromUtf8(message);
        return opened;
    }();
    return shared;
}

// Depths of 2 to 8 bits share Indexed8, so a 4-bit picture takes one byte a pixel. The alpha flag
// matters only above 8 bits.
QImage::Format FormatFor(int32_t bitsPerPixel, bool alpha) {
    if (bitsPerPixel == 1) return QImage::Format_Mono;
    if (bitsPerPixel <= 8) return QImage::Format_Indexed8;
    return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888;
}

// What a load's callbacks fill.
struct Reading {
    QSize wanted;  // the scaled size asked for; invalid: the picture's own
    QImage image;
    QString failure;  // what a callback could not do
};

// The host scales while the rows arrive, so that only the image of the size
// asked for is held.
int OnSize(void *user, int32_t *width, int32_t *height) {
    const auto &reading = *static_cast<Reading *>(user);
    // An unset QSize is -1 x -1 and fails this test, which leaves the picture's own size in place.
    if (reading.wanted.isValid() && !reading.wanted.isEmpty()) {
        *width = reading.wanted.width();
        *height = reading.wanted.height();
    }
    return 0;
}

int OnBegin(void *user, const vexclip_host_header *header) {
    auto &reading = *static_cast<Reading *>(user);
    const QImage::Format format = FormatFor(header->bits_per_pixel, header->bits_per_pixel == 32);
    const QSize size(header->width, header->height);
    // allocateImage also refuses a picture above Qt's allocation limit. Returning 1 ends the load,
    // and read() then reports this message instead of the host's.
    if (!QImageIOHandler::allocateImage(size, format, &reading.image)) {
        reading.failure = QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(header->width)
                              .arg(header->height);
        return 1;
    }
    if (header->bits_per_pixel <= 8) {
        QList<QRgb> colours;
        for (int32_t i = 0; i < header->palette_size; ++i) {
            colours.append(
                qRgb(header->palette[i][0], header->palette[i][1], header->palette[i][2]));
        }
        reading.image.setColorTable(colours);
    }
    return 0;
}

int OnRow(void *user, int32_t top, const uint8_t *pixels, int32_t, int32_t) {
    auto &reading = *static_cast<Reading *>(user);
    QImage &image = reading.image;
    // A row outside the image is refused before scanLine() can yield an address beyond the pixels.
    if (top < 0 || top >= image.height()) return 1;
    uchar *line = image.scanLine(top);
    const auto width = static_cast<std::size_t>(image.width());
    switch (image.format()) {
    case QImage::Format_Mono:  // the most significant bit first
        // Bits are only ever set below, so the line must start at zero. The host delivers one byte
        // a pixel: at width 10 two bytes are cleared, and pixel 9 sets 0x40 in the second.
        std::memset(line, 0, (width + 7) / 8);
        for (std::size_t x = 0; x < width; ++x) {
            if (pixels[x] != 0) line[x / 8] |= static_cast<uchar>(0x80u >> (x % 8));
        }
        break;
    case QImage::Format_Indexed8:
        std::memcpy(line, pixels, width);
        break;
    case QImage::Format_RGB888:
        std::memcpy(line, pixels, 3 * width);
        break;
    default: {  // ARGB32 from straight RGBA
        // QRgb is a 32-bit word of the form 0xAARRGGBB, so the bytes are packed pixel by pixel
        // instead of copied.
        auto *out = reinterpret_cast<QRgb *>(line);
        for (std::size_t x = 0; x < width; ++x) {
            const uint8_t *p = pixels + 4 * x;
            out[x] = qRgba(p[0], p[1], p[2], p[3]);
        }
    }
    }
    return 0;
}

}  // namespace

bool ClpImageHandler::canRead(QIODevice *device) {
    if (device == nullptr) return false;
    const QByteArray start = device->peek(2);
    if (start.size() != 2) return false;
    // The word is stored low byte first: the bytes 50 C3 give 0xC350.
    const auto word = static_cast<unsigned>(static_cast<uchar>(start[0])) |
                      static_cast<unsigned>(static_cast<uchar>(start[1])) << 8;
    return word == 0xC350 || word == 0xC351 || word == 0xC352;
}

bool ClpImageHandler::canRead() const {
    if (!canRead(device())) return false;
    const_cast<ClpImageHandler *>(this)->setFormat("clp");
    return true;
}

// Const, with error_ mutable, because the const queries can fail too.
void ClpImageHandler::fail(const QString &message) const {
    error_ = message;
    qCWarning(lcVexclip).noquote() << message;
}

bool ClpImageHandler::prepareFile() const {
    // The path is settled once per handler. A device that was copied has been read to its end, so
    // later calls must reuse the copy.
    if (!path_.isEmpty()) return true;
    QIODevice *source = device();
    if (source == nullptr) {
        fail(QStringLiteral("no device to read from"));
        return false;
    }
    // A file on disk is read where it is; anything else (a buffer, a
    // resource, a socket) is copied for the module, which reads by name.
    if (auto *file = qobject_cast<QFile *>(source);
        file != nullptr && !file->isSequential() && file->pos() == 0 &&
        !file->fileName().startsWith(u':') && QFileInfo(file->fileName()).isFile()) {
        // The position must be 0 because the module opens the file by name and starts at its
        // beginning, wherever the device stands.
        path_ = file->fileName();
        return true;
    }
    // Held locally until the copy is complete, so each early return below removes the directory
    // with whatever was written.
    auto directory = std::make_unique<QTemporaryDir>();
    if (!directory->isValid()) {
        fail(QStringLiteral("cannot make a temporary directory for the clipboard file: %1")
                 .arg(directory->errorString()));
        return false;
    }
    QFile copy(directory->filePath(QStringLiteral("image.clp")));
    if (!copy.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot create a temporary copy of the clipboard file: %1")
                 .arg(copy.errorString()));
        return false;
    }
    for (;;) {
        const QByteArray piece = source->read(1 << 20);
        if (piece.isEmpty()) break;
        if (copy.write(piece) != piece.size()) {
            fail(QStringLiteral("cannot keep a temporary copy of the clipboard file: %1")
                     .arg(copy.errorString()));
            return false;
        }
    }
    // QFile buffers writes, so a full disk may show only here, and the module must find all the
    // bytes when it opens the file by name.
    if (!copy.flush()) {
        fail(QStringLiteral("cannot keep a temporary copy of the clipboard file: %1")
                 .arg(copy.errorString()));
        return false;
    }
    path_ = copy.fileName();
    // The copy now lives as long as the handler.
    copy_ = std::move(directory);
    return true;
}

const vexclip_host_info *ClpImageHandler::describe() const {
    // Only a success is cached; after a failure the next query tries again.
    if (info_) return &*info_;
    const SharedHost &shared = Host();
    if (shared.host == nullptr) {
        fail(shared.failure);
        return nullptr;
    }
    if (!prepareFile()) return nullptr;
    vexclip_host_info info{};
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    // Kept in a variable so that the pointer from constData() stays valid during the call.
    const QByteArray file = QFile::encodeName(path_);
    if (vexclip_host_describe(shared.host, file.constData(), nullptr, &info, message,
                              sizeof message) != VEXCLIP_HOST_OK) {
        fail(QString::fromUtf8(message));
        return nullptr;
    }
    info_ = info;
    return &*info_;
}

bool ClpImageHandler::read(QImage *image) {
    const SharedHost &shared = Host();
    if (shared.host == nullptr) {
        fail(shared.failure);
        return false;
    }
    if (!prepareFile()) return false;
    Reading reading;
    reading.wanted = scaledSize_;
    const vexclip_host_sink sink{OnBegin, OnRow, &reading};
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    const QByteArray file = QFile::encodeName(path_);
    const int32_t result =
        vexclip_host_load_scaled(shared.host, file.constData(), nullptr, VEXCLIP_HOST_LOAD_ALPHA,
                                 OnSize, &sink, nullptr, message, sizeof message);
    if (result != VEXCLIP_HOST_OK) {
        // A callback's own message is more exact than the host's, so it goes first. The caller's
        // image is left untouched.
        fail(reading.failure.isEmpty() ? QString::fromUtf8(message) : reading.failure);
        return false;
    }
    *image = std::move(reading.image);
    error_.clear();
    return true;
}

bool ClpImageHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ScaledSize || option == ImageFormat;
}

QVariant ClpImageHandler::option(ImageOption option) const {
    // Answered without opening the file.
    if (option == ScaledSize) return scaledSize_;
    if (option != Size && option != ImageFormat) return {};
    const vexclip_host_info *info = describe();
    if (info == nullptr) return {};
    const QSize size(info->width, info->height);
    if (option == Size) return size;
    // Scaling changes the format reported: an 8-bit picture of 64 x 48 without alpha is Indexed8
    // at its own size but RGB888 when 32 x 24 is asked for.
    const bool scaled = scaledSize_.isValid() && !scaledSize_.isEmpty() && scaledSize_ != size;
    if (scaled) return info->alpha != 0 ? QImage::Format_ARGB32 : QImage::Format_RGB888;
    return FormatFor(info->bits_per_pixel, info->alpha != 0);
}

void ClpImageHandler::setOption(ImageOption option, const QVariant &value) {
    // Takes effect at the next read(). The cached description stays valid, as it holds the
    // unscaled size.
    if (option == ScaledSize) scaledSize_ = value.toSize();
}
