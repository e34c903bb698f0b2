// Page lists ("1-10,15") and output name patterns ("frame-%04d.png").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The pages a list names, ascending and each once; fails (naming path) when a
// page lies outside 1 .. pageCount. An empty list means every page.
std::vector<int32_t> ParsePageList(const std::string& list, int32_t pageCount,
                                   const std::string& path);

// Checks that the pattern holds exactly one page number conversion: %d with
// an optional zero-padded width (%04d); %% stands for a percent sign.
void CheckPattern(const std::string& pattern);

// The pattern with the page number put in.
std::string ExpandPattern(const std::string& pattern, int32_t page);

// A page number argument: a whole number of at least 1.
int32_t ParsePageNumber(const std::string& text);

}  // namespace cli
