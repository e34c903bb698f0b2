/*
 * Changes FLC files in place. Page edits are packed into a request for the module, while the delay
 * is patched straight into the header through the kernel's files. Arguments are checked and pixels
 * copied while the GIL is held; the file work runs without it and reports by result code, which
 * Check turns into an exception once the GIL is back. The functions share no state, and each one
 * names its file by path.
 */
#include "host/python/src/page_editing.h"

#include "flic/records.h"
#include "host/python/src/kernel_bitmap.h"
#include "host/python/src/module_access.h"
#include "host/python/src/picture_arrays.h"
#include "host/python/src/result_error.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"

namespace flicpy {

namespace {

// The switch has no default, so a compiler can warn when a mode is added; the last return serves
// values outside the enumeration.
const char* ActionOf(EditMode mode) {
    switch (mode) {
        case EditMode::kAppend:
            return "append a page";
        case EditMode::kInsert:
            return "insert a page";
        case EditMode::kReplace:
            return "replace a page";
    }
    return "save a page";
}

// An 8-bit bitmap of the picture with its palette as colour table.
void MakePaletteBitmap(const py::array& indices, const uint8_t (*palette)[3], int32_t stride,
                       OwnedBitmap& bitmap) {
    uint8_t table[256][4] = {};
    for (size_t i = 0; i < 256; ++i) {
        // The order of the colours is reversed and the fourth byte stays 0: pure red, 255 0 0 in
        // the palette, is stored as 0 0 255 0.
        table[i][0] = palette[i][2];
        table[i][1] = palette[i][1];
        table[i][2] = palette[i][0];
    }
    const auto width = int32_t(indices.shape(1));
    const auto height = int32_t(indices.shape(0));
    int32_t result = KernelBitmapCreate(bitmap.get(), sizeof(BitmapDescriptor), 1, width, height, 8,
                                        1, &table[0][0], ROW_ORDER_TOP_DOWN, 0, 0);
    // The path is not known here, so it is left empty for SavePage to fill in.
    if (result != RESULT_SUCCESS) throw ResultError{result, "", "make the page's bitmap"};
    const auto* rows = static_cast<const uint8_t*>(indices.data());
    // The stride may be larger than the width: with 320 pixels and a stride of 324, row 2 starts
    // at byte 648. The product is formed in size_t because a large picture's offset can exceed 32
    // bits.
    for (int32_t y = 0; y < height; ++y) {
        KernelBitmapPutRow(bitmap.get(), rows + size_t(y) * size_t(stride), y, width);
    }
}

}  // namespace

void SavePage(const std::string& path, const py::array& indices, const py::array& palette,
              EditMode mode, int32_t number) {
    // Must come first, since the shape of the second axis is read next.
    if (indices.ndim() != 2) throw py::value_error("indices must be a (height, width) array");
    const auto width = int32_t(indices.shape(1));
    const auto height = int32_t(indices.shape(0));
    int32_t stride = CheckIndices(indices, width, height);
    OwnedBitmap bitmap;
    try {
        MakePaletteBitmap(indices, CheckPalette(palette), stride, bitmap);
    } catch (ResultError& error) {
        // Caught by non-const reference and passed on with a bare throw, so the same exception
        // object leaves with the path added.
        error.path = path;
        throw;
    }
    FileOptions options{0, number};
    // Insert and replace are expressed in the options, append in the request's own flags, so
    // exactly one of the three is set for a mode.
    if (mode == EditMode::kInsert) options.flags = OPTION_FLAG_INSERT;
    if (mode == EditMode::kReplace) options.flags = OPTION_FLAG_REPLACE;
    uint32_t flags = mode == EditMode::kAppend ? SAVE_FLAG_APPEND : 0;
    SaveRequest request = MakeSaveRequest(path.c_str(), bitmap.get(), &options, flags, nullptr);
    const FilterModule& module = Module();
    int32_t result;
    {
        // The bitmap holds its own copy of the pixels, so Python threads that run now may change
        // the arrays without affecting the save.
        py::gil_scoped_release unlocked;
        result = module.save(&request);
    }
    Check(result, path, ActionOf(mode));
}

void DeletePage(const std::string& path, int32_t number) {
    DeleteRequest request{path.c_str(), number};
    const FilterModule& module = Module();
    int32_t result;
    {
        py::gil_scoped_release unlocked;
        result = module.deletePage(&request);
    }
    Check(result, path, "delete page " + std::to_string(number - 1));  // counted from 0
}

namespace {

// The kernel's file, closed with its owner; the handle holds the file's lock.
class KernelFile {
  public:
    // Takes over the handle, even a negative one from a failed open, which close() then leaves
    // alone.
    explicit KernelFile(int32_t handle) : handle_(handle) {}
    ~KernelFile() { close(); }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    int32_t handle() const { return handle_; }
    // 1, or -1 when buffered bytes could not be written.
    int32_t close() {
        int32_t closed = handle_ >= 0 ? KernelFileClose(handle_) : 1;
        // Forgetting the handle lets the destructor follow an explicit close() without closing
        // twice; the second call returns 1.
        handle_ = -1;
        return closed;
    }

  private:
    int32_t handle_;
};

constexpr int32_t kHeaderSize = 128;
constexpr int32_t kMagicOffset = 4;
constexpr int32_t kSpeedOffset = 16;
constexpr uint16_t kFlcMagic = 0xAF12;

// Runs without the GIL, so failures are returned as codes. Nothing is written until the whole
// header has been read and its magic checked.
int32_t StoreDelay(const std::string& path, uint32_t delayMs) {
    KernelFile file(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE));
    if (file.handle() < 0) return RESULT_OPEN_RW_FAILED;
    uint8_t header[kHeaderSize];
    if (KernelFileSeek(file.handle(), 0, KERNEL_SEEK_SET) != 0 ||
        KernelFileRead(file.handle(), header, kHeaderSize) != kHeaderSize) {
        return RESULT_READ_FAILED;
    }
    // The magic is stored low byte first: 12 AF reads as 0xAF12. Other kinds, FLI included, are
    // refused.
    if ((header[kMagicOffset] | header[kMagicOffset + 1] << 8) != kFlcMagic) {
        return RESULT_BAD_FORMAT;
    }
    // Split by hand so that the stored order does not depend on the machine: 1000 ms is 0x3E8 and
    // becomes E8 03 00 00.
    const uint8_t speed[4] = {uint8_t(delayMs), uint8_t(delayMs >> 8), uint8_t(delayMs >> 16),
                              uint8_t(delayMs >> 24)};
    if (KernelFileSeek(file.handle(), kSpeedOffset, KERNEL_SEEK_SET) != kSpeedOffset) {
        return RESULT_SEEK_FAILED;
    }
    if (KernelFileWrite(file.handle(), speed, sizeof speed) != int32_t(sizeof speed)) {
        return RESULT_WRITE_FAILED;
    }
    // Closed explicitly because buffered bytes may fail to be written only now, and the destructor
    // would drop that result.
    return file.close() == 1 ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

}  // namespace

void SetDelay(const std::string& path, uint32_t delayMs) {
    int32_t result;
    {
        py::gil_scoped_release unlocked;
        result = StoreDelay(path, delayMs);
    }
    Check(result, path, "set the delay");
}

}  // namespace flicpy
