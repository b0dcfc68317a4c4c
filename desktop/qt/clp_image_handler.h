// Reads the picture of a clipboard file into a QImage through
// libvexclip-host: the picture `vexclip convert` writes (the first bitmap or
// text of the file), in the format closest to the file's (Mono, Indexed8 with
// the colour table, RGB888, or ARGB32 for a picture with alpha).
#pragma once

#include <QImageIOHandler>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "vexclip/vexclip_host.h"

class ClpImageHandler final : public QImageIOHandler {
public:
    // Whether the device starts with a clipboard file's identifier word, the
    // check the content type makes; the device is not moved.
    static bool canRead(QIODevice *device);

    bool canRead() const override;
    bool read(QImage *image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;

    // Why the last read or description failed: the host's message. Qt's
    // QImageReader has no way to take it, so it is also logged as a warning
    // of the category "vexclip.qt".
    QString errorString() const { return error_; }

private:
    // The file the module reads: the device's own file, or a private copy of
    // what the device holds.
    bool prepareFile() const;
    const vexclip_host_info *describe() const;
    void fail(const QString &message) const;

    QSize scaledSize_;
    mutable QString path_;
    mutable std::unique_ptr<QTemporaryDir> copy_;
    mutable std::optional<vexclip_host_info> info_;
    mutable QString error_;
};
