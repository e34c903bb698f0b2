/*
 * Runs one piece of work over a list of files and folds the results into one exit status. With
 * several files, a failure is printed to stderr and the loop goes on, except for UsageError, which
 * is rethrown and ends it.
 */
#include "host/cli/commands/batch.h"

#include <cstdio>
#include <exception>
#include <new>

#include "host/cli/files/errors.h"

namespace cli {

int ForEachFile(const std::vector<std::string>& files,
                const std::function<int(const std::string& file)>& work) {
    // For one file nothing is caught here: its exceptions and its status, say 2, reach the caller
    // unchanged.
    if (files.size() == 1) return work(files.front());
    int status = 0;
    for (const std::string& file : files) {
        try {
            if (work(file) != 0) status = 1;
        } catch (const UsageError&) {
            throw;
        } catch (const std::bad_alloc&) {
            // bad_alloc is a std::exception too, so its handler must come first; its text names no
            // file, hence the name here.
            std::fprintf(stderr, "flic: %s: out of memory\n", Printable(file).c_str());
            status = 1;
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "flic: %s\n", Printable(failure.what()).c_str());
            status = 1;
        }
    }
    return status;
}

void CheckOneNamedOutput(const Args& args) {
    if (args.value("-o") && args.positional().size() > 1) {
        throw UsageError(
            "-o names the output of one file; with several, each output is named "
            "after its file");
    }
}

}  // namespace cli
