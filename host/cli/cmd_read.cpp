// The commands that read animations: extract, stamp, to-gif and to-webp.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/cli/animation.h"
#include "host/cli/args.h"
#include "host/cli/command_files.h"
#include "host/cli/commands.h"
#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
#include "host/cli/inputs.h"
#include "host/cli/output_target.h"
#include "host/cli/pages.h"
#include "host/cli/paths.h"
#include "host/cli/png_io.h"
#include "host/cli/progress.h"
#include "host/cli/staged_file.h"
#include "host/cli/webp_io.h"

namespace cli {

namespace {

// The output of a command that reads one animation: named with -o, or made from
// the input's name when the input has one.
OutputTarget OneOutput(const Args& args, const std::string& input, const std::string& suffix,
                       const std::string& extension) {
    std::vector<FileIdentity> inputs = InputIdentities({input});
    std::optional<std::string> named = args.value("-o");
    // Standard input has no name to build a default from, so this is settled before any reading.
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    // A name given with -o may replace a file; a made-up one goes through DefaultOutput, which
    // fails when the file exists.
    OutputTarget target = named ? ResolveOutput(*named, inputs)
                                : DefaultOutput(WithoutExtension(input) + suffix, inputs);
    CheckOutputExtension(target, extension);
    return target;
}

}  // namespace

// Names and stages one PNG for each chosen page, writes them all, and commits them only once
// reading has ended. Usage errors that need no page count are raised before the input is opened.
int RunExtract(const FilterModule& module, const Words& words) {
    Args args(words, {{"--salvage"}, {"-o", "--pages"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    std::optional<std::string> named = args.value("-o");
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    std::string pattern = named.value_or(WithoutExtension(input) + "-%04d.png");
    bool toStream = IsStandardStream(pattern);
    bool numbered = !toStream && HasPageNumber(pattern);
    // Parsed before the animation is opened; ResolvePages matches it with the real page count
    // later.
    PageList chosen = ParsePageList(args.value("--pages").value_or(""));
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    std::vector<int32_t> pages = ResolvePages(chosen, reader.pageCount(), path);
    // Tested on the resolved list, so an animation of a single page can go to standard output
    // without --pages.
    if (toStream && pages.size() != 1) {
        throw UsageError("-o - writes a single page; choose it with --pages");
    }
    // Reached when several pages would share one name, the pattern having no page number.
    if (!toStream && !numbered && pages.size() != 1) CheckPattern(pattern);
    // Every page is staged first, so a page that cannot be read leaves no files.
    std::vector<FileIdentity> inputs = InputIdentities({input});
    std::vector<std::unique_ptr<StagedFile>> outputs;
    for (int32_t page : pages) {
        std::string name = toStream ? pattern : ExpandPattern(pattern, page);
        // All targets are resolved before the first page is read, so a refused name costs no
        // decoding. The choice between the two calls follows OneOutput: made-up names must not
        // exist yet.
        OutputTarget target = named ? ResolveOutput(name, inputs) : DefaultOutput(name, inputs);
        CheckOutputExtension(target, "png");
        outputs.push_back(std::make_unique<StagedFile>(std::move(target)));
    }
    Progress progress("extracting", int(pages.size()));
    PagesRead read =
        ReadPagesInOrder(reader, pages, args.has("--salvage"), progress,
                         [&](size_t index, const IndexedImage& page, int32_t) {
                             // The index is the position in pages, not the page number: with pages
                             // 5 and 9 chosen, index 1 is page 9 and the second output.
                             WritePng(outputs[index]->path(), outputs[index]->name(), page);
                         });
    // After a salvage fewer pages were read than staged, and the outputs past the damage are
    // dropped without a commit. Damage before the first page has already failed in
    // ReadPagesInOrder, so front and back below have an element to name.
    outputs.resize(read.count);
    for (auto& output : outputs) output->commit();
    std::fprintf(ReportStream(), "%s: %s written, %s .. %s\n", DisplayName(path).c_str(),
                 Counted(outputs.size(), "page").c_str(), outputs.front()->name().c_str(),
                 outputs.back()->name().c_str());
    // Gives exit status 1 after a salvage, although files were written.
    return ReportSalvage(path, read);
}

int RunStamp(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-o"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    OutputTarget target = OneOutput(args, input, "-stamp.png", "png");
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    Stamp stamp = ReadStamp(module, path);
    // Absent and unknown are told apart because only the first says that the file has no stamp.
    // Both have to be ruled out before the image is used, and both end the run before the commit.
    if (stamp.state == Stamp::State::kAbsent) Fail(path, "has no postage stamp");
    if (stamp.state == Stamp::State::kUnknown) {
        Fail(path, "cannot read the postage stamp: the file is read-only");
    }
    WritePng(output.path(), output.name(), stamp.image);
    output.commit();
    std::fprintf(ReportStream(), "%s: stamp %d x %d written to %s\n", DisplayName(path).c_str(),
                 stamp.image.width, stamp.image.height, output.name().c_str());
    return 0;
}

namespace {

// --loopcount N: the times the animation is played, 0 (the default) for ever.
uint32_t PlaysOption(const Args& args) {
    std::optional<std::string> text = args.value("--loopcount");
    return text ? uint32_t(ParseCount(*text, "--loopcount", 65536)) : 0;
}

// The pages of a conversion, from an animation that has some.
std::vector<int32_t> ChosenPages(const Args& args, const AnimationReader& reader,
                                 const std::string& path) {
    PageList chosen = ParsePageList(args.value("--pages").value_or(""));
    // Comes before ResolvePages, so that an empty animation is reported as such and not as a bad
    // page choice.
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    return ResolvePages(chosen, reader.pageCount(), path);
}

void ReportConversion(const std::string& path, const FrameFolder& frames,
                      const std::string& output) {
    std::string what = Counted(frames.frames(), "frame");
    // The pages are named only when their number differs from the frames written: 12 pages in 9
    // frames are reported as "12 pages as 9 frames".
    if (frames.pages() != frames.frames()) what = Counted(frames.pages(), "page") + " as " + what;
    std::fprintf(ReportStream(), "%s: %s written to %s\n", DisplayName(path).c_str(), what.c_str(),
                 output.c_str());
}

}  // namespace

// Converts in two passes over the same pages, since the writer is built from the finished colour
// count. Damage can only shorten the first pass; the second works on the pages that one got
// through.
int RunToGif(const FilterModule& module, const Words& words) {
    Args args(words, {{"--salvage"}, {"-o", "--pages", "--loopcount", "--transparent"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    OutputTarget target = OneOutput(args, input, ".gif", "gif");
    GifOptions options;
    options.plays = PlaysOption(args);
    if (std::optional<std::string> index = args.value("--transparent")) {
        // The bound of 255 makes the cast lossless. The index has to be set before the colour
        // count is built from it below.
        options.transparent = uint8_t(ParseCount(*index, "--transparent", 255));
    }
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    std::vector<int32_t> pages = ChosenPages(args, reader, path);
    // The first pass counts the colours the frames draw, which order the
    // global colour table; the second writes the frames. The pages of an
    // animation of up to kHeldPixels are held between the two, so that they
    // are read once.
    constexpr uint64_t kHeldPixels = uint64_t(1) << 26;
    // Widened before multiplying, so the product is not limited to 32 bits.
    uint64_t pixels = uint64_t(reader.info().width) * uint64_t(reader.info().height);
    // The limit is 67108864 pixels in all: at 320 x 200, or 64000 a page, 1048 pages are held and
    // 1049 are read twice.
    bool hold = pixels * pages.size() <= kHeldPixels;
    std::vector<std::pair<IndexedImage, int32_t>> held;
    GifColourCount colours(options.transparent);
    // Outlives the first pass because its count trims the second and its damage decides the exit
    // status.
    PagesRead read;
    {
        Progress progress("reading colours", int(pages.size()));
        read = ReadPagesInOrder(reader, pages, args.has("--salvage"), progress,
                                [&](size_t, const IndexedImage& page, int32_t delayMs) {
                                    colours.count(page);
                                    // Has to be a copy: ReadPagesInOrder reads every page into the
                                    // same image.
                                    if (hold) held.emplace_back(page, delayMs);
                                });
    }
    // Cuts off the pages from the damage on, so the second pass asks only for pages already read
    // once and needs no salvage.
    pages.resize(read.count);
    GifWriter writer(output.path(), output.name(), reader.info().width, reader.info().height,
                     colours, options);
    Progress progress("converting", int(pages.size()));
    if (hold) {
        for (auto& [page, delayMs] : held) {
            writer.add(page, delayMs);
            // Empties each held page once it is written, instead of keeping all of them to the
            // end.
            page = IndexedImage{};
            // This loop drives the progress itself; in the other branch ReadPagesInOrder advances
            // and finishes it.
            progress.advance();
        }
        progress.finish();
    } else {
        ReadPagesInOrder(
            reader, pages, false, progress,
            [&](size_t, const IndexedImage& page, int32_t delayMs) { writer.add(page, delayMs); });
    }
    // The writer has to complete the staged file before the commit puts it in place.
    writer.finish();
    output.commit();
    writer.frames().note(output.name());
    ReportConversion(path, writer.frames(), output.name());
    return ReportSalvage(path, read);
}

// Needs one pass only, as no colour count comes before the writer. Pages go to the staged file
// while they are read, and without --salvage damage fails inside ReadPagesInOrder, ahead of finish
// and commit.
int RunToWebp(const FilterModule& module, const Words& words) {
    Args args(words, {{"--salvage"}, {"-o", "--pages", "--loopcount", "--quality"}});
    args.expectPositional(1, 1);
    const std::string& input = args.positional()[0];
    OutputTarget target = OneOutput(args, input, ".webp", "webp");
    WebpOptions options;
    options.plays = PlaysOption(args);
    if (std::optional<std::string> quality = args.value("--quality")) {
        // Whole numbers from 0 to 100; without the option the default of WebpOptions stands.
        options.quality = int(ParseCount(*quality, "--quality", 100));
    }
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    std::vector<int32_t> pages = ChosenPages(args, reader, path);
    WebpWriter writer(output.path(), output.name(), reader.info().width, reader.info().height,
                      options);
    Progress progress("converting", int(pages.size()));
    PagesRead read = ReadPagesInOrder(
        reader, pages, args.has("--salvage"), progress,
        [&](size_t, const IndexedImage& page, int32_t delayMs) { writer.add(page, delayMs); });
    writer.finish();
    output.commit();
    writer.frames().note(output.name());
    ReportConversion(path, writer.frames(), output.name());
    return ReportSalvage(path, read);
}

}  // namespace cli
