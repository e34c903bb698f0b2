// Every kernel call that an entry point makes may fail. For each kind of
// call and each n, the n-th call of that kind fails; the entry point must then
// answer with the failure code of that kind, or with exactly the answer it
// gives without the fault when it ignores that call's result by design. In
// every case it returns holding what it held before and with every file
// closed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/fixtures.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

constexpr KernelFaultKind kFaultKinds[] = {
    KERNEL_FAULT_MEM_ALLOC, KERNEL_FAULT_BLOCK_ALLOC, KERNEL_FAULT_BITMAP_ALLOC,
    KERNEL_FAULT_FILE_OPEN, KERNEL_FAULT_FILE_READ,   KERNEL_FAULT_FILE_WRITE,
    KERNEL_FAULT_FILE_SEEK,
};

// No entry point makes this many calls of one kind on the small fixtures; a
// walk that gets there has lost its way.
constexpr int64_t kMostCalls = 20000;

std::string KindName(KernelFaultKind kind) {
    switch (kind) {
        case KERNEL_FAULT_MEM_ALLOC:
            return "memory allocation";
        case KERNEL_FAULT_BLOCK_ALLOC:
            return "block allocation";
        case KERNEL_FAULT_BITMAP_ALLOC:
            return "bitmap allocation";
        case KERNEL_FAULT_FILE_OPEN:
            return "file open";
        case KERNEL_FAULT_FILE_READ:
            return "read";
        case KERNEL_FAULT_FILE_WRITE:
            return "write";
        default:
            return "seek";
    }
}

// The fault that one run arms right before the entry point under test.
class Fault {
  public:
    Fault() = default;  // none
    Fault(KernelFaultKind kind, int64_t nth) : kind_(kind), nth_(nth) {}

    // Counting starts here, so the n-th call is the entry point's own n-th.
    void arm() const {
        KernelTestResetFaults();
        if (nth_ > 0) KernelTestFailNth(kind_, nth_);
    }
    void disarm() {
        fired_ = nth_ > 0 && KernelTestFaultFired(kind_) != 0;
        KernelTestResetFaults();
    }
    bool fired() const { return fired_; }

  private:
    KernelFaultKind kind_ = KERNEL_FAULT_MEM_ALLOC;
    int64_t nth_ = 0;
    bool fired_ = false;
};

// What an entry point answered, and what the host was handed or what the
// file it changed reads back as.
struct Outcome {
    int32_t result = 0;
    Bytes output;
    bool operator==(const Outcome&) const = default;
};

using Run = std::function<Outcome(Fault&)>;

struct Scenario {
    std::string name;
    Run run;
    // The walk of an XLAT256 stamp reports a chunk header it cannot read as a
    // bad format.
    bool readFailureIsBadFormat = false;
    // Saving onto an existing file: a file that does not open is taken as
    // absent and a new animation is written over it. This runs the same save
    // onto a file that is absent.
    Run asNewFile = nullptr;
};

// Failing tests name the scenario rather than dump its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

void PutI32(Bytes& out, int32_t value) {
    PutU32(out, static_cast<uint32_t>(value));
}

void PutColourTable(Bytes& out, const BitmapDescriptor& bitmap) {
    PutI32(out, bitmap.colorCount);
    if (bitmap.colorTable != nullptr) {
        out.insert(out.end(), bitmap.colorTable, bitmap.colorTable + 1024);
    }
}

// Rows of the bitmap, width bytes each, top row first.
void PutRows(Bytes& out, const BitmapDescriptor& bitmap) {
    PutI32(out, bitmap.width);
    PutI32(out, bitmap.height);
    PutI32(out, bitmap.bitsPerPixel);
    Bytes row(static_cast<size_t>(std::max(bitmap.width, 1)));
    for (int32_t y = 0; y < bitmap.height && bitmap.pixels != nullptr; ++y) {
        PutI32(out, KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.width));
        out.insert(out.end(), row.begin(), row.begin() + bitmap.width);
    }
}

