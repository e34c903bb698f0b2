// The undo data of in-place edits.
//
// An editor keeps the bytes it will overwrite or cut inside the edited file
// itself, past everything the edit can write: every name of the file (its
// hard links included) finds them, nothing at any other name is ever
// created, trusted or removed, and a file that another program replaces or
// truncates loses them with its old contents. The undo data is synced before
// the file's first change; the commit syncs the edited bytes and then cuts
// the file at its new length, which removes the undo data (that cut is
// synced too). Undo data found at a file's end therefore means an edit that
// may have been cut short; rolling it back gives the file its bytes and
// length from before the edit, and doing that again after a crash halfway
// gives the same.
//
// The undo data, little-endian 8-byte words, from start (the old length or
// the most the edit may make the file, whichever is more) to the file's end:
//
//   records  offset, length, then the length bytes kept from that offset;
//            in the order kept
//   trailer  "FLICUNDO", start, size (records and trailer), the old length,
//            flags, a check of the file's first bytes before the edit and
//            their count, a check of the bytes the edit will leave there
//            and their count, a check of the records, a check of the
//            trailer's words before it
//
// The trailer is written twice: first without the ready flag, before the
// records (a kill while they are written leaves a file whose old bytes are
// all in place, and whose undo data the next open cuts away), then with it
// and the records' check, before the sync. Only undo data whose trailer
// holds and that ends where the file ends is used, and, when the edit said
// what it leaves at the file's start, only while the file begins as it did
// before the edit or as the edit leaves it: any other state of the file is
// another program's, and is left as that program made it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/file_internal.h"
#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace kernel_internal {

namespace {

constexpr char kMagic[8] = {'F', 'L', 'I', 'C', 'U', 'N', 'D', 'O'};
constexpr int kTrailerWords = 11;
constexpr int64_t kTrailerSize = kTrailerWords * 8;
constexpr int64_t kRecordHead = 16;
// The bytes at the file's start that bind undo data to the edit: a FLIC
// header.
constexpr int64_t kHeadSize = 128;
// Bytes copied at a time between the file and its undo data.
constexpr int64_t kCopyBlock = 1024 * 1024;
constexpr auto kBusyPoll = std::chrono::milliseconds(10);

constexpr uint64_t kReady = 1;     // the records are whole, and the file may have changed
constexpr uint64_t kHasAfter = 2;  // the edit said what it leaves at the start

std::atomic<int64_t> recoveredEdits{0};

// A check of bytes that tells a torn or stale write: eight bytes at a time
// (as a little-endian word), each mixed in by a multiply.
class Check {
  public:
    void add(const uint8_t* data, int64_t count) {
        int64_t i = 0;
        for (; i < count && filled_ != 0; ++i) addByte(data[i]);
        for (; i + 8 <= count; i += 8) {
            uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            mix(word);
        }
        for (; i < count; ++i) addByte(data[i]);
    }
    uint64_t value() {
        if (filled_ > 0) mix(word_);
        filled_ = 0;
        word_ = 0;
        return state_ ^ (state_ >> 31);
    }

