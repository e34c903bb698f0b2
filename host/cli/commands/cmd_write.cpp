// The commands that write animations: create, from-gif, the page editors and
// set-delay.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/cli/commands/args.h"
#include "host/cli/commands/batch.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/interrupts.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/paths.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/formats/timing.h"
#include "host/cli/pages/pages.h"
#include "host/cli/pages/writing.h"

namespace cli {

namespace {

std::optional<uint32_t> DelayOption(const Args& args) {
    std::optional<std::string> text = args.value("--delay");
    if (!text) return std::nullopt;
    return uint32_t(ParseCount(*text, "--delay", kMaxGifDelayMs));
}

void CheckFrameLimit(const std::string& path, const Timing& timing) {
    if (!timing.held() || timing.frameCount() <= kMaxPages) return;
    Fail(path, "FLC files hold at most " + std::to_string(kMaxPages) +
                   " frames; showing every frame for its own delay (" +
                   std::to_string(timing.shortest) + " to " + std::to_string(timing.longest) +
                   " ms) takes " + std::to_string(timing.frameCount()) +
                   " (--delay MS gives all frames one delay)");
}

void CheckPageLimit(const std::string& path, size_t pages) {
    if (pages > kMaxPages) {
        Fail(path, "FLC files hold at most " + std::to_string(kMaxPages) +
                       " pages; this would make " + std::to_string(pages));
    }
}

// What becomes of the images: FLIC files as page sources (--pages), colours
// reduced (--colors, --dither, --no-dither), pictures cropped and resized.
SourceOptions SourceOptionsOf(const FilterModule& module, const Args& args) {
    SourceOptions options;
    options.module = &module;
    options.pages = ParsePageSequence(args.value("--pages").value_or(""));
    if (args.has("--dither") && args.has("--no-dither")) {
        throw UsageError("--dither and --no-dither cannot both be given");
    }
    options.reduction.dither = !args.has("--no-dither");
    if (std::optional<std::string> colours = args.value("--colors")) {
        options.reduction.colours = int(ParseCount(*colours, "--colors", 256));
        if (options.reduction.colours < 2) {
            throw UsageError("bad value '" + *colours + "' for --colors (2 to 256 colours)");
        }
        options.everyPictureShares = true;
    }
    options.reshape = ReshapeOption(args);
    return options;
}

void CheckPagesChosen(const SourceOptions& options, const ImagePages& pages) {
    if (!options.pages.ranges.empty() && !pages.hadFlicFile()) {
        throw UsageError("--pages chooses the pages of FLIC files, and none was given");
    }
}

void NoteKey(const ImagePages& pages, const std::string& out) {
    if (std::optional<uint8_t> key = pages.keyIndex()) {
        std::fprintf(NoteStream(),
                     "flic: %s: fully transparent pixels are index %d (extract --transparent %d "
                     "keeps them transparent)\n",
                     DisplayName(out).c_str(), *key, *key);
    }
}

std::vector<std::string> InputPaths(const std::vector<std::string>& images) {
    std::vector<std::string> paths;
    for (const std::string& image : images) paths.push_back(InputPath(image));
    return paths;
}

bool AnyGif(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), IsGifFile);
}

// The size of the postage stamp that every file has, the same for all; none
// when one of them has none, or one of another size.
std::optional<std::pair<int32_t, int32_t>> SharedStampSize(const FilterModule& module,
                                                           const std::vector<std::string>& paths) {
    std::optional<std::pair<int32_t, int32_t>> size;
    for (const std::string& path : paths) {
        Stamp stamp = ReadStamp(module, path);
        if (stamp.state != Stamp::State::kPresent) return std::nullopt;
        std::pair<int32_t, int32_t> its{stamp.image.width, stamp.image.height};
        if (size && *size != its) return std::nullopt;
        size = its;
    }
    return size;
}

