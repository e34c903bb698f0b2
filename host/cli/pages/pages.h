// Page lists ("1-10,15", "5-", "-1") and output name patterns ("frame-%04d.png").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// One end of a range: a page number from 1, or counted from the last page
// (-1 is the last page, -2 the one before it).
struct PageEnd {
    int32_t number = 1;
    bool fromLast = false;
};

struct PageRange {
    PageEnd first;
    PageEnd last;       // the same as first for a single page; before it for "10-1"
    bool open = false;  // "5-": up to the last page
};

// Ranges separated by commas; an empty list means every page. A range
// written as gifsicle selects frames ("#0", "#0-9", "#5-") counts from 0.
struct PageList {
    std::string text;
    std::vector<PageRange> ranges;
    bool ordered = false;  // a sequence, where ranges may run backwards
};

// The pages a command picks out (extract, delete), whose order is no matter.
// Fails with a UsageError for a list that is not well formed, names page 0,
// or runs backwards.
PageList ParsePageList(const std::string& text);

// The pages an animation is made of (to-gif, optimize, page sources), in
// their order: ranges may run backwards ("10-1") and pages repeat.
PageList ParsePageSequence(const std::string& text);

// The pages the list names in a file of pageCount pages, ascending and each
// once; a page outside 1 .. pageCount fails, naming path.
std::vector<int32_t> ResolvePages(const PageList& list, int32_t pageCount, const std::string& path);

// The pages in the order the list gives them, repeats and all ("3,1,2",
// "10-1", "1-3,1-3"): the pages of an animation made from the file.
std::vector<int32_t> ResolvePageSequence(const PageList& list, int32_t pageCount,
                                         const std::string& path);

// Checks that the pattern holds exactly one page number conversion: %d with
// an optional zero-padded width (%04d); %% stands for a percent sign.
void CheckPattern(const std::string& pattern);

// Whether the pattern holds a page number; a UsageError when it holds a
// conversion other than %d or %04d, or more than one.
bool HasPageNumber(const std::string& pattern);

// The pattern with the page number put in (a name without one stays as it is).
std::string ExpandPattern(const std::string& pattern, int32_t page);

// A page number argument: a whole number of at least 1.
int32_t ParsePageNumber(const std::string& text);

}  // namespace cli
