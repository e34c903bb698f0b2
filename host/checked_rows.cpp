/*
 * Runs a module's load with CheckedRow standing in for the request's own line callback, so that a
 * row out of order, past the bitmap or from a changed file is refused before it is handed on.
 * LoadCheckedRows publishes a RowCheck through a thread-local pointer, where CheckedRow finds it
 * for each row, and puts both pointer and callback back afterwards. The state to compare with has
 * to be taken by StateBeforeIdentifying before the file is identified. StorePixelRow and
 * StoreRgbPalette then turn rows and colour table into plain buffers.
 */
#include "host/checked_rows.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstring>

namespace {

// The load in progress on this thread: the line callback's own arguments are
// too narrow to lead to it.
struct RowCheck {
    LineCallback forward;
    const IdentifiedState* state;
    const char* path;
    // The one row number accepted next. It grows before the row is forwarded, so after the load it
    // is the count of rows that passed the checks.
    int32_t nextRow;
    bool changed;
};
// Null outside a load. A load started inside another one puts the outer pointer back when it ends.
thread_local RowCheck* rowCheck = nullptr;

#if defined(_WIN32)
// File times count 100 ns from 1601.
IdentifiedState StateOf(const char* path) {
    IdentifiedState state;
    // Asks for attributes only and shares all access, since the module has the file open when the
    // first row is checked.
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return state;
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    // Both queries have to succeed; otherwise known stays false, as it does when the open fails.
    if (GetFileInformationByHandle(file, &information) &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        state.device = information.dwVolumeSerialNumber;
        // The high half is widened before the shift: high 1 and low 2 give 4294967298.
        state.inode = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        state.length =
            int64_t((uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow);
        state.modification = times.LastWriteTime.QuadPart * 100;
        state.change = times.ChangeTime.QuadPart * 100;
        state.known = true;
    }
    CloseHandle(file);
    return state;
}
#else
IdentifiedState StateOf(const char* path) {
    IdentifiedState state;
    struct stat status {};
    if (stat(path, &status) != 0) return state;
    state.device = uint64_t(status.st_dev);
    state.inode = uint64_t(status.st_ino);
    state.length = int64_t(status.st_size);
    // Seconds and the fraction become one number, 2 s and 5 ns giving 2000000005, so two writes
    // within a second can still be told apart.
    state.modification = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.change = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    state.known = true;
    return state;
}
#endif

// The module has the file open by the first row: when the name still leads
// to the file as it was identified (a rename or a write changes its status),
// the module reads that file and no other.
int32_t CheckedRow(uint32_t context, BitmapDescriptor* bitmap, const uint8_t* row,
                   uint32_t lineFlags, int32_t rowNumber, int32_t rowCount, uint32_t userData) {
    RowCheck& check = *rowCheck;
    // The file is queried only at row 0, so the later rows cost no system call.
    if (rowNumber == 0 && check.state != nullptr &&
        ChangedSinceIdentified(check.path, *check.state)) {
        check.changed = true;
        return RESULT_READ_FAILED;
    }
    const bool last = (lineFlags & LINE_FLAG_LAST_ROW) != 0;
    // With a height of 3, rows 0, 1 and 2 pass in that order, and only row 2 may carry the
    // last-row flag. A repeated or skipped row differs from nextRow.
    if (rowNumber != check.nextRow || rowNumber >= bitmap->height ||
        last != (rowNumber == bitmap->height - 1)) {
        return RESULT_BAD_FORMAT;
    }
    ++check.nextRow;
    return check.forward(context, bitmap, row, lineFlags, rowNumber, rowCount, userData);
}

}  // namespace

IdentifiedState StateBeforeIdentifying(const char* path) {
    return StateOf(path);
}

bool ChangedSinceIdentified(const char* path, const IdentifiedState& state) {
    // An unknown earlier state never counts as a change. A file that was known but cannot be
    // queried now does, because its fresh state has known false and so compares unequal.
    return state.known && !(StateOf(path) == state);
}

int32_t LoadCheckedRows(FltLoadEntry load, LoadRequest* request, const IdentifiedState* state,
                        bool* changed) {
    RowCheck check{request->lineCallback, state, request->fileName, 0, false};
    RowCheck* outer = rowCheck;
    rowCheck = &check;
    request->lineCallback = CheckedRow;
    int32_t result = load(request);
    request->lineCallback = check.forward;
    rowCheck = outer;
    // A page of fewer rows than the bitmap's leaves the rest of it unwritten.
    if (result == RESULT_SUCCESS && request->bitmap != nullptr &&
        check.nextRow != request->bitmap->height) {
        result = RESULT_BAD_FORMAT;
    }
    *changed = check.changed;
    return result;
}

int32_t StorePixelRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t,
                      int32_t rowNumber, int32_t, uint32_t) {
    auto* target = reinterpret_cast<PixelRows*>(bitmap);
    // Tested against the record's own height, which belongs to the pixels buffer. Row 2 at width
    // 320 then starts at byte 640.
    if (rowNumber < 0 || rowNumber >= target->height) return RESULT_BAD_FORMAT;
    std::memcpy(target->pixels + size_t(rowNumber) * size_t(target->width), row,
                size_t(target->width));
    return RESULT_SUCCESS;
}

void StoreRgbPalette(const BitmapDescriptor& bitmap, uint8_t* out) {
    std::memset(out, 0, 256 * 3);
    for (size_t i = 0; bitmap.colorTable != nullptr && i < 256; ++i) {
        // Entries are 4 bytes apart: 10, 20, 30, 0 comes out as 30, 20, 10. A table that is
        // present has to hold 256 of them.
        const uint8_t* entry = bitmap.colorTable + 4 * i;
        out[3 * i] = entry[2];
        out[3 * i + 1] = entry[1];
        out[3 * i + 2] = entry[0];
    }
}
