/*
 * Gathers the checks on output names and the page loop that feeds a writer. ReadPagesInOrder hands
 * pages to a callback until the list ends or a page cannot be read, and returns a PagesRead, whose
 * damage ReportSalvage turns into a message and an exit status. Callers commit their outputs
 * between those two calls.
 */
#include "host/cli/command_files.h"

#include <cstdio>

#include "host/cli/animation.h"
#include "host/cli/errors.h"
#include "host/cli/inputs.h"
#include "host/cli/page_sequence.h"
#include "host/cli/paths.h"

namespace cli {

OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs) {
    OutputTarget target = ResolveOutput(name, inputs);
    if (target.exists) Fail(target.name, "already exists; name it with -o to replace it");
    return target;
}

void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force) {
    // Precedes the test of force, which therefore cannot allow an .fli name.
    if (HasExtension(target.name, "fli")) {
        Fail(target.name,
             "FLI files are read-only; flic writes FLC files, so name the output .flc");
    }
    if (force) return;
    if (!HasExtension(target.name, "flc")) {
        Fail(target.name, "flic writes FLC files: name the output .flc (--force takes any name)");
    }
    if (target.exists && !IsFlicFile(module, target.path)) {
        Fail(target.name, "exists and is not a FLIC file (--force replaces it)");
    }
}

std::string FlcOutputName(const std::optional<std::string>& named, const std::string& fallback) {
    std::string name = named.value_or(fallback);
    // Tested after the fallback is chosen, so neither source can name standard output.
    if (IsStandardStream(name)) throw UsageError("FLC files cannot be written to standard output");
    return name;
}

// The image is reused for every page, so a callback that keeps one has to copy it.
PagesRead ReadPagesInOrder(
    AnimationReader& reader, const std::vector<int32_t>& pages, bool salvage, Progress& progress,
    const std::function<void(size_t index, const IndexedImage& page, int32_t delayMs)>& write) {
    PagesRead read;
    IndexedImage image;
    int32_t delayMs = 0;
    PageSequence sequence(reader, pages);
    for (; read.count < pages.size(); ++read.count) {
        // Stops at the first page that fails, leaving count as the number of pages handed to
        // write: a failure at index 3 gives 3.
        if (!sequence.read(read.count, &image, &delayMs, &read.damage)) break;
        write(read.count, image, delayMs);
        progress.advance();
    }
    progress.finish();
    if (read.damage.empty()) return read;
    // With no page before the damage there is nothing to salvage, so this fails even when salvage
    // is set.
    if (read.count == 0) Fail(reader.path(), read.damage);
    // By now write has already had the earlier pages, so callers must not commit before this
    // function returns.
    if (!salvage) {
        Fail(reader.path(),
             read.damage + "; --salvage writes the " + Counted(read.count, "page") + " before it");
    }
    return read;
}

int ReportSalvage(const std::string& path, const PagesRead& read) {
    if (read.damage.empty()) return 0;
    std::fprintf(stderr, "flic: %s: %s; the %s before it %s written\n", DisplayName(path).c_str(),
                 read.damage.c_str(), Counted(read.count, "page").c_str(),
                 read.count == 1 ? "was" : "were");
    return 1;
}

}  // namespace cli