  private:
    void addByte(uint8_t byte) {
        word_ |= uint64_t{byte} << (8 * filled_);
        if (++filled_ == 8) {
            mix(word_);
            word_ = 0;
            filled_ = 0;
        }
    }
    void mix(uint64_t word) {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
        state_ ^= state_ >> 29;
    }
    uint64_t state_ = 0x6A09E667F3BCC908ull;
    uint64_t word_ = 0;
    int filled_ = 0;
};

uint64_t CheckOf(const uint8_t* data, int64_t count) {
    Check check;
    check.add(data, count);
    return check.value();
}

void PutWord(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetWord(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

struct Trailer {
    int64_t start = 0;
    int64_t size = 0;
    int64_t oldLength = 0;
    uint64_t flags = 0;
    uint64_t before = 0;
    int64_t beforeCount = 0;
    uint64_t after = 0;
    int64_t afterCount = 0;
    uint64_t records = 0;
};

void EncodeTrailer(const Trailer& t, uint8_t* out) {
    std::memcpy(out, kMagic, sizeof kMagic);
    const uint64_t words[] = {
        uint64_t(t.start),       uint64_t(t.size), uint64_t(t.oldLength),  t.flags,  t.before,
        uint64_t(t.beforeCount), t.after,          uint64_t(t.afterCount), t.records};
    for (size_t i = 0; i < std::size(words); ++i) PutWord(out + 8 * (i + 1), words[i]);
    PutWord(out + kTrailerSize - 8, CheckOf(out, kTrailerSize - 8));
}

bool DecodeTrailer(const uint8_t* in, Trailer* t) {
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0 ||
        GetWord(in + kTrailerSize - 8) != CheckOf(in, kTrailerSize - 8)) {
        return false;
    }
    auto word = [&](int i) { return static_cast<int64_t>(GetWord(in + 8 * i)); };
    *t = Trailer{word(1), word(2),          word(3), GetWord(in + 32), GetWord(in + 40),
                 word(6), GetWord(in + 56), word(8), GetWord(in + 72)};
    return t->start >= 0 && t->oldLength >= 0 && t->oldLength <= t->start &&
           t->size >= kTrailerSize && t->size <= INT64_MAX - t->start && t->beforeCount >= 0 &&
           t->beforeCount <= kHeadSize && t->afterCount >= 0 && t->afterCount <= kHeadSize;
}

int64_t LengthOf(OsFile fd) {
    OsStatus status;
    CountSystemCall();
    return OsStatusOf(fd, &status) ? status.length : -1;
}

// The check of the first count bytes of the file as they are now.
bool HeadCheck(OsFile fd, int64_t count, uint64_t* check) {
    uint8_t head[kHeadSize];
    if (ReadFullyAt(fd, head, count, 0) != count) return false;
    *check = CheckOf(head, count);
    return true;
}

// Reads the records of whole undo data; false when their check fails.
bool ReadRecords(OsFile fd, const Trailer& t, std::vector<UndoPiece>* pieces) {
    const int64_t end = t.start + t.size - kTrailerSize;
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kCopyBlock, end - t.start)));
    Check check;
    for (int64_t at = t.start; at < end;) {
        const int64_t count = std::min<int64_t>(int64_t(block.size()), end - at);
        if (ReadFullyAt(fd, block.data(), count, at) != count) return false;
        check.add(block.data(), count);
        at += count;
    }
    if (check.value() != t.records) return false;
    for (int64_t at = t.start; at < end;) {
        uint8_t head[kRecordHead];
        if (end - at < kRecordHead || ReadFullyAt(fd, head, kRecordHead, at) != kRecordHead) {
            return false;
        }
        const auto offset = static_cast<int64_t>(GetWord(head));
        const auto length = static_cast<int64_t>(GetWord(head + 8));
        if (offset < 0 || length < 0 || length > t.oldLength - offset ||
            length > end - at - kRecordHead) {
            return false;
        }
        pieces->push_back(UndoPiece{offset, length, at + kRecordHead});
        at += kRecordHead + length;
    }
    return true;
}

// True when the file, length bytes long, ends in a trailer that holds: one
// read.
bool TrailerAtEnd(OsFile fd, int64_t length, Trailer* t) {
    uint8_t bytes[kTrailerSize];
    return length >= kTrailerSize &&
           ReadFullyAt(fd, bytes, kTrailerSize, length - kTrailerSize) == kTrailerSize &&
           DecodeTrailer(bytes, t) && t->start + t->size == length;
}

bool TrailerAtEnd(OsFile fd, Trailer* t) {
    return TrailerAtEnd(fd, LengthOf(fd), t);
}

enum class Found { kNone, kStale, kUnchanged, kHot };

