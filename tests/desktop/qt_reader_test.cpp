// The Qt image-format plugin through QImageReader, as Qt programs use it.
//
// QT_PLUGIN_PATH names the build tree's plugin folder, VEXCLIP the command
// and VEXCLIP_SAMPLES the samples. Every sample must read with the pixels of
// the command's PNG, from its file and, found by content, from a buffer;
// damaged files must fail with the command's message; a scaled read gives a
// thumbnail of the size asked for.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An unset variable marks the running test as failed but does not stop it: the caller carries on
// with an empty string.
QString Env(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set";
        return {};
    }
    return QString::fromLocal8Bit(value);
}

struct CommandResult {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Runs the command to its end, waiting at most 60 seconds. The two output streams stay apart
// because Samples parses the JSON from out while the damage test compares the message in err.
CommandResult RunCommand(const QStringList &arguments) {
    QProcess process;
    process.start(Env("VEXCLIP"), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// The last warning the plugin logged.
QString lastWarning;

// Takes the place of Qt's own message handler, so messages are kept or dropped here and not
// printed. The category test stops a warning from Qt itself passing for the plugin's, and the null
// check must come before the std::string is built from it.
void KeepWarning(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtWarningMsg && context.category != nullptr &&
        std::string(context.category) == "vexclip.qt") {
        lastWarning = text;
    }
}

struct Sample {
    QString name;
    QString clp;
    QImage expected;  // the command's PNG, as ARGB32
    QImage::Format format;
};

// The list is built on the first call and shared by the tests after that, since it runs the
// command twice for each sample. A failed expectation in here is charged to whichever test called
// first.
const std::vector<Sample> &Samples() {
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> all;
        static QTemporaryDir scratch;
        const QDir directory(Env("VEXCLIP_SAMPLES"));
        for (const QString &name : directory.entryList({QStringLiteral("*.clp")}, QDir::Files)) {
            Sample s;
            s.name = name;
            s.clp = directory.filePath(name);
            const QString png = scratch.filePath(name + QStringLiteral(".png"));
            const CommandResult converted = RunCommand({QStringLiteral("convert"), s.clp, png});
            EXPECT_TRUE(converted.ok) << name.toStdString() << ": " << converted.err.toStdString();
            // With the reference in ARGB32 whatever the PNG holds, pixels can be compared without
            // regard to storage. A PNG that does not load leaves a null image, which then differs
            // in size from any real picture.
            s.expected = QImage(png).convertToFormat(QImage::Format_ARGB32);
            const CommandResult info = RunCommand({QStringLiteral("info"), QStringLiteral("--json"),
                                                   QStringLiteral("--entries"), s.clp});
            // One file was asked about, so its object is the first in the array. Output that is
            // not such JSON ends as an empty object, with 0 bits and no alpha.
            const QJsonObject o = QJsonDocument::fromJson(info.out).array().at(0).toObject();
            const int bits = o.value(QStringLiteral("bitsPerPixel")).toInt();
            const bool alpha = o.value(QStringLiteral("alpha")).toBool();
            // Depth decides first and alpha counts only above 8 bits: 1 bit gives Mono, 4 bits
            // Indexed8, 24 bits without alpha RGB888, and 32 bits with alpha ARGB32.
            s.format = bits == 1   ? QImage::Format_Mono
                       : bits <= 8 ? QImage::Format_Indexed8
                       : alpha     ? QImage::Format_ARGB32
                                   : QImage::Format_RGB888;
            all.push_back(s);
        }
        // Without a lower bound, an empty or mistaken folder would let the tests' loops pass with
        // nothing checked.
        EXPECT_GE(all.size(), 12u);
        return all;
    }();
    return samples;
}

// Empty when the pictures are alike, else where they differ first.
std::string Difference(const QImage &got, const QImage &want) {
    // Equal sizes are settled first, so the loops below stay inside both pictures. Two null images
    // count as alike, which is why a caller that must have a picture checks for null itself.
    if (got.size() != want.size()) {
        return std::to_string(got.width()) + " x " + std::to_string(got.height()) + ", not " +
               std::to_string(want.width()) + " x " + std::to_string(want.height());
    }
    const QImage a = got.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < want.height(); ++y) {
        for (int x = 0; x < want.width(); ++x) {
            if (a.pixel(x, y) != want.pixel(x, y)) {
                // Hexadecimal shows the channels in the order alpha, red, green, blue: opaque red
                // appears as ffff0000.
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       QString::number(a.pixel(x, y), 16).toStdString() + ", not " +
                       QString::number(want.pixel(x, y), 16).toStdString();
            }
        }
    }
    return {};
}

