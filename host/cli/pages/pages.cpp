/*
 * Turns page list text into page numbers, and output name patterns into file names. Lists take two
 * stages: ReadList splits the text at commas and ReadRange checks what can be judged without the
 * file, then ResolvePageSequence works out real page numbers once the page count is known.
 * ResolvePages sorts that result and drops repeats. The pattern functions share FindConversion,
 * which parses the pattern afresh on each call and throws a UsageError for a conversion it does
 * not accept.
 */
#include "host/cli/pages/pages.h"

#include <algorithm>
#include <cctype>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// At most nine digits, so the largest value, 999999999, fits an int and std::stoi cannot overflow;
// signs and spaces are refused.
bool IsNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

[[noreturn]] void BadList(const std::string& list, const std::string& why) {
    throw UsageError("bad page list '" + list + "': " + why +
                     " (example: 1-10,15; 5- runs to the last page, -1 is the last page; "
                     "#0-9 counts from 0)");
}

// Reads "N" or "-N" at position; page 0 is no page. In a gifsicle selection
// ("#0-5") frames count from 0, and -N still counts from the last.
PageEnd ReadEnd(const std::string& item, size_t* position, const std::string& list, bool fromZero) {
    PageEnd end;
    end.fromLast = *position < item.size() && item[*position] == '-';
    if (end.fromLast) ++*position;
    size_t digits = *position;
    while (digits < item.size() && std::isdigit(static_cast<unsigned char>(item[digits]))) ++digits;
    std::string number = item.substr(*position, digits - *position);
    if (!IsNumber(number)) BadList(list, "'" + item + "' is not a page or a range");
    // A number counted from 0 moves up by one, so #0 becomes page 1, while -1 keeps its meaning.
    // The zero check follows the shift, so it refuses 0 and -0 but lets #0 through.
    end.number = std::stoi(number) + (fromZero && !end.fromLast ? 1 : 0);
    if (end.number == 0) BadList(list, "pages count from 1");
    *position = digits;
    return end;
}

// Reads one item between commas: 7 is a single page, 5- is open, 2-6 is closed, and -3--1 is the
// last three pages, as each end may carry its own minus. Text left after the second end, as in
// 1-2-3, is refused.
PageRange ReadRange(const std::string& item, const std::string& list, bool ordered) {
    bool fromZero = !item.empty() && item[0] == '#';
    size_t position = fromZero ? 1 : 0;
    PageRange range;
    range.first = ReadEnd(item, &position, list, fromZero);
    range.last = range.first;
    if (position < item.size()) {
        if (item[position] != '-') BadList(list, "'" + item + "' is not a page or a range");
        ++position;
        range.open = position == item.size();
        if (!range.open) range.last = ReadEnd(item, &position, list, fromZero);
        if (position != item.size()) BadList(list, "'" + item + "' is not a page or a range");
    }
    // Ends of the same kind compare without the page count. Counted from the last page, the larger
    // number is the earlier page, so -1--3 runs backwards. A mix such as 5--3 has to wait until
    // the list is resolved.
    bool sameKind = range.first.fromLast == range.last.fromLast;
    bool backwards = range.first.fromLast ? range.first.number < range.last.number
                                          : range.first.number > range.last.number;
    if (!ordered && !range.open && sameKind && backwards) {
        BadList(list, "'" + item + "' runs backwards");
    }
    return range;
}

int32_t Resolve(const PageEnd& end, int32_t pageCount, const std::string& path) {
    // With 10 pages, -1 gives 10 + 1 - 1 = 10 and -10 gives 1; -11 gives 0 and fails, named in the
    // message as -11 rather than 0.
    int32_t page = end.fromLast ? pageCount + 1 - end.number : end.number;
    if (page < 1 || page > pageCount) {
        std::string named = std::to_string(end.fromLast ? -end.number : page);
        Fail(path, "page " + named + " is out of range (the animation has " +
                       std::to_string(pageCount) + (pageCount == 1 ? " page)" : " pages)"));
    }
    return page;
}

// Where the pattern's conversion starts and how wide it pads; npos when there is none.
struct Conversion {
    size_t start = std::string::npos;
    size_t end = 0;
    int width = 0;
};

