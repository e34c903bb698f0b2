/*
 * Loads DLLs through the wide-character Windows calls while callers keep to UTF-8: paths become
 * UTF-16 on the way in and UTF-8 again on the way out. The handle from OpenLibrary is an HMODULE
 * passed as void*, which the lookup and the close cast back.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/shared_library.h"

namespace {

// The UTF-8 path as Windows takes it; empty when it is not UTF-8.
std::wstring Wide(const std::string& path) {
    const int size = static_cast<int>(path.size());
    // This call only measures. Given an explicit size it counts no terminating null, so length is
    // exactly that of the string.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (path.empty() || length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
    return wide;
}

std::string Reason(DWORD error) {
    char* text = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The system allocates the text and stores its address through the cast pointer, so the text
    // is copied before LocalFree releases it.
    DWORD length =
        FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason;
}

}  // namespace

// The DLLs the module needs (the kernel) are looked for beside it first: the
// path is made whole, as that search needs.
void* OpenLibrary(const std::string& path, std::string* error) {
    const std::wstring wide = Wide(path);
    wchar_t whole[32768];
    const DWORD length = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 32768, whole, nullptr);
    // When the buffer is too small the call returns the size it needs, so a length of 32768 or
    // more means whole holds no path.
    if (length == 0 || length >= 32768) {
        *error = "cannot load " + path + ": not a UTF-8 path of a file";
        return nullptr;
    }
    HMODULE library = LoadLibraryExW(whole, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) *error = "cannot load " + path + ": " + Reason(GetLastError());
    return library;
}

void* FindLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string LibraryPathOf(const void* address) {
    HMODULE library = nullptr;
    // The handle is only borrowed: the reference count stays as it was, so no FreeLibrary is due
    // here.
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &library)) return {};
    wchar_t wide[32768];
    const DWORD length = GetModuleFileNameW(library, wide, 32768);
    // A name cut short returns the buffer size itself, 32768, and is refused.
    if (length == 0 || length >= 32768) return {};
    const int size = static_cast<int>(length);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string path(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, size, path.data(), bytes, nullptr, nullptr);
    return path;
}