Outcome IdentifyOnce(const Bytes& contents, Fault& fault) {
    TempFile file(contents);
    int32_t handle = KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    HostFileRecord record{};
    FileInfoRecord info{};
    FileOptions options{0, 3};
    InfoRequest request{handle, &info, &record, &options};
    fault.arm();
    Outcome outcome{Module().info(&request), {}};
    fault.disarm();
    KernelFileClose(handle);
    if (outcome.result != RESULT_SUCCESS) {
        EXPECT_EQ(record.filterData, nullptr) << "a failure keeps no cache";
    }
    const auto* fields = reinterpret_cast<const uint8_t*>(&info);
    outcome.output.assign(fields, fields + sizeof info);
    PutI32(outcome.output, options.pageNumber);
    PutI32(outcome.output, record.filterData != nullptr);
    if (record.filterData != nullptr) Module().freeData(record.filterData, 0);
    return outcome;
}

// The rows that one load delivers.
Bytes* gDeliveredRows = nullptr;

int32_t CaptureRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t lineFlags,
                   int32_t rowNumber, int32_t, uint32_t) {
    PutI32(*gDeliveredRows, rowNumber);
    PutI32(*gDeliveredRows, static_cast<int32_t>(lineFlags));
    gDeliveredRows->insert(gDeliveredRows->end(), row, row + kFixtureWidth);
    return RESULT_SUCCESS;
}

// One fltLoad of the page; the fault, when given, is armed around it alone.
Outcome LoadOnce(const TempFile& file, HostFileRecord* record, int32_t page, Fault* fault) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    FileOptions options{0, page};
    LoadRequest request{file.c_str(), &bitmap, CaptureRow, 0, 0, record, &options};
    Outcome outcome;
    gDeliveredRows = &outcome.output;
    if (fault != nullptr) fault->arm();
    outcome.result = Module().loadPage(&request);
    if (fault != nullptr) fault->disarm();
    gDeliveredRows = nullptr;
    PutColourTable(outcome.output, bitmap);
    PutI32(outcome.output, bitmap.delay);
    KernelBitmapFree(&bitmap);
    return outcome;
}

// Loads the pages in earlier without a fault, then the page under the fault.
Run LoadAfter(Bytes contents, std::vector<int32_t> earlier, int32_t page, bool withRecord = true) {
    return [=](Fault& fault) {
        TempFile file(contents);
        HostFileRecord record{};
        for (int32_t p : earlier)
            EXPECT_EQ(LoadOnce(file, &record, p, nullptr).result, RESULT_SUCCESS);
        Outcome outcome = LoadOnce(file, withRecord ? &record : nullptr, page, &fault);
        if (record.filterData != nullptr) Module().freeData(record.filterData, 0);
        return outcome;
    };
}

Outcome StampOnce(const TempFile& file, Fault& fault) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{file.c_str(), &bitmap};
    fault.arm();
    Outcome outcome{Module().getStamp(&request), {}};
    fault.disarm();
    if (outcome.result != RESULT_SUCCESS) {
        EXPECT_EQ(bitmap.pixels, nullptr) << "the host's bitmap is untouched";
    }
    PutRows(outcome.output, bitmap);
    PutColourTable(outcome.output, bitmap);
    KernelBitmapFree(&bitmap);
    return outcome;
}

// What a file reads back as: its description, every page and its stamp.
Bytes ReadBack(const TempFile& file) {
    Bytes out;
    HostFile host(Module(), file.path());
    FileInfoRecord info{};
    int32_t page = 1;
    PutI32(out, Identify(host, &info, &page));
    PutI32(out, info.pageCount);
    for (int32_t p = 1; p <= info.pageCount; ++p) {
        LoadedPage loaded = LoadPage(host, p);
        PutI32(out, loaded.result);
        Append(out, loaded.pixels());
        Append(out, loaded.palette);
    }
    Fault none;
    Outcome stamp = StampOnce(file, none);
    PutI32(out, stamp.result);
    Append(out, stamp.output);
    return out;
}

std::unique_ptr<HostImage> SavedImage() {
    Bytes pixels(size_t{kFixtureWidth} * kFixtureHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(200 - i);
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(3 * i), uint8_t(7 * i)};
    return PaletteImage(kFixtureWidth, kFixtureHeight, pixels, colours);
}

struct SaveMode {
    uint32_t saveFlags;
    uint32_t optionFlags;
    int32_t page;
    bool stamp;
};

