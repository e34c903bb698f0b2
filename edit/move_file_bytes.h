// Moving bytes inside a file, as the page editors open and close room.
#pragma once

#include <cstdint>

// Moves the count bytes at from so that they begin at to, like memmove: the
// file must already reach to + count. RESULT_SUCCESS, or the failure of a
// read, write or seek that left the move incomplete.
int32_t MoveFileBytes(int32_t file, uint32_t from, uint32_t to, uint32_t count);
