#include "support/entry_point_drive.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/images.h"

namespace {

// Pixel storage one bitmap may get: a declared size beyond it fails at once
// instead of making the input slow.
constexpr uint64_t kBitmapLimit = uint64_t{16} << 20;
// Bytes of pixels and file that the pages asked for in one reading walk may
// cost; pages beyond it are not asked for. A frame of size 0 repeats itself,
// so a small file can declare 4000 frames of 16 MiB.
constexpr uint64_t kWorkBudget = uint64_t{64} << 20;
// Files that an edit leaves larger than this are not read back: a frame size
// that points far past the end of a file places the next frame there.
constexpr uint64_t kLargestReadBack = uint64_t{64} << 20;
// A deletion decodes from the first frame up to the page's follower.
constexpr int32_t kPagesDeletedFromStart = 8;

constexpr int32_t kResultCodes[] = {
    RESULT_SUCCESS,
    RESULT_NO_MEMORY,
    RESULT_SEEK_FAILED,
    RESULT_WRITE_FAILED,
    RESULT_READ_FAILED,
    RESULT_NO_FILE_NAME,
    RESULT_BAD_FORMAT,
    RESULT_OPEN_FAILED,
    RESULT_OPEN_RW_FAILED,
    RESULT_BAD_DEPTH,
    RESULT_NO_STAMP,
    0,  // the byte count of a row copy that the kernel refused
};

bool IsResultCode(int32_t result) {
    return std::find(std::begin(kResultCodes), std::end(kResultCodes), result) !=
           std::end(kResultCodes);
}

KernelResourceCounts Minus(KernelResourceCounts a, const KernelResourceCounts& b) {
    a.openFiles -= b.openFiles;
    a.memoryBlocks -= b.memoryBlocks;
    a.cacheBlocks -= b.cacheBlocks;
    a.bitmapsWithPixels -= b.bitmapsWithPixels;
    return a;
}

bool Same(const KernelResourceCounts& a, const KernelResourceCounts& b) {
    return a.openFiles == b.openFiles && a.memoryBlocks == b.memoryBlocks &&
           a.cacheBlocks == b.cacheBlocks && a.bitmapsWithPixels == b.bitmapsWithPixels;
}

std::string Describe(const KernelResourceCounts& counts) {
    return "files " + std::to_string(counts.openFiles) + ", memory blocks " +
           std::to_string(counts.memoryBlocks) + ", cache blocks " +
           std::to_string(counts.cacheBlocks) + ", bitmaps " +
           std::to_string(counts.bitmapsWithPixels);
}

// What the host rightly holds of the module's making.
using Holdings = std::function<KernelResourceCounts()>;

KernelResourceCounts NothingHeld() {
    return KernelResourceCounts{};
}

// A frame cache is a record, a descriptor block and the bitmap's pixels.
KernelResourceCounts CacheHeld(const HostFileRecord* record) {
    bool held = record != nullptr && record->filterData != nullptr;
    return held ? KernelResourceCounts{0, 1, 1, 1} : KernelResourceCounts{};
}

KernelResourceCounts PixelsHeld(const BitmapDescriptor& bitmap) {
    return bitmap.pixels != nullptr ? KernelResourceCounts{0, 0, 0, 1} : KernelResourceCounts{};
}

// The checks every call goes through, and the faults found so far.
class Driver {
  public:
    Driver() {
        KernelTestSetBitmapLimit(kBitmapLimit);
        start_ = KernelTestResources();
    }
    ~Driver() { KernelTestSetBitmapLimit(0); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Calls one entry point; it must answer with a result code and return
    // holding what it held before, less what it handed the host.
    int32_t call(const std::string& what, const std::function<int32_t()>& entry,
                 const Holdings& held) {
        KernelResourceCounts before = Minus(KernelTestResources(), held());
        int32_t result = entry();
        KernelResourceCounts kept = Minus(Minus(KernelTestResources(), held()), before);
        if (!IsResultCode(result)) fault(what + " answered " + std::to_string(result));
        if (!Same(kept, KernelResourceCounts{})) fault(what + " kept " + Describe(kept));
        return result;
    }

    void fault(const std::string& what) { faults_.push_back(what); }

    DriveFaults finish() {
        KernelResourceCounts kept = Minus(KernelTestResources(), start_);
        if (!Same(kept, KernelResourceCounts{})) fault("the drive ended holding " + Describe(kept));
        return std::move(faults_);
    }

  private:
    KernelResourceCounts start_{};
    DriveFaults faults_;
};

// The file's contents, or nothing when it is too large to read back.
std::optional<Bytes> ReadBack(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || uint64_t(status.st_size) > kLargestReadBack) {
        return std::nullopt;
    }
    return ReadFileBytes(path);
}

bool HasContents(const std::string& path, const Bytes& contents) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && uint64_t(status.st_size) == contents.size() &&
           ReadFileBytes(path) == contents;
}

