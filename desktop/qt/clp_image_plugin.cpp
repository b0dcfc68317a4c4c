/*
 * Tells Qt whether clipboard files can be read, by format name or content, and makes the handler
 * that reads them. Writing is not offered.
 */
#include "clp_image_plugin.h"

#include "clp_image_handler.h"

QImageIOPlugin::Capabilities ClpImagePlugin::capabilities(QIODevice *device,
                                                          const QByteArray &format) const {
    // The name (or a format the program chose) decides; without one, the
    // content does.
    if (format == "clp") return CanRead;
    // Another format's name is refused without looking at the content.
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    return device->isReadable() && ClpImageHandler::canRead(device) ? Capabilities(CanRead)
                                                                    : Capabilities();
}

// The caller owns the handler; the handler does not own the device.
QImageIOHandler *ClpImagePlugin::create(QIODevice *device, const QByteArray &format) const {
    auto *handler = new ClpImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("clp") : format);
    return handler;
}