// out is named by -o, or made up from the input's name (from-gif), which
// replaces no file unless forced. With keepStamps (cat), inputs that all have
// a stamp of one size give the new file one of that size.
int Create(const FilterModule& module, const std::string& out,
           const std::vector<std::string>& images, const Args& args, bool keepStamps = false) {
    std::optional<uint32_t> delayMs = DelayOption(args);
    SourceOptions options = SourceOptionsOf(module, args);
    bool force = args.has("--force");
    std::vector<FileIdentity> inputs = InputIdentities(images);
    OutputTarget target =
        args.value("-o") ? ResolveOutput(out, inputs) : DefaultOutput(out, inputs, force);
    CheckNewFlc(module, target, force);
    StagedFile output(std::move(target));
    Progress progress;
    ImagePages pages(InputPaths(images), progress, options);
    const std::vector<PageShape>& shapes = pages.shapes();
    CheckPagesChosen(options, pages);
    if (shapes.empty()) Fail(out, "no pages to write");
    CheckPageLimit(out, shapes.size());
    Timing timing = ChooseTiming(shapes, delayMs, args.has("--exact-timing"));
    CheckFrameLimit(out, timing);
    NoteScaling(pages, shapes.front().width, shapes.front().height);
    std::vector<std::string> paths = InputPaths(images);
    NoteTiming(timing, AnyGif(paths));
    NoteKey(pages, out);
    std::optional<std::pair<int32_t, int32_t>> keptStamp;
    if (keepStamps && !args.has("--stamp")) keptStamp = SharedStampSize(module, paths);
    NewAnimation animation({output.path(), out}, shapes.front().width, shapes.front().height,
                           timing.delayMs, args.has("--stamp") || keptStamp.has_value());
    if (keptStamp) animation.keepStampSize(keptStamp->first, keptStamp->second);
    progress.stage("writing", int(shapes.size()));
    size_t next = 0;
    pages.forEach([&](const InputPage& page) {
        animation.add(page.image, timing.frames[next++]);
        PauseForTests();
        progress.advance();
    });
    animation.finish();
    progress.finish();
    output.commit();
    std::fprintf(ReportStream(), "%s: %s, %d x %d\n", DisplayName(out).c_str(),
                 Counted(timing.frameCount(), "frame").c_str(), shapes.front().width,
                 shapes.front().height);
    return 0;
}

// What one page editor is asked to do.
struct Edit {
    SaveMode mode;
    int32_t page;  // 1 for append
    bool stamp;
    std::string path;
    std::vector<std::string> images;
    SourceOptions sources;
};

// Page 1 gets a new frame, which the postage stamp belongs to.
bool ChangesFirstPage(const Edit& edit) {
    return edit.mode != SaveMode::kAppend && edit.page == 1;
}

// What an edit did, read from the edited copy before it replaces the file: the
// file itself may be another editor's once its locks end.
struct EditDone {
    int32_t pages = 0;
    bool stampLost = false;
};

EditDone Outcome(const FilterModule& module, const StagedFile& output, bool hadStamp) {
    EditDone done;
    done.pages = CountPages(module, output.path());
    done.stampLost = hadStamp && ReadStamp(module, output.path()).state == Stamp::State::kAbsent;
    return done;
}

void ReportEdit(const std::string& path, const EditDone& done) {
    if (done.stampLost) {
        std::fprintf(NoteStream(),
                     "flic: %s: page 1 changed, so the postage stamp is gone "
                     "(--stamp makes a new one)\n",
                     DisplayName(path).c_str());
    }
    std::fprintf(ReportStream(), "%s: %s\n", DisplayName(path).c_str(),
                 Counted(size_t(done.pages), "frame").c_str());
}

int32_t RequiredPage(const Args& args) {
    std::optional<std::string> page = args.value("--page");
    if (!page) throw UsageError("--page N is required");
    return ParsePageNumber(*page);
}

void CheckPageRange(const std::string& path, int32_t page, int32_t last) {
    if (page > last) {
        Fail(path, "page " + std::to_string(page) + " is out of range (pages 1 to " +
                       std::to_string(last) + " can be given here)");
    }
}

