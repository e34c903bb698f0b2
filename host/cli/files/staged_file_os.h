// What StagedFile asks of the operating system: staged_file_posix.cpp makes
// these of POSIX, staged_file_win32.cpp of Win32; staged_file.cpp holds the
// rest, the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/files/output_target.h"
#include "host/cli/files/staged_file.h"

namespace cli::staged_os {

// What separates folders in a path.
extern const char* const kSeparators;
// The random letters that end a temporary name (mkstemp's XXXXXX).
constexpr size_t kRandomPart = 6;
// The longest name a folder entry may have.
extern const size_t kLongestEntry;

// Descriptor calls; interrupted calls are retried, errno tells a failure.
int Close(int fd);
int64_t Seek(int fd, int64_t offset, int whence);
int64_t Read(int fd, char* bytes, size_t count);
int64_t Write(int fd, const char* bytes, size_t count);
// Reads count bytes at offset; false on a short read.
bool ReadAt(int fd, int64_t offset, char* bytes, int64_t count);
bool Sync(int fd);
// Cuts the file to nothing.
bool Empty(int fd);
int OpenToRead(const std::string& path);
int StandardOutput();
bool Remove(const std::string& path);

// A new file ".BASE.MARKXXXXXX" in the directory, not inherited by child
// processes; its path goes to path. The descriptor, or -1 with errno set.
int CreateUnique(const std::string& directory, const std::string& base, const std::string& mark,
                 std::string* path);
// The names of the folder's entries; none when it cannot be listed.
std::vector<std::string> EntriesOf(const std::string& directory);
// Removes the file at path when it is a plain file; true when it did.
bool RemoveRegularFile(const std::string& path);
unsigned long ProcessId();
bool ProcessIsGone(unsigned long id);
// $TMPDIR, else the system's folder for temporary files.
std::string TemporaryDirectory();

// Locks an existing target against other flic runs, waiting while another
// holds it, and records its status; no lock where the kernel's lock alone
// keeps them out.
UniqueFd LockTarget(OutputTarget& target);
// Gives a new target's file the permissions a newly created file gets.
void GiveDefaultMode(int fd);
// Puts the closed temporary file at from in place of to; the failure's text
// when it cannot.
bool RenameOver(const std::string& from, const std::string& to, std::string* failure);
// Makes a rename in the directory durable, where the rename is not already.
void SyncDirectory(const std::string& directory);

}  // namespace cli::staged_os
