// Rows as the host's bitmap was made for them. The line callback is told a
// row's number but not its width: a host whose file was replaced between
// fltInfo and fltLoad would take rows of another width for its own. These
// checks stand between the module and the host's callback.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "flic/records.h"

// What a file was when it was identified: taken before fltInfo opens it.
struct IdentifiedState {
    struct stat status {};
    bool known = false;
};
IdentifiedState StateBeforeIdentifying(const char* path);

// Whether the name now leads to another file than the one identified, or the
// file was written since (a rename or a write changes its status); false when
// the state is not known.
bool ChangedSinceIdentified(const char* path, const IdentifiedState& state);

// Calls load(request) with the request's callback behind checks: rows reach
// it each once, from the top, request->bitmap->height of them, and anything
// else ends the load with RESULT_BAD_FORMAT. A file that is not as identified
// (when state is given and known) is refused with RESULT_READ_FAILED before
// its first row is handed on; *changed then tells so.
int32_t LoadCheckedRows(FltLoadEntry load, LoadRequest* request, const IdentifiedState* state,
                        bool* changed);
