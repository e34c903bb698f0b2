/*
 * Claims a file by format name or by its first bytes, then makes the handler that reads it.
 */
#include "host/qt/flic_plugin.h"

#include "host/qt/flic_handler.h"

QImageIOPlugin::Capabilities FlicPlugin::capabilities(QIODevice* device,
                                                      const QByteArray& format) const {
    if (format == "flc" || format == "fli" || format == "cel") return CanRead;
    // Another format's name is refused here, so contents are peeked at only when no name is given.
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    return FlicHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* FlicPlugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new FlicHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
