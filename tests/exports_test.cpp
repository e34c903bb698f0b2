// The module exports its seven entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::string command = "nm -D --defined-only '" + library + "'";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(Exports, OnlyTheEntryPoints) {
    std::set<std::string> expected = {"fltInfo",       "fltLoad",     "fltSave", "fltGetStamp",
                                      "fltDeletePage", "fltFreeData", "DllMain"};
    EXPECT_EQ(DefinedDynamicSymbols(FLIC_MODULE_PATH), expected);
}

}  // namespace
