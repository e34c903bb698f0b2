/*
 * Turns the text of page arguments into page numbers, and page numbers into output file names.
 * Page lists are split at commas and dashes, with each piece checked as a plain number before it
 * is converted. Patterns go through one scanner, which both the check and the expansion use, so
 * they agree on what a conversion is. Malformed text throws UsageError, while a page outside the
 * animation fails naming the file.
 */
#include "host/cli/pages.h"

#include <algorithm>
#include <cctype>

#include "host/cli/errors.h"

namespace cli {

namespace {

// Digits only, so the signs and leading spaces std::stoi would accept are refused. Nine digits
// reach at most 999999999, below the int32_t limit of 2147483647, so the conversion after it
// cannot overflow.
bool IsNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

int32_t ListedPage(const std::string& text, const std::string& list) {
    if (!IsNumber(text)) throw UsageError("bad page list '" + list + "' (example: 1-10,15)");
    return std::stoi(text);
}

void CheckRange(int32_t page, int32_t pageCount, const std::string& path) {
    if (page < 1 || page > pageCount) {
        Fail(path, "page " + std::to_string(page) + " is out of range (the animation has " +
                       std::to_string(pageCount) + (pageCount == 1 ? " page)" : " pages)"));
    }
}

// Where the pattern's conversion starts and how wide it pads; npos when there is none.
struct Conversion {
    size_t start = std::string::npos;
    size_t end = 0;
    int width = 0;
};

// In "f-%04d.png" the percent sign is at 2 and the d at 5, giving start 2, end 6 and width 4.
Conversion FindConversion(const std::string& pattern) {
    Conversion found;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // Steps over the second sign too, so "%%d" is literal text and not a conversion.
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
        // A width must begin with 0: "%4d" is refused. At most three digits may stand before the
        // d, so the width never passes 99.
        bool padded = j == i + 1 || pattern[i + 1] == '0';
        if (j >= pattern.size() || pattern[j] != 'd' || !padded || j - i > 4 ||
            found.start != std::string::npos) {
            throw UsageError("bad output pattern '" + pattern +
                             "': it needs one page number, written %d or %04d");
        }
        found.start = i;
        found.end = j + 1;
        // A plain "%d" has no digits, and std::stoi throws on empty text.
        found.width = j > i + 1 ? std::stoi(pattern.substr(i + 1, j - i - 1)) : 0;
        i = j;
    }
    return found;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

std::vector<int32_t> ParsePageList(const std::string& list, int32_t pageCount,
                                   const std::string& path) {
    std::vector<int32_t> pages;
    // With a pageCount of 0 this gives an empty result.
    if (list.empty()) {
        for (int32_t page = 1; page <= pageCount; ++page) pages.push_back(page);
        return pages;
    }
    size_t start = 0;
    // The <= lets a trailing comma count: "1," yields a last empty item, which ListedPage refuses.
    // After a normal last item, start is size + 1 and the loop ends.
    while (start <= list.size()) {
        size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        size_t dash = item.find('-');
        int32_t first = ListedPage(item.substr(0, dash), list);
        // Only the first dash splits, so "1-2-3" leaves "2-3", which is no number.
        int32_t last = dash == std::string::npos ? first : ListedPage(item.substr(dash + 1), list);
        if (last < first) throw UsageError("bad page range '" + item + "' in '" + list + "'");
        // Both ends are checked before the range is filled in, so "1-999999999" fails without
        // building a huge list.
        CheckRange(first, pageCount, path);
        CheckRange(last, pageCount, path);
        for (int32_t page = first; page <= last; ++page) pages.push_back(page);
        start = comma + 1;
    }
    // "3,1-2,2" has gathered 3, 1, 2, 2 and becomes 1, 2, 3; std::unique drops only neighbouring
    // duplicates, so the sort comes first.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

void CheckPattern(const std::string& pattern) {
    if (FindConversion(pattern).start == std::string::npos) {
        throw UsageError("bad output pattern '" + pattern +
                         "': it needs one page number, written %d or %04d");
    }
}

// Expects a pattern that CheckPattern accepts. The text on either side is unescaped separately,
// after the split, since unescaping first would shift the offsets.
std::string ExpandPattern(const std::string& pattern, int32_t page) {
    Conversion conversion = FindConversion(pattern);
    std::string number = std::to_string(page);
    // The width is a minimum: with %04d, page 7 becomes 0007 and page 12345 keeps its five digits.
    if (int(number.size()) < conversion.width) {
        number.insert(0, size_t(conversion.width) - number.size(), '0');
    }
    return Unescape(pattern.substr(0, conversion.start)) + number +
           Unescape(pattern.substr(conversion.end));
}

int32_t ParsePageNumber(const std::string& text) {
    if (!IsNumber(text) || std::stoi(text) < 1) {
        throw UsageError("bad page number '" + text + "' (pages count from 1)");
    }
    return std::stoi(text);
}

}  // namespace cli