// Format, size and image format are asked for before the read, so what the plugin announces from
// the header is checked against what it then decodes.
TEST(QtPlugin, ReadsEverySampleFromItsFile) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name.toStdString());
        QImageReader reader(s.clp);
        EXPECT_EQ(reader.format(), "clp");
        EXPECT_EQ(reader.size(), s.expected.size());
        EXPECT_EQ(reader.imageFormat(), s.format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), s.format);
        EXPECT_EQ(Difference(image, s.expected), "");
    }
}

TEST(QtPlugin, FindsClipboardFilesByContent) {
    QTemporaryDir scratch;
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name.toStdString());
        QFile file(s.clp);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Neither a format nor a file name is given, so the bytes alone must lead the reader to
        // the plugin.
        QImageReader fromBuffer(&buffer);
        EXPECT_EQ(fromBuffer.format(), "clp");
        EXPECT_EQ(Difference(fromBuffer.read(), s.expected), "");

        const QString renamed = scratch.filePath(QStringLiteral("picture.bin"));
        // QFile::copy does not overwrite, so the copy from the previous sample has to go first. In
        // the first round there is nothing to remove, and the result is ignored.
        QFile::remove(renamed);
        ASSERT_TRUE(QFile::copy(s.clp, renamed));
        QImageReader fromFile(renamed);
        EXPECT_EQ(fromFile.format(), "clp");
        EXPECT_EQ(Difference(fromFile.read(), s.expected), "");
    }
    // A PNG is left to Qt's own plugin; a .clp file of other bytes cannot be read.
    QByteArray png;
    QBuffer out(&png);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_TRUE(Samples().front().expected.save(&out, "PNG"));
    out.close();
    QBuffer in(&png);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImageReader(&in).format(), "png");
    const QString foreign = scratch.filePath(QStringLiteral("foreign.clp"));
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture of any kind");
    // Closing flushes the text to disk before the reader opens the same path.
    f.close();
    QImageReader reader(foreign);
    EXPECT_FALSE(reader.canRead());
    EXPECT_TRUE(reader.read().isNull());
}

