// The rollback journal of in-place edits.
//
// An editor keeps the bytes it will overwrite or cut in a journal beside the
// file, ".NAME.flic-journal"; the journal is synced before the file's first
// change, and removed (the removal synced) once the edited file is synced. A
// journal found beside a file therefore means an edit that may have been cut
// short; rolling it back gives the file its bytes and length from before the
// edit, and doing that again after a crash halfway gives the same.
//
// The journal, little-endian:
//
//   header   "FLICJNL1", device, inode and length of the file at the edit's
//            start, then a check of those 32 bytes (8 bytes each)
//   records  offset, length, the length bytes kept from that offset, a check
//            of the 16 + length bytes before it; in the order kept
//
// A record counts only when its check holds: a journal cut short by a crash
// ends before the first bad record, and the file was not changed where that
// record and those after it would have held bytes (each change waits for
// the records before it to be synced). A journal whose header is not whole,
// or that names another file than the one at its name (the file was
// replaced since), is removed without touching the file. Records are
// applied last to first, so that a byte kept twice gets its older value.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/file_internal.h"
#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace kernel_internal {

namespace {

constexpr char kMagic[8] = {'F', 'L', 'I', 'C', 'J', 'N', 'L', '1'};
constexpr int64_t kHeaderSize = 40;
constexpr int64_t kRecordHead = 16;
constexpr int64_t kCheckSize = 8;
// Bytes copied at a time between the file and the journal.
constexpr int64_t kCopyBlock = 1024 * 1024;
constexpr auto kBusyPoll = std::chrono::milliseconds(10);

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

void PutWord(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetWord(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

std::string JournalPathOf(const std::string& path) {
    size_t slash = path.find_last_of(kOsSeparators);
    if (slash == std::string::npos) return "." + path + ".flic-journal";
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".flic-journal";
}

struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = 0;
};

bool IdentityOf(OsFile fd, Identity* identity) {
    OsStatus status;
    if (!OsStatusOf(fd, &status)) return false;
    *identity = Identity{status.device, status.inode, status.length};
    return true;
}

// A descriptor closed when its owner goes.
class Descriptor {
  public:
    explicit Descriptor(OsFile fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ != kNoFile) OsClose(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    OsFile get() const { return fd_; }

  private:
    OsFile fd_;
};

struct Record {
    int64_t offset;
    int64_t length;
    int64_t dataAt;  // where its bytes begin in the journal
};

// The records of a journal whose header names the file; false when the
// header is not whole or names another file.
bool ReadJournal(OsFile journal, const Identity& file, Identity* start,
                 std::vector<Record>* records) {
    uint8_t header[kHeaderSize];
    if (ReadFullyAt(journal, header, kHeaderSize, 0) != kHeaderSize) return false;
    Check check;
    check.add(header, kHeaderSize - kCheckSize);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        check.value() != GetWord(header + kHeaderSize - kCheckSize)) {
        return false;
    }
    *start = Identity{GetWord(header + 8), GetWord(header + 16),
                      static_cast<int64_t>(GetWord(header + 24))};
    if (start->device != file.device || start->inode != file.inode || start->length < 0) {
        return false;
    }
    std::vector<uint8_t> block(kCopyBlock);
    for (int64_t at = kHeaderSize;;) {
        uint8_t head[kRecordHead];
        if (ReadFullyAt(journal, head, kRecordHead, at) != kRecordHead) return true;
        const auto offset = static_cast<int64_t>(GetWord(head));
        const auto length = static_cast<int64_t>(GetWord(head + 8));
        if (offset < 0 || length < 0 || length > INT32_MAX || offset > INT32_MAX) return true;
        Check recordCheck;
        recordCheck.add(head, kRecordHead);
        for (int64_t done = 0; done < length;) {
            const int64_t count = std::min(kCopyBlock, length - done);
            if (ReadFullyAt(journal, block.data(), count, at + kRecordHead + done) != count) {
                return true;
            }
            recordCheck.add(block.data(), count);
            done += count;
        }
        uint8_t stored[kCheckSize];
        const int64_t checkAt = at + kRecordHead + length;
        if (ReadFullyAt(journal, stored, kCheckSize, checkAt) != kCheckSize ||
            GetWord(stored) != recordCheck.value()) {
            return true;
        }
        records->push_back(Record{offset, length, at + kRecordHead});
        at = checkAt + kCheckSize;
    }
}

// Puts the kept bytes back, last record first, and the old length.
bool ApplyRecords(OsFile fd, const std::string& path, OsFile journal, const Identity& start,
                  const std::vector<Record>& records) {
    std::vector<uint8_t> block(kCopyBlock);
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        for (int64_t done = 0; done < record->length;) {
            const int64_t count = std::min(kCopyBlock, record->length - done);
            if (ReadFullyAt(journal, block.data(), count, record->dataAt + done) != count ||
                WriteFullyAt(fd, path, block.data(), count, record->offset + done) != count) {
                return false;
            }
            done += count;
        }
    }
    return CutFile(fd, path, start.length) && SyncFile(fd, path);
}

// A journal is a regular file made by the file's owner or by this process's
// user: the bytes of anything else that lies at its name (in a folder others
// may write) are never written into the file, nor waited for.
bool Trusted(const OsStatus& journal, const OsOwner& fileOwner) {
    return journal.regular && (journal.owner == fileOwner || journal.owner == OsProcessUser());
}

// Rolls back the edit whose journal lies beside the file; fd is open for
// writing and holds the lock.
int32_t RollBackFromJournal(OsFile fd, const std::string& path, const std::string& journalPath) {
    OsError error;
    Descriptor journal(
        OsOpen(journalPath, OsAccess::kRead, OsCreation::kExisting, true, 0, &error));
    if (journal.get() == kNoFile) {
        return error == OsError::kNotFound ? KERNEL_FILE_OPENED : KERNEL_FILE_UNRECOVERABLE;
    }
    OsStatus fileStatus, journalStatus;
    if (!OsStatusOf(fd, &fileStatus) || !OsStatusOf(journal.get(), &journalStatus)) {
        return KERNEL_FILE_UNRECOVERABLE;
    }
    if (!Trusted(journalStatus, fileStatus.owner)) return KERNEL_FILE_OPENED;
    Identity file, start;
    if (!IdentityOf(fd, &file)) return KERNEL_FILE_UNRECOVERABLE;
    std::vector<Record> records;
    const bool belongs = ReadJournal(journal.get(), file, &start, &records);
    if (belongs && !ApplyRecords(fd, path, journal.get(), start, records)) {
        return KERNEL_FILE_UNRECOVERABLE;
    }
    if (!RemoveName(journalPath) || !SyncFolderOf(journalPath)) return KERNEL_FILE_UNRECOVERABLE;
    return belongs ? KERNEL_FILE_RECOVERED : KERNEL_FILE_OPENED;
}

int32_t Recovered(int32_t status) {
    if (status == KERNEL_FILE_RECOVERED) ++recoveredEdits;
    return status;
}

bool JournalExists(const std::string& journalPath, const OsOwner& fileOwner) {
    OsStatus status;
    OsError error = OsStatusOfName(journalPath, false, &status);
    if (error != OsError::kNone) return error != OsError::kNotFound;
    return Trusted(status, fileOwner);
}

}  // namespace

