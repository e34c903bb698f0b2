#include "host/cli/pages/animation.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/kernel_file.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

// The page being loaded on this thread, and whether another thread reads it
// next: the line callback's user data is 32 bits wide, too narrow for a
// pointer.
thread_local IndexedImage* loadingInto = nullptr;
thread_local uint8_t* loadingPixels = nullptr;  // where its rows go: its own pixels or others
thread_local bool loadingForAnotherThread = false;
// Or where each row goes instead, for a caller that keeps less than the page.
thread_local const RowVisitor* visitingRows = nullptr;

// The module hands each row over with its number, counted from the top; it
// goes straight into the page's pixels, which hold the rows the page was made
// for and no others.
int32_t StoreRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t,
                 int32_t rowNumber, int32_t, uint32_t) {
    if (visitingRows != nullptr) {
        if (rowNumber < 0 || rowNumber >= bitmap->height) return RESULT_BAD_FORMAT;
        (*visitingRows)(rowNumber, row, *bitmap);
        return RESULT_SUCCESS;
    }
    IndexedImage& image = *loadingInto;
    if (rowNumber < 0 || rowNumber >= image.height) return RESULT_BAD_FORMAT;
    uint8_t* out = loadingPixels + size_t(rowNumber) * size_t(image.width);
    if (loadingForAnotherThread) {
        KernelMemStream(out, row, uint32_t(image.width));
    } else {
        std::memcpy(out, row, size_t(image.width));
    }
    return RESULT_SUCCESS;
}

std::string IdentifyText(int32_t result, const std::string& path) {
    if (result != RESULT_READ_FAILED) return ResultText(result);
    // Shorter than a header: nothing in it says whether it was meant to be FLIC.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    long size = -1;
    if (file != nullptr && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (file != nullptr) std::fclose(file);
    return "not a FLIC file (" + std::to_string(size) +
           " bytes, shorter than the 128-byte FLIC header)";
}

// The module reports only that a write failed; the file and its folder tell why.
std::string WriteFailureText(const std::string& stagedPath, int64_t pageBytes) {
    constexpr int64_t kLargestFile = INT32_MAX;  // file offsets are 32-bit signed
    struct stat status {};
    if (stat(stagedPath.c_str(), &status) == 0 && status.st_size + pageBytes >= kLargestFile) {
        return "the file would pass 2 GiB, the most a FLIC file written by flic can hold";
    }
#if defined(_WIN32)
    ULARGE_INTEGER available{};
    const std::string folder = stagedPath.substr(0, stagedPath.find_last_of("/\\") + 1);
    if (GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                            nullptr) &&
        int64_t(available.QuadPart) < pageBytes + (int64_t(1) << 20)) {
        return SystemErrorText(ENOSPC);
    }
#else
    struct statvfs space {};
    if (statvfs(stagedPath.c_str(), &space) == 0 &&
        int64_t(space.f_bavail) * int64_t(space.f_frsize) < pageBytes + (int64_t(1) << 20)) {
        return SystemErrorText(ENOSPC);
    }
#endif
    return "cannot write the file";
}

}  // namespace

bool SameStatus(const struct stat& a, const struct stat& b) {
#if defined(_WIN32)
    // Windows's stat has whole seconds and no inode.
    return a.st_dev == b.st_dev && a.st_size == b.st_size && a.st_mtime == b.st_mtime &&
           a.st_ctime == b.st_ctime;
#else
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
#endif
}

void CheckWriteResult(int32_t result, const Destination& file, int64_t pageBytes) {
    if (result == RESULT_WRITE_FAILED || result == RESULT_SEEK_FAILED) {
        Fail(file.name, WriteFailureText(file.path, pageBytes));
    }
    CheckResult(result, file.name);
}

namespace {

// The files an editor is given have passed checkWhole; a layout the module
// still refuses is damage too, told as such rather than as "not a FLIC file".
void CheckEditResult(int32_t result, const Destination& file, int64_t pageBytes) {
    if (result == RESULT_BAD_FORMAT) {
        Fail(file.name,
             "damaged FLIC file: its frames are not laid out as an edit in place needs; flic "
             "changes only whole files (flic optimize " +
                 DisplayName(file.name) + " rewrites it whole)");
    }
    CheckWriteResult(result, file, pageBytes);
}

}  // namespace

