// Loading a shared library and finding its symbols: dlopen on POSIX
// (shared_library_posix.cpp), LoadLibraryW on Windows (shared_library_win32.cpp).
#pragma once

#include <string>

// Windows calls a DLL's DllMain itself as it loads and unloads it; elsewhere
// the host library does.
#if defined(_WIN32)
constexpr bool kSystemCallsDllMain = true;
#else
constexpr bool kSystemCallsDllMain = false;
#endif

// The library at the UTF-8 path, its symbols resolved now; null with the
// reason in error.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindLibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);
// The UTF-8 path of the library that holds the code at address; empty when
// it cannot be told.
std::string LibraryPathOf(const void* address);