bool JournalBeside(const std::string& path, const OsOwner& fileOwner) {
    return JournalExists(JournalPathOf(path), fileOwner);
}

struct Journal {
    OsFile fd = kNoFile;
    std::string path;
    int64_t originalLength = 0;
    int64_t end = 0;           // bytes written to the journal
    bool durable = false;      // everything written to it is synced
    bool fileChanged = false;  // the file may differ from its state at Begin
    std::vector<Range> kept;
};

void DestroyJournal(Journal* journal) {
    if (journal->fd != kNoFile) OsClose(journal->fd);
    delete journal;
}

bool JournalAllows(const OpenFile& file, int64_t from, int64_t to) {
    const Journal* journal = file.journal.get();
    if (journal == nullptr) return true;
    to = std::min(to, journal->originalLength);
    while (from < to) {
        auto covering = std::find_if(journal->kept.begin(), journal->kept.end(),
                                     [&](Range r) { return r.from <= from && from < r.to; });
        if (covering == journal->kept.end()) return false;
        from = covering->to;
    }
    return true;
}

bool JournalReady(OpenFile& file) {
    Journal* journal = file.journal.get();
    if (journal == nullptr) return true;
    if (!journal->durable) {
        // The folder too, the first time: the journal's name must survive.
        if (!SyncFile(journal->fd, journal->path)) return false;
        if (!journal->fileChanged && !SyncFolderOf(journal->path)) return false;
        journal->durable = true;
    }
    journal->fileChanged = true;
    return true;
}

namespace {

// Ends the journal: rolls the file back when it may have changed, then
// removes the journal. Pending bytes are dropped, not written.
bool RollBack(OpenFile& file) {
    file.pending = {};
    file.windowLength = 0;
    Journal& journal = *file.journal;
    OsClose(journal.fd);
    journal.fd = kNoFile;
    bool done = journal.fileChanged ? RollBackFromJournal(file.fd, file.path, journal.path) > 0
                                    : RemoveName(journal.path);
    if (done) file.journal.reset();
    return done;
}

bool WriteJournalBytes(Journal& journal, const uint8_t* data, int64_t count) {
    if (WriteFullyAt(journal.fd, journal.path, data, count, journal.end) != count) return false;
    journal.end += count;
    return true;
}

// Appends a record of the file's bytes [from, to) as they are now.
bool KeepRange(OpenFile& file, int64_t from, int64_t to) {
    Journal& journal = *file.journal;
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kCopyBlock, to - from)));
    const int64_t recordAt = journal.end;
    uint8_t head[kRecordHead];
    PutWord(head, static_cast<uint64_t>(from));
    PutWord(head + 8, static_cast<uint64_t>(to - from));
    Check check;
    check.add(head, kRecordHead);
    journal.durable = false;
    bool written = WriteJournalBytes(journal, head, kRecordHead);
    for (int64_t at = from; written && at < to;) {
        const int64_t count = std::min(kCopyBlock, to - at);
        written = ReadFullyAt(file.fd, block.data(), count, at) == count &&
                  WriteJournalBytes(journal, block.data(), count);
        check.add(block.data(), count);
        at += count;
    }
    uint8_t stored[kCheckSize];
    PutWord(stored, check.value());
    if (!written || !WriteJournalBytes(journal, stored, kCheckSize)) {
        // A record that is not whole is never applied; the next one starts
        // where this one did.
        journal.end = recordAt;
        return false;
    }
    journal.kept.push_back(Range{from, to});
    return true;
}

}  // namespace

