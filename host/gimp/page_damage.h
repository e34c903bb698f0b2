// Why a page of a FLIC file cannot be opened, in the words every host uses.
#pragma once

#include <cstdint>
#include <string>

// From the module's result for page number of pageCount and, where the file
// is damaged, what the frame walk finds in the file at path; changed says that
// the file is no longer the one identified.
std::string PageDamage(const std::string& path, bool changed, int32_t result, int32_t number,
                       int32_t pageCount);
