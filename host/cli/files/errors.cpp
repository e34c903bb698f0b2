/*
 * Words the tool's failures, decides where its notes go and makes file names fit to print. The
 * checks return quietly or end in Fail, which throws a Failure whose path has gone through
 * DisplayName and so through Printable. Printable in turn walks a name by the lengths
 * Utf8SequenceLength reports. The quiet flag is the one piece of state kept here between calls,
 * apart from the null device that NoteStream opens once.
 */
#include "host/cli/files/errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flic/records.h"
#include "host/cli/files/inputs.h"
#include "kernel/kernel.h"

namespace cli {

void Fail(const std::string& path, const std::string& what) {
    throw Failure(DisplayName(path) + ": " + what);
}

std::string Counted(size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Takes the error as an argument instead of reading errno, so a caller can save the value before
// making calls that might overwrite it.
std::string SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
            return "no space left on the device";
#if defined(EDQUOT)
        case EDQUOT:
            return "disk quota exceeded";
#endif
        case EACCES:
        case EPERM:
            return "permission denied";
        default:
            return std::strerror(error);
    }
}

std::string ResultText(int32_t result) {
    switch (result) {
        case RESULT_NO_MEMORY:
            return "out of memory";
        case RESULT_SEEK_FAILED:
            return "cannot seek in the file";
        case RESULT_WRITE_FAILED:
            return "cannot write the file";
        case RESULT_READ_FAILED:
            return "truncated FLIC file";
        case RESULT_NO_FILE_NAME:
            return "no file name given";
        case RESULT_BAD_FORMAT:
            return "not a FLIC file";
        case RESULT_OPEN_FAILED:
            return "cannot open the file";
        case RESULT_OPEN_RW_FAILED:
            return "cannot open the file for reading and writing";
        case RESULT_BAD_DEPTH:
            return "only 8 bits per pixel can be saved";
        case RESULT_NO_STAMP:
            return "has no postage stamp";
        default:
            return "failed with result code " + std::to_string(result);
    }
}

void CheckResult(int32_t result, const std::string& path) {
    if (result != RESULT_SUCCESS) Fail(path, ResultText(result));
}

void CheckPixelLimit(const std::string& name, int64_t width, int64_t height) {
    uint64_t limit = KernelPixelLimit();
    if (uint64_t(width) * uint64_t(height) <= limit) return;
    Fail(name, "a " + std::to_string(width) + " x " + std::to_string(height) +
                   " picture has more pixels than the " + std::to_string(limit) +
                   " flic takes (--max-pixels N raises the limit)");
}

namespace {

// Shared by the whole process and looked up on each NoteStream call, so a stream fetched before
// SetQuiet does not change with it.
bool quiet = false;

}  // namespace

void SetQuiet(bool value) {
    quiet = value;
}

bool Quiet() {
    return quiet;
}

// The null device is opened on the first call, quiet or not, and stays open for later ones, so
// callers must not close what they get. If it cannot be opened, notes go to standard error even
// when quiet.
std::FILE* NoteStream() {
#if defined(_WIN32)
    static std::FILE* nowhere = std::fopen("NUL", "w");
#else
    static std::FILE* nowhere = std::fopen("/dev/null", "w");
#endif
    return quiet && nowhere != nullptr ? nowhere : stderr;
}

// Needs i to be inside bytes. The lead byte fixes the length, then the bytes after it are checked:
// E2 82 AC gives 3, while E2 82 at the end of the string gives 0.
size_t Utf8SequenceLength(const std::string& bytes, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they get 0
    // like a stray continuation byte.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > bytes.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    }
    // For four lead bytes the second byte has a narrower range than 80 to BF: ED A0 80 has the
    // right shape, but would encode the surrogate U+D800.
    unsigned char second = at(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
    return length;
}

std::string Printable(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        size_t length = Utf8SequenceLength(name, i);
        // C1 controls (U+0080 to U+009F) include the one-byte CSI of terminals.
        bool control =
            byte < 0x20 || byte == 0x7F ||
            (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (length != 0 && !control) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        // A malformed sequence gives up one byte only, so that good text right after it is still
        // recognised; a control character is escaped whole, C2 9B becoming \xC2\x9B.
        size_t escaped = length == 0 ? 1 : length;
        for (size_t k = i; k < i + escaped; ++k) {
            auto c = static_cast<unsigned char>(name[k]);
            if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else {
                // Room for the backslash, the x, two digits and the terminating null.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        i += escaped;
    }
    return out;
}

// stat follows symbolic links, so it is the file behind a link that is judged. Directories are
// tested before the general case to get a message of their own.
void CheckReadableFile(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) Fail(path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) Fail(path, "is a directory");
    if (!S_ISREG(status.st_mode)) Fail(path, "not a regular file");
    if (access(path.c_str(), R_OK) != 0) Fail(path, std::strerror(errno));
}

}  // namespace cli
