// The LZW coding of a GIF frame's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// Appends the image data of count pixels, every one below 1 << codeSize
// (codeSize 2 to 8): the minimum code size, the codes in blocks of up to 255
// bytes and the empty block that ends them. Once the code table is full it is
// kept for as long as it codes the pixels as well as a fresh table did on
// average, and cleared after; the same pixels always give the same bytes.
// With alternatives, a pixel may be coded as its alternative instead (a pixel
// that shows the same either way, as its colour or transparent), whichever
// makes the longer string.
void AppendLzwImageData(const uint8_t* pixels, const uint8_t* alternatives, size_t count,
                        int codeSize, std::vector<uint8_t>& out);

}  // namespace cli
