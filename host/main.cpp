// flic: FLIC animations from the command line, through the filter module.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/module_loader.h"

namespace {

// Codes other than the two known kinds print as "?" rather than failing the listing.
const char* KindName(int32_t formatCode) {
    return formatCode == FORMAT_FLC ? "FLC" : formatCode == FORMAT_FLI ? "FLI" : "?";
}

const char* ResultMessage(int32_t result) {
    switch (result) {
        case RESULT_NO_MEMORY:
            return "out of memory";
        case RESULT_READ_FAILED:
            return "file is truncated or unreadable";
        case RESULT_BAD_FORMAT:
            return "not a FLIC file";
        case RESULT_OPEN_FAILED:
            return "cannot open file";
        default:
            return "cannot read file";
    }
}

// A file that fails is reported on stderr and skipped. With three files of which the second is
// bad, the first and third are still described and the result is 1.
int Info(const FilterModule& module, int argc, char** argv) {
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        // Made anew for each file, so its decoder cache is handed back before the next one starts.
        // It keeps a reference to the module, which must outlive it.
        HostFile file(module, argv[i]);
        FileInfoRecord info{};
        FileOptions options{0, 1};
        int32_t result = file.identify(&info, &options);
        if (result != RESULT_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", argv[i], ResultMessage(result));
            status = 1;
            continue;
        }
        std::printf("%s: %s, %d x %d, %d frames, %d bits per pixel\n", argv[i],
                    KindName(info.formatCode), info.width, info.height, info.pageCount,
                    info.bitsPerPixel);
    }
    return status;
}

void Usage(FILE* out) {
    std::fputs(
        "usage: flic info FILE...\n"
        "\n"
        "  info FILE...   describe FLIC animations (kind, size, frames, depth)\n"
        "\n"
        "example:\n"
        "  flic info intro.flc\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Help that was asked for goes to stdout with status 0; a missing command gets the same text
    // on stderr with status 2.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    FilterModule module;
    if (!module.load()) {
        std::fprintf(stderr, "flic: %s\n", module.error().c_str());
        return 1;
    }
    std::string command = argv[1];
    // "flic info a b" has argc 4, so Info receives 2 names starting at argv[2]. "flic info" alone
    // falls through to the usage text.
    if (command == "info" && argc > 2) return Info(module, argc - 2, argv + 2);
    Usage(stderr);
    return 2;
}