Conversion FindConversion(const std::string& pattern) {
    Conversion found;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) ++j;
        bool padded = j == i + 1 || pattern[i + 1] == '0';
        // For %04d at i = 0, j stops at 3, on the d, and the width is 4. Refused are a width
        // without a leading zero (%4d), more than three digits, a lone % and a second conversion.
        if (j >= pattern.size() || pattern[j] != 'd' || !padded || j - i > 4 ||
            found.start != std::string::npos) {
            throw UsageError("bad output pattern '" + pattern +
                             "': it needs one page number, written %d or %04d");
        }
        found.start = i;
        found.end = j + 1;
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

PageList ReadList(const std::string& text, bool ordered) {
    PageList list{text, {}, ordered};
    if (text.empty()) return list;
    size_t start = 0;
    // With <=, a trailing comma yields one more, empty item, which ReadEnd refuses. For "1,2"
    // start ends at 4, past the size of 3.
    while (start <= text.size()) {
        size_t comma = std::min(text.find(',', start), text.size());
        list.ranges.push_back(ReadRange(text.substr(start, comma - start), text, ordered));
        start = comma + 1;
    }
    return list;
}

}  // namespace

PageList ParsePageList(const std::string& text) {
    return ReadList(text, false);
}

PageList ParsePageSequence(const std::string& text) {
    return ReadList(text, true);
}

std::vector<int32_t> ResolvePageSequence(const PageList& list, int32_t pageCount,
                                         const std::string& path) {
    std::vector<int32_t> pages;
    if (list.ranges.empty()) {
        for (int32_t page = 1; page <= pageCount; ++page) pages.push_back(page);
        return pages;
    }
    for (const PageRange& range : list.ranges) {
        int32_t first = Resolve(range.first, pageCount, path);
        int32_t last = range.open ? pageCount : Resolve(range.last, pageCount, path);
        // In a parsed list this is a range whose ends are of two kinds: 5--3 in a file of 6 pages
        // comes out as 5 to 4.
        if (last < first && !list.ordered) {
            throw UsageError("bad page list '" + list.text + "': it runs backwards in a file of " +
                             std::to_string(pageCount) + " pages");
        }
        int32_t step = last < first ? -1 : 1;
        // Leaves only after adding last, so both ends are included in either direction: 3-1 gives
        // 3, 2, 1, and a single page gives itself once.
        for (int32_t page = first;; page += step) {
            pages.push_back(page);
            if (page == last) break;
        }
    }
    return pages;
}

std::vector<int32_t> ResolvePages(const PageList& list, int32_t pageCount,
                                  const std::string& path) {
    std::vector<int32_t> pages = ResolvePageSequence(list, pageCount, path);
    std::sort(pages.begin(), pages.end());
    // std::unique drops only neighbouring repeats, so this needs the sort before it: 3,1,3 becomes
    // 1,3,3 and then 1,3.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

void CheckPattern(const std::string& pattern) {
    if (FindConversion(pattern).start == std::string::npos) {
        throw UsageError("bad output pattern '" + pattern +
                         "': it needs one page number, written %d or %04d");
    }
}

bool HasPageNumber(const std::string& pattern) {
    return FindConversion(pattern).start != std::string::npos;
}

std::string ExpandPattern(const std::string& pattern, int32_t page) {
    Conversion conversion = FindConversion(pattern);
    if (conversion.start == std::string::npos) return Unescape(pattern);
    std::string number = std::to_string(page);
    // Page 7 at width 4 becomes 0007; page 12345 is longer than the width and stays whole.
    if (int(number.size()) < conversion.width) {
        number.insert(0, size_t(conversion.width) - number.size(), '0');
    }
    // The offsets count in the raw pattern, so it is split before %% is unescaped: 50%%-%02d for
    // page 3 gives 50%-03.
    return Unescape(pattern.substr(0, conversion.start)) + number +
           Unescape(pattern.substr(conversion.end));
}

int32_t ParsePageNumber(const std::string& text) {
    // IsNumber is tested first, so std::stoi only sees digits that fit an int.
    if (!IsNumber(text) || std::stoi(text) < 1) {
        throw UsageError("bad page number '" + text + "' (pages count from 1)");
    }
    return std::stoi(text);
}

}  // namespace cli
