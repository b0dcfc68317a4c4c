// The Qt image-format plugin for Windows clipboard files (.clp): Qt programs
// (Gwenview, Dolphin's thumbnails, anything reading through QImageReader)
// open clipboard files through it.
#pragma once

#include <QImageIOPlugin>

class ClpImagePlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "vexclip.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};
