// The FLIC image-format plugin that Qt loads from its imageformats folder.
#pragma once

#include <QImageIOPlugin>

class FlicPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "flic.json")

  public:
    // Reads files named as FLIC files, and FLIC files by their contents.
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