// What lies at the file's end: no undo data; undo data that does not belong
// to the file as it is now; undo data of an edit that had not yet changed
// the file (it only needs cutting away); or undo data to apply.
Found FindUndo(OsFile fd, Trailer* t, std::vector<UndoPiece>* pieces) {
    if (!TrailerAtEnd(fd, t)) return Found::kNone;
    // An edit that said what it leaves at the start is bound to it: the
    // file begins as before the edit or as after it, or another program has
    // rewritten it since.
    const bool bound = (t->flags & kHasAfter) != 0;
    uint64_t before = 0, after = 0;
    const bool asBefore = HeadCheck(fd, t->beforeCount, &before) && before == t->before;
    const bool asAfter = bound && HeadCheck(fd, t->afterCount, &after) && after == t->after;
    if (bound && !asBefore && !asAfter) return Found::kStale;
    pieces->clear();
    if ((t->flags & kReady) == 0 || !ReadRecords(fd, *t, pieces)) {
        // Whole records are written and synced before the file's first
        // change: the file was never changed.
        pieces->clear();
        return !bound || asBefore ? Found::kUnchanged : Found::kStale;
    }
    return Found::kHot;
}

bool CopyBack(OsFile fd, const std::string& path, const std::vector<UndoPiece>& pieces) {
    std::vector<uint8_t> block(kCopyBlock);
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        for (int64_t done = 0; done < piece->length;) {
            const int64_t count = std::min(kCopyBlock, piece->length - done);
            if (ReadFullyAt(fd, block.data(), count, piece->dataAt + done) != count ||
                WriteFullyAt(fd, path, block.data(), count, piece->offset + done) != count) {
                return false;
            }
            done += count;
        }
    }
    return true;
}

// Lifts the soft file-size limit while it lives: a rollback only puts old
// bytes back, and a limit that made the edit fail must not stop it.
class LimitLifted {
  public:
    LimitLifted() : lifted_(OsLiftFileSizeLimit(&saved_)) {}
    ~LimitLifted() {
        if (lifted_) OsRestoreFileSizeLimit(saved_);
    }
    LimitLifted(const LimitLifted&) = delete;
    LimitLifted& operator=(const LimitLifted&) = delete;

  private:
    uint64_t saved_ = 0;
    bool lifted_;
};

// Puts the kept bytes back, last record first, makes them durable, then cuts
// the undo data away: a crash before the cut is durable finds them again.
bool ApplyUndo(OsFile fd, const std::string& path, const Trailer& t,
               const std::vector<UndoPiece>& pieces) {
    return CopyBack(fd, path, pieces) && (pieces.empty() || SyncFile(fd, path)) &&
           CutFile(fd, path, t.oldLength) && SyncFile(fd, path);
}

bool ApplyUndoRetried(OsFile fd, const std::string& path, const Trailer& t,
                      const std::vector<UndoPiece>& pieces) {
    if (ApplyUndo(fd, path, t, pieces)) return true;
    LimitLifted lifted;
    return ApplyUndo(fd, path, t, pieces);
}

// Rolls back an interrupted edit of the file; fd is open for writing and
// holds the lock.
int32_t RollBackUndo(OsFile fd, const std::string& path) {
    Trailer t;
    std::vector<UndoPiece> pieces;
    switch (FindUndo(fd, &t, &pieces)) {
        case Found::kNone:
            return KERNEL_FILE_OPENED;
        case Found::kStale:
            return KERNEL_FILE_STALE_UNDO;
        case Found::kUnchanged:
        case Found::kHot:
            break;
    }
    if (!ApplyUndoRetried(fd, path, t, pieces)) return KERNEL_FILE_UNRECOVERABLE;
    ++recoveredEdits;
    return KERNEL_FILE_RECOVERED;
}

bool SameFile(OsFile a, OsFile b) {
    OsStatus first, second;
    return OsStatusOf(a, &first) && OsStatusOf(b, &second) && SameFile(first, second);
}

// A second open of the file behind fd, by name; kNoFile when the name leads
// elsewhere now or this process may not open it so.
OsFile OpenSameFile(const std::string& path, OsFile fd, OsAccess access) {
    OsError error;
    const OsFile other = OsOpen(path, access, OsCreation::kExisting, false, 0, &error);
    if (other == kNoFile || SameFile(fd, other)) return other;
    OsClose(other);
    return kNoFile;
}

