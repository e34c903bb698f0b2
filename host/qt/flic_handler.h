// Reads a FLIC animation for QImageReader and QMovie: each page, in order, as
// an 8-bit indexed image with its colour table, and the page's delay.
#pragma once

#include <QImageIOHandler>
#include <memory>

#include "host/qt/flic_source.h"
#include "host/qt/page_reader.h"

class FlicHandler final : public QImageIOHandler {
  public:
    FlicHandler();
    ~FlicHandler() override;

    // Whether the device's next bytes begin a FLIC file: the FLI (0xAF11) or
    // FLC (0xAF12) magic after the 32-bit file size. Consumes nothing.
    static bool canRead(QIODevice* device);

    // Before the file is opened: whether it is a FLIC file; after: whether a
    // page is left to read.
    bool canRead() const override;
    bool read(QImage* image) override;
    bool jumpToNextImage() override;
    bool jumpToImage(int imageNumber) override;
    int imageCount() const override;
    int loopCount() const override;
    int nextImageDelay() const override;
    int currentImageNumber() const override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

  private:
    struct OpenFile;

    // Opens and identifies the file on first use; false, now and from then
    // on, when it cannot be read as a FLIC file.
    bool open() const;

    mutable std::unique_ptr<OpenFile> file_;
    mutable bool failed_ = false;
    // Pages from 0 up to the first one that could not be read.
    mutable int readablePages_ = 0;
    // The page read (or passed over) last, from 0; -1 before the first.
    int current_ = -1;
    int delayMs_ = 0;
};
