// The tool's side of the module: reading pages and stamps, saving images as
// pages and deleting pages, through the module's entry points only.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/cli/files/errors.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/formats/image.h"
#include "host/cli/pages/frame_walk.h"
#include "host/module_loader.h"

namespace cli {

// The most pages an FLC file holds.
constexpr size_t kMaxPages = 4000;

// Whether the module takes the file for a FLIC file.
bool IsFlicFile(const FilterModule& module, const std::string& path);
// Whether the file is FLI rather than FLC, from its header; fails as the
// reader does on a file that is neither.
bool IsFliFile(const FilterModule& module, const std::string& path);
// The pages its header counts, failing in the same way.
int32_t CountPages(const FilterModule& module, const std::string& path);

// Whether two looks at a file saw the same contents, as far as its status tells.
bool SameStatus(const struct stat& a, const struct stat& b);

// A file that another program replaced or changed while it was being read.
class ChangedWhileRead : public Failure {
  public:
    using Failure::Failure;
};

// What reading a whole file came to: its first damage, in file order (empty
// when the file is whole), and how many pages from page 1 read.
struct Verdict {
    std::string damage;
    int32_t pagesRead = 0;
};

// Receives one row of a page: its number, its palette indices (as many as the
// bitmap is wide) and the page's bitmap, with its size and colour table.
using RowVisitor = std::function<void(int32_t, const uint8_t*, const BitmapDescriptor&)>;

// One FLIC file opened as the host library keeps it: pages asked for in
// ascending order cost one frame each, as the module keeps the last one.
class AnimationReader {
  public:
    // Identifies the file; fails with a message naming it when it is no FLIC file.
    // The walk over its frame headers is made at once, or (WalkWhen::kNeeded)
    // only once something asks for it: by a page editor, whose file is locked
    // and whose module edit walks the frames itself before it changes any.
    enum class WalkWhen { kAtOnce, kNeeded };
    AnimationReader(const FilterModule& module, const std::string& path,
                    WalkWhen when = WalkWhen::kAtOnce);
    // Another reader of the file that first opened, for another thread: it
    // knows the file as first does, and the module keeps a picture of its own
    // for each reader.
    AnimationReader(const FilterModule& module, const AnimationReader& first);

    const FileInfoRecord& info() const { return info_; }
    const std::string& path() const { return path_; }
    bool isFli() const { return info_.formatCode == FORMAT_FLI; }
    int32_t pageCount() const { return info_.pageCount; }

    // Page n (1-based) with its palette; delayMs receives the frame delay.
    IndexedImage page(int32_t number, int32_t* delayMs = nullptr);

    // The same, false with what went wrong in failure when the page cannot be
    // read from the file.
    // With pixels (width x height bytes), the rows go there instead, stored
    // past this thread's cache, for a writer that takes them where they are
    // and codes them on other threads; the image takes the rest.
    bool readPage(int32_t number, IndexedImage* image, int32_t* delayMs, std::string* failure,
                  uint8_t* pixels = nullptr);

    // Page n's rows as the module decodes them, top first, each visited with
    // the bitmap that holds the page's colour table and size: for a caller
    // that keeps less than the page. The visitor must not throw.
    void visitRows(int32_t number, const RowVisitor& visit);

    // The walk over its frame headers.
    const FrameWalk& walk();

    // Pages read from now on go to another thread, which reads them next:
    // their rows are stored past this thread's cache.
    void handPagesOver() { handPagesOver_ = true; }

    // Reads every page.
    Verdict examine(Progress& progress);

    // Fails unless the file is still the one that was opened, as its status
    // tells: the module opens it anew for every page, and another flic's
    // rename or write-back between two pages would mix two versions of it.
    void checkUnchanged() const;

    // Fails unless the file is whole, pointing to the command that makes it
    // so: the module edits a file in place and would build on a damaged one.
    void checkWhole(Progress& progress);
    // The same for an edit the module makes on the file itself, which reads
    // only the frames it changes or builds on: fails unless the frames lie as
    // its editors need them (the walk), reading every page only to tell the
    // damage the walk found as checkWhole does.
    void checkLayout(Progress& progress);

  private:
    void prepareBitmap();
    // Whether a load of page number gave it; else why not, in failure.
    bool loaded(int32_t result, int32_t number, std::string* failure);

    std::string path_;
    HostFile file_;
    FileInfoRecord info_{};
    FrameWalk walk_;
    bool walked_ = false;
    struct stat opened_ {};  // the file's status once it was opened
    KernelBitmap bitmap_;    // what the module loads pages into, made once
    bool bitmapReady_ = false;
    bool handPagesOver_ = false;
};

// The postage stamp of a file: there, absent, or not known because the module
// opens the file for writing to read it and the file is read-only.
struct Stamp {
    enum class State { kPresent, kAbsent, kUnknown } state = State::kAbsent;
    IndexedImage image;  // 216-entry six-cube palette
};
Stamp ReadStamp(const FilterModule& module, const std::string& path);

// How an image becomes a page of an existing file.
enum class SaveMode { kAppend, kInsert, kReplace };

struct PageSave {
    SaveMode mode = SaveMode::kAppend;
    int32_t page = 1;    // for insert and replace
    bool stamp = false;  // make a postage stamp from the image (a new page 1 only)
};

// A file being written: where the work happens (a staged copy) and the name
// that messages give.
struct Destination {
    std::string path;
    std::string name;
};

// Fails with the result's text unless it is RESULT_SUCCESS; a write that
// failed says why (no space left, the 2 GiB limit), naming file.name.
void CheckWriteResult(int32_t result, const Destination& file, int64_t pageBytes);

void SaveImage(const FilterModule& module, const Destination& file, const IndexedImage& image,
               const PageSave& how);

void DeletePage(const FilterModule& module, const Destination& file, int32_t page);

// Stores the frame delay in the header's speed field, which the module writes
// as 0 for new files and keeps when it edits them: in place, in a file that
// editInPlace was asked for.
void WriteDelay(StagedFile& file, uint32_t delayMs);

}  // namespace cli