// The file an editor changes in place: named, as standard input cannot be.
const std::string& EditedFile(const std::string& path) {
    if (IsStandardStream(path)) throw UsageError("the file to change must be named; - cannot be");
    return path;
}

Edit ParseEdit(const FilterModule& module, const Words& words, SaveMode mode) {
    bool paged = mode != SaveMode::kAppend;
    KnownOptions known{{"--dither", "--no-dither"}, {"--colors", "--pages", "--crop"}};
    if (paged) {
        known.flags.insert("--stamp");
        known.values.insert("--page");
    }
    Args args(words, known);
    args.expectPositional(2, size_t(-1));
    const auto& positional = args.positional();
    Edit edit{mode,
              paged ? RequiredPage(args) : 1,
              args.has("--stamp"),
              EditedFile(args.positional()[0]),
              {positional.begin() + 1, positional.end()},
              SourceOptionsOf(module, args)};
    if (edit.stamp && !ChangesFirstPage(edit)) {
        throw UsageError("--stamp applies only when page 1 gets a new image");
    }
    return edit;
}

// The file must be an FLC file with the page.
void CheckEdit(const Edit& edit, const AnimationReader& reader) {
    CheckWritable(reader, edit.path);
    int32_t count = reader.pageCount();
    CheckPageRange(edit.path, edit.page, edit.mode == SaveMode::kReplace ? count : count + 1);
}

// Who checks that the frames lie as an edit in place needs before it writes:
// the tool, or the module's edit itself, which walks them first and refuses
// the file unchanged (the tool then tells why, as it would have told first).
enum class LayoutCheck { kByTool, kByModule };

// One page changed is one edit of the module's own on the file, which a crash
// leaves whole or undone, and costs only the bytes it moves. More pages would
// be as many edits, which a crash could cut between: they are made on a
// copy that replaces the file once all are done. The module builds only on
// frames it reads, so an edit of its own needs the frames laid out as it
// expects; a copy is checked whole.
void ChooseStaging(StagedFile& output, AnimationReader& reader, size_t changedPages,
                   Progress& progress, LayoutCheck check = LayoutCheck::kByTool) {
    if (changedPages == 1) {
        if (check == LayoutCheck::kByTool) reader.checkLayout(progress);
        output.editInPlace();
    } else {
        reader.checkWhole(progress);
        output.stage();
        output.copyFromTarget();
    }
}

// A change the module makes on the file itself is not to be cut short by an
// interrupt: the signal waits until the edit is done.
template <typename Change>
void MakeChange(const StagedFile& output, const Change& change) {
    if (!output.inPlace()) return change();
    InterruptsHeld held;
    change();
}

// The images must fit the file.
void CheckImages(const Edit& edit, const ImagePages& pages, int32_t count) {
    size_t added = pages.shapes().size();
    if (edit.mode == SaveMode::kReplace) {
        CheckPageRange(edit.path, edit.page + int32_t(added) - 1, count);
    } else {
        CheckPageLimit(edit.path, size_t(count) + added);
    }
}

// A failure of a step that met the file before its layout was checked: the
// layout's damage, when the walk finds some, is what the failure was, and
// told as such.
template <typename Step>
void TellDamageFirst(AnimationReader& reader, Progress& progress, const Step& step) {
    try {
        step();
    } catch (const Failure&) {
        reader.checkLayout(progress);
        throw;
    }
}

