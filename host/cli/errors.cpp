/*
 * Turns failed checks and error codes into messages and throws them as Failure. The checks return
 * quietly when all is well and otherwise end in Fail, which throws, so the code after a check may
 * count on it having passed. SystemErrorText and ResultText only build the wording, for an errno
 * and for a result code, and leave the throwing to their caller.
 */
#include "host/cli/errors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flic/records.h"
#include "host/cli/inputs.h"
#include "kernel/kernel.h"

namespace cli {

void Fail(const std::string& path, const std::string& what) {
    throw Failure(DisplayName(path) + ": " + what);
}

// Only a count of exactly 1 drops the "s", so 0 gives "0 frames"; thing has to be a word whose
// plural just adds an "s".
std::string Counted(size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
            return "no space left on the device";
        case EDQUOT:
            return "disk quota exceeded";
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
        // A code without a case of its own keeps its number in the message, so that it can still
        // be told apart.
        default:
            return "failed with result code " + std::to_string(result);
    }
}

void CheckResult(int32_t result, const std::string& path) {
    if (result != RESULT_SUCCESS) Fail(path, ResultText(result));
}

void CheckPixelLimit(const std::string& name, int64_t width, int64_t height) {
    uint64_t limit = KernelPixelLimit();
    // The limit itself is allowed: with a limit of 64000, 320 x 200 passes and 320 x 201 (64320)
    // fails.
    if (uint64_t(width) * uint64_t(height) <= limit) return;
    Fail(name, "a " + std::to_string(width) + " x " + std::to_string(height) +
                   " picture has more pixels than the " + std::to_string(limit) +
                   " flic takes (--max-pixels N raises the limit)");
}

void CheckReadableFile(const std::string& path) {
    struct stat status {};
    // errno is read straight after the failing call, before another call can change it.
    if (stat(path.c_str(), &status) != 0) Fail(path, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) Fail(path, "is a directory");
    if (!S_ISREG(status.st_mode)) Fail(path, "not a regular file");
    if (access(path.c_str(), R_OK) != 0) Fail(path, std::strerror(errno));
}

}  // namespace cli