uint16_t U16At(const Bytes& bytes, size_t offset) {
    return bytes.size() >= offset + 2
               ? static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8)
               : 0;
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
    return bytes.size() >= offset + 4
               ? uint32_t{U16At(bytes, offset)} | uint32_t{U16At(bytes, offset + 2)} << 16
               : 0;
}

// The file header's fields as the module reads them; zeros for a short file.
struct RawHeader {
    uint16_t magic = 0;
    int32_t frameCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t firstFrameOffset = 0;
};

RawHeader HeaderOf(const Bytes& contents) {
    if (contents.size() < 128) return RawHeader{};
    uint32_t first = U32At(contents, 80);
    return RawHeader{U16At(contents, 4), U16At(contents, 6), U16At(contents, 8),
                     U16At(contents, 10), first != 0 ? first : 128};
}

// Frame steps of width x height that fit the work budget, at least one.
int32_t StepsWithinBudget(uint32_t width, uint32_t height, size_t fileSize, uint64_t budget) {
    uint64_t frameCost = uint64_t{width} * height + uint64_t{height} * 16 + fileSize + 1;
    uint64_t steps = std::max<uint64_t>(1, budget / frameCost);
    return static_cast<int32_t>(std::min<uint64_t>(steps, 65535));
}

// Frame decoding passes over a PREFIX block by placing it right after the
// file header, frame locating by its own offset: the two agree only for a
// PREFIX block at offset 128, so cached and fresh pictures may differ after
// one anywhere else.
bool MeetsPrefixAwayFromHeader(const Bytes& contents, int32_t steps) {
    uint64_t offset = HeaderOf(contents).firstFrameOffset;
    for (int32_t step = 0; step < steps && offset + 16 <= contents.size(); ++step) {
        uint32_t frameSize = U32At(contents, offset);
        if (U16At(contents, offset + 4) == 0xF100 && offset != 128) return true;
        offset += frameSize;
    }
    return false;
}

// A page as the host received it.
struct Page {
    int32_t result = 0;
    Bytes pixels;   // rows back to back, width bytes each
    Bytes palette;  // the host bitmap's colour table, 4 bytes an entry
};

// What the row callback checks and collects during one load.
struct RowSink {
    int32_t width;
    int32_t height;
    Bytes* pixels;
    int32_t nextRow = 0;
    bool inOrder = true;
};

RowSink* gRowSink = nullptr;

uint32_t LineFlagsOf(int32_t row, int32_t height) {
    uint32_t flags = LINE_FLAGS_ROW;
    if (row == 0) flags |= LINE_FLAG_FIRST_ROW;
    if (row == height - 1) flags |= LINE_FLAG_LAST_ROW;
    return flags;
}