// Saves every page on the copy of the file, which replaces it once the module
// is done. The notes on the images are told once the file is known to take
// the edit: before it on a copy, which was checked whole, and after the
// first page on the file itself, which the module checks as it edits, so
// that a file it refuses is told as the only news.
EditDone ApplyEdit(const FilterModule& module, const Edit& edit, ImagePages& pages,
                   AnimationReader& reader, StagedFile& output, bool stampAtStake,
                   Progress& progress) {
    auto tellNotes = [&] {
        NoteKey(pages, edit.path);
        NoteScaling(pages, reader.info().width, reader.info().height);
    };
    if (!output.inPlace()) tellNotes();
    progress.stage("editing", int(pages.shapes().size()));
    int32_t page = edit.page;
    pages.forEach([&](const InputPage& input) {
        PageSave how{edit.mode, page, edit.stamp && page == edit.page};
        MakeChange(output, [&] {
            TellDamageFirst(reader, progress, [&] {
                SaveImage(module, {output.path(), edit.path}, input.image, how);
            });
        });
        if (output.inPlace() && page == edit.page) tellNotes();
        ++page;
        PauseForTests();
        progress.advance();
    });
    progress.finish();
    EditDone done = Outcome(module, output, stampAtStake);
    output.commit();
    return done;
}

// The file edited, locked against other runs before it is read; whether it
// is staged is chosen once the edit is known.
StagedFile StageEdit(const std::string& path, const std::vector<std::string>& images) {
    CheckReadableFile(path);
    OutputTarget target = ResolveOutput(path, InputIdentities(images));
    if (target.standardOutput) {
        Fail(path, "is this command's standard output; it cannot be changed");
    }
    return StagedFile(std::move(target), Staging::kLater);
}

int RunPageEditor(const FilterModule& module, const Words& words, SaveMode mode) {
    Edit edit = ParseEdit(module, words, mode);
    StagedFile output = StageEdit(edit.path, edit.images);
    // The frame walk waits: an edit of one page has the module walk them.
    AnimationReader reader(module, edit.path, AnimationReader::WalkWhen::kNeeded);
    Progress progress;
    CheckEdit(edit, reader);
    ImagePages pages(InputPaths(edit.images), progress, edit.sources);
    CheckPagesChosen(edit.sources, pages);
    CheckImages(edit, pages, reader.pageCount());
    ChooseStaging(output, reader, pages.shapes().size(), progress, LayoutCheck::kByModule);
    // The stamp is read from the file the module changes: it opens a file for
    // writing to read it, which the lock on the original refuses to all but
    // the module's edits on this thread.
    bool stampAtStake = false;
    if (ChangesFirstPage(edit) && !edit.stamp) {
        TellDamageFirst(reader, progress, [&] {
            stampAtStake = ReadStamp(module, output.path()).state == Stamp::State::kPresent;
        });
    }
    ReportEdit(edit.path, ApplyEdit(module, edit, pages, reader, output, stampAtStake, progress));
    return 0;
}

}  // namespace

const KnownOptions& CreateOptions() {
    static const KnownOptions options{
        {"--stamp", "--force", "--dither", "--no-dither", "--exact-timing"},
        {"-o", "--delay", "--colors", "--pages", "--resize", "--crop"}};
    return options;
}

int RunCreate(const FilterModule& module, const Words& words) {
    Args args(words, CreateOptions());
    args.expectPositional(1, size_t(-1));
    if (!args.value("-o")) throw UsageError("-o OUT.flc is required");
    return Create(module, FlcOutputName(args.value("-o"), ""), args.positional(), args);
}

int RunJoin(const FilterModule& module, const Words& words) {
    Args args(words, CreateOptions());
    return Create(module, FlcOutputName(args.value("-o"), ""), args.positional(), args, true);
}

int RunFromGif(const FilterModule& module, const Words& words) {
    Args args(words, CreateOptions());
    args.expectPositional(1, size_t(-1));
    CheckOneNamedOutput(args);
    for (const std::string& in : args.positional()) {
        if (IsStandardStream(in) && !args.value("-o")) throw UsageError("-o OUT.flc is required");
    }
    return ForEachFile(args.positional(), [&](const std::string& in) {
        std::string out = FlcOutputName(args.value("-o"), WithoutExtension(in) + ".flc");
        std::string path = InputPath(in);
        CheckReadableFile(path);
        if (!IsGifFile(path)) Fail(path, "not a GIF image");
        return Create(module, out, {in}, args);
    });
}

