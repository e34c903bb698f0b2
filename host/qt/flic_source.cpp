#include "host/qt/flic_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A FLIC file's frames lie at 32-bit offsets: no FLIC file needs more, and a
// device that goes on longer is no FLIC file.
constexpr qint64 kLargestCopy = qint64(1) << 32;

// A file whose bytes the module can read by its name: a file of the file
// system (resources have no descriptor) read from its first byte.
QFile* NativeFileAtStart(QIODevice* device) {
    auto* file = qobject_cast<QFile*>(device);
    if (file == nullptr || file->handle() < 0 || file->pos() != 0) return nullptr;
    return file;
}

bool CopyRest(QIODevice* device, QTemporaryFile* copy, QString* error) {
    char buffer[65536];
    qint64 total = 0;
    for (;;) {
        qint64 count = device->read(buffer, sizeof buffer);
        if (count < 0) {
            *error = QStringLiteral("cannot read the FLIC data: %1").arg(device->errorString());
            return false;
        }
        // A sequential device gives what has arrived; the module finds out
        // whether that is the whole file.
        if (count == 0) break;
        total += count;
        if (total > kLargestCopy) {
            *error = QStringLiteral("the FLIC data runs past 4 GiB");
            return false;
        }
        if (copy->write(buffer, count) != count) {
            *error = QStringLiteral("cannot write the temporary copy of the FLIC data: %1")
                         .arg(copy->errorString());
            return false;
        }
    }
    if (!copy->flush()) {
        *error = QStringLiteral("cannot write the temporary copy of the FLIC data: %1")
                     .arg(copy->errorString());
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<FlicSource> FlicSource::Of(QIODevice* device, QString* error) {
    std::unique_ptr<FlicSource> source(new FlicSource);
    if (QFile* file = NativeFileAtStart(device)) {
        source->path_ = QFile::encodeName(QFileInfo(*file).absoluteFilePath()).toStdString();
        return source;
    }
    // Readable by this user alone, and removed when the reader is done.
    source->copy_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/flic-qt-XXXXXX");
    if (!source->copy_->open()) {
        *error = QStringLiteral("cannot make a temporary copy of the FLIC data: %1")
                     .arg(source->copy_->errorString());
        return nullptr;
    }
    if (!CopyRest(device, source->copy_.get(), error)) return nullptr;
    source->path_ = QFile::encodeName(source->copy_->fileName()).toStdString();
    return source;
}
