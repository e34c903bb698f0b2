// What the shipped libraries export: the module its seven entry points and
// nothing else, the kernel its services and none of the test hooks, which its
// shipped build leaves out altogether.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <set>
#include <string>

namespace {

#if defined(_WIN32)

// The names in the DLL's export table, read from the DLL mapped unresolved.
std::set<std::string> DynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    // Mapping the DLL this way runs no DllMain and loads none of its imports, yet lays out the
    // sections as in memory, so the table's relative addresses can be added to the base.
    HMODULE module = LoadLibraryExA(library.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // A library that can't be read gives an empty set rather than an error, so callers must also
    // expect some name to be present.
    if (module == nullptr) return names;
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (table.Size > 0) {
        const auto* exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + table.VirtualAddress);
        // This array holds the relative address of each name, not the text itself. Exports that
        // have only an ordinal do not appear in it.
        const auto* nameAt = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            names.insert(reinterpret_cast<const char*>(base + nameAt[i]));
        }
    }
    // The set holds copies of the names, so the mapping can go before they are returned.
    FreeLibrary(module);
    return names;
}

#else

// The names nm prints for the library, demangled, with the given options.
std::set<std::string> DefinedSymbols(const std::string& library, const std::string& options) {
    // The path stands in single quotes for the shell, so it may contain spaces but no single
    // quote.
    std::string command = "nm -C --defined-only " + options + " '" + library + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminator. The name runs
        // to the end of the line because demangled signatures contain spaces; lines without all
        // three fields are skipped.
        if (std::sscanf(line, "%63s %7s %399[^\n]", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

std::set<std::string> DynamicSymbols(const std::string& library) {
    return DefinedSymbols(library, "-D");
}

#endif

// Returns the matches rather than a yes or no, so that a failed comparison with the empty set
// prints the offending names.
std::set<std::string> NamesContaining(const std::set<std::string>& names, const std::string& part) {
    std::set<std::string> found;
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos) found.insert(name);
    }
    return found;
}

TEST(Exports, ModulesExportOnlyTheEntryPoints) {
    std::set<std::string> expected = {"fltInfo",       "fltLoad",     "fltSave", "fltGetStamp",
                                      "fltDeletePage", "fltFreeData", "DllMain"};
    // Comparing whole sets catches a missing entry point as well as an extra export.
    EXPECT_EQ(DynamicSymbols(FLIC_SHIPPED_MODULE_PATH), expected) << "the shipped module";
    EXPECT_EQ(DynamicSymbols(FLIC_MODULE_PATH), expected) << "the module the tests load";
}

TEST(Exports, FrameWalkExportsOnlyItsFunctions) {
    std::set<std::string> expected = {"FlicWalkFrames", "FlicWalkFile", "FlicWalkDescribe",
                                      "FlicWalkVerdictWords"};
    EXPECT_EQ(DynamicSymbols(FLIC_SHIPPED_WALK_PATH), expected);
}

TEST(Exports, ShippedKernelExportsItsServicesAndNoTestHook) {
    std::set<std::string> exported = DynamicSymbols(FLIC_SHIPPED_KERNEL_PATH);
    // These samples also prove that the export table was read: an empty set would pass both checks
    // below.
    for (const char* service :
         {"KernelFileOpen", "KernelFileRead", "KernelMemAlloc", "KernelSetPixelLimit",
          "KernelBitmapCreate", "KernelBitmapConvertColors"}) {
        EXPECT_EQ(exported.count(service), 1u) << service;
    }
    EXPECT_EQ(NamesContaining(exported, "KernelTest"), std::set<std::string>{});
    std::set<std::string> others;
    for (const std::string& name : exported) {
        // Searching backwards from position 0 can match only at the start, so a name with "Kernel"
        // further in counts as foreign. A "KernelTest" name would pass here, which is why it has
        // its own check above.
        if (name.rfind("Kernel", 0) != 0) others.insert(name);
    }
    EXPECT_EQ(others, std::set<std::string>{}) << "nothing but the kernel's services";
}

// The library is built with its symbol table: a hook function that was
// compiled in would be named in it.
TEST(Exports, ShippedKernelHasNoHookCode) {
#if defined(_WIN32)
    GTEST_SKIP() << "the build's exports.windows check reads the DLL's symbol table with nm";
#else
    // Without -D, nm lists the full symbol table, which also names functions that are compiled in
    // but not exported.
    std::set<std::string> all = DefinedSymbols(FLIC_SHIPPED_KERNEL_PATH, "");
    ASSERT_EQ(all.count("KernelFileOpen"), 1u) << "the symbol table was read";
    // The opening parenthesis ends the function name in nm's demangled output, so each entry
    // matches whatever the parameters are but not a longer name with the same beginning.
    for (const char* hook : {"kernel_internal::CallFails(", "kernel_internal::CountSystemCall(",
                             "kernel_internal::CountAcquired(", "kernel_internal::CountReleased(",
                             "kernel_internal::BitmapLimit(", "KernelTest"}) {
        EXPECT_EQ(NamesContaining(all, hook), std::set<std::string>{}) << hook;
    }
#endif
}

}  // namespace
