// Layer names that carry a frame's delay, as GIMP's animation plug-ins write
// and read them: "Frame 3 (80ms)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The name of the layer of page number (from 1) shown for delayMs.
std::string FrameName(int32_t number, uint32_t delayMs);

// The delay a layer name carries, "(80ms)" or "(80 ms)" anywhere in it; none
// when it carries none or one past maxMs.
std::optional<uint32_t> DelayOfName(const std::string& name, uint32_t maxMs);