// Saves the image onto the contents (none: a file that does not exist yet).
Run SaveOnto(std::optional<Bytes> contents, SaveMode mode) {
    return [=](Fault& fault) {
        TempFile file = contents ? TempFile(*contents) : TempFile::Unwritten();
        auto image = SavedImage();
        FileOptions options{mode.optionFlags, mode.page};
        SaveRequest request =
            MakeSaveRequest(file.c_str(), &image->bitmap, &options, mode.saveFlags,
                            mode.stamp ? &image->bitmap : nullptr);
        fault.arm();
        Outcome outcome{Module().save(&request), {}};
        fault.disarm();
        outcome.output = ReadBack(file);
        return outcome;
    };
}

Run DeletePage(Bytes contents, int32_t page) {
    return [=](Fault& fault) {
        TempFile file(contents);
        DeleteRequest request{file.c_str(), page};
        fault.arm();
        Outcome outcome{Module().deletePage(&request), {}};
        fault.disarm();
        outcome.output = ReadBack(file);
        return outcome;
    };
}

Run GetStamp(Bytes contents) {
    return [=](Fault& fault) {
        TempFile file(contents);
        return StampOnce(file, fault);
    };
}

// A one-frame animation that the module wrote, with its ring frame.
Bytes SavedAnimation() {
    TempFile file = TempFile::Unwritten();
    auto image = SavedImage();
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0, nullptr);
    EXPECT_EQ(Module().save(&request), RESULT_SUCCESS);
    return file.read();
}

std::vector<Scenario> Scenarios() {
    Bytes animation = EveryChunkAnimation(kStampByteRun);
    Bytes prefixFirst = EveryChunkAnimation(kStampRaw, false);
    Bytes saved = SavedAnimation();
    Bytes fli = SmallFliAnimation();
    std::vector<Scenario> scenarios = {
        {"fltInfo", [=](Fault& fault) { return IdentifyOnce(animation, fault); }},
        {"fltInfo_Fli", [=](Fault& fault) { return IdentifyOnce(fli, fault); }},
        {"fltLoad_FirstPage", LoadAfter(animation, {}, 1)},
        {"fltLoad_LastPage", LoadAfter(animation, {}, kFixtureFrames)},
        {"fltLoad_ContinuingFromTheCache", LoadAfter(animation, {2}, 5)},
        {"fltLoad_OverALaterCachedPage", LoadAfter(animation, {5}, 3)},
        {"fltLoad_WithoutAHostRecord", LoadAfter(animation, {}, kFixtureFrames, false)},
        {"fltLoad_MeetingThePrefixBlock", LoadAfter(prefixFirst, {}, kFixtureFrames)},
        {"fltLoad_Fli", LoadAfter(fli, {1}, 2)},
        {"fltGetStamp_ByteRun", GetStamp(animation)},
        {"fltGetStamp_Raw", GetStamp(EveryChunkAnimation(kStampRaw))},
        {"fltGetStamp_Translated", GetStamp(EveryChunkAnimation(kStampTranslated)), true},
    };
    const struct {
        const char* name;
        std::optional<Bytes> contents;
        SaveMode mode;
    } saves[] = {
        {"NewFileWithAStamp", std::nullopt, {0, 0, 1, true}},
        {"NewAnimationOverAnFlcFile", animation, {0, 0, 1, false}},
        {"Appending", saved, {SAVE_FLAG_APPEND, 0, 1, false}},
        {"AppendingToAFileWithoutRingFrame", animation, {0, 0, 3, false}},
        {"Inserting", animation, {0, OPTION_FLAG_INSERT, 2, false}},
        {"InsertingBeforeTheFirstPage", animation, {0, OPTION_FLAG_INSERT, 1, false}},
        {"Replacing", animation, {0, OPTION_FLAG_REPLACE, 3, false}},
        {"ReplacingTheFirstPage", saved, {0, OPTION_FLAG_REPLACE, 1, true}},
        {"OntoAnFliFile", fli, {0, 0, 1, false}},
    };
    for (const auto& save : saves) {
        scenarios.push_back({std::string("fltSave_") + save.name,
                             SaveOnto(save.contents, save.mode), false,
                             SaveOnto(std::nullopt, save.mode)});
    }
    const struct {
        const char* name;
        const Bytes& contents;
        int32_t page;
    } deletions[] = {
        {"First", animation, 1},
        {"Middle", animation, 3},
        {"Last", animation, kFixtureFrames},
        {"OnlyFrame", saved, 1},
    };
    for (const auto& deletion : deletions) {
        scenarios.push_back({std::string("fltDeletePage_") + deletion.name,
                             DeletePage(deletion.contents, deletion.page)});
    }
    return scenarios;
}

