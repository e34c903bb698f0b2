// The commands that read animations: extract, stamp, to-gif and to-webp.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/cli/commands/args.h"
#include "host/cli/commands/batch.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/commands/gif_runs.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/paths.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/formats/gif_io.h"
#include "host/cli/formats/png_io.h"
#include "host/cli/formats/reshape.h"
#include "host/cli/formats/timing.h"
#include "host/cli/formats/webp_io.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/pages.h"

namespace cli {

namespace {

// --transparent INDEX: the palette index a PNG file shows as transparent.
std::optional<uint8_t> TransparentOption(const Args& args) {
    std::optional<std::string> index = args.value("--transparent");
    if (!index) return std::nullopt;
    // The limit of 255 is the largest number a uint8_t holds, so the cast cannot cut a value
    // short.
    return uint8_t(ParseCount(*index, "--transparent", 255));
}

// An output of a command that reads an animation: named with -o, or made from
// the input's name; it replaces an existing file only of its own kind, or when forced.
OutputTarget CheckedOutput(const FilterModule& module, const Args& args, const std::string& name,
                           const std::vector<FileIdentity>& inputs, OutputKind kind) {
    bool force = args.has("--force");
    OutputTarget target =
        args.value("-o") ? ResolveOutput(name, inputs) : DefaultOutput(name, inputs, force);
    // The extension is checked for names made from the input as well as for those given with -o,
    // and before the file that may already be there is looked at.
    CheckOutputExtension(target, ExtensionOf(kind));
    CheckReplaceable(module, target, kind, force);
    return target;
}

// The output of a command that reads one animation, named after the input
// when -o does not name it.
OutputTarget OneOutput(const FilterModule& module, const Args& args, const std::string& input,
                       const std::string& suffix, OutputKind kind) {
    std::optional<std::string> named = args.value("-o");
    // Standard input has no file name to make the output's name from, so without -o there is
    // nothing to call it.
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    return CheckedOutput(module, args, named.value_or(WithoutExtension(input) + suffix),
                         InputIdentities({input}), kind);
}

// Options are read before any file is, so that a bad one stops a batch at once.
int Extract(const FilterModule& module, const Args& args, const std::string& input) {
    Reshape reshape = ReshapeOption(args);
    std::optional<uint8_t> transparent = TransparentOption(args);
    std::optional<std::string> named = args.value("-o");
    if (!named && IsStandardStream(input)) throw UsageError("-o is required with standard input");
    // Without -o, an input clip.flc gives the pattern clip-%04d.png, so page 7 goes to
    // clip-0007.png beside the input.
    std::string pattern = named.value_or(WithoutExtension(input) + "-%04d.png");
    bool toStream = IsStandardStream(pattern);
    bool numbered = !toStream && HasPageNumber(pattern);
    // A missing --pages becomes an empty list, which ResolvePages turns into page numbers once the
    // page count is known. The text is parsed before the file is opened, so a mistake in it is
    // told first.
    PageList chosen = ParsePageList(args.value("--pages").value_or(""));
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    // An animation without pages would leave outputs empty, and the report at the end names its
    // first and last entries.
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    std::vector<int32_t> pages = ResolvePages(chosen, reader.pageCount(), path);
    // This can be checked only now, because the number of pages that --pages stands for depends on
    // the file.
    if (toStream && pages.size() != 1) {
        throw UsageError("-o - writes a single page; choose it with --pages");
    }
    // A plain name such as out.png is enough for one page. For several it would give each page the
    // same file, so a pattern without a page number is checked before anything is staged.
    if (!toStream && !numbered && pages.size() != 1) CheckPattern(pattern);
    // Every page is staged first, so a page that cannot be read leaves no files.
    std::vector<FileIdentity> inputs = InputIdentities({input});
    // Entry i belongs to pages[i]. The page callback below relies on this when it picks its file
    // by index, so the two lists must be filled in the same order.
    std::vector<std::unique_ptr<StagedFile>> outputs;
    for (int32_t page : pages) {
        std::string name = toStream ? pattern : ExpandPattern(pattern, page);
        // Only names given with -o may lie in folders still to be made; a name made from the input
        // lies in the input's own folder.
        if (named && !toStream) MakeFoldersFor(name);  // the folders -o names
        OutputTarget target = CheckedOutput(module, args, name, inputs, OutputKind::kPng);
        outputs.push_back(std::make_unique<StagedFile>(std::move(target)));
    }
    Progress progress("extracting", int(pages.size()));
    // The callback writes to the staged path, while out.name() is the name the user knows. Nothing
    // shows under that name until the commits below.
    PagesRead read = ReadPagesInOrder(
        reader, pages, args.has("--salvage"), progress,
        [&](size_t index, const IndexedImage& page, int32_t) {
            const StagedFile& out = *outputs[index];
            if (!reshape.any()) return WritePng(out.path(), out.name(), page, transparent);
            WritePng(out.path(), out.name(), Reshaped(page, reshape, path), transparent);
        });
    // With --salvage, reading may end early. If 10 pages were chosen and 7 read, the first 7 files
    // are kept and the last 3 are dropped uncommitted, so no empty PNG is put in place.
    outputs.resize(read.count);
    for (auto& output : outputs) output->commit();
    // Several pages are told as a span of the first and last names, a single page by its name
    // alone.
    std::string written = DisplayName(outputs.front()->name());
    if (outputs.size() > 1) written += " .. " + DisplayName(outputs.back()->name());
    std::fprintf(ReportStream(), "%s: %s written, %s\n", DisplayName(path).c_str(),
                 Counted(outputs.size(), "page").c_str(), written.c_str());
    return ReportSalvage(path, read);
}

int ExtractStamp(const FilterModule& module, const Args& args, const std::string& input) {
    OutputTarget target = OneOutput(module, args, input, "-stamp.png", OutputKind::kPng);
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    Stamp stamp = ReadStamp(module, path);
    if (stamp.state == Stamp::State::kAbsent) Fail(path, "has no postage stamp");
    // Reading a stamp needs the file opened for writing, so for a read-only file it stays unknown
    // whether there is one. That is told apart from a file known to have none.
    if (stamp.state == Stamp::State::kUnknown) {
        Fail(path, "cannot read the postage stamp: the file is read-only");
    }
    WritePng(output.path(), output.name(), stamp.image);
    output.commit();
    std::fprintf(ReportStream(), "%s: stamp %d x %d written to %s\n", DisplayName(path).c_str(),
                 stamp.image.width, stamp.image.height, DisplayName(output.name()).c_str());
    return 0;
}

// --loopcount N: the times the animation is played, 0 (the default) for ever.
uint32_t PlaysOption(const Args& args) {
    std::optional<std::string> text = args.value("--loopcount");
    return text ? uint32_t(ParseCount(*text, "--loopcount", 65536)) : 0;
}

// The pages of a conversion, in the order given, from an animation that has some.
std::vector<int32_t> ChosenPages(const Args& args, const AnimationReader& reader,
                                 const std::string& path) {
    // Unlike the page list of extract, a sequence keeps the order given and may repeat a page,
    // since the pages become frames played one after another. Without --pages the empty sequence
    // resolves to the whole animation.
    PageList chosen = ParsePageSequence(args.value("--pages").value_or(""));
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    return ResolvePageSequence(chosen, reader.pageCount(), path);
}

// The counts differ when the writer does not make one frame of each page: 12 pages in 9 frames are
// told as "12 pages as 9 frames", while 12 in 12 are just "12 frames".
void ReportConversion(const std::string& path, size_t pages, size_t frames,
                      const std::string& output) {
    std::string what = Counted(frames, "frame");
    if (pages != frames) what = Counted(pages, "page") + " as " + what;
    std::fprintf(ReportStream(), "%s: %s written to %s\n", DisplayName(path).c_str(), what.c_str(),
                 DisplayName(output).c_str());
}

// Ends an animation's conversion: the writer's last frames, the file put in
// place, its frames noted and the conversion and any salvage reported.
template <typename Writer>
int FinishConversion(Writer& writer, StagedFile& output, const std::string& path,
                     const PagesRead& read) {
    // This must come before the commit, or the file put in place would lack the last frames. The
    // frame counts reported below are read after it for the same reason.
    writer.finish();
    output.commit();
    writer.frames().note(DisplayName(output.name()));
    ReportConversion(path, writer.frames().pages(), writer.frames().frames(), output.name());
    return ReportSalvage(path, read);
}

// Hands each page over as the command's --crop and --resize make it.
class ReshapedPages {
  public:
    // The options are parsed here, once, so building this object before the reader lets a bad
    // --crop or --resize fail before the animation is opened.
    ReshapedPages(const Args& args, std::string path)
        : reshape_(ReshapeOption(args)), path_(std::move(path)) {}