int32_t TakeRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t lineFlags,
                int32_t rowNumber, int32_t rowCount, uint32_t) {
    RowSink& sink = *gRowSink;
    if (rowNumber != sink.nextRow || rowCount != 1 ||
        lineFlags != LineFlagsOf(rowNumber, sink.height)) {
        sink.inOrder = false;
    }
    ++sink.nextRow;
    // Every byte of the row is read, so that a short row buffer shows.
    sink.pixels->insert(sink.pixels->end(), row, row + sink.width);
    return RESULT_SUCCESS;
}

// Loads one page into a fresh host bitmap; a null record loads without a cache.
Page LoadPage(Driver& driver, const FilterModule& module, const std::string& path,
              HostFileRecord* record, const FileInfoRecord& info, int32_t page) {
    Page loaded;
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    FileOptions options{0, page};
    LoadRequest request{path.c_str(), &bitmap, TakeRow, 0, 0, record, &options};
    RowSink sink{info.width, info.height, &loaded.pixels};
    gRowSink = &sink;
    std::string what = std::string("fltLoad of page ") + std::to_string(page) +
                       (record == nullptr ? " without a host record" : "");
    loaded.result = driver.call(
        what, [&] { return module.loadPage(&request); }, [&] { return CacheHeld(record); });
    gRowSink = nullptr;
    if (loaded.result == RESULT_SUCCESS && (sink.nextRow != info.height || !sink.inOrder)) {
        driver.fault(what + " did not deliver rows 0 .. height - 1 in order, flagged");
    }
    if (bitmap.colorTable != nullptr)
        loaded.palette.assign(bitmap.colorTable, bitmap.colorTable + 1024);
    KernelBitmapFree(&bitmap);
    return loaded;
}

// Pages asked for after the ascending walk: the cache is then ahead of them.
std::vector<int32_t> OutOfOrderPages(int32_t pageCount, int32_t walked) {
    std::vector<int32_t> pages = {walked, 1, (walked + 1) / 2};
    // Pages outside 1 .. frameCount mean the last page, drawn from the first frame.
    if (pageCount <= walked) pages.insert(pages.end(), {0, pageCount + 1});
    return pages;
}

void CompareWithFreshPage(Driver& driver, const FilterModule& module, const std::string& path,
                          const Bytes& contents, const FileInfoRecord& info, const Page& cached,
                          int32_t page) {
    if (MeetsPrefixAwayFromHeader(contents, page)) return;
    Page fresh = LoadPage(driver, module, path, nullptr, info, page);
    if (fresh.result != RESULT_SUCCESS || fresh.pixels != cached.pixels ||
        fresh.palette != cached.palette) {
        driver.fault("page " + std::to_string(page) +
                     " drawn from the cache differs from the same page drawn afresh (result " +
                     std::to_string(fresh.result) + ")");
    }
}

void ReadPages(Driver& driver, const FilterModule& module, const std::string& path,
               const Bytes& contents, uint64_t budget) {
    HostFile host(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    int32_t identified = driver.call(
        "fltInfo", [&] { return host.identify(&info, &options); },
        [&] { return CacheHeld(host.record()); });
    if (identified != RESULT_SUCCESS) {
        if (host.record()->filterData != nullptr) driver.fault("fltInfo failed but made a cache");
        FileInfoRecord unknown{};
        if (LoadPage(driver, module, path, host.record(), unknown, 1).result == RESULT_SUCCESS) {
            driver.fault("fltLoad drew a page of a file that fltInfo refused");
        }
        return;
    }
    int32_t walked = std::min(info.pageCount,
                              StepsWithinBudget(info.width, info.height, contents.size(), budget));
    bool allDrawn = true;
    Page page;
    for (int32_t p = 1; p <= walked; ++p) {
        page = LoadPage(driver, module, path, host.record(), info, p);
        allDrawn = allDrawn && page.result == RESULT_SUCCESS;
    }
    if (allDrawn && walked > 1) {
        CompareWithFreshPage(driver, module, path, contents, info, page, walked);
    }
    for (int32_t p : OutOfOrderPages(info.pageCount, walked)) {
        LoadPage(driver, module, path, host.record(), info, p);
    }
    driver.call(
        "fltFreeData",
        [&] {
            host.releaseCache();
            return RESULT_SUCCESS;
        },
        [&] { return CacheHeld(host.record()); });
}

int32_t ReadStamp(Driver& driver, const FilterModule& module, const std::string& path,
                  const Bytes& contents) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{path.c_str(), &bitmap};
    int32_t result = driver.call(
        "fltGetStamp", [&] { return module.getStamp(&request); },
        [&] { return PixelsHeld(bitmap); });
    if (result == RESULT_SUCCESS &&
        (bitmap.bitsPerPixel != 8 || bitmap.pixels == nullptr || bitmap.colorCount != 216)) {
        driver.fault("fltGetStamp handed over no 8-bit stamp with the six-cube palette");
    }
    if (result != RESULT_SUCCESS && bitmap.pixels != nullptr) {
        driver.fault("fltGetStamp failed but changed the host's bitmap");
    }
    if (!HasContents(path, contents)) driver.fault("fltGetStamp changed the file");
    KernelBitmapFree(&bitmap);
    return result;
}

