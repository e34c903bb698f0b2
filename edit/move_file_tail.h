// Opening and closing room inside a file.
#pragma once

#include <cstdint>

// Moves the bytes from `from` to the end of the file so that they begin at
// `to`: closing up cuts the file at its new end, opening up grows it by
// to - from. RESULT_SUCCESS, or the failure of a read, write or seek that
// left the move incomplete.
int32_t MoveFileTail(int32_t file, uint32_t from, uint32_t to);
