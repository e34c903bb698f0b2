/*
 * Feeds a save with 8-bit rows. The convert callback allocates one record per image, fills its
 * palette and picks the bitmap to read from: the caller's own when it is 8-bit, otherwise a
 * converted copy held in the record. The row callback then reads from that bitmap, and the release
 * callback frees the record, so it must come last. All state lives in the record and is reached
 * through the context pointer, so two saves share nothing here. The request builder at the end
 * ties the three callbacks to a bitmap.
 */
#include "host/save_callbacks.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "kernel/kernel.h"

namespace {

// What one conversion hands out. The SaveContext comes first, so the pointer
// the module hands back to every row callback leads to the whole record.
struct HostConversion {
    SaveContext context;
    BitmapDescriptor converted;
    // Set once converted holds a copy to be freed; stays false for 8-bit input, whose bitmap
    // remains the caller's.
    bool ownsConverted;
    std::vector<uint8_t> row;
};
// HostReleaseImage casts the SaveContext pointer back to the whole record, which works only while
// context sits at offset 0.
static_assert(offsetof(HostConversion, context) == 0);

// Palette entries are stored blue, green, red, 0, the reverse of the argument order.
void SetEntry(SaveContext& context, int index, uint8_t red, uint8_t green, uint8_t blue) {
    context.palette[index][0] = blue;
    context.palette[index][1] = green;
    context.palette[index][2] = red;
    context.palette[index][3] = 0;
}

// The colour table of an 8-bit image, or grey levels when it has none.
void TakeColourTable(const BitmapDescriptor& bitmap, SaveContext& context) {
    for (int i = 0; i < 256; ++i) {
        if (bitmap.colorTable != nullptr) {
            // Entries are four bytes each, so a table that is present must hold 1024 bytes.
            std::memcpy(context.palette[i], bitmap.colorTable + 4 * i, 4);
            context.palette[i][3] = 0;
        } else {
            SetEntry(context, i, uint8_t(i), uint8_t(i), uint8_t(i));
        }
    }
}

// Six levels of each component, then 40 greys between them.
void FixedPalette(SaveContext& context) {
    // Blue varies fastest, so a cube colour has index 36r + 6g + b: levels 1, 2, 3 give index 51
    // and the colour 51, 102, 153. The cube fills 0 to 215.
    int index = 0;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) SetEntry(context, index++, r * 51, g * 51, b * 51);
        }
    }
    for (int grey = 0; index < 256; ++grey) {
        // Integer division spaces the greys by 6 or 7: the first is 6, the second 12, and the
        // last, grey 39, is 6 + 243 = 249 at index 255.
        uint8_t level = static_cast<uint8_t>(6 + grey * 250 / 40);
        SetEntry(context, index++, level, level, level);
    }
}

// The palette of a truecolour image's own colours; false when it has more than 256.
bool OwnColours(const BitmapDescriptor& bitmap, SaveContext& context) {
    int bytesPerPixel = bitmap.bitsPerPixel / 8;
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.bytesPerRow));
    std::unordered_map<uint32_t, int> seen;
    // Entries beyond the colours found stay black.
    std::memset(context.palette, 0, sizeof context.palette);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        // An unreadable row also gives false, so the caller then uses the fixed palette.
        if (KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.bytesPerRow) != bitmap.bytesPerRow) {
            return false;
        }
        for (int32_t x = 0; x < bitmap.width; ++x) {
            const uint8_t* pixel = &row[size_t(x) * bytesPerPixel];
            // Only blue, green and red form the key; the fourth byte of a 32-bit pixel is ignored.
            uint32_t key = pixel[0] | pixel[1] << 8 | pixel[2] << 16;
            if (seen.count(key) != 0) continue;
            // Tested after the lookup, so an image with exactly 256 colours still fits and only a
            // 257th distinct one fails.
            if (seen.size() == 256) return false;
            int index = static_cast<int>(seen.size());
            seen[key] = index;
            SetEntry(context, index, pixel[2], pixel[1], pixel[0]);
        }
    }
    return true;
}