// True when no handle holds the file's lock (no edit is at work on it): a
// second open of it can take the lock, and gives it back as it closes.
bool NobodyEdits(const std::string& path, OsFile fd) {
    OpenedDescriptor probe(OpenSameFile(path, fd, OsAccess::kRead));
    return probe.get() != kNoFile && LockExclusively(probe.get());
}

}  // namespace

struct Journal {
    int64_t originalLength = 0;
    int64_t limit = 0;       // the edit may not make the file longer: undo data begins here
    int64_t editLength = 0;  // the file's length as the edit has made it
    bool ready = false;      // the undo data is in the file, synced
    uint64_t before = 0;
    int64_t beforeCount = 0;
    std::vector<uint8_t> after;  // what the edit will leave at the start, when it said
    bool hasAfter = false;
    std::vector<Range> kept;
};

void DestroyJournal(Journal* journal) {
    delete journal;
}

bool JournalAdmits(OpenFile& file, int64_t from, int64_t to) {
    Journal* journal = file.journal.get();
    if (journal == nullptr) return true;
    // A gap past the edit's end would hold what a cut left there, not zeros.
    if (to > journal->limit || from > journal->editLength) return false;
    for (int64_t at = from, end = std::min(to, journal->originalLength); at < end;) {
        auto covering = std::find_if(journal->kept.begin(), journal->kept.end(),
                                     [&](Range r) { return r.from <= at && at < r.to; });
        if (covering == journal->kept.end()) return false;
        at = covering->to;
    }
    journal->editLength = std::max(journal->editLength, to);
    return true;
}

bool JournalCut(OpenFile& file, int64_t at) {
    Journal* journal = file.journal.get();
    if (at > journal->editLength || !JournalAdmits(file, at, journal->originalLength)) {
        return false;
    }
    journal->editLength = at;
    return true;
}

int64_t JournalLength(const OpenFile& file) {
    return file.journal != nullptr ? file.journal->editLength : -1;
}

namespace {

// Checks blocks in order on a thread of its own, so that the check of one
// block runs while the next is copied; for a few blocks, or where no thread
// can be had, the caller checks each block as it hands it over.
class CheckingThread {
  public:
    CheckingThread(Check* check, bool threaded) : check_(check) {
        if (!threaded) return;
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }
    ~CheckingThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    CheckingThread(const CheckingThread&) = delete;
    CheckingThread& operator=(const CheckingThread&) = delete;

    // Hands the bytes over once the block before is checked; they must stay
    // as they are until the next hand-over or finish.
    void add(const uint8_t* data, int64_t count) {
        if (!thread_.joinable()) {
            check_->add(data, count);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return data_ == nullptr; });
        data_ = data;
        count_ = count;
        lock.unlock();
        changed_.notify_all();
    }
    // Returns once every block handed over is checked.
    void finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return data_ == nullptr; });
    }

  private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return data_ != nullptr || stopping_; });
            if (data_ == nullptr) return;
            lock.unlock();
            check_->add(data_, count_);
            lock.lock();
            data_ = nullptr;
            changed_.notify_all();
        }
    }

    Check* check_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* data_ = nullptr;
    int64_t count_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// Copies the kept ranges, each behind its record head, to *at on; two
// blocks take turns, one being checked while the other is read and written.
bool WriteRecords(OpenFile& file, const Journal& journal, int64_t* at, Check* check) {
    // Edits that keep little (an append keeps a header and a ring frame)
    // take no more buffer than that.
    int64_t longest = 0, total = 0;
    for (const Range& range : journal.kept) {
        longest = std::max(longest, range.to - range.from);
        total += range.to - range.from;
    }
    const auto blockSize = static_cast<size_t>(std::min(kCopyBlock, longest));
    std::vector<uint8_t> blocks[2] = {std::vector<uint8_t>(blockSize),
                                      std::vector<uint8_t>(blockSize)};
    uint8_t heads[2][kRecordHead];
    int turn = 0;
    // Declared after the blocks: it finishes with them before they go.
    CheckingThread checking(check, total > 2 * kCopyBlock);
    for (const Range& range : journal.kept) {
        uint8_t* head = heads[turn];
        turn ^= 1;
        PutWord(head, static_cast<uint64_t>(range.from));
        PutWord(head + 8, static_cast<uint64_t>(range.to - range.from));
        if (WriteFullyAt(file.fd, file.path, head, kRecordHead, *at) != kRecordHead) return false;
        checking.add(head, kRecordHead);
        *at += kRecordHead;
        for (int64_t from = range.from; from < range.to;) {
            const int64_t count = std::min(kCopyBlock, range.to - from);
            uint8_t* block = blocks[turn].data();
            turn ^= 1;
            if (ReadFullyAt(file.fd, block, count, from) != count ||
                WriteFullyAt(file.fd, file.path, block, count, *at) != count) {
                return false;
            }
            checking.add(block, count);
            from += count;
            *at += count;
        }
    }
    checking.finish();
    return true;
}