// Writes the low count bytes of value, least significant first, over what is there. The value 7 in
// 2 bytes at 107 becomes 07 00. The caller keeps at + count within the array.
void Put(QByteArray &bytes, qsizetype at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

struct Hostile {
    const char *name;
    qsizetype keep;     // bytes of the 24-bit sample kept (0: all)
    qsizetype patchAt;  // where a value is written (0: nowhere)
    uint32_t patch;
    int patchBytes;
    QByteArray own;           // bytes of its own instead of the sample's
    bool sameMessage = true;  // the command's words; not where memory runs out
};

// The 24-bit sample has one entry (format, length, offset from byte 6) whose
// bitmap header starts at byte 93: width at 97, height at 101, bits per pixel
// at 107, compression at 109.
TEST(QtPlugin, DamagedFilesFailWithTheCommandsMessage) {
    // A row either brings its own bytes or alters the good sample, by cutting it, patching it or
    // neither. Cutting at 110 leaves 17 bytes of a header that starts at 93, so the width and
    // height survive but the header is incomplete.
    const std::vector<Hostile> table = {
        {"identifier only", 0, 0, 0, 0, QByteArray("\x50\xC3", 2)},
        {"an empty directory of 65535 entries", 0, 0, 0, 0, QByteArray("\x50\xC3\xFF\xFF", 4)},
        {"cut short in the directory", 40, 0, 0, 0, {}},
        {"cut short in the bitmap header", 110, 0, 0, 0, {}},
        {"cut short in the rows", 2000, 0, 0, 0, {}},
        {"entry offset beyond the end", 0, 10, 0xFFFFFF00u, 4, {}},
        {"huge width", 0, 97, 0x7FFFFFFFu, 4, {}},
        {"huge height", 0, 101, 0x7FFFFFFFu, 4, {}, false},
        {"negative width", 0, 97, 0x80000000u, 4, {}},
        {"7 bits per pixel", 0, 107, 7, 2, {}},
        {"compressed rows", 0, 109, 1, 4, {}},
        {"a text entry beyond the end", 0, 0, 0, 0,
         QByteArray("\x50\xC3\x01\x00\x01\x00\x05\x00\x00\x00\x5D\x00\x00\x00", 14)},
        {"NT layout cut short", 0, 0, 0, 0, QByteArray("\x51\xC3\x01\x00\x08\x00\x00\x00", 8)},
    };
    QFile original(Env("VEXCLIP_SAMPLES") + QStringLiteral("/bitmap-24bit.clp"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray sample = original.readAll();
    QTemporaryDir scratch;
    for (const Hostile &h : table) {
        SCOPED_TRACE(h.name);
        // Cutting comes before patching, so a row that used both would need its patch inside the
        // part kept.
        QByteArray bytes =
            !h.own.isEmpty() ? h.own : sample.left(h.keep != 0 ? h.keep : sample.size());
        if (h.patchAt != 0) Put(bytes, h.patchAt, h.patch, h.patchBytes);
        const QString path = scratch.filePath(QStringLiteral("hostile.clp"));
        QFile file(path);
        // The rows share one path, so the file must be truncated or the tail of a longer
        // predecessor would remain.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();

        const CommandResult command =
            RunCommand({QStringLiteral("convert"), path, QStringLiteral("-o"), scratch.path()});
        EXPECT_FALSE(command.ok);
        // The command puts its name and the path before the message and the plugin does not, so
        // that prefix is cut off before the two are compared.
        const QString prefix = QStringLiteral("vexclip: ") + path + QStringLiteral(": ");
        const QString said = QString::fromUtf8(command.err).trimmed();
        const QString expected = said.startsWith(prefix) ? said.mid(prefix.size()) : said;

        // Cleared ahead of each read, so a read that fails silently cannot pass on the warning
        // left by the one before.
        lastWarning.clear();
        QImageReader fromFile(path);
        EXPECT_TRUE(fromFile.read().isNull());
        if (h.sameMessage) {
            EXPECT_EQ(lastWarning.toStdString(), expected.toStdString());
        }
        // Even where the wording may differ, the failure must be logged.
        EXPECT_FALSE(lastWarning.isEmpty());

        lastWarning.clear();
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // The format is named here because damaged bytes need not be recognisable by content, and
        // the test is about the plugin's own failure.
        QImageReader fromBuffer(&buffer, "clp");
        EXPECT_TRUE(fromBuffer.read().isNull());
        if (h.sameMessage) {
            EXPECT_EQ(lastWarning.toStdString(), expected.toStdString());
        }
    }
}

// The picture scaled to half its size: each pixel is the mean of its 2 x 2
// block, colours weighted by their alpha.
QImage HalfSize(const QImage &full) {
    QImage half(full.width() / 2, full.height() / 2, QImage::Format_ARGB32);
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb p = full.pixel(2 * x + dx, 2 * y + dy);
                    const int a = qAlpha(p);
                    sum[0] += qRed(p) * a;
                    sum[1] += qGreen(p) * a;
                    sum[2] += qBlue(p) * a;
                    sum[3] += a;
                }
            }
            const int a = sum[3];
            // Adding half the divisor rounds to nearest. One opaque red pixel among three
            // transparent ones gives a red of (65025 + 127) / 255 = 255 and an alpha of (255 + 2)
            // / 4 = 64, so the red is not darkened by its neighbours. A wholly transparent block
            // is set to 0, which also avoids dividing by zero.
            half.setPixel(x, y,
                          a == 0 ? 0u
                                 : qRgba((sum[0] + a / 2) / a, (sum[1] + a / 2) / a,
                                         (sum[2] + a / 2) / a, (a + 2) / 4));
        }
    }
    return half;
}

// The largest difference in a single channel. Two fully transparent pixels are equal whatever
// colour they carry, as none of it is seen.
int Distance(QRgb a, QRgb b) {
    if (qAlpha(a) == 0 && qAlpha(b) == 0) return 0;
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// A thumbnail as KDE's thumbnailer asks for it: the size first, then a read
// at a smaller scaled size.
TEST(QtPlugin, ThumbnailsReadAtTheScaledSize) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name.toStdString());
        QImageReader reader(s.clp);
        const QSize full = reader.size();
        ASSERT_EQ(full, s.expected.size());
        // Halving a side of 1 would ask for a size of 0, so such pictures are passed over.
        if (full.width() < 2 || full.height() < 2) continue;
        const QSize half(full.width() / 2, full.height() / 2);
        reader.setScaledSize(half);
        const bool alpha = s.format == QImage::Format_ARGB32;
        const QImage thumbnail = reader.read();
        ASSERT_EQ(thumbnail.size(), half) << reader.errorString().toStdString();
        // Palette pictures are expected as RGB888 when scaled, since the mean of two palette
        // colours need not be in the palette.
        EXPECT_EQ(thumbnail.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
        const QImage got = thumbnail.convertToFormat(QImage::Format_ARGB32);
        const QImage want = HalfSize(s.expected);
        int worst = 0;
        for (int y = 0; y < half.height(); ++y) {
            for (int x = 0; x < half.width(); ++x)
                worst = std::max(worst, Distance(got.pixel(x, y), want.pixel(x, y)));
        }
        // Up to 2 steps of 255 are allowed in a channel, because two ways of averaging may round
        // differently.
        EXPECT_LE(worst, 2);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Qt's plugin search relies on the application object, so it exists before a test makes a
    // reader. The handler also goes in before the tests run, as they depend on lastWarning.
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(KeepWarning);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