    // The picture size after reshaping, worked out from the header alone, because the writers need
    // it before the first page arrives.
    Size size(const FileInfoRecord& info) const { return reshape_.of({info.width, info.height}); }
    const Reshape& reshape() const { return reshape_; }
    // The result refers either to the page passed in or to reshaped_, which the next call
    // overwrites. Use it before calling again and before the page goes away, and do not keep the
    // reference.
    const IndexedImage& operator()(const IndexedImage& page) {
        if (!reshape_.any()) return page;
        reshaped_ = Reshaped(page, reshape_, path_);
        return reshaped_;
    }

  private:
    Reshape reshape_;
    std::string path_;
    IndexedImage reshaped_;
};

// Counts colours in a first pass, then writes by one of two routes. Page lists that suit GifRuns
// and turn out foldable are written by it and the function returns there; otherwise GifWriter
// reads the pages a second time. Both routes use the same staged output and the same salvage
// result.
int ToGif(const FilterModule& module, const Args& args, const std::string& input) {
    GifOptions options;
    options.plays = PlaysOption(args);
    options.transparent = TransparentOption(args);
    OutputTarget target = OneOutput(module, args, input, ".gif", OutputKind::kGif);
    std::string path = InputPath(input);
    ReshapedPages shaped(args, path);
    AnimationReader reader(module, path);
    // Staged only after the reader has opened the input, so an input that cannot be read fails
    // before there is an output to clean up.
    StagedFile output(std::move(target));
    std::vector<int32_t> pages = ChosenPages(args, reader, path);
    Size size = shaped.size(reader.info());
    // The first pass counts the colours the frames draw, which order the
    // global colour table; the second writes the frames. Reading the pages
    // again costs less than holding them.
    GifColourCount colours(options.transparent);
    // Declared outside the branches because either one fills it, and both the cut of the page list
    // and the final salvage report need it.
    PagesRead read;
    if (GifRuns::Suit(pages, options)) {
        // GifRuns takes the reshape itself instead of pages already passed through shaped, as it
        // does its own reading.
        GifRuns runs(module, reader, pages, shaped.reshape());
        {
            // The block ends this progress display before the one for converting starts.
            Progress progress("reading colours", int(pages.size()));
            read = runs.count(colours, args.has("--salvage"), progress);
        }
        pages.resize(read.count);
        // Asked only after the count. When the answer is no, control falls through to the
        // GifWriter below, and the colours already counted serve there without another count.
        if (runs.foldable()) {
            Progress progress("converting");
            // The layout is made here and not earlier because it is built from the finished colour
            // count.
            runs.write(output.path(),
                       MakeGifLayout(output.name(), size.width, size.height, colours, options),
                       progress);
            progress.finish();
            output.commit();
            NoteLongestDelay(DisplayName(output.name()), runs.longestMs());
            ReportConversion(path, runs.pages(), runs.frames(), output.name());
            return ReportSalvage(path, read);
        }
    } else {
        Progress progress("reading colours", int(pages.size()));
        // Pages are counted as shaped gives them, so the colour table fits the cropped or resized
        // pictures that are written, not the originals.
        read = ReadPagesInOrder(
            reader, pages, args.has("--salvage"), progress,
            [&](size_t, const IndexedImage& page, int32_t) { colours.count(shaped(page)); });
    }
    // The second pass covers just the pages the first one could read: if 14 of 20 were salvaged,
    // only those 14 are written.
    pages.resize(read.count);
    GifWriter writer(output.path(), output.name(), size.width, size.height, colours, options);
    Progress progress("converting", int(pages.size()));
    // Salvage is off here, since the list holds only pages that were read once already; a failure
    // now ends the command. The result is dropped, and the report uses the first pass.
    ReadPagesInOrder(reader, pages, false, progress,
                     [&](size_t, const IndexedImage& page, int32_t delayMs) {
                         writer.add(shaped(page), delayMs);
                     });
    return FinishConversion(writer, output, path, read);
}

// One pass is enough, as the writer needs no colour count beforehand, so salvage applies directly
// to the pass that writes.
int ToWebp(const FilterModule& module, const Args& args, const std::string& input) {
    WebpOptions options;
    options.plays = PlaysOption(args);
    // Without --quality the default in WebpOptions stands.
    if (std::optional<std::string> quality = args.value("--quality")) {
        options.quality = int(ParseCount(*quality, "--quality", 100));
    }
    OutputTarget target = OneOutput(module, args, input, ".webp", OutputKind::kWebp);
    std::string path = InputPath(input);
    ReshapedPages shaped(args, path);
    AnimationReader reader(module, path);
    StagedFile output(std::move(target));
    std::vector<int32_t> pages = ChosenPages(args, reader, path);
    Size size = shaped.size(reader.info());
    WebpWriter writer(output.path(), output.name(), size.width, size.height, options);
    Progress progress("converting", int(pages.size()));
    PagesRead read = ReadPagesInOrder(reader, pages, args.has("--salvage"), progress,
                                      [&](size_t, const IndexedImage& page, int32_t delayMs) {
                                          writer.add(shaped(page), delayMs);
                                      });
    return FinishConversion(writer, output, path, read);
}

}  // namespace

// In the option table the first group holds flags and the second options that take a value. One
// input or more is accepted, with no upper limit.
int RunExtract(const FilterModule& module, const Words& words) {
    Args args(words,
              {{"--salvage", "--force"}, {"-o", "--pages", "--transparent", "--resize", "--crop"}});
    args.expectPositional(1, size_t(-1));
    // One -o cannot name the outputs of several inputs, so this is settled before the first file
    // is touched.
    CheckOneNamedOutput(args);
    return ForEachFile(args.positional(),
                       [&](const std::string& input) { return Extract(module, args, input); });
}

// Takes no --pages or --salvage, because it reads the stamp and no pages.
int RunStamp(const FilterModule& module, const Words& words) {
    Args args(words, {{"--force"}, {"-o"}});
    args.expectPositional(1, size_t(-1));
    CheckOneNamedOutput(args);
    return ForEachFile(args.positional(),
                       [&](const std::string& input) { return ExtractStamp(module, args, input); });
}

int RunToGif(const FilterModule& module, const Words& words) {
    Args args(words,
              {{"--salvage", "--force"},
               {"-o", "--pages", "--resize", "--crop", "--loopcount", "--transparent", "-O"}});
    // -O is accepted as an option with a value and checked here once for the whole batch; ToGif
    // does not look at it.
    CheckSmallest(args);
    args.expectPositional(1, size_t(-1));
    CheckOneNamedOutput(args);
    return ForEachFile(args.positional(),
                       [&](const std::string& input) { return ToGif(module, args, input); });
}

// Has --quality where to-gif has --transparent and -O; the other options are the same.
int RunToWebp(const FilterModule& module, const Words& words) {
    Args args(words, {{"--salvage", "--force"},
                      {"-o", "--pages", "--resize", "--crop", "--loopcount", "--quality"}});
    args.expectPositional(1, size_t(-1));
    CheckOneNamedOutput(args);
    return ForEachFile(args.positional(),
                       [&](const std::string& input) { return ToWebp(module, args, input); });
}

}  // namespace cli