// Writes the undo data past the edit's limit and syncs it; a failure cuts
// what was written of it away again.
bool WriteUndo(OpenFile& file) {
    Journal& journal = *file.journal;
    int64_t recordBytes = 0;
    for (const Range& range : journal.kept) recordBytes += kRecordHead + (range.to - range.from);
    Trailer t;
    t.start = journal.limit;
    t.size = recordBytes + kTrailerSize;
    t.oldLength = journal.originalLength;
    t.flags = journal.hasAfter ? kHasAfter : 0;
    t.before = journal.before;
    t.beforeCount = journal.beforeCount;
    if (journal.hasAfter) {
        t.after = CheckOf(journal.after.data(), int64_t(journal.after.size()));
        t.afterCount = int64_t(journal.after.size());
    }
    uint8_t trailer[kTrailerSize];
    const int64_t trailerAt = t.start + recordBytes;
    EncodeTrailer(t, trailer);
    int64_t at = t.start;
    Check check;
    bool written =
        WriteFullyAt(file.fd, file.path, trailer, kTrailerSize, trailerAt) == kTrailerSize &&
        WriteRecords(file, journal, &at, &check);
    if (written) {
        t.flags |= kReady;
        t.records = check.value();
        EncodeTrailer(t, trailer);
        written =
            WriteFullyAt(file.fd, file.path, trailer, kTrailerSize, trailerAt) == kTrailerSize &&
            SyncFile(file.fd, file.path);
    }
    if (!written) CutFile(file.fd, file.path, journal.originalLength);
    return written;
}

}  // namespace

bool JournalReady(OpenFile& file) {
    Journal* journal = file.journal.get();
    if (journal == nullptr || journal->ready) return true;
    if (!WriteUndo(file)) return false;
    journal->ready = true;
    return true;
}

namespace {

// Ends the journal: rolls the file back when its undo data was written.
// Pending bytes are dropped, not written.
bool RollBack(OpenFile& file) {
    file.pending = {};
    file.windowLength = 0;
    const bool done =
        !file.journal->ready || RollBackUndo(file.fd, file.path) == KERNEL_FILE_RECOVERED;
    if (done) file.journal.reset();
    return done;
}

}  // namespace

void EndJournalOnClose(OpenFile& file) {
    RollBack(file);
}

int32_t RecoverBeforeWriting(const std::string& path, OsFile fd) {
    return RollBackUndo(fd, path);
}

// A reader rolls an interrupted edit back as a writer would, through a
// read-write descriptor of its own that holds the lock for as long as that
// takes; while the editor is still at work, it waits. A reader that may not
// write the file reads it as it was before the edit, through the undo data.
namespace {

// Reads the file as it was before the interrupted edit, through its undo
// data, which stays whole until a rollback is done.
int32_t ReadThroughUndo(OsFile fd, UndoView* view) {
    Trailer t;
    std::vector<UndoPiece> pieces;
    const Found found = FindUndo(fd, &t, &pieces);
    if (found == Found::kNone) return KERNEL_FILE_OPENED;
    if (found == Found::kStale) return KERNEL_FILE_STALE_UNDO;
    view->active = true;
    view->length = t.oldLength;
    std::sort(pieces.begin(), pieces.end(),
              [](const UndoPiece& a, const UndoPiece& b) { return a.offset < b.offset; });
    // Records may overlap (all were kept from the same bytes); a reader
    // searches the pieces by their ends, so each piece keeps only what
    // comes past the one before.
    view->pieces.clear();
    int64_t covered = 0;
    for (UndoPiece piece : pieces) {
        const int64_t skip = std::min(piece.length, std::max<int64_t>(0, covered - piece.offset));
        piece.offset += skip;
        piece.dataAt += skip;
        piece.length -= skip;
        if (piece.length == 0) continue;
        view->pieces.push_back(piece);
        covered = piece.offset + piece.length;
    }
    return KERNEL_FILE_READ_BEFORE_EDIT;
}

}  // namespace

