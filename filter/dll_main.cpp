// DllMain: the loader's notification. Windows calls it as it loads and
// unloads the module; the host library calls it elsewhere.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "flic/entry_points.h"

#if defined(_WIN32)
// The entry point's declaration is Windows's own on x64, where there is one
// calling convention: BOOL DllMain(HINSTANCE, DWORD, LPVOID).
static_assert(sizeof(void*) == 8, "the Windows build is for x64");
static_assert(sizeof(BOOL) == sizeof(int32_t) && sizeof(DWORD) == sizeof(uint32_t));
#endif

// The module keeps nothing per process or per thread, so it has nothing to
// set up or release; on Windows it asks not to be told of every thread that
// starts or ends.
int32_t DllMain(void* module, uint32_t reason, void* /*reserved*/) {
#if defined(_WIN32)
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
#else
    (void)module;
    (void)reason;
#endif
    return 1;
}