void EndJournalOnClose(OpenFile& file) {
    RollBack(file);
}

int32_t RecoverBeforeWriting(const std::string& path, OsFile fd) {
    return Recovered(RollBackFromJournal(fd, path, JournalPathOf(path)));
}

// A reader rolls an interrupted edit back as a writer would, through a
// read-write descriptor of its own that holds the lock for as long as that
// takes; while the editor is still at work, it waits.
int32_t RecoverBeforeReading(const std::string& path, const OsOwner& fileOwner) {
    const std::string journalPath = JournalPathOf(path);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(KERNEL_BUSY_WAIT_MS);
    while (JournalExists(journalPath, fileOwner)) {
        OsError error;
        Descriptor fd(OsOpen(path, OsAccess::kReadWrite, OsCreation::kExisting, false, 0, &error));
        if (fd.get() == kNoFile) return KERNEL_FILE_UNRECOVERABLE;
        if (LockExclusively(fd.get())) {
            return Recovered(RollBackFromJournal(fd.get(), path, journalPath));
        }
        if (std::chrono::steady_clock::now() >= deadline) return KERNEL_FILE_BUSY;
        std::this_thread::sleep_for(kBusyPoll);
    }
    return KERNEL_FILE_OPENED;
}

}  // namespace kernel_internal

using namespace kernel_internal;

extern "C" {

KERNEL_API int64_t KernelFileRecoveredEdits(void) {
    return recoveredEdits;
}

KERNEL_API int32_t KernelJournalBegin(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable || file->journal != nullptr) return -1;
    Identity identity;
    if (!Flush(*file) || !IdentityOf(file->fd, &identity)) return -1;
    auto journal = std::unique_ptr<Journal, JournalDeleter>(new Journal);
    journal->path = JournalPathOf(file->path);
    journal->originalLength = identity.length;
    OsStatus status;
    const uint32_t mode = OsStatusOf(file->fd, &status) ? (status.permissions & 0666) | 0600 : 0600;
    CountStep();
    OsError error;
    journal->fd =
        OsOpen(journal->path, OsAccess::kReadWrite, OsCreation::kEmpty, true, mode, &error);
    if (journal->fd == kNoFile) return -1;
    AfterCreate(journal->path);
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    PutWord(header + 8, identity.device);
    PutWord(header + 16, identity.inode);
    PutWord(header + 24, static_cast<uint64_t>(identity.length));
    Check check;
    check.add(header, kHeaderSize - kCheckSize);
    PutWord(header + kHeaderSize - kCheckSize, check.value());
    if (!WriteJournalBytes(*journal, header, kHeaderSize)) {
        OsClose(journal->fd);
        journal->fd = kNoFile;
        RemoveName(journal->path);
        return -1;
    }
    file->journal = std::move(journal);
    return 1;
}

KERNEL_API int32_t KernelJournalKeep(int32_t handle, int32_t offset, int32_t length) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr || offset < 0 || length < -1) return -1;
    const int64_t limit = file->journal->originalLength;
    const int64_t from = offset;
    const int64_t to = length < 0 ? limit : std::min<int64_t>(limit, int64_t{offset} + length);
    if (to <= from) return 1;
    // Bytes still in the write buffer are part of what the file holds now.
    if (!Flush(*file)) return -1;
    return KeepRange(*file, from, to) ? 1 : -1;
}

KERNEL_API int32_t KernelJournalCommit(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr) return -1;
    Journal& journal = *file->journal;
    if (!Flush(*file)) return -1;
    if (journal.fileChanged && !SyncFile(file->fd, file->path)) return -1;
    OsClose(journal.fd);
    journal.fd = kNoFile;
    const bool removed = RemoveName(journal.path);
    const bool synced = removed && (!journal.fileChanged || SyncFolderOf(journal.path));
    if (!removed) return -1;
    file->journal.reset();
    return synced ? 1 : -1;
}

KERNEL_API int32_t KernelJournalRollBack(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->journal == nullptr) return -1;
    return RollBack(*file) ? 1 : -1;
}

}  // extern "C"