int32_t ConvertTruecolour(const BitmapDescriptor& bitmap, HostConversion& conversion) {
    int32_t result = KernelBitmapCopy(&conversion.converted, &bitmap, sizeof(BitmapDescriptor));
    if (result != 1) return result;
    // Set before the conversion, so that the copy is freed even when a later step fails.
    conversion.ownsConverted = true;
    // OwnColours may leave a partly filled palette when it fails; FixedPalette overwrites all 256
    // entries.
    if (!OwnColours(bitmap, conversion.context)) FixedPalette(conversion.context);
    result = KernelBitmapConvertColors(&conversion.converted, &conversion.converted,
                                       sizeof(BitmapDescriptor), 8, 0,
                                       &conversion.context.palette[0][0], 0, 256, 0, 0);
    return result == 1 ? RESULT_SUCCESS : result;
}

void ReleaseConversion(HostConversion* conversion) {
    if (conversion->ownsConverted) KernelBitmapFree(&conversion->converted);
    delete conversion;
}

}  // namespace

int32_t HostConvertImage(BitmapDescriptor* bitmap, BitmapDescriptor** imageDescriptor,
                         int32_t bitsPerPixel, uint32_t*, uint8_t** rowBuffer, int32_t, uint32_t,
                         uint32_t, SaveContext** saveContext) {
    if (bitmap == nullptr || bitsPerPixel != 8) return RESULT_BAD_DEPTH;
    // The braces zero the record, so ownsConverted is false on the early error paths.
    auto* conversion = new (std::nothrow) HostConversion{};
    if (conversion == nullptr) return RESULT_NO_MEMORY;
    // An 8-bit bitmap is not copied, so it must stay alive until the release callback has run.
    BitmapDescriptor* image = bitmap;
    if (bitmap->bitsPerPixel == 8) {
        TakeColourTable(*bitmap, conversion->context);
    } else if (bitmap->bitsPerPixel == 24 || bitmap->bitsPerPixel == 32) {
        int32_t result = ConvertTruecolour(*bitmap, *conversion);
        if (result != RESULT_SUCCESS) {
            ReleaseConversion(conversion);
            // A failure code above zero is replaced by RESULT_BAD_DEPTH, as this callback reports
            // success with 1; zero and negative codes pass unchanged.
            return result < 1 ? result : RESULT_BAD_DEPTH;
        }
        image = &conversion->converted;
    } else {
        ReleaseConversion(conversion);
        return RESULT_BAD_DEPTH;
    }
    // At least one byte, so that data() gives a real pointer even when bytesPerRow is not
    // positive.
    conversion->row.assign(static_cast<size_t>(image->bytesPerRow > 0 ? image->bytesPerRow : 1), 0);
    *imageDescriptor = image;
    *rowBuffer = conversion->row.data();
    *saveContext = &conversion->context;
    return 1;
}

// Each call copies a single row whatever rowCount says, and buffer must have room for bytesPerRow
// bytes of the descriptor HostConvertImage supplied.
int32_t HostSupplyRow(BitmapDescriptor*, BitmapDescriptor* imageDescriptor, uint8_t* buffer,
                      int32_t firstRow, int32_t, uint32_t, uint32_t, uint32_t, SaveContext*) {
    int32_t bytes = imageDescriptor->bytesPerRow;
    return KernelBitmapGetRow(imageDescriptor, buffer, firstRow, bytes) == bytes
               ? 1
               : RESULT_READ_FAILED;
}

int32_t HostReleaseImage(BitmapDescriptor*, BitmapDescriptor** imageDescriptor, uint32_t*,
                         uint8_t** rowBuffer, SaveContext** saveContext) {
    // Since the pointer is cleared afterwards, a second call with the same variable releases
    // nothing.
    if (*saveContext != nullptr) ReleaseConversion(reinterpret_cast<HostConversion*>(*saveContext));
    *saveContext = nullptr;
    *imageDescriptor = nullptr;
    *rowBuffer = nullptr;
    return 1;
}

// The request refers to bitmap, options and stampSource without owning them, so they must outlive
// the save. stampSource is null when no stamp is wanted.
SaveRequest MakeSaveRequest(const char* fileName, BitmapDescriptor* bitmap, FileOptions* options,
                            uint32_t flags, BitmapDescriptor* stampSource) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = bitmap;
    // HostConvertImage refuses any other depth.
    request.bitsPerPixel = 8;
    request.formatCode = FORMAT_FLC;
    request.flags = flags;
    request.convertCallback = HostConvertImage;
    request.releaseCallback = HostReleaseImage;
    request.rowCallback = HostSupplyRow;
    request.stampSource = stampSource;
    request.options = options;
    return request;
}
