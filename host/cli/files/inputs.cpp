/*
 * Lets the commands treat standard input as a file with a path. The first InputPath call for "-"
 * drains standard input into a temporary file, and later calls return that same path, since the
 * stream cannot be read twice. InputName and DisplayName map the path back for messages. The one
 * Spool object holds the path and its interrupt slot, and removes the file when it is destroyed.
 */
#include "host/cli/files/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/cli/files/errors.h"
#include "host/cli/files/interrupts.h"
#include "host/cli/files/staged_file.h"

namespace cli {

namespace {

constexpr const char* kStandardInputName = "standard input";

// The copy of standard input, removed when the tool ends.
struct Spool {
    std::string path;
    int slot = -1;
    ~Spool() {
        // An empty path means that no copy was ever started.
        if (path.empty()) return;
        // Unlinked before it is forgotten, so that an interrupt between the two steps still finds
        // the path registered.
        unlink(path.c_str());
        ForgetTemporary(slot);
    }
};

// Made on first use, so that it is gone before the record of temporary files
// it leaves at the end: destruction follows construction backwards, and the
// order of globals across files is the linker's.
Spool& TheSpool() {
    static Spool spool;
    return spool;
}

void CopyStandardInput(int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        // A signal may cut the call short before any data arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(kStandardInputName, SystemErrorText(errno));
        if (got == 0) return;
        // write may take less than it was given, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                Fail(kStandardInputName, "cannot keep a copy in " + TemporaryDirectory() + ": " +
                                             SystemErrorText(errno));
            }
            done += put;
        }
    }
}

}  // namespace

std::string InputPath(const std::string& name) {
    if (!IsStandardStream(name)) return name;
    Spool& spool = TheSpool();
    if (!spool.path.empty()) return spool.path;
    std::string path;
    int fd = CreateTemporary(TemporaryDirectory(), "stdin", &path);
    if (fd < 0) {
        Fail(kStandardInputName,
             "cannot keep a copy in " + TemporaryDirectory() + ": " + SystemErrorText(errno));
    }
    spool.path = path;
    // Registered before the copying starts, because reading can wait long on a pipe or terminal
    // and an interrupt then has to remove the file.
    spool.slot = RememberTemporary(spool.path);
    try {
        CopyStandardInput(fd);
    } catch (...) {
        // Only the descriptor is closed here; the file itself is left to the destructor of Spool.
        close(fd);
        throw;
    }
    close(fd);
    return spool.path;
}

std::string InputName(const std::string& path) {
    const Spool& spool = TheSpool();
    return !spool.path.empty() && path == spool.path ? kStandardInputName : path;
}

std::string DisplayName(const std::string& path) {
    return Printable(InputName(path));
}

std::vector<FileIdentity> InputIdentities(const std::vector<std::string>& names) {
    std::vector<FileIdentity> identities;
    for (const std::string& name : names) {
        if (IsStandardStream(name)) {
            struct stat status {};
            std::optional<FileIdentity> identity = IdentityOfDescriptor(STDIN_FILENO);
            // Standard input counts only when it is a regular file. A terminal may serve as both
            // input and output, and listing it would make ResolveOutput refuse that.
            if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && identity) {
                identities.push_back(*identity);
            }
        } else if (std::optional<FileIdentity> identity = IdentityOf(name)) {
            identities.push_back(*identity);
        }
    }
    return identities;
}

}  // namespace cli
