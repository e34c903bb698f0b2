#include "host/qt/page_reader.h"

#include <QImageIOHandler>
#include <cstring>
#include <mutex>

#include "host/qt/module_path.h"
#include "kernel/kernel.h"

namespace {

// The module hands every row to the bitmap it loads into; the bitmap is the
// first member of this record, so the row finds its way to the image.
struct ImageTarget {
    BitmapDescriptor bitmap{};
    QImage* image = nullptr;
};

int32_t StoreIndexedRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t,
                        int32_t rowNumber, int32_t, uint32_t) {
    QImage* image = reinterpret_cast<ImageTarget*>(bitmap)->image;
    if (rowNumber < 0 || rowNumber >= image->height()) return RESULT_BAD_FORMAT;
    std::memcpy(image->scanLine(rowNumber), row, size_t(image->width()));
    return RESULT_SUCCESS;
}

// The bitmap's colour table (blue, green, red, 0), all 256 entries, since any
// index may stand in the pixels; a table the kernel could not copy leaves the
// page black.
QVector<QRgb> ColourTable(const BitmapDescriptor& bitmap) {
    QVector<QRgb> colours(256, qRgb(0, 0, 0));
    if (bitmap.colorTable == nullptr) return colours;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = bitmap.colorTable + 4 * i;
        colours[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    return colours;
}

// Qt 6 keeps the pictures it reads below the reader's allocation limit.
bool NewIndexedImage(const FlicDescription& description, QImage* image) {
    QSize size(description.width, description.height);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, image);
#else
    *image = QImage(size, QImage::Format_Indexed8);
    return !image->isNull();
#endif
}

}  // namespace

const FilterModule* SharedModule(QString* error) {
    static FilterModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] { module.load(ModulePathForThisPlugin()); });
    if (module.isLoaded()) return &module;
    *error = QStringLiteral("cannot load the FLIC module: %1")
                 .arg(QString::fromStdString(module.error()));
    return nullptr;
}

PageReader::PageReader(const FilterModule& module, std::string path)
    : file_(module, std::move(path)) {}

bool PageReader::identify(FlicDescription* description, QString* error) {
    FileInfoRecord info{};
    FileOptions options{0, 1};
    int32_t result = file_.identify(&info, &options);
    if (result == RESULT_NO_MEMORY) {
        *error = QStringLiteral("not enough memory for a FLIC picture of %1 x %2")
                     .arg(info.width)
                     .arg(info.height);
        return false;
    }
    if (result == RESULT_OPEN_FAILED) {
        *error = QStringLiteral("the FLIC module cannot open %1")
                     .arg(QString::fromLocal8Bit(file_.path().c_str()));
        return false;
    }
    if (result != RESULT_SUCCESS) {
        *error = QString::fromLatin1(NotFlicReason(result));
        return false;
    }
    *description = DescriptionOf(info);
    return true;
}

int32_t PageReader::read(int32_t number, const FlicDescription& description, QImage* image,
                         int32_t* delayMs) {
    QImage page;
    if (!NewIndexedImage(description, &page)) return RESULT_NO_MEMORY;
    ImageTarget target;
    target.image = &page;
    int32_t result = KernelBitmapInit(&target.bitmap, sizeof(BitmapDescriptor), description.width,
                                      description.height, 8);
    if (result != RESULT_SUCCESS) return result;
    FileOptions options{0, number};
    result = file_.loadAsIdentified(&target.bitmap, &options, StoreIndexedRow, 0, 0);
    if (result == RESULT_SUCCESS) {
        page.setColorTable(ColourTable(target.bitmap));
        *delayMs = target.bitmap.delay;
        *image = std::move(page);
    }
    KernelBitmapFree(&target.bitmap);
    return result;
}