bool IsFlicFile(const FilterModule& module, const std::string& path) {
    OpenForReading(path);  // which says so when it rolls back an edit cut short
    HostFile file(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    return file.identify(&info, &options) == RESULT_SUCCESS;
}

bool IsFliFile(const FilterModule& module, const std::string& path) {
    CheckReadableFile(path);
    OpenForReading(path);  // which says so when it rolls back an edit cut short
    HostFile file(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    const int32_t result = file.identify(&info, &options);
    if (result != RESULT_SUCCESS) Fail(path, IdentifyText(result, path));
    return info.formatCode == FORMAT_FLI;
}

int32_t CountPages(const FilterModule& module, const std::string& path) {
    HostFile file(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    const int32_t result = file.identify(&info, &options);
    if (result != RESULT_SUCCESS) Fail(path, IdentifyText(result, path));
    return info.pageCount;
}

AnimationReader::AnimationReader(const FilterModule& module, const std::string& path, WalkWhen when)
    : path_(path), file_(module, path) {
    CheckReadableFile(path);
    // The walk opens the file first, through the kernel, which rolls back an
    // edit that was cut short (and it says so) and waits for one in progress;
    // without it, the open for reading does that. A file replaced between the
    // walk and the module's look is looked at again.
    for (int look = 0;; ++look) {
        struct stat before {};
        if (stat(path.c_str(), &before) != 0) Fail(path, SystemErrorText(errno));
        walked_ = when == WalkWhen::kAtOnce;
        if (walked_) {
            walk_ = WalkFrames(path);
        } else {
            OpenForReading(path);
        }
        FileOptions options{0, 1};
        int32_t result = file_.identify(&info_, &options);
        // The description is filled before the decoder's picture is asked for.
        if (result == RESULT_NO_MEMORY) CheckPixelLimit(path, info_.width, info_.height);
        if (result != RESULT_SUCCESS) Fail(path, IdentifyText(result, path));
        CheckPixelLimit(path, info_.width, info_.height);
        if (stat(path.c_str(), &opened_) != 0) Fail(path, SystemErrorText(errno));
        if (SameStatus(before, opened_) && (!walked_ || walk_.declared == info_.pageCount)) return;
        if (look == 2)
            throw ChangedWhileRead(DisplayName(path) +
                                   ": keeps changing while flic reads it; try again");
    }
}

AnimationReader::AnimationReader(const FilterModule& module, const AnimationReader& first)
    : path_(first.path_),
      file_(module, first.path_),
      info_(first.info_),
      walk_(first.walk_),
      walked_(first.walked_),
      opened_(first.opened_) {
    file_.assumeIdentified(first.file_.identifiedState());
}

const FrameWalk& AnimationReader::walk() {
    if (!walked_) {
        walk_ = WalkFrames(path_);
        walked_ = true;
    }
    return walk_;
}

IndexedImage AnimationReader::page(int32_t number, int32_t* delayMs) {
    IndexedImage image;
    std::string failure;
    if (!readPage(number, &image, delayMs, &failure)) Fail(path_, failure);
    return image;
}

void AnimationReader::prepareBitmap() {
    if (bitmapReady_) return;
    if (KernelBitmapInit(bitmap_.get(), sizeof(BitmapDescriptor), info_.width, info_.height, 8) !=
        RESULT_SUCCESS) {
        Fail(path_, ResultText(RESULT_NO_MEMORY));
    }
    bitmapReady_ = true;
}

bool AnimationReader::loaded(int32_t result, int32_t number, std::string* failure) {
    // A file replaced since it was opened is told as such, not as damage.
    if (result != RESULT_SUCCESS) checkUnchanged();
    if (result == RESULT_NO_MEMORY) Fail(path_, ResultText(result));
    if (result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT) {
        *failure = PageDamage(walk(), number, result == RESULT_READ_FAILED);
        return false;
    }
    if (result != RESULT_SUCCESS) {
        *failure = "page " + std::to_string(number) + ": " + ResultText(result);
        return false;
    }
    return true;
}

// The bitmap the module loads into takes the page's colour table and delay;
// the rows go into the image, whose pixels a reused image keeps.
bool AnimationReader::readPage(int32_t number, IndexedImage* image, int32_t* delayMs,
                               std::string* failure, uint8_t* pixels) {
    prepareBitmap();
    image->width = info_.width;
    image->height = info_.height;
    if (pixels == nullptr) {
        image->pixels.resize(size_t(info_.width) * size_t(info_.height));
        pixels = image->pixels.data();
    }
    FileOptions options{0, number};
    loadingInto = image;
    loadingPixels = pixels;
    const bool streamed = handPagesOver_ || pixels != image->pixels.data();
    loadingForAnotherThread = streamed;
    int32_t result = file_.loadAsIdentified(bitmap_.get(), &options, StoreRow, 0, 0);
    loadingInto = nullptr;
    loadingPixels = nullptr;
    if (streamed) KernelMemStreamed();
    if (!loaded(result, number, failure)) return false;
    const BitmapDescriptor& bitmap = *bitmap_;
    if (delayMs != nullptr) *delayMs = bitmap.delay;
    image->paletteSize = bitmap.colorCount > 0 ? bitmap.colorCount : 256;
    image->palette = PaletteOf(bitmap);
    return true;
}

void AnimationReader::visitRows(int32_t number, const RowVisitor& visit) {
    prepareBitmap();
    FileOptions options{0, number};
    visitingRows = &visit;
    int32_t result = file_.loadAsIdentified(bitmap_.get(), &options, StoreRow, 0, 0);
    visitingRows = nullptr;
    std::string failure;
    if (!loaded(result, number, &failure)) Fail(path_, failure);
}

void AnimationReader::checkUnchanged() const {
    struct stat now {};
    if (stat(path_.c_str(), &now) != 0 || !SameStatus(opened_, now)) {
        throw ChangedWhileRead(DisplayName(path_) +
                               ": changed while flic read it; run the command again");
    }
}

Verdict AnimationReader::examine(Progress& progress) {
    progress.stage("checking", pageCount());
    Verdict verdict;
    IndexedImage image;
    std::string failure;
    for (; verdict.pagesRead < pageCount(); ++verdict.pagesRead) {
        if (!readPage(verdict.pagesRead + 1, &image, nullptr, &failure)) {
            checkUnchanged();
            verdict.damage = failure;
            return verdict;
        }
        progress.advance();
    }
    checkUnchanged();
    verdict.damage = walk().damage;
    return verdict;
}

void AnimationReader::checkLayout(Progress& progress) {
    if (!walk().damage.empty()) checkWhole(progress);
}

void AnimationReader::checkWhole(Progress& progress) {
    Verdict verdict = examine(progress);
    if (verdict.damage.empty()) return;
    std::string name = DisplayName(path_);
    std::string remedy =
        verdict.pagesRead == pageCount() ? "flic optimize " + name + " rewrites it whole"
        : verdict.pagesRead > 0 ? "flic optimize --salvage " + name + " -o NEW.flc keeps the " +
                                      Counted(size_t(verdict.pagesRead), "page") + " before it"
                                : "no page of it can be read";
    Fail(path_, verdict.damage + "; flic changes only whole files (" + remedy + ")");
}

Stamp ReadStamp(const FilterModule& module, const std::string& path) {
    CheckReadableFile(path);
    KernelBitmap bitmap;
    StampRequest request{path.c_str(), bitmap.get()};
    int32_t result = module.getStamp(&request);
    Stamp stamp;
    if (result == RESULT_SUCCESS) {
        stamp.state = Stamp::State::kPresent;
        stamp.image = FromPaletteBitmap(*bitmap);
    } else if (result == RESULT_OPEN_RW_FAILED) {
        stamp.state = Stamp::State::kUnknown;
    } else if (result != RESULT_NO_STAMP) {
        Fail(path, ResultText(result));
    }
    return stamp;
}

void SaveImage(const FilterModule& module, const Destination& file, const IndexedImage& image,
               const PageSave& how) {
    KernelBitmap bitmap;
    MakePaletteBitmap(image, bitmap);
    KernelBitmap stampSource;
    if (how.stamp) MakeTruecolourBitmap(image, stampSource);
    FileOptions options{0, how.page};
    if (how.mode == SaveMode::kInsert) options.flags = OPTION_FLAG_INSERT;
    if (how.mode == SaveMode::kReplace) options.flags = OPTION_FLAG_REPLACE;
    uint32_t flags = how.mode == SaveMode::kAppend ? SAVE_FLAG_APPEND : 0;
    SaveRequest request = MakeSaveRequest(file.path.c_str(), bitmap.get(), &options, flags,
                                          how.stamp ? stampSource.get() : nullptr);
    CheckEditResult(module.save(&request), file, int64_t(image.width) * image.height + 1024);
}

void DeletePage(const FilterModule& module, const Destination& file, int32_t page) {
    DeleteRequest request{file.path.c_str(), page};
    CheckEditResult(module.deletePage(&request), file, 0);
}

void WriteDelay(StagedFile& file, uint32_t delayMs) {
    constexpr int64_t kSpeedOffset = 16;
    const uint8_t bytes[4] = {uint8_t(delayMs), uint8_t(delayMs >> 8), uint8_t(delayMs >> 16),
                              uint8_t(delayMs >> 24)};
    file.writeInPlace(kSpeedOffset, bytes, sizeof bytes);
}

}  // namespace cli