bool UndoAtEnd(OsFile fd, int64_t length) {
    Trailer t;
    return TrailerAtEnd(fd, length, &t);
}

int32_t RecoverBeforeReading(const std::string& path, OsFile fd, UndoView* view) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(KERNEL_BUSY_WAIT_MS);
    for (;;) {
        Trailer t;
        if (!TrailerAtEnd(fd, &t)) return KERNEL_FILE_OPENED;
        OpenedDescriptor writable(OpenSameFile(path, fd, OsAccess::kReadWrite));
        if (writable.get() != kNoFile && LockExclusively(writable.get())) {
            const int32_t status = RollBackUndo(writable.get(), path);
            // A reader whose rollback the system refused still reads.
            return status == KERNEL_FILE_UNRECOVERABLE ? ReadThroughUndo(fd, view) : status;
        }
        if (writable.get() == kNoFile && NobodyEdits(path, fd)) return ReadThroughUndo(fd, view);
        if (std::chrono::steady_clock::now() >= deadline) return KERNEL_FILE_BUSY;
        std::this_thread::sleep_for(kBusyPoll);
    }
}

}  // namespace kernel_internal

using namespace kernel_internal;

extern "C" {

KERNEL_API int64_t KernelFileRecoveredEdits(void) {
    return recoveredEdits;
}

KERNEL_API int32_t KernelJournalBegin(int32_t handle, int32_t longestLength) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable || file->journal != nullptr || longestLength < 0) {
        return -1;
    }
    if (!Flush(*file)) return -1;
    const int64_t length = LengthOf(file->fd);
    if (length < 0) return -1;
    auto journal = std::unique_ptr<Journal, JournalDeleter>(new Journal);
    journal->originalLength = length;
    journal->editLength = length;
    journal->limit = std::max<int64_t>(length, longestLength);
    journal->beforeCount = std::min(kHeadSize, length);
    if (!HeadCheck(file->fd, journal->beforeCount, &journal->before)) return -1;
    file->journal = std::move(journal);
    return 1;
}

KERNEL_API int32_t KernelJournalExpect(int32_t handle, const void* bytes, int32_t count) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr || file->journal->ready || bytes == nullptr ||
        count < 0 || count > kHeadSize) {
        return -1;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    file->journal->after.assign(data, data + count);
    file->journal->hasAfter = true;
    return 1;
}

KERNEL_API int32_t KernelJournalKeep(int32_t handle, int32_t offset, int32_t length) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr || offset < 0 || length < -1) return -1;
    Journal& journal = *file->journal;
    // Bytes are kept as the file holds them at Begin: once it has changed,
    // they may be gone.
    if (journal.ready) return -1;
    const int64_t limit = journal.originalLength;
    const int64_t from = offset;
    const int64_t to = length < 0 ? limit : std::min<int64_t>(limit, int64_t{offset} + length);
    if (to <= from) return 1;
    journal.kept.push_back(Range{from, to});
    return 1;
}

KERNEL_API int32_t KernelJournalCommit(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr) return -1;
    Journal& journal = *file->journal;
    if (!Flush(*file)) return -1;
    if (journal.ready &&
        (!SyncFile(file->fd, file->path) || !CutFile(file->fd, file->path, journal.editLength) ||
         !SyncFile(file->fd, file->path))) {
        return -1;
    }
    file->journal.reset();
    return 1;
}

KERNEL_API int32_t KernelJournalRollBack(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr) return -1;
    return RollBack(*file) ? 1 : -1;
}

}  // extern "C"
