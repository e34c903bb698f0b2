// Drives the dynamically loaded module the way the host file library does.
#pragma once

#include <cstdint>
#include <vector>

#include "host/module_loader.h"
#include "kernel/kernel_testing.h"
#include "support/flic_builder.h"

// The module, loaded once for the whole test run.
const FilterModule& Module();

// What one fltLoad call delivered.
struct LoadedPage {
    int32_t result = 0;
    std::vector<Bytes> rows;
    std::vector<uint32_t> lineFlags;
    std::vector<int32_t> rowNumbers;
    Bytes palette;  // 768 bytes, red, green, blue, from the host bitmap's colour table
    int32_t delay = -1;
    int32_t rowOrder = 0;

    Bytes pixels() const;  // the rows back to back
};

// Loads a page through the host file; refuseRow makes the callback refuse that row.
LoadedPage LoadPage(HostFile& file, int32_t page, int32_t refuseRow = -1);
// Loads a page without identifying the file first, as a host that keeps
// what it was told does; rows are taken width bytes long.
LoadedPage LoadPageAtWidth(HostFile& file, int32_t page, int32_t width, int32_t refuseRow = -1);

// Identifies the file; the options' page number is given and may be rewritten.
int32_t Identify(HostFile& file, FileInfoRecord* info, int32_t* pageNumber);

// Expects every file, memory block and bitmap taken since `before` to be back.
void ExpectResourcesReturned(const KernelResourceCounts& before);
