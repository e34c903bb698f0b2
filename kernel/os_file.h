// The operating system's files, as the kernel uses them: one small set of
// calls that os_file_posix.cpp makes of POSIX and os_file_win32.cpp of Win32.
// Nothing above it knows which system it runs on. Paths are UTF-8 with '/'
// between folders (Win32 also takes '\\'); bytes are moved as they are, never
// translated. None of these calls reports to the test hooks: the callers do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kernel_internal {

// An open file of the system (a descriptor, or a Win32 handle); kNoFile when
// none.
using OsFile = intptr_t;
constexpr OsFile kNoFile = -1;

enum class OsError { kNone, kNotFound, kExists, kOther };

enum class OsAccess { kRead, kReadWrite };
enum class OsCreation {
    kExisting,  // the file must exist
    kNew,       // the file must not exist; it is created
    kAny,       // opened when it exists, else created
    kEmpty,     // created, or cut to nothing
};

// What separates folders in a path.
#if defined(_WIN32)
constexpr const char* kOsSeparators = "/\\";
#else
constexpr const char* kOsSeparators = "/";
#endif

// Files are opened so that others may read, write, rename and remove them
// meanwhile, as on POSIX; an open never waits (a FIFO without a writer
// would hold it forever) and is not inherited by child processes. Only a
// file opened kRead may be of another kind than a regular file; callers ask.
// permissions apply to created files where the system has them (POSIX mode
// bits, less the umask). noFollow refuses a symbolic link at the name.
OsFile OsOpen(const std::string& path, OsAccess access, OsCreation creation, bool noFollow,
              uint32_t permissions, OsError* error);
bool OsClose(OsFile file);

// One read or write at offset; the bytes moved, 0 at the end of the file,
// -1 on error. Interrupted calls are retried.
int64_t OsReadAt(OsFile file, uint8_t* data, int64_t count, int64_t offset);
int64_t OsWriteAt(OsFile file, const uint8_t* data, int64_t count, int64_t offset);
// Sets the file's length (a cut, or zeros after the end).
bool OsCut(OsFile file, int64_t length);
// Lengthens the file to length with space of its own that reads as zeros,
// without writing them; *unsupported is set where the system cannot (the
// caller writes the zeros instead).
bool OsReserve(OsFile file, int64_t from, int64_t length, bool* unsupported);
// Makes the file's bytes and length durable.
bool OsSync(OsFile file);
// Has the system begin to write the file's bytes out without waiting for
// them, so that the sync that makes them durable later has less left to do;
// nothing where the system has no such call.
void OsStartWriteback(OsFile file);
// Makes the names in the folder durable: a file created or removed there.
bool OsSyncFolder(const std::string& folder);
// Removes the name at once, even while the file is open; true also when
// there was none.
bool OsRemove(const std::string& path);
// Gives the file at from the name to, in the same folder; only while to is
// free unless replace (kExists when it is not).
OsError OsRename(const std::string& from, const std::string& to, bool replace);
// The names in the folder that begin with prefix.
std::vector<std::string> OsNamesIn(const std::string& folder, const std::string& prefix);
// This process's number.
uint32_t OsProcessId();
// Lifts the process's limit on the length of the files it writes, where the
// system has one, until OsRestoreFileSizeLimit(saved); false when there was
// none to lift.
bool OsLiftFileSizeLimit(uint64_t* saved);
void OsRestoreFileSizeLimit(uint64_t saved);
// Ends the process at once, as a kill would: nothing is flushed or run.
[[noreturn]] void OsEndProcess(int status);

// The exclusive lock of an editor, without waiting for it: refused while
// any other open of the file holds it, in this process or another. It locks
// no byte anyone reads or writes (Win32 locks are mandatory), and goes with
// the open's close or the process's end.
bool OsLockExclusively(OsFile file);

// Who owns a file: a user id, or a Win32 security identifier.
struct OsOwner {
    uint32_t size = 0;
    uint8_t bytes[68] = {};

    bool operator==(const OsOwner& other) const;
};
// The user this process acts as.
const OsOwner& OsProcessUser();

struct OsStatus {
    bool regular = false;  // a plain file: not a folder, link, device or pipe
    bool folder = false;
    int64_t length = 0;
    int64_t change = 0;        // the last change of its bytes or attributes, in ns
    int64_t modification = 0;  // the last change of its bytes, in ns
    uint64_t device = 0;       // the file's identity: no other file has both
    uint64_t inode = 0;
    uint32_t permissions = 0;  // POSIX mode bits (0666 where there are none)
    OsOwner owner;
};
bool OsStatusOf(OsFile file, OsStatus* status);
// The status of what lies at the name, a symbolic link itself when
// followLinks is false; kNotFound when there is nothing.
OsError OsStatusOfName(const std::string& path, bool followLinks, OsStatus* status);

}  // namespace kernel_internal
