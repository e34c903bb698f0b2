// Entry points whose work is not built yet answer with a failure code.
#include "filter/entry_points.h"

int32_t fltSave(SaveRequest*) { return RESULT_BAD_FORMAT; }
int32_t fltDeletePage(DeleteRequest*) { return RESULT_BAD_FORMAT; }
int32_t fltGetStamp(StampRequest*) { return RESULT_NO_STAMP; }
int32_t fltLoad(LoadRequest*) { return RESULT_BAD_FORMAT; }
