/*
 * Decides whether a command may write to a given output, and runs the loop that reads pages and
 * passes each one to a writer. The output checks refuse by throwing, so a plain return means go
 * ahead; CheckReplaceable judges an existing file by its first bytes, not by its name.
 * ReadPagesInOrder fills a PagesRead, CheckPagesRead turns that record into a failure, a warning
 * or a normal return, and ReportSalvage makes an exit status of it.
 */
#include "host/cli/commands/command_files.h"

#include <cstdio>
#include <cstring>

#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/paths.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/page_handoff.h"
#include "host/cli/pages/page_sequence.h"

namespace cli {

OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs,
                           bool force) {
    OutputTarget target = ResolveOutput(name, inputs);
    // Force lifts this check only: ResolveOutput has seen the inputs either way.
    if (target.exists && !force) {
        Fail(target.name, "already exists; name it with -o to replace it (or --force)");
    }
    return target;
}

void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force) {
    if (target.standardOutput) throw UsageError("FLC files cannot be written to standard output");
    if (HasExtension(target.name, "fli")) {
        Fail(target.name,
             "FLI files are read-only; flic writes FLC files, so name the output .flc");
    }
    // Force skips the checks below, but not the two above: standard output and .fli names are
    // refused even with it.
    if (force) return;
    if (!HasExtension(target.name, "flc")) {
        Fail(target.name, "flic writes FLC files: name the output .flc (--force takes any name)");
    }
    if (target.exists && !IsFlicFile(module, target.path)) {
        Fail(target.name, "exists and is not a FLIC file (--force replaces it)");
    }
}

namespace {

// The first bytes of a file, as many as there are up to count.
std::string Leading(const std::string& path, size_t count) {
    std::string bytes(count, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    // Shrinks to the bytes really read: in a shorter file the '\0' filling would otherwise stay
    // and make IsText refuse it.
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

bool IsGif(const std::string& bytes) {
    // compare cuts the count to the string's length, so a file under six bytes is simply unequal.
    return bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0;
}

bool IsPng(const std::string& bytes) {
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

bool IsWebp(const std::string& bytes) {
    // The size test must come first: compare throws when its start, 8, lies past the end. Bytes 4
    // to 7 are not looked at.
    return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 &&
           bytes.compare(8, 4, "WEBP") == 0;
}

// Text as info writes it holds no NUL byte; images and animations do, in
// their headers, or are known by their signatures.
bool IsText(const FilterModule& module, const std::string& path, const std::string& bytes) {
    return bytes.find('\0') == std::string::npos && !IsGif(bytes) && !IsPng(bytes) &&
           !IsWebp(bytes) && !IsFlicFile(module, path);
}

}  // namespace

const char* ExtensionOf(OutputKind kind) {
    switch (kind) {
        case OutputKind::kGif:
            return "gif";
        case OutputKind::kPng:
            return "png";
        case OutputKind::kWebp:
            return "webp";
        case OutputKind::kText:
            break;
    }
    // Text ends up here, and so would a value outside the enumerators, so each path returns a
    // string.
    return "txt";
}

void CheckReplaceable(const FilterModule& module, const OutputTarget& target, OutputKind kind,
                      bool force) {
    // An empty file holds nothing to lose: thumbnail factories make one to be written.
    if (!target.exists || force || target.status.st_size == 0) return;
    // 65536 bytes at most: the signatures need no more than 12, the rest serves IsText's search
    // for a NUL.
    std::string bytes = Leading(target.path, size_t(1) << 16);
    bool same = kind == OutputKind::kGif    ? IsGif(bytes)
                : kind == OutputKind::kPng  ? IsPng(bytes)
                : kind == OutputKind::kWebp ? IsWebp(bytes)
                                            : IsText(module, target.path, bytes);
    if (same) return;
    const char* what = kind == OutputKind::kGif    ? "a GIF"
                       : kind == OutputKind::kPng  ? "a PNG"
                       : kind == OutputKind::kWebp ? "a WebP"
                                                   : "a text";
    Fail(target.name, std::string("exists and is not ") + what + " file (--force replaces it)");
}

std::string FlcOutputName(const std::optional<std::string>& named, const std::string& fallback) {
    std::string name = named.value_or(fallback);
    if (IsStandardStream(name)) throw UsageError("FLC files cannot be written to standard output");
    return name;
}

PagesRead ReadPagesInOrder(AnimationReader& reader, const std::vector<int32_t>& pages, bool salvage,
                           Progress& progress, const PageWrite& write, PageHandoff::Writing writing,
                           const PageTarget& target) {
    PagesRead read;
    // Lives outside the loop because a repeated page skips the read and is handed over with the
    // delay read before.
    int32_t delayMs = 0;
    const uint8_t* targeted =
        nullptr;  // where the rows of the page read last went, if not its picture
    PageSequence sequence(reader, pages);
    PageHandoff handoff(write, writing);
    if (writing == PageHandoff::Writing::kOnAnotherThread) reader.handPagesOver();
    // The count is also the index of the next page, so a break leaves it at the pages handed over:
    // with pages 3, 3, 5 and damage in 5 it stays 2.
    for (; read.count < pages.size(); ++read.count) {
        // A page asked for again is the picture handed over last.
        const bool again = read.count > 0 && pages[read.count - 1] == pages[read.count];
        IndexedImage& image = handoff.picture(again);
        if (!again) {
            uint8_t* pixels = target ? target() : nullptr;
            if (!sequence.read(read.count, &image, &delayMs, &read.damage, pixels)) break;
            // Null when the rows went into the picture, and then a repeat has nothing to copy. It
            // also stays null without a target, so the branch below never calls an empty function.
            targeted = pixels;
        } else if (targeted != nullptr) {
            // The picture the page went into is the writer's, which takes
            // it: the page goes into the next one too (which may be it).
            uint8_t* pixels = target();
            // memmove, since both places may be the same. One byte a pixel: 320 by 200 moves 64000
            // bytes, multiplied as size_t so that the product is not formed in a narrower type.
            std::memmove(pixels, targeted, size_t(image.width) * size_t(image.height));
            targeted = pixels;
        }
        handoff.handOver(read.count, delayMs);
        progress.advance();
    }
    // Reached after a break too, and before CheckPagesRead, which may throw.
    handoff.finish();
    progress.finish();
    CheckPagesRead(reader, read, salvage);
    return read;
}

void CheckPagesRead(AnimationReader& reader, const PagesRead& read, bool salvage) {
    reader.checkUnchanged();
    if (read.damage.empty()) {
        // Damage that no page asked for lies in: told, as info tells it.
        if (!reader.walk().damage.empty()) {
            std::fprintf(stderr, "flic: %s: %s; every page asked for was read\n",
                         DisplayName(reader.path()).c_str(), reader.walk().damage.c_str());
        }
        return;
    }
    // Salvage does not help here: with no page before the damage there is nothing to keep.
    if (read.count == 0) Fail(reader.path(), read.damage);
    if (!salvage) {
        Fail(reader.path(),
             read.damage + "; --salvage writes the " + Counted(read.count, "page") + " before it");
    }
}

int ReportSalvage(const std::string& path, const PagesRead& read) {
    // Damage gives status 1 although the pages before it were kept, so a caller can tell a salvage
    // from a full run.
    if (read.damage.empty()) return 0;
    std::fprintf(stderr, "flic: %s: %s; the %s before it %s written\n", DisplayName(path).c_str(),
                 read.damage.c_str(), Counted(read.count, "page").c_str(),
                 read.count == 1 ? "was" : "were");
    return 1;
}

}  // namespace cli
