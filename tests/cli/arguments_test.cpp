// Page lists, output name patterns and option parsing of the flic tool.
#include <gtest/gtest.h>

#include "host/cli/commands/args.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/paths.h"
#include "host/cli/formats/reshape.h"
#include "host/cli/pages/pages.h"

namespace {

using cli::Failure;
using cli::UsageError;

// Feeds literal text to the flic tool's parsers and small helpers and compares the value that
// comes back or the type of exception. Page lists pass through two steps: a parser that sees the
// text alone, then a resolver that also gets the page count. The helpers chain the two, while the
// tests for malformed text call the parser by itself, which shows at which step an input is
// refused. The tests share no state.
std::vector<int32_t> PagesOf(const char* list, int32_t pageCount) {
    return cli::ResolvePages(cli::ParsePageList(list), pageCount, "a.flc");
}

TEST(PageListTest, ListsAreSortedAndEachPageComesOnce) {
    struct Case {
        const char* list;
        std::vector<int32_t> pages;
    };
    // A minus before a number counts from the end, so of 5 pages -1 is 5 and -2 is 4, while a dash
    // after a number marks a range. "1--2" is therefore 1 to -2, pages 1 to 4, and "-2-" runs from
    // page 4 to the last. An empty list means all pages.
    for (const Case& c : {Case{"", {1, 2, 3, 4, 5}}, Case{"3", {3}}, Case{"2-4", {2, 3, 4}},
                          Case{"5,1-2,2", {1, 2, 5}}, Case{"4-4", {4}}, Case{"3-", {3, 4, 5}},
                          Case{"-1", {5}}, Case{"-2-", {4, 5}}, Case{"1--2", {1, 2, 3, 4}},
                          Case{"-3--2", {3, 4}}, Case{"-5,1", {1}}}) {
        EXPECT_EQ(PagesOf(c.list, 5), c.pages) << c.list;
    }
}

TEST(PageListTest, MalformedListsAreUsageErrorsBeforeAnyFileIsRead) {
    // "4-2" and "-2--4" can be refused without a page count, because both ends count from the same
    // side and the direction is already known. Page numbers start at 1, so zero is refused with
    // either sign.
    for (const char* list : {"x", "1,,2", "4-2", "1.5", "2-x", "0", "0-3", "-0", "-", "--1",
                             "1-2-3", "-2--4", "3,", "1 - 2"}) {
        EXPECT_THROW(cli::ParsePageList(list), UsageError) << list;
    }
}

TEST(PageListTest, PagesOutsideTheFileFailAndBackwardsRangesAreUsageErrors) {
    // These lists parse, and only the count of 5 makes them wrong: -6 would be page 0. In "3,7"
    // the one bad entry fails the whole list.
    for (const char* list : {"6", "1-6", "3,7", "-6", "-6-"}) {
        EXPECT_THROW(PagesOf(list, 5), Failure) << list;
    }
    // Which way a range with both kinds of end runs depends on the file.
    EXPECT_EQ(PagesOf("-1-3", 3), (std::vector<int32_t>{3}));
    // With 3 pages -1 is page 3, so the range is 3 to 3; with 5 it is 5 to 3, which runs
    // backwards. The resolver has to make this check.
    EXPECT_THROW(PagesOf("-1-3", 5), UsageError);
}

std::vector<int32_t> SequenceOf(const char* list, int32_t pageCount) {
    return cli::ResolvePageSequence(cli::ParsePageSequence(list), pageCount, "a.flc");
}

TEST(PageSequenceTest, PagesComeInTheOrderGivenWithRepeats) {
    struct Case {
        const char* list;
        std::vector<int32_t> pages;
    };
    // A range may run downwards here: "-1-3" gives 5, 4, 3, the same text that PagesOf refuses for
    // 5 pages.
    for (const Case& c :
         {Case{"", {1, 2, 3, 4, 5}}, Case{"3,1,2", {3, 1, 2}}, Case{"5-1", {5, 4, 3, 2, 1}},
          Case{"1-2,1-2", {1, 2, 1, 2}}, Case{"2,2", {2, 2}}, Case{"-1-3", {5, 4, 3}},
          Case{"-1--3", {5, 4, 3}}, Case{"4-", {4, 5}}, Case{"3-3", {3}}}) {
        EXPECT_EQ(SequenceOf(c.list, 5), c.pages) << c.list;
    }
    // The same lists where pages are picked out: each page once, ascending.
    EXPECT_EQ(PagesOf("3,1,2,3", 5), (std::vector<int32_t>{1, 2, 3}));
    // "5-0" is refused for its zero, not its direction, since "5-1" is accepted above.
    for (const char* list : {"x", "0", "5-0", "1,,2", "-"}) {
        EXPECT_THROW(cli::ParsePageSequence(list), UsageError) << list;
    }
    EXPECT_THROW(SequenceOf("6-1", 5), Failure);
}

TEST(ReshapeTest, SizesAndCropsAreParsed) {
    EXPECT_EQ(cli::ParseSize("320x200", "--resize"), (cli::Size{320, 200}));
    EXPECT_EQ(cli::ParseCrop("0,5,10,20", "--crop"), (cli::Crop{0, 5, {10, 20}}));
    // A side of zero is refused, as in "0x10", and so is 65536. Signs, spaces and fractions are
    // not accepted either.
    for (const char* text : {"", "320", "320x", "x200", "0x10", "10x0", "65536x1", "1x2x3", "-1x5",
                             "3 x 4", "1.5x2"}) {
        EXPECT_THROW(cli::ParseSize(text, "--resize"), UsageError) << text;
    }
    // The corner may be at zero but neither side of the size may be. Whether the rectangle fits is
    // not decided here, as no picture is known yet.
    for (const char* text :
         {"", "1,2,3", "1,2,3,4,5", "0,0,0,5", "0,0,5,0", "-1,0,5,5", "0,0,70000,5", "a,b,c,d"}) {
        EXPECT_THROW(cli::ParseCrop(text, "--crop"), UsageError) << text;
    }
    // The crop applies first and the resize to its result, so the final size is the resize if
    // given, else the crop's size, else the picture's own.
    cli::Reshape both{cli::Crop{1, 1, {4, 4}}, cli::Size{8, 2}};
    EXPECT_EQ(both.of({10, 10}), (cli::Size{8, 2}));
    EXPECT_EQ((cli::Reshape{cli::Crop{1, 1, {4, 3}}, {}}.of({10, 10})), (cli::Size{4, 3}));
    EXPECT_EQ(cli::Reshape{}.of({10, 10}), (cli::Size{10, 10}));
}

TEST(ReshapeTest, CropsTakeTheRectangleAndMustLieInThePicture) {
    cli::IndexedImage image;
    image.width = 4;
    image.height = 3;
    image.pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    cli::Reshape crop{cli::Crop{1, 1, {2, 2}}, {}};
    cli::IndexedImage cropped = cli::Reshaped(image, crop, "a.png");
    EXPECT_EQ(cropped.width, 2);
    // Rows are 4 pixels long, so column 1 of row 1 is index 1 * 4 + 1 = 5. The crop takes 5 and 6,
    // then 9 and 10 one row down.
    EXPECT_EQ(cropped.pixels, (std::vector<uint8_t>{5, 6, 9, 10}));
    // Column 3 plus a width of 2 ends at 5, past the picture's width of 4. The crop fails instead
    // of being trimmed.
    EXPECT_THROW(cli::Reshaped(image, cli::Reshape{cli::Crop{3, 0, {2, 1}}, {}}, "a.png"), Failure);
    cli::IndexedImage doubled = cli::Reshaped(image, cli::Reshape{{}, cli::Size{8, 6}}, "a.png");
    // 8 x 6 pixels of one byte each. The assertion stops the test before front() and back() could
    // touch an empty vector.
    ASSERT_EQ(doubled.pixels.size(), 48u);
    EXPECT_EQ(doubled.pixels.front(), 0);
    EXPECT_EQ(doubled.pixels.back(), 11);  // indices are kept, never blended
}

TEST(PatternTest, PageNumbersArePutIn) {
    struct Case {
        const char* pattern;
        int32_t page;
        const char* name;
    };
    // The number after %0 is a minimum width: 7 becomes 0007 under %04d, but 123 keeps its three
    // digits under %02d. A doubled percent sign prints as one.
    for (const Case& c :
         {Case{"f-%04d.png", 7, "f-0007.png"}, Case{"%d.png", 12, "12.png"},
          Case{"100%%-%03d.png", 5, "100%-005.png"}, Case{"d/%02d", 123, "d/123"}}) {
        EXPECT_NO_THROW(cli::CheckPattern(c.pattern));
        EXPECT_EQ(cli::ExpandPattern(c.pattern, c.page), c.name);
    }
}

TEST(PatternTest, PatternsWithoutOneNumberAreRefused) {
    // "%%d" holds no number, because the pair is a literal percent sign followed by a plain d.
    // "%4d" is refused for lacking the zero.
    for (const char* pattern : {"plain.png", "%d-%d.png", "%s.png", "%4d.png", "%%d.png", "%"}) {
        EXPECT_THROW(cli::CheckPattern(pattern), UsageError) << pattern;
    }
}

TEST(ArgsTest, OptionsAnywhereWithOrWithoutEquals) {
    // The first list of known options names those without a value, the second those that take one,
    // either after an equals sign or as the next word. The bare "--" ends the options and is
    // dropped, so "--c" counts as positional.
    cli::Args args({"a.flc", "--pages=1-3", "-o", "x-%d.png", "b", "--stamp", "--", "--c"},
                   {{"--stamp"}, {"-o", "--pages"}});
    EXPECT_EQ(args.positional(), (std::vector<std::string>{"a.flc", "b", "--c"}));
    EXPECT_EQ(args.value("--pages"), "1-3");
    EXPECT_EQ(args.value("-o"), "x-%d.png");
    EXPECT_TRUE(args.has("--stamp"));
    EXPECT_FALSE(args.value("--delay").has_value());
}

TEST(ArgsTest, UnknownOptionsAndMissingValuesAreUsageErrors) {
    cli::KnownOptions known{{"--stamp"}, {"--page"}};
    EXPECT_THROW(cli::Args({"--bogus"}, known), UsageError);
    EXPECT_THROW(cli::Args({"--page"}, known), UsageError);
    EXPECT_THROW(cli::Args({"--stamp=yes"}, known), UsageError);
    EXPECT_THROW(cli::Args({"a"}, known).expectPositional(2, 2), UsageError);
    EXPECT_THROW(cli::ParseCount("12x", "--delay", 100), UsageError);
    // The limit is inclusive: 101 is refused and 100 accepted.
    EXPECT_THROW(cli::ParseCount("101", "--delay", 100), UsageError);
    EXPECT_EQ(cli::ParseCount("100", "--delay", 100), 100u);
}

TEST(ArgsTest, MaxPixelsIsTakenWhereverItStandsBeforeTheEndOfOptions) {
    struct Case {
        std::vector<std::string> words;
        std::optional<uint64_t> pixels;
        std::vector<std::string> left;
    };
    for (const Case& c : {
             Case{{"info", "a.flc"}, std::nullopt, {"info", "a.flc"}},
             Case{{"--max-pixels", "500", "info", "a.flc"}, 500, {"info", "a.flc"}},
             Case{{"info", "a.flc", "--max-pixels=7"}, 7, {"info", "a.flc"}},
             Case{{"info", "--", "--max-pixels", "9"},
                  std::nullopt,
                  {"info", "--", "--max-pixels", "9"}},
         }) {
        // TakeMaxPixels removes the option and its value from the vector it is given, so each row
        // works on a copy. Words after "--" stay, including "--max-pixels" itself.
        std::vector<std::string> words = c.words;
        EXPECT_EQ(cli::TakeMaxPixels(words), c.pixels);
        EXPECT_EQ(words, c.left);
    }
    for (std::vector<std::string> words : {std::vector<std::string>{"--max-pixels"},
                                           {"--max-pixels", "0"},
                                           {"--max-pixels=x"},
                                           {"--max-pixels", "-3"},
                                           {"--max-pixels", "99999999999"}}) {
        EXPECT_THROW(cli::TakeMaxPixels(words), UsageError) << words.back();
    }
}

TEST(ArgsTest, QuietIsTakenWhereverItStandsBeforeTheEndOfOptions) {
    std::vector<std::string> words{"-q", "info", "a.flc", "--quiet", "--", "-q"};
    EXPECT_TRUE(cli::TakeQuiet(words));
    // One call removes both spellings, so a second call finds nothing and returns false, although
    // a "-q" still stands after "--".
    EXPECT_EQ(words, (std::vector<std::string>{"info", "a.flc", "--", "-q"}));
    EXPECT_FALSE(cli::TakeQuiet(words));
}

TEST(MessageTest, NamesArePrintedWithUnprintableCharactersEscaped) {
    struct Case {
        std::string name;
        std::string printed;
    };
    // Valid UTF-8 passes unchanged, but C2 9B encodes a control character and is escaped byte by
    // byte. Its literal is split because a hex escape would otherwise take in the 2 that follows.
    for (const Case& c :
         {Case{"plain.flc", "plain.flc"}, Case{"caf\xC3\xA9.flc", "caf\xC3\xA9.flc"},
          Case{"a\nb.flc", "a\\nb.flc"}, Case{"\x1B[31mred", "\\x1B[31mred"},
          Case{"tab\there", "tab\\there"}, Case{"bad\xFF", "bad\\xFF"},
          Case{"csi\xC2\x9B"
               "2J",
               "csi\\xC2\\x9B2J"},
          Case{"del\x7F", "del\\x7F"}}) {
        EXPECT_EQ(cli::Printable(c.name), c.printed) << c.printed;
    }
}

TEST(PathsTest, ExtensionsOfTheLastComponentOnly) {
    EXPECT_EQ(cli::WithoutExtension("dir/intro.flc"), "dir/intro");
    // The dot belongs to the directory, so nothing may be cut. A leading dot, as in ".hidden",
    // starts a name and not an extension.
    EXPECT_EQ(cli::WithoutExtension("dir.v2/intro"), "dir.v2/intro");
    EXPECT_EQ(cli::WithoutExtension(".hidden"), ".hidden");
    EXPECT_TRUE(cli::HasExtension("OLD.FLI", "fli"));
    EXPECT_FALSE(cli::HasExtension("fli", "fli"));
}

}  // namespace
