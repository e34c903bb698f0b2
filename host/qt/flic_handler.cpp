#include "host/qt/flic_handler.h"

#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#include "host/qt/page_damage.h"

Q_LOGGING_CATEGORY(flicImageFormat, "flic.imageformat", QtWarningMsg)

namespace {

constexpr int kMagicOffset = 4;
constexpr unsigned kFliMagic = 0xAF11;
constexpr unsigned kFlcMagic = 0xAF12;

// FLIC files ask for 0 ms to mean "as fast as you can"; a player that took
// it at its word would redraw without pause.
constexpr int kZeroDelayShownMs = 50;

unsigned MagicOf(QIODevice* device) {
    if (device == nullptr || !device->isReadable()) return 0;
    QByteArray head = device->peek(kMagicOffset + 2);
    if (head.size() < kMagicOffset + 2) return 0;
    return unsigned(uint8_t(head[kMagicOffset])) | unsigned(uint8_t(head[kMagicOffset + 1])) << 8;
}

}  // namespace

struct FlicHandler::OpenFile {
    std::unique_ptr<FlicSource> source;
    PageReader reader;
    FlicDescription description;

    // The device's bytes as a file the module has identified; null with
    // error set when there is none.
    static std::unique_ptr<OpenFile> Of(QIODevice* device, QString* error) {
        const FilterModule* module = SharedModule(error);
        if (module == nullptr) return nullptr;
        std::unique_ptr<FlicSource> source = FlicSource::Of(device, error);
        if (source == nullptr) return nullptr;
        std::string path = source->path();
        std::unique_ptr<OpenFile> file(
            new OpenFile{std::move(source), PageReader(*module, path), {}});
        if (!file->reader.identify(&file->description, error)) return nullptr;
        return file;
    }
};

FlicHandler::FlicHandler() = default;
FlicHandler::~FlicHandler() = default;

bool FlicHandler::canRead(QIODevice* device) {
    unsigned magic = MagicOf(device);
    return magic == kFliMagic || magic == kFlcMagic;
}

bool FlicHandler::canRead() const {
    if (failed_) return false;
    if (file_ != nullptr) return current_ + 1 < readablePages_;
    unsigned magic = MagicOf(device());
    if (magic != kFliMagic && magic != kFlcMagic) return false;
    setFormat(magic == kFliMagic ? "fli" : "flc");
    return true;
}

bool FlicHandler::open() const {
    if (file_ != nullptr) return true;
    if (failed_) return false;
    QString error;
    file_ = OpenFile::Of(device(), &error);
    if (file_ == nullptr) {
        qCWarning(flicImageFormat, "%s", qUtf8Printable(error));
        failed_ = true;
        return false;
    }
    readablePages_ = file_->description.pageCount;
    setFormat(file_->description.fli ? "fli" : "flc");
    return true;
}

bool FlicHandler::read(QImage* image) {
    if (!open() || current_ + 1 >= readablePages_) return false;
    int number = current_ + 2;
    int32_t delayMs = 0;
    int32_t result = file_->reader.read(number, file_->description, image, &delayMs);
    if (result != RESULT_SUCCESS) {
        QString damage = PageDamage(file_->reader.path(), file_->reader.changedSinceIdentified(),
                                    result, number, file_->description.pageCount);
        qCWarning(flicImageFormat, "%s", qUtf8Printable(damage));
        // A player that asks again for the page, or for the next one, is
        // told that nothing is left from here on.
        readablePages_ = number - 1;
        return false;
    }
    current_ = number - 1;
    delayMs_ = delayMs > 0 ? delayMs : kZeroDelayShownMs;
    return true;
}

bool FlicHandler::jumpToNextImage() {
    if (!open() || current_ + 1 >= readablePages_) return false;
    ++current_;
    return true;
}

bool FlicHandler::jumpToImage(int imageNumber) {
    if (!open() || imageNumber < 0 || imageNumber >= readablePages_) return false;
    current_ = imageNumber - 1;
    return true;
}

int FlicHandler::imageCount() const {
    return open() ? file_->description.pageCount : 0;
}

// An animation plays round and round: its last frame leads back to the first.
// A single picture does not play.
int FlicHandler::loopCount() const {
    return open() && file_->description.pageCount > 1 ? -1 : 0;
}

int FlicHandler::nextImageDelay() const {
    return delayMs_;
}

int FlicHandler::currentImageNumber() const {
    return current_;
}

QVariant FlicHandler::option(ImageOption option) const {
    if (!open()) return {};
    switch (option) {
        case Size:
            return QSize(file_->description.width, file_->description.height);
        case ImageFormat:
            return int(QImage::Format_Indexed8);
        case Animation:
            return file_->description.pageCount > 1;
        default:
            return {};
    }
}

bool FlicHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Animation;
}
