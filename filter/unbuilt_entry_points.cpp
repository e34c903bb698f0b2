// Entry points whose work is not built yet answer with a failure code.
#include "filter/entry_points.h"

int32_t fltDeletePage(DeleteRequest*) { return RESULT_BAD_FORMAT; }
