// flic optimize: any FLI or FLC file, read through the module page by page,
// written again as a compact FLC file by the animation writer.
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "host/cli/commands/args.h"
#include "host/cli/commands/batch.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/paths.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/formats/reshape.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/frame_walk.h"
#include "host/cli/pages/pages.h"
#include "host/cli/pages/writing.h"

namespace cli {

namespace {

// -o names the output; without it an FLC file is rewritten in place and an
// FLI file gets an FLC file named after it, which replaces nothing.
OutputTarget OptimizeOutput(const FilterModule& module, const Args& args, const std::string& input,
                            bool fli) {
    std::vector<FileIdentity> inputs = InputIdentities({input});
    if (std::optional<std::string> named = args.value("-o")) {
        OutputTarget target = ResolveOutput(FlcOutputName(named, ""), inputs);
        CheckNewFlc(module, target, args.has("--force"));
        return target;
    }
    if (IsStandardStream(input)) throw UsageError("-o OUT.flc is required with standard input");
    if (fli) return DefaultOutput(WithoutExtension(input) + ".flc", inputs, args.has("--force"));
    return ResolveOutput(input, {});
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status;
}

int64_t SizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : 0;
}

// Whether the file is damaged, or lacks the ring frame that leads from the
// last page back to the first (players show nothing of it).
bool IsDamaged(const FrameWalk& walk) {
    return !walk.damage.empty() || !walk.ring;
}

// Puts the rewritten file in place, or, for an FLC file the rewrite made
// larger, keeps the file as it was: optimizing never makes a file grow, but
// for a damaged file, which the rewrite repairs.
void PutInPlace(StagedFile& output, const std::string& path, int64_t sizeBefore, bool mayKeep,
                bool damaged, size_t pages) {
    int64_t sizeAfter = SizeOf(output.path());
    if (mayKeep && !damaged && sizeAfter > sizeBefore) {
        bool inPlace =
            output.target().exists && IdentityOf(path) == IdentityOf(output.target().path);
        if (!inPlace) {
            output.copyFrom(path);
            output.commit();
        }
        std::fprintf(ReportStream(), "%s: kept as it was (%lld bytes; rewritten it took %lld)\n",
                     DisplayName(output.name()).c_str(), static_cast<long long>(sizeBefore),
                     static_cast<long long>(sizeAfter));
        return;
    }
    output.commit();
    std::fprintf(ReportStream(), "%s: %s, %lld bytes (%s had %lld%s)\n",
                 DisplayName(output.name()).c_str(), Counted(pages, "page").c_str(),
                 static_cast<long long>(sizeAfter), DisplayName(path).c_str(),
                 static_cast<long long>(sizeBefore),
                 damaged && sizeAfter > sizeBefore ? "; repaired, so larger" : "");
}

int Optimize(const FilterModule& module, const Args& args, const std::string& input) {
    Reshape reshape = ReshapeOption(args);
    PageList chosen = ParsePageSequence(args.value("--pages").value_or(""));
    std::string path = InputPath(input);
    bool fli = IsFliFile(module, path);
    // The module opens a file for writing to read its stamp, which the lock on
    // an output that is the file itself refuses: it is read first, and the
    // file must not change before the lock holds.
    struct stat seen = StatusOf(path);
    Stamp stamp = ReadStamp(module, path);
    StagedFile output(OptimizeOutput(module, args, input, fli));
    if (!SameStatus(seen, StatusOf(path))) {
        Fail(path, "changed while flic read it; run the command again");
    }
    // Read once the output, which may be the file itself, is locked.
    AnimationReader reader(module, path);
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    std::vector<int32_t> pages = ResolvePageSequence(chosen, reader.pageCount(), path);
    int64_t sizeBefore = SizeOf(path);
    bool damaged = IsDamaged(reader.walk());
    const FileInfoRecord& info = reader.info();
    Size size = reshape.of({info.width, info.height});
    std::optional<NewAnimation> animation;
    // Page 1 makes the animation; later pages are read straight into the
    // writer's picture, unless reshaped. A page repeated is where it was.
    const uint8_t* pagePixels = nullptr;
    auto readInto = [&]() -> uint8_t* {
        if (!animation || reshape.any()) return nullptr;
        uint8_t* pixels = animation->picture();
        pagePixels = pixels;
        return pixels;
    };
    Progress progress("optimizing", int(pages.size()));
    PagesRead read = ReadPagesInOrder(
        reader, pages, args.has("--salvage"), progress,
        [&](size_t, const IndexedImage& page, int32_t delayMs) {
            if (!animation) {
                bool present = stamp.state == Stamp::State::kPresent;
                animation.emplace(Destination{output.path(), output.name()}, size.width,
                                  size.height, uint32_t(delayMs), present);
                // A rewrite keeps the stamp's size; a new picture size gets its own.
                if (present && !reshape.any()) {
                    animation->keepStampSize(stamp.image.width, stamp.image.height);
                }
            }
            if (!reshape.any()) return animation->add(page, 1, pagePixels);
            animation->add(Reshaped(page, reshape, path));
        },
        // The writer codes on threads of its own; a page to reshape takes
        // a thread besides the reading one.
        reshape.any() ? PageHandoff::Writing::kOnAnotherThread
                      : PageHandoff::Writing::kOnThisThread,
        readInto);
    animation->finish();
    bool wholeFile = read.damage.empty() && !reshape.any() &&
                     pages == ResolvePageSequence({}, reader.pageCount(), path);
    PutInPlace(output, path, sizeBefore, !fli && wholeFile, damaged, read.count);
    return ReportSalvage(path, read);
}

}  // namespace

int RunOptimize(const FilterModule& module, const Words& words) {
    Args args(words, {{"--salvage", "--force"}, {"-o", "--pages", "--resize", "--crop", "-O"}});
    CheckSmallest(args);
    args.expectPositional(1, size_t(-1));
    CheckOneNamedOutput(args);
    return ForEachFile(args.positional(),
                       [&](const std::string& input) { return Optimize(module, args, input); });
}

}  // namespace cli