// The codes that a fault of the kind may become; none for seeks, whose
// failure can lead a walk anywhere.
std::vector<int32_t> FailureCodesOf(KernelFaultKind kind, bool readFailureIsBadFormat) {
    switch (kind) {
        case KERNEL_FAULT_MEM_ALLOC:
        case KERNEL_FAULT_BLOCK_ALLOC:
        case KERNEL_FAULT_BITMAP_ALLOC:
            return {RESULT_NO_MEMORY};
        case KERNEL_FAULT_FILE_OPEN:
            return {RESULT_OPEN_FAILED, RESULT_OPEN_RW_FAILED};
        case KERNEL_FAULT_FILE_READ:
            if (readFailureIsBadFormat) return {RESULT_READ_FAILED, RESULT_BAD_FORMAT};
            return {RESULT_READ_FAILED};
        case KERNEL_FAULT_FILE_WRITE:
            return {RESULT_WRITE_FAILED};
        default:
            return {};
    }
}

// The outcomes that a run with the fault may have besides a failure code.
struct Accepted {
    Outcome unfaulted;
    std::optional<Outcome> asNewFile;  // where the fault makes the file count as absent
};

void ExpectFaultHandled(const Outcome& outcome, const Accepted& accepted,
                        const std::vector<int32_t>& codes) {
    if (outcome == accepted.unfaulted || outcome == accepted.asNewFile) return;
    if (outcome.result == RESULT_SUCCESS) {
        ADD_FAILURE() << "succeeded with another outcome";
        return;
    }
    if (codes.empty()) {
        EXPECT_LT(outcome.result, 1);
    } else {
        EXPECT_NE(std::find(codes.begin(), codes.end(), outcome.result), codes.end())
            << "answered " << outcome.result;
    }
}

// What a run whose n-th call of the kind fails may end in besides a failure.
Accepted AcceptedFor(KernelFaultKind kind, int64_t n, const Outcome& unfaulted,
                     const std::optional<Outcome>& asNewFile) {
    // The open of the existing file comes first; a file that does not open is
    // taken as absent. One that opens but whose header cannot be read is not.
    bool takenAsAbsent = n == 1 && kind == KERNEL_FAULT_FILE_OPEN;
    return Accepted{unfaulted, takenAsAbsent ? asNewFile : std::nullopt};
}

// Fails the first call of the kind, then the second, and so on, until the
// scenario no longer makes that many.
void WalkFaultsOfKind(const Scenario& scenario, KernelFaultKind kind, const Outcome& unfaulted,
                      const std::optional<Outcome>& asNewFile) {
    std::vector<int32_t> codes = FailureCodesOf(kind, scenario.readFailureIsBadFormat);
    for (int64_t n = 1;; ++n) {
        ASSERT_LT(n, kMostCalls) << KindName(kind);
        SCOPED_TRACE(KindName(kind) + " " + std::to_string(n) + " failing");
        Fault fault(kind, n);
        KernelResourceCounts before = KernelTestResources();
        Outcome outcome = scenario.run(fault);
        ExpectResourcesReturned(before);
        if (!fault.fired()) return;
        ExpectFaultHandled(outcome, AcceptedFor(kind, n, unfaulted, asNewFile), codes);
    }
}

class FaultInjection : public testing::TestWithParam<Scenario> {
  protected:
    void TearDown() override { KernelTestResetFaults(); }
};

TEST_P(FaultInjection, EveryFailingCallIsAnsweredAndReleased) {
    const Scenario& scenario = GetParam();
    KernelResourceCounts start = KernelTestResources();
    Fault none;
    const Outcome unfaulted = scenario.run(none);
    ExpectResourcesReturned(start);
    std::optional<Outcome> asNewFile;
    if (scenario.asNewFile) asNewFile = scenario.asNewFile(none);
    for (KernelFaultKind kind : kFaultKinds) {
        WalkFaultsOfKind(scenario, kind, unfaulted, asNewFile);
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, FaultInjection, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

}  // namespace
