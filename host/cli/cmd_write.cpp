// The commands that write animations: create, from-gif and the page editors.
#include <cstdio>

#include "host/cli/args.h"
#include "host/cli/commands.h"
#include "host/cli/errors.h"
#include "host/cli/output_target.h"
#include "host/cli/pages.h"
#include "host/cli/paths.h"
#include "host/cli/progress.h"
#include "host/cli/staged_file.h"
#include "host/cli/writing.h"

namespace cli {

namespace {

// No value means that the option was not given, which differs from a delay of 0. The bound is the
// largest uint32_t, so the cast loses nothing.
std::optional<uint32_t> DelayOption(const Args& args) {
    std::optional<std::string> text = args.value("--delay");
    if (!text) return std::nullopt;
    return uint32_t(ParseCount(*text, "--delay", 0xFFFFFFFFul));
}

// A path without an identity is skipped, so the result can be shorter than paths and must not be
// matched to it by index.
std::vector<FileIdentity> IdentitiesOf(const std::vector<std::string>& paths) {
    std::vector<FileIdentity> identities;
    for (const std::string& path : paths) {
        if (std::optional<FileIdentity> identity = IdentityOf(path))
            identities.push_back(*identity);
    }
    return identities;
}

// A new FLC file goes by its extension; an existing file that is not FLIC is
// kept from being replaced by a slip of the command line, unless forced.
void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force) {
    // Stands before the test of force, so --force does not get an .fli name through.
    if (HasExtension(target.name, "fli")) {
        Fail(target.name,
             "FLI files are read-only; flic writes FLC files, so name the output .flc");
    }
    if (force) return;
    // Standard output has no extension to judge, so it is let past this test.
    if (!target.standardOutput && !HasExtension(target.name, "flc")) {
        Fail(target.name, "flic writes FLC files: name the output .flc (--force takes any name)");
    }
    if (target.exists && !IsFlicFile(module, target.path)) {
        Fail(target.name, "exists and is not a FLIC file (--force replaces it)");
    }
}

// Takes the total the file would end up with, not the number of pages added.
void CheckPageLimit(const std::string& path, size_t pages) {
    if (pages > kMaxPages) {
        Fail(path, "FLC files hold at most " + std::to_string(kMaxPages) +
                       " pages; this would make " + std::to_string(pages));
    }
}

// One image file can give several pages. They are joined in the order of the arguments, which
// becomes the order of the frames.
std::vector<InputPage> ReadAllPages(const std::vector<std::string>& images) {
    std::vector<InputPage> pages;
    for (const std::string& image : images) {
        for (InputPage& page : ReadImagePages(image)) pages.push_back(std::move(page));
    }
    return pages;
}

// The common end of create and from-gif. The output is checked and staged before any image is
// decoded, and a failure up to the commit leaves the staged file uncommitted.
int Create(const FilterModule& module, const std::string& out,
           const std::vector<std::string>& images, const Args& args) {
    std::optional<uint32_t> delayMs = DelayOption(args);
    OutputTarget target = ResolveOutput(out, IdentitiesOf(images));
    CheckNewFlc(module, target, args.has("--force"));
    StagedFile output(std::move(target));
    std::vector<InputPage> pages = ReadAllPages(images);
    CheckPageLimit(out, pages.size());
    // Pairs the staged path, which is written, with the name the user gave.
    WriteAnimation(module, {output.path(), out}, pages, args.has("--stamp"), delayMs);
    output.commit();
    const IndexedImage& first = pages.front().image;
    std::printf("%s: %zu %s, %d x %d\n", out.c_str(), pages.size(),
                pages.size() == 1 ? "frame" : "frames", first.width, first.height);
    return 0;
}

const KnownOptions kCreateOptions{{"--stamp", "--force"}, {"--delay"}};

// What one page editor is asked to do.
struct Edit {
    SaveMode mode;
    int32_t page;  // 1 for append
    bool stamp;
    std::string path;
    std::string image;
};

// Page 1 gets a new frame, which the postage stamp belongs to.
bool ChangesFirstPage(const Edit& edit) {
    // The mode has to be tested too: an append carries page 1 as a placeholder and leaves the real
    // first page alone.
    return edit.mode != SaveMode::kAppend && edit.page == 1;
}

// Call it after the commit, with hadStamp found before the edit, since it reads the stamp of the
// file now in place. A stamp whose state is unknown is not reported as lost.
void NoteLostStamp(const FilterModule& module, const std::string& path, bool hadStamp) {
    if (!hadStamp || ReadStamp(module, path).state != Stamp::State::kAbsent) return;
    std::fprintf(stderr,
                 "flic: %s: page 1 changed, so the postage stamp is gone "
                 "(--stamp makes a new one)\n",
                 path.c_str());
}

int32_t RequiredPage(const Args& args) {
    std::optional<std::string> page = args.value("--page");
    if (!page) throw UsageError("--page N is required");
    return ParsePageNumber(*page);
}

// The caller passes the last page its edit allows, which for an insert is one past the end.
void CheckPageRange(const std::string& path, int32_t page, int32_t last) {
    if (page > last) {
        Fail(path, "page " + std::to_string(page) + " is out of range (pages 1 to " +
                       std::to_string(last) + " can be given here)");
    }
}

// Settles all that the command line alone can decide, before a file is touched. For append, --page
// is not among the known options, so Args refuses it.
Edit ParseEdit(const Words& words, SaveMode mode) {
    bool paged = mode != SaveMode::kAppend;
    Args args(words,
              {{"--stamp"}, paged ? std::set<std::string>{"--page"} : std::set<std::string>{}});
    args.expectPositional(2, 2);
    Edit edit{mode, paged ? RequiredPage(args) : 1, args.has("--stamp"), args.positional()[0],
              args.positional()[1]};
    // Refuses --stamp with append, and with insert or replace at page 2 or later.
    if (edit.stamp && !ChangesFirstPage(edit)) {
        throw UsageError("--stamp applies only when page 1 gets a new image");
    }
    return edit;
}

// The file must be an undamaged FLC file with the page, and the image fit the edit.
std::vector<InputPage> CheckEdit(const Edit& edit, AnimationReader& reader) {
    CheckWritable(reader, edit.path);
    // The pages are checked before their count is relied on for the range and the limit.
    reader.checkPages();
    int32_t count = reader.pageCount();
    // In a file of 5 pages replace takes 1 to 5 and insert 1 to 6, where 6 adds after the last.
    // The placeholder page of an append always passes.
    CheckPageRange(edit.path, edit.page, edit.mode == SaveMode::kReplace ? count : count + 1);
    std::vector<InputPage> pages = ReadImagePages(edit.image);
    if (edit.mode == SaveMode::kReplace && pages.size() != 1) {
        Fail(edit.image,
             "has " + std::to_string(pages.size()) + " frames; replace takes a single image");
    }
    // A replacement leaves the number of pages as it was, so only the other modes can reach the
    // limit.
    if (edit.mode != SaveMode::kReplace) CheckPageLimit(edit.path, size_t(count) + pages.size());
    return pages;
}

// Saves every page on a copy of the file, which replaces it once the module is done.
void ApplyEdit(const FilterModule& module, const Edit& edit, const std::vector<InputPage>& pages,
               const FileInfoRecord& info, StagedFile& output) {
    // Has to come first: the saves below change the pages of this copy.
    output.copyFromTarget();
    NoteScaling(pages, info.width, info.height);
    Progress progress("editing", int(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        // The page moves on with each image, so three images inserted at page 3 become pages 3, 4
        // and 5 in their given order. Only the first can become page 1, hence the stamp goes with
        // i == 0.
        PageSave how{edit.mode, edit.page + int32_t(i), edit.stamp && i == 0};
        SaveImage(module, {output.path(), edit.path}, pages[i].image, how);
        PauseForTests();
        progress.advance();
    }
    progress.finish();
    output.commit();
}

// The file edited, locked against other runs before it is read.
StagedFile StageEdit(const std::string& path, const std::vector<std::string>& images) {
    CheckReadableFile(path);
    // Only the images are passed as inputs: the animation is itself the target, so its own
    // identity is left out.
    return StagedFile(ResolveOutput(path, IdentitiesOf(images)));
}

// Parse, lock, read, check, edit, report, in that order. Locking before the reader is opened keeps
// another run from changing the file between the checks and the commit.
int RunPageEditor(const FilterModule& module, const Words& words, SaveMode mode) {
    Edit edit = ParseEdit(words, mode);
    StagedFile output = StageEdit(edit.path, {edit.image});
    AnimationReader reader(module, edit.path);
    std::vector<InputPage> pages = CheckEdit(edit, reader);
    // Has to be found out before the edit, while the old first page is still in place. The file's
    // stamp is read only when page 1 gets a new frame and no new stamp was asked for.
    bool stampAtStake = ChangesFirstPage(edit) && !edit.stamp &&
                        ReadStamp(module, edit.path).state == Stamp::State::kPresent;
    ApplyEdit(module, edit, pages, reader.info(), output);
    NoteLostStamp(module, edit.path, stampAtStake);
    std::printf("%s: %d frames\n", edit.path.c_str(),
                AnimationReader(module, edit.path).pageCount());
    return 0;
}

}  // namespace

int RunCreate(const FilterModule& module, const Words& words) {
    Args args(words, kCreateOptions);
    // The largest size_t serves as no upper limit. At least two words are needed, the output and
    // one image.
    args.expectPositional(2, size_t(-1));
    const auto& positional = args.positional();
    return Create(module, positional[0], {positional.begin() + 1, positional.end()}, args);
}

// Takes the input first and the output second, the reverse of create. The input is tested as a GIF
// before Create stages anything.
int RunFromGif(const FilterModule& module, const Words& words) {
    Args args(words, kCreateOptions);
    args.expectPositional(2, 2);
    const std::string& in = args.positional()[0];
    CheckReadableFile(in);
    if (!IsGifFile(in)) Fail(in, "not a GIF image");
    return Create(module, args.positional()[1], {in}, args);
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

// Follows the page editors: the file is staged before it is read, the page is deleted on a copy,
// and the copy is committed.
int RunDelete(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"--page"}});
    args.expectPositional(1, 1);
    const std::string& path = args.positional()[0];
    int32_t page = RequiredPage(args);
    StagedFile output = StageEdit(path, {});
    AnimationReader reader(module, path);
    CheckWritable(reader, path);
    reader.checkPages();
    CheckPageRange(path, page, reader.pageCount());
    // Tested after the range, so a page that does not exist is reported as out of range even in a
    // file of one page.
    if (reader.pageCount() == 1) Fail(path, "cannot delete the only page of an animation");
    // Deleting page 1 makes the old page 2 the first, so a stamp can be lost here too. It is
    // looked for before the copy is edited.
    bool stampAtStake = page == 1 && ReadStamp(module, path).state == Stamp::State::kPresent;
    output.copyFromTarget();
    DeletePage(module, {output.path(), path}, page);
    output.commit();
    NoteLostStamp(module, path, stampAtStake);
    std::printf("%s: %d frames\n", path.c_str(), AnimationReader(module, path).pageCount());
    return 0;
}

}  // namespace cli
