// Where an output goes, settled before any work: symbolic links are followed
// to the file they name, and outputs that would destroy something are refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A file as the system knows it, whatever name it was reached by: its device
// and inode (on Windows its volume and file index, which stat does not give).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file the path leads to, following links; none when
// there is no such file.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The same of the file an open descriptor (a standard stream) reads or
// writes; none when it is not a file.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

// The name "-" stands for standard input or output.
bool IsStandardStream(const std::string& name);

struct OutputTarget {
    std::string name;  // as the user gave it: what messages say
    std::string path;  // the file written, after symbolic links
    bool standardOutput = false;
    bool exists = false;
    struct stat status {};  // of the existing file
};

// Refuses an output that is one of the inputs, a directory, or an existing
// file that is not a regular file ("-" may be any standard output but an input).
// "-", and any name of the file that standard output already writes, stand for
// standard output: it is written where it stands, never truncated or replaced.
OutputTarget ResolveOutput(const std::string& name, const std::vector<FileIdentity>& inputs);

// Where the tool says what it did: standard output, or standard error once
// standard output carries an output file.
std::FILE* ReportStream();

// The format follows the name: refuses a named output without the extension
// of the format written (standard output takes any format).
void CheckOutputExtension(const OutputTarget& target, const std::string& extension);

}  // namespace cli
