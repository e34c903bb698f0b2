/*
 * Writes a page's number and delay into a layer name and finds the delay in such a name again,
 * also when the user has added text around it.
 */
#include "host/gimp/frame_names.h"

#include <cctype>

std::string FrameName(int32_t number, uint32_t delayMs) {
    return "Frame " + std::to_string(number) + " (" + std::to_string(delayMs) + "ms)";
}

std::optional<uint32_t> DelayOfName(const std::string& name, uint32_t maxMs) {
    // Brackets without a delay are passed over: "Walk (2) (80ms)" fails at "(2)", then gives 80.
    for (size_t open = name.find('('); open != std::string::npos; open = name.find('(', open + 1)) {
        size_t at = open + 1;
        uint64_t value = 0;
        size_t digits = 0;
        // A value past maxMs stops the digits before it can overflow.
        while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) &&
               value <= maxMs) {
            value = value * 10 + uint64_t(name[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > maxMs) continue;
        if (at < name.size() && name[at] == ' ') ++at;
        if (name.compare(at, 3, "ms)") == 0) return uint32_t(value);
    }
    return std::nullopt;
}