int RunAppend(const FilterModule& module, const Words& words) {
    return RunPageEditor(module, words, SaveMode::kAppend);
}

int RunInsert(const FilterModule& module, const Words& words) {
    return RunPageEditor(module, words, SaveMode::kInsert);
}

int RunReplace(const FilterModule& module, const Words& words) {
    return RunPageEditor(module, words, SaveMode::kReplace);
}

namespace {

int DeletePages(const FilterModule& module, const std::string& path, const PageList& chosen) {
    StagedFile output = StageEdit(path, {});
    AnimationReader reader(module, path, AnimationReader::WalkWhen::kNeeded);
    CheckWritable(reader, path);
    Progress progress;
    std::vector<int32_t> pages = ResolvePages(chosen, reader.pageCount(), path);
    ChooseStaging(output, reader, pages.size(), progress, LayoutCheck::kByModule);
    progress.finish();
    if (pages.size() == size_t(reader.pageCount())) {
        TellDamageFirst(reader, progress,
                        [&] { Fail(path, "cannot delete every page of an animation"); });
    }
    bool stampAtStake = false;
    if (pages.front() == 1) {
        TellDamageFirst(reader, progress, [&] {
            stampAtStake = ReadStamp(module, output.path()).state == Stamp::State::kPresent;
        });
    }
    // From the last, so that the numbers of the pages still to go stay as they were.
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        MakeChange(output, [&] {
            TellDamageFirst(reader, progress, [&] {
                DeletePage(module, {output.path(), path}, *page);
            });
        });
    }
    EditDone done = Outcome(module, output, stampAtStake);
    output.commit();
    ReportEdit(path, done);
    return 0;
}

int SetDelay(const FilterModule& module, const std::string& path, uint32_t delayMs) {
    StagedFile output = StageEdit(path, {});
    AnimationReader reader(module, path);
    CheckWritable(reader, path);
    Progress progress;
    // Four bytes of the header change: in place, like an edit of one page.
    ChooseStaging(output, reader, 1, progress);
    progress.finish();
    WriteDelay(output, delayMs);
    output.commit();
    std::fprintf(ReportStream(), "%s: %u ms per frame\n", DisplayName(path).c_str(), delayMs);
    return 0;
}

bool IsWholeNumber(const std::string& word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

int RunDelete(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"--pages"}});
    args.expectPositional(1, size_t(-1));
    std::optional<std::string> list = args.value("--pages");
    if (!list || list->empty()) throw UsageError("--pages LIST is required");
    PageList chosen = ParsePageList(*list);
    for (const std::string& file : args.positional()) EditedFile(file);
    return ForEachFile(args.positional(),
                       [&](const std::string& file) { return DeletePages(module, file, chosen); });
}

// set-delay MS FILE... or, as it always was, set-delay FILE MS.
int RunSetDelay(const FilterModule& module, const Words& words) {
    Args args(words, {});
    args.expectPositional(2, size_t(-1));
    std::vector<std::string> files = args.positional();
    // The delay comes first unless only the last word is one; when neither
    // is, the one that names no file is the delay the user meant, told as such.
    auto names = [](const std::string& word) {
        struct stat status {};
        return stat(word.c_str(), &status) == 0;
    };
    bool delayFirst =
        IsWholeNumber(files.front()) ||
        (!IsWholeNumber(files.back()) && !(names(files.front()) && !names(files.back())));
    std::string delay = delayFirst ? files.front() : files.back();
    files.erase(delayFirst ? files.begin() : files.end() - 1);
    uint32_t delayMs = uint32_t(ParseCount(delay, "the delay", kMaxGifDelayMs));
    for (const std::string& file : files) EditedFile(file);
    return ForEachFile(files,
                       [&](const std::string& file) { return SetDelay(module, file, delayMs); });
}

}  // namespace cli
