#include "support/entry_point_drive.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/images.h"

namespace {

// Pixel storage one bitmap may get under the small limit.
constexpr uint64_t kSmallBitmapLimit = uint64_t{16} << 20;
// 0: the kernel's default.
uint64_t bitmapLimit = kSmallBitmapLimit;
// Bytes of pixels and file that the frame steps drawn for one walk may move
// at most; pages beyond it are not asked for.
constexpr uint64_t kWorkBudget = uint64_t{256} << 20;
// Files that an edit leaves larger than this are not read back: a frame size
// that points far past the end of a file places the next frame there.
constexpr uint64_t kLargestReadBack = uint64_t{16} << 20;
// Pictures of at most this many pixels are saved onto: an edit of a larger
// one takes seconds under the fuzzing build's instrumentation.
constexpr uint64_t kLargestEditedPicture = uint64_t{4} << 20;
// Animations of at most this many pages are also asked for pages outside
// their range.
constexpr int32_t kShortAnimation = 16;
// A deletion decodes from the first frame up to the page's follower.
constexpr int32_t kPagesDeletedFromStart = 8;

constexpr int32_t kResultCodes[] = {
    RESULT_SUCCESS,        RESULT_NO_MEMORY,    RESULT_SEEK_FAILED, RESULT_WRITE_FAILED,
    RESULT_READ_FAILED,    RESULT_NO_FILE_NAME, RESULT_BAD_FORMAT,  RESULT_OPEN_FAILED,
    RESULT_OPEN_RW_FAILED, RESULT_BAD_DEPTH,    RESULT_NO_STAMP,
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
        KernelTestSetBitmapLimit(bitmapLimit);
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

// The file's contents, or nothing when it is larger than limit. Read in one
// piece: a byte at a time takes seconds for the largest files.
std::optional<Bytes> ReadBack(const std::string& path, uint64_t limit = kLargestReadBack) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || uint64_t(status.st_size) > limit) return std::nullopt;
    Bytes contents(static_cast<size_t>(status.st_size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
    if (!in) return std::nullopt;
    return contents;
}

bool HasContents(const std::string& path, const Bytes& contents) {
    return ReadBack(path, contents.size()) == contents;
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

// The most that drawing the frame at offset may move, and where the next
// block begins. Every chunk may touch the whole picture, and a decoder may
// read on to the end of the file, copying a row for every two bytes; chunks
// of 6 bytes put thousands of chunks in a small file.
uint64_t FrameStepCost(const Bytes& contents, uint64_t width, uint64_t height, uint64_t* offset) {
    const uint64_t size = contents.size();
    if (*offset + 16 > size) return 0;  // the walk fails here
    uint32_t frameSize = U32At(contents, *offset);
    uint16_t frameType = U16At(contents, *offset + 4);
    uint16_t chunkCount = U16At(contents, *offset + 6);
    uint64_t cost = 0;
    uint64_t chunk = *offset + 16;
    for (uint16_t c = 0; frameType == 0xF1FA && c < chunkCount && chunk + 6 <= size; ++c) {
        cost += width * height + 1024 + (size - chunk) * (width + 1);
        uint32_t chunkSize = U32At(contents, chunk);
        if (chunkSize < 6) break;  // refused
        chunk += chunkSize;
    }
    *offset = frameType == 0xF100 ? 128 + uint64_t{frameSize} : *offset + frameSize;
    return cost;
}

// How many frame steps from the first, at most steps, fit the budget
// together with the pages handed to the host; at least one.
int32_t StepsWithinBudget(const Bytes& contents, uint32_t width, uint32_t height, int32_t steps,
                          uint64_t budget) {
    uint64_t offset = HeaderOf(contents).firstFrameOffset;
    uint64_t spent = 0;
    for (int32_t step = 0; step < steps; ++step) {
        spent += FrameStepCost(contents, width, height, &offset) + uint64_t{width} * height +
                 uint64_t{height} * 16;
        if (spent > budget) return std::max(step, 1);
    }
    return steps;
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
    if (bitmap.colorTable != nullptr) {
        loaded.palette.assign(bitmap.colorTable, bitmap.colorTable + 1024);
    }
    KernelBitmapFree(&bitmap);
    return loaded;
}

// Pages asked for after the ascending walk: the cache is then ahead of them.
std::vector<int32_t> OutOfOrderPages(int32_t pageCount, int32_t walked) {
    std::vector<int32_t> pages = {walked, 1, (walked + 1) / 2};
    // Pages outside 1 .. frameCount mean the last page, drawn from the first
    // frame; short animations show that as well as long ones.
    if (pageCount <= std::min(walked, kShortAnimation)) {
        pages.insert(pages.end(), {0, pageCount + 1});
    }
    return pages;
}

void CompareWithFreshPage(Driver& driver, const FilterModule& module, const std::string& path,
                          const Bytes& contents, const FileInfoRecord& info, const Page& cached,
                          int32_t page) {
    if (MeetsPrefixAwayFromHeader(contents, page)) return;
    Page fresh = LoadPage(driver, module, path, nullptr, info, page);
    bool same = fresh.result == cached.result;
    if (same && fresh.result == RESULT_SUCCESS) {
        same = fresh.pixels == cached.pixels && fresh.palette == cached.palette;
    }
    if (!same) {
        driver.fault("page " + std::to_string(page) +
                     " drawn from the cache differs from the same page drawn afresh (results " +
                     std::to_string(cached.result) + ", " + std::to_string(fresh.result) + ")");
    }
}

// Pages in an order that the file's bytes choose: earlier and later pages,
// the same page twice, and pages after ones that failed.
std::vector<int32_t> ShuffledPages(const Bytes& contents, int32_t pageCount, int32_t walked) {
    std::vector<int32_t> pages = OutOfOrderPages(pageCount, walked);
    uint32_t seed = 2166136261u;
    for (uint8_t byte : contents) seed = (seed ^ byte) * 16777619u;
    for (int i = 0; walked > 0 && i < 6; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pages.push_back(1 + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(walked)));
    }
    return pages;
}

// Loads pages 1 .. walked in ascending order, each continuing from the cache;
// when all are drawn, the last must equal the same page drawn afresh.
void WalkAscending(Driver& driver, const FilterModule& module, HostFile& host,
                   const Bytes& contents, const FileInfoRecord& info, int32_t walked) {
    bool allDrawn = true;
    Page page;
    for (int32_t p = 1; p <= walked; ++p) {
        page = LoadPage(driver, module, host.path(), host.record(), info, p);
        allDrawn = allDrawn && page.result == RESULT_SUCCESS;
    }
    if (allDrawn && walked > 1) {
        CompareWithFreshPage(driver, module, host.path(), contents, info, page, walked);
    }
}

// Identifying the file again keeps the cache and the picture drawn in it.
void IdentifyAgain(Driver& driver, HostFile& host) {
    const FrameCache* cache = host.record()->filterData;
    FileInfoRecord info{};
    FileOptions options{0, 1};
    driver.call(
        "fltInfo again", [&] { return host.identify(&info, &options); },
        [&] { return CacheHeld(host.record()); });
    if (cache != nullptr && host.record()->filterData != cache) {
        driver.fault("fltInfo again did not keep the file's cache");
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
    int32_t walked = StepsWithinBudget(contents, info.width, info.height, info.pageCount, budget);
    WalkAscending(driver, module, host, contents, info, walked);
    IdentifyAgain(driver, host);
    // Whatever the cache held before, and whether the last load failed, each
    // page must come out as a fresh decode draws it.
    for (int32_t p : ShuffledPages(contents, info.pageCount, walked)) {
        Page cached = LoadPage(driver, module, path, host.record(), info, p);
        if (p >= 1 && p <= walked)
            CompareWithFreshPage(driver, module, path, contents, info, cached, p);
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

// The pages of a file before an edit, drawn in ascending order from a
// cache, as far as the budget goes and up to the first page that does not
// draw; the edit must keep them.
std::vector<Page> PagesBeforeEdit(Driver& driver, const FilterModule& module,
                                  const std::string& path, const Bytes& contents, uint64_t budget) {
    std::vector<Page> pages;
    RawHeader header = HeaderOf(contents);
    if (contents.size() < 128 || header.magic != 0xAF12) return pages;
    int32_t count =
        StepsWithinBudget(contents, header.width, header.height, header.frameCount, budget);
    HostFile host(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    if (host.identify(&info, &options) != RESULT_SUCCESS) return pages;
    for (int32_t p = 1; p <= std::min(count, header.frameCount); ++p) {
        Page page = LoadPage(driver, module, path, host.record(), info, p);
        if (page.result != RESULT_SUCCESS) break;
        pages.push_back(std::move(page));
    }
    return pages;
}

// A page of a file that never set a colour shows every entry black: an edit
// that stores such a page on its own gives it a palette chunk of black.
bool SameColours(const Bytes& a, const Bytes& b) {
    auto black = [](const Bytes& table) {
        return std::all_of(table.begin(), table.end(), [](uint8_t byte) { return byte == 0; });
    };
    return a == b || (black(a) && black(b));
}

// After an edit that succeeded: page before[i] is now page placed(i + 1), or
// gone when placed gives 0, and must show the same picture and palette.
void CheckKeptPages(Driver& driver, const FilterModule& module, const std::string& what,
                    const std::string& path, const std::vector<Page>& before,
                    const std::function<int32_t(int32_t)>& placed) {
    if (before.empty()) return;
    HostFile host(module, path);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    if (host.identify(&info, &options) != RESULT_SUCCESS) {
        driver.fault(what + " left a file that does not identify");
        return;
    }
    int32_t last = 0;
    for (size_t i = 0; i < before.size(); ++i) last = std::max(last, placed(int32_t(i) + 1));
    std::vector<Page> after;
    for (int32_t p = 1; p <= std::min(last, info.pageCount); ++p) {
        after.push_back(LoadPage(driver, module, path, host.record(), info, p));
    }
    for (size_t i = 0; i < before.size(); ++i) {
        int32_t now = placed(int32_t(i) + 1);
        if (now == 0) continue;
        bool same = now <= int32_t(after.size()) && after[now - 1].result == RESULT_SUCCESS &&
                    after[now - 1].pixels == before[i].pixels &&
                    SameColours(after[now - 1].palette, before[i].palette);
        if (!same) {
            driver.fault(what + " changed the old page " + std::to_string(i + 1) + " (now page " +
                         std::to_string(now) + ")");
        }
    }
}

// A failed edit must leave the file as it was.
void CheckUnchangedAfterFailure(Driver& driver, const std::string& what, int32_t result,
                                const std::string& path, const Bytes& contents) {
    if (result != RESULT_SUCCESS && !HasContents(path, contents)) {
        driver.fault(what + " failed with " + std::to_string(result) + " and changed the file");
    }
}

// Pages whose deletion is asked for: the first ones, the last ones and some
// outside the range, as far as the budget goes: deleting page p decodes
// frames 1 to p + 1, the page past the last standing for the last.
std::set<int32_t> PagesToDelete(const Bytes& contents) {
    RawHeader header = HeaderOf(contents);
    int32_t frames = header.frameCount;
    int32_t steps =
        StepsWithinBudget(contents, header.width, header.height, frames + 1, kWorkBudget);
    auto affordable = [&](int32_t page) { return std::min(page, frames) + 1 <= steps; };
    std::set<int32_t> pages = {-1, 0x10001};  // the editor reads the low 16 bits
    for (int32_t page = 0; page <= std::min(frames + 1, kPagesDeletedFromStart); ++page) {
        if (affordable(page)) pages.insert(page);
    }
    for (int32_t page : {frames - 1, frames, frames + 1}) {
        if (affordable(page)) pages.insert(page);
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
    for (const Rgb& colour : Ramp()) {
        table.insert(table.end(), {colour[2], colour[1], colour[0], 0});
    }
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

// A file of 128 bytes or more that is not FLC is refused and left as it was.
void CheckRefusedIfNotFlc(Driver& driver, const std::string& what, int32_t result,
                          const std::string& path, const Bytes& contents) {
    if (contents.size() < 128 || HeaderOf(contents).magic == 0xAF12) return;
    bool unchanged = HasContents(path, contents);
    if (result != RESULT_BAD_FORMAT || !unchanged) {
        driver.fault(what + " onto a file that is not FLC answered " + std::to_string(result) +
                     (unchanged ? "" : " and changed it"));
    }
}

// Where an old page is after a save onto an existing FLC file in a page
// mode: the page an insertion puts the image at moves one on, the page a
// replacement puts it at is gone; an append moves nothing.
int32_t PlaceAfterSave(const SaveCase& saveCase, const SaveRequest& request,
                       const RawHeader& header, int32_t old) {
    int32_t frames = header.frameCount;
    uint32_t mode = request.options->flags & OPTION_FLAG_PAGE_MODE_MASK;
    if ((request.flags & SAVE_FLAG_APPEND) != 0 || saveCase.newAnimation) return old;
    if (mode == OPTION_FLAG_REPLACE) {
        int32_t page = std::clamp(request.options->pageNumber, 1, std::max(frames, 1));
        return old == page ? 0 : old;
    }
    if (mode == OPTION_FLAG_INSERT) {
        int32_t page = std::max<int32_t>(static_cast<int16_t>(request.options->pageNumber), 1);
        return old >= page ? old + 1 : old;
    }
    return old;
}

void SaveOnto(Driver& driver, const FilterModule& module, const Bytes& contents,
              const SaveCase& saveCase) {
    RawHeader header = HeaderOf(contents);
    TempFile copy(contents);
    auto image = PaletteImage(kImageWidth, kImageHeight, ImagePixels(), Ramp());
    int32_t page = 1 + saveCase.pageOffset;
    if (saveCase.pageFromFile) {
        page += static_cast<int32_t>(contents.size() % (header.frameCount + 2));
    }
    FileOptions options{saveCase.optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(copy.c_str(), &image->bitmap, &options, saveCase.saveFlags,
                        saveCase.stamp ? &image->bitmap : nullptr);
    std::string what = std::string("fltSave ") + saveCase.name;
    // Each edit draws, measures and writes the picture several times over.
    if (!saveCase.newAnimation && uint64_t{header.width} * header.height > kLargestEditedPicture) {
        return;
    }
    std::vector<Page> before;
    if (!saveCase.newAnimation) {
        before = PagesBeforeEdit(driver, module, copy.path(), contents, kWorkBudget / 4);
    }
    int32_t result = driver.call(
        what, [&] { return module.save(&request); }, NothingHeld);
    CheckRefusedIfNotFlc(driver, what, result, copy.path(), contents);
    if (contents.size() >= 128) {
        CheckUnchangedAfterFailure(driver, what, result, copy.path(), contents);
    }
    if (result != RESULT_SUCCESS) return;
    CheckKeptPages(driver, module, what, copy.path(), before,
                   [&](int32_t old) { return PlaceAfterSave(saveCase, request, header, old); });
    std::optional<Bytes> saved = ReadBack(copy.path());
    if (!saved) return;
    // A file shorter than a header is taken as absent.
    if (contents.size() < 128 || saveCase.newAnimation) {
        CheckNewAnimation(driver, module, copy.path(), *saved, saveCase.stamp);
    }
    ReadPages(driver, module, copy.path(), *saved, kWorkBudget / 4);
}

}  // namespace

void LimitDriveBitmaps(bool small) {
    bitmapLimit = small ? kSmallBitmapLimit : 0;
}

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
    std::vector<Page> before;
    {
        TempFile original(contents);
        before = PagesBeforeEdit(driver, module, original.path(), contents, kWorkBudget / 8);
    }
    for (int32_t page : PagesToDelete(contents)) {
        TempFile copy(contents);
        DeleteRequest request{copy.c_str(), page};
        std::string what = "fltDeletePage of page " + std::to_string(page);
        int32_t result = driver.call(
            what, [&] { return module.deletePage(&request); }, NothingHeld);
        CheckUnchangedAfterFailure(driver, what, result, copy.path(), contents);
        if (result != RESULT_SUCCESS) continue;
        // The page removed: the low 16 bits of the number, the last page for one past it.
        int32_t removed = std::min<int32_t>(static_cast<int16_t>(page), header.frameCount);
        CheckKeptPages(driver, module, what, copy.path(), before, [&](int32_t old) {
            return old == removed ? 0 : old > removed ? old - 1 : old;
        });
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
