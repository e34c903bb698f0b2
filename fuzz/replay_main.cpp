// Runs a fuzz target on the files given, or on every file of the directories
// given, without libFuzzer: to reproduce a kept input under a debugger or a
// compiler that has no fuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
        }
        closedir(listing);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> files =
            IsDirectory(argv[i]) ? FilesIn(argv[i]) : std::vector<std::string>{argv[i]};
        for (const std::string& file : files) Replay(file);
    }
    std::fprintf(stderr, "done\n");
    return 0;
}
