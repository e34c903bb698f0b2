#include "host/checked_rows.h"

namespace {

// The load in progress on this thread: the line callback's own arguments are
// too narrow to lead to it.
struct RowCheck {
    LineCallback forward;
    const IdentifiedState* state;
    const char* path;
    int32_t nextRow;
    bool changed;
};
thread_local RowCheck* rowCheck = nullptr;

bool SameFileState(const struct stat& a, const struct stat& b) {
    bool same = a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
                a.st_mtime == b.st_mtime && a.st_ctime == b.st_ctime;
#if !defined(_WIN32)
    same = same && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
#endif
    return same;
}

// The module has the file open by the first row: when the name still leads
// to the file as it was identified (a rename or a write changes its status),
// the module reads that file and no other.
int32_t CheckedRow(uint32_t context, BitmapDescriptor* bitmap, const uint8_t* row,
                   uint32_t lineFlags, int32_t rowNumber, int32_t rowCount, uint32_t userData) {
    RowCheck& check = *rowCheck;
    if (rowNumber == 0 && check.state != nullptr &&
        ChangedSinceIdentified(check.path, *check.state)) {
        check.changed = true;
        return RESULT_READ_FAILED;
    }
    const bool last = (lineFlags & LINE_FLAG_LAST_ROW) != 0;
    if (rowNumber != check.nextRow || rowNumber >= bitmap->height ||
        last != (rowNumber == bitmap->height - 1)) {
        return RESULT_BAD_FORMAT;
    }
    ++check.nextRow;
    return check.forward(context, bitmap, row, lineFlags, rowNumber, rowCount, userData);
}

}  // namespace

IdentifiedState StateBeforeIdentifying(const char* path) {
    IdentifiedState state;
    state.known = stat(path, &state.status) == 0;
    return state;
}

bool ChangedSinceIdentified(const char* path, const IdentifiedState& state) {
    if (!state.known) return false;
    struct stat now {};
    return stat(path, &now) != 0 || !SameFileState(state.status, now);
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
