/*
 * Turns a failed page read into one sentence. Causes that need no look at the file are settled
 * first: a change since it was identified, lack of memory, an unexpected result code. After a
 * read, seek or format failure the file is walked again, and damage found before the page leads
 * the sentence.
 */
#include "host/qt/page_damage.h"

#include <QFile>

#include "flic/frame_walk.h"
#include "flic/records.h"

namespace {

int32_t ReadFromFile(void* context, uint64_t offset, void* bytes, uint32_t count) {
    auto* file = static_cast<QFile*>(context);
    // A short read counts as a failure: 10 bytes got of 16 asked for give RESULT_READ_FAILED.
    bool read = file->seek(qint64(offset)) &&
                file->read(static_cast<char*>(bytes), qint64(count)) == qint64(count);
    return read ? 0 : RESULT_READ_FAILED;
}

// The walk's sentence when it finds the file damaged before page number, as
// the module reads its frames; empty otherwise.
QString WalkDamageBefore(const std::string& path, int32_t number) {
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    FlicWalkSource source{ReadFromFile, &file, uint64_t(file.size())};
    FlicFrameWalk walk;
    // Damage past the page does not explain its failure: with complete at 3, page 3 gets no
    // sentence, page 4 does.
    if (FlicWalkFile(&source, FLIC_WALK_AS_READ, nullptr, 0, &walk) == FLIC_WALK_WHOLE ||
        walk.complete >= number) {
        return {};
    }
    // The first call, without a buffer, only measures; the second may also write the closing zero,
    // for which QByteArray keeps a byte past its size.
    QByteArray sentence(FlicWalkDescribe(&walk, nullptr, 0), '\0');
    FlicWalkDescribe(&walk, sentence.data(), uint32_t(sentence.size() + 1));
    return QString::fromUtf8(sentence);
}

}  // namespace

QString PageDamage(const std::string& path, bool changed, int32_t result, int32_t number,
                   int32_t pageCount) {
    if (changed) {
        return QStringLiteral("the FLIC file changed while it was read: page %1 of %2 is not read")
            .arg(number)
            .arg(pageCount);
    }
    if (result == RESULT_NO_MEMORY) {
        return QStringLiteral("not enough memory to decode page %1 of the FLIC file").arg(number);
    }
    bool readFailed = result == RESULT_READ_FAILED || result == RESULT_SEEK_FAILED;
    if (!readFailed && result != RESULT_BAD_FORMAT) {
        return QStringLiteral("page %1 of the FLIC file cannot be read (result code %2)")
            .arg(number)
            .arg(result);
    }
    QString where = QStringLiteral("page %1 of %2").arg(number).arg(pageCount);
    QString walked = WalkDamageBefore(path, number);
    if (!walked.isEmpty()) return walked + QStringLiteral("; ") + where + " cannot be read";
    return readFailed ? QStringLiteral("truncated FLIC file: ") + where + " cannot be read"
                      : QStringLiteral("damaged FLIC file: ") + where + " cannot be decoded";
}