// Pages whose deletion is asked for: the first ones, the last ones and some
// outside the range; the deletion of page p decodes p + 1 frames.
std::set<int32_t> PagesToDelete(const RawHeader& header, size_t fileSize) {
    int32_t affordable = StepsWithinBudget(header.width, header.height, fileSize, kWorkBudget);
    std::set<int32_t> pages = {-1, 0x10001};  // the editor reads the low 16 bits
    for (int32_t p = 0; p <= std::min(header.frameCount + 1, kPagesDeletedFromStart); ++p) {
        pages.insert(p);
    }
    if (header.frameCount < affordable) {
        pages.insert({header.frameCount - 1, header.frameCount, header.frameCount + 1});
    }
    return pages;
}

std::vector<Rgb> Ramp() {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) {
        colours[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                      static_cast<uint8_t>(i * 5)};
    }
    return colours;
}

constexpr int32_t kImageWidth = 6;
constexpr int32_t kImageHeight = 4;

Bytes ImagePixels() {
    Bytes pixels(kImageWidth * kImageHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    return pixels;
}

// The colour table that a page of the image shows, 4 bytes an entry.
Bytes ImageColourTable() {
    Bytes table;
    for (const Rgb& colour : Ramp())
        table.insert(table.end(), {colour[2], colour[1], colour[0], 0});
    return table;
}

struct SaveCase {
    const char* name;
    uint32_t saveFlags;
    uint32_t optionFlags;
    // The page asked for: 1 + pageOffset, plus a page drawn from the file's size
    // when pageFromFile is set.
    int32_t pageOffset;
    bool pageFromFile;
    bool stamp;
    bool newAnimation;  // the mode on an existing FLC file
};

constexpr SaveCase kSaveCases[] = {
    {"a new animation with a stamp", 0, 0, 0, false, true, true},
    {"appending", SAVE_FLAG_APPEND, 0, 0, true, false, false},
    {"inserting", 0, OPTION_FLAG_INSERT, 0, true, false, false},
    {"replacing", 0, OPTION_FLAG_REPLACE, 0, true, false, false},
    {"a page past the first", 0, 0, 1, true, false, false},
};

// A new animation of the image: one page of the image's size, pixels and
// colours, and a stamp exactly when one was asked for.
void CheckNewAnimation(Driver& driver, const FilterModule& module, const std::string& path,
                       const Bytes& saved, bool stamp) {
    HostFile host(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    int32_t identified = driver.call(
        "fltInfo of the saved file", [&] { return host.identify(&info, &options); },
        [&] { return CacheHeld(host.record()); });
    if (identified != RESULT_SUCCESS || info.pageCount != 1 || info.width != kImageWidth ||
        info.height != kImageHeight) {
        driver.fault("the saved animation identifies as " + std::to_string(identified) + ", " +
                     std::to_string(info.pageCount) + " pages of " + std::to_string(info.width) +
                     " x " + std::to_string(info.height));
        return;
    }
    Page page = LoadPage(driver, module, path, host.record(), info, 1);
    if (page.pixels != ImagePixels() || page.palette != ImageColourTable()) {
        driver.fault("the saved animation does not show the image");
    }
    int32_t stamped = ReadStamp(driver, module, path, saved);
    if (stamped != (stamp ? RESULT_SUCCESS : RESULT_NO_STAMP)) {
        driver.fault("the saved animation's stamp answers " + std::to_string(stamped));
    }
}

void SaveOnto(Driver& driver, const FilterModule& module, const Bytes& contents,
              const SaveCase& saveCase) {
    RawHeader header = HeaderOf(contents);
    TempFile copy(contents);
    auto image = PaletteImage(kImageWidth, kImageHeight, ImagePixels(), Ramp());
    int32_t page = 1 + saveCase.pageOffset;
    if (saveCase.pageFromFile)
        page += static_cast<int32_t>(contents.size() % (header.frameCount + 2));
    FileOptions options{saveCase.optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(copy.c_str(), &image->bitmap, &options, saveCase.saveFlags,
                        saveCase.stamp ? &image->bitmap : nullptr);
    std::string what = std::string("fltSave ") + saveCase.name;
    int32_t result = driver.call(
        what, [&] { return module.save(&request); }, NothingHeld);
    bool existing = contents.size() >= 128;
    if (existing && header.magic != 0xAF12) {
        bool unchanged = HasContents(copy.path(), contents);
        if (result != RESULT_BAD_FORMAT || !unchanged) {
            driver.fault(what + " onto a file that is not FLC answered " + std::to_string(result) +
                         (unchanged ? "" : " and changed it"));
        }
    }
    if (result != RESULT_SUCCESS) return;
    std::optional<Bytes> saved = ReadBack(copy.path());
    if (!saved) return;
    if (!existing || saveCase.newAnimation) {
        CheckNewAnimation(driver, module, copy.path(), *saved, saveCase.stamp);
    }
    ReadPages(driver, module, copy.path(), *saved, kWorkBudget / 4);
}

}  // namespace

DriveFaults DriveReading(const FilterModule& module, const Bytes& contents) {
    Driver driver;
    {
        TempFile file(contents);
        ReadPages(driver, module, file.path(), contents, kWorkBudget);
    }
    return driver.finish();
}

DriveFaults DriveStamp(const FilterModule& module, const Bytes& contents) {
    Driver driver;
    {
        TempFile file(contents);
        ReadStamp(driver, module, file.path(), contents);
    }
    return driver.finish();
}

DriveFaults DriveDelete(const FilterModule& module, const Bytes& contents) {
    Driver driver;
    RawHeader header = HeaderOf(contents);
    for (int32_t page : PagesToDelete(header, contents.size())) {
        TempFile copy(contents);
        DeleteRequest request{copy.c_str(), page};
        std::string what = "fltDeletePage of page " + std::to_string(page);
        int32_t result = driver.call(
            what, [&] { return module.deletePage(&request); }, NothingHeld);
        if (result != RESULT_SUCCESS) continue;
        std::optional<Bytes> after = ReadBack(copy.path());
        if (!after) continue;
        if (header.frameCount >= 1 && U16At(*after, 6) != header.frameCount - 1) {
            driver.fault(what + " left frameCount " + std::to_string(U16At(*after, 6)));
        }
        ReadPages(driver, module, copy.path(), *after, kWorkBudget / 8);
    }
    return driver.finish();
}

DriveFaults DriveSave(const FilterModule& module, const Bytes& contents) {
    Driver driver;
    for (const SaveCase& saveCase : kSaveCases) SaveOnto(driver, module, contents, saveCase);
    return driver.finish();
}
