// Failures of the tool. Each carries a message that names the file and says
// what went wrong; main prints it and picks the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace cli {

// A failure of the work itself: exit status 1.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command line the tool cannot make sense of: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "path: what".
[[noreturn]] void Fail(const std::string& path, const std::string& what);

// "1 frame", "2 frames".
std::string Counted(size_t count, const std::string& thing);

// What an errno means to someone who ran the tool.
std::string SystemErrorText(int error);

// What a module result code means to someone who ran the tool.
std::string ResultText(int32_t result);

// Fails with the result's text unless it is RESULT_SUCCESS.
void CheckResult(int32_t result, const std::string& path);

// Fails, naming the file, when a picture of this size has more pixels than the
// kernel's limit allows (--max-pixels).
void CheckPixelLimit(const std::string& name, int64_t width, int64_t height);

// Fails unless path names a readable regular file.
void CheckReadableFile(const std::string& path);

// -q/--quiet: notes, reports of what was done and progress bars are left out;
// failures are still told.
void SetQuiet(bool quiet);
bool Quiet();

// Where notes go: standard error, or nowhere when quiet.
std::FILE* NoteStream();

// The length of the well-formed UTF-8 sequence at bytes[i], or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF.
size_t Utf8SequenceLength(const std::string& bytes, size_t i);

// A file name as messages print it: UTF-8 text as it is, control characters
// and bytes that are not UTF-8 escaped (\n, \t, \xHH), so that no name can
// move the cursor or start a terminal's escape sequence.
std::string Printable(const std::string& name);

}  // namespace cli
