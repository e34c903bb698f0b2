// Page lists, output name patterns and option parsing of the flic tool.
#include <gtest/gtest.h>

#include "host/cli/args.h"
#include "host/cli/errors.h"
#include "host/cli/pages.h"
#include "host/cli/paths.h"

namespace {

using cli::Failure;
using cli::UsageError;

std::vector<int32_t> PagesOf(const char* list, int32_t pageCount) {
    return cli::ResolvePages(cli::ParsePageList(list), pageCount, "a.flc");
}

TEST(PageListTest, ListsAreSortedAndEachPageComesOnce) {
    struct Case {
        const char* list;
        std::vector<int32_t> pages;
    };
    for (const Case& c : {Case{"", {1, 2, 3, 4, 5}}, Case{"3", {3}}, Case{"2-4", {2, 3, 4}},
                          Case{"5,1-2,2", {1, 2, 5}}, Case{"4-4", {4}}, Case{"3-", {3, 4, 5}},
                          Case{"-1", {5}}, Case{"-2-", {4, 5}}, Case{"1--2", {1, 2, 3, 4}},
                          Case{"-3--2", {3, 4}}, Case{"-5,1", {1}}}) {
        EXPECT_EQ(PagesOf(c.list, 5), c.pages) << c.list;
    }
}

TEST(PageListTest, MalformedListsAreUsageErrorsBeforeAnyFileIsRead) {
    for (const char* list : {"x", "1,,2", "4-2", "1.5", "2-x", "0", "0-3", "-0", "-", "--1",
                             "1-2-3", "-2--4", "3,", "1 - 2"}) {
        EXPECT_THROW(cli::ParsePageList(list), UsageError) << list;
    }
}

TEST(PageListTest, PagesOutsideTheFileFailAndBackwardsRangesAreUsageErrors) {
    for (const char* list : {"6", "1-6", "3,7", "-6", "-6-"}) {
        EXPECT_THROW(PagesOf(list, 5), Failure) << list;
    }
    // Which way a range with both kinds of end runs depends on the file.
    EXPECT_EQ(PagesOf("-1-3", 3), (std::vector<int32_t>{3}));
    EXPECT_THROW(PagesOf("-1-3", 5), UsageError);
}

TEST(PatternTest, PageNumbersArePutIn) {
    struct Case {
        const char* pattern;
        int32_t page;
        const char* name;
    };
    for (const Case& c :
         {Case{"f-%04d.png", 7, "f-0007.png"}, Case{"%d.png", 12, "12.png"},
          Case{"100%%-%03d.png", 5, "100%-005.png"}, Case{"d/%02d", 123, "d/123"}}) {
        EXPECT_NO_THROW(cli::CheckPattern(c.pattern));
        EXPECT_EQ(cli::ExpandPattern(c.pattern, c.page), c.name);
    }
}

TEST(PatternTest, PatternsWithoutOneNumberAreRefused) {
    for (const char* pattern : {"plain.png", "%d-%d.png", "%s.png", "%4d.png", "%%d.png", "%"}) {
        EXPECT_THROW(cli::CheckPattern(pattern), UsageError) << pattern;
    }
}

TEST(ArgsTest, OptionsAnywhereWithOrWithoutEquals) {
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

TEST(PathsTest, ExtensionsOfTheLastComponentOnly) {
    EXPECT_EQ(cli::WithoutExtension("dir/intro.flc"), "dir/intro");
    EXPECT_EQ(cli::WithoutExtension("dir.v2/intro"), "dir.v2/intro");
    EXPECT_EQ(cli::WithoutExtension(".hidden"), ".hidden");
    EXPECT_TRUE(cli::HasExtension("OLD.FLI", "fli"));
    EXPECT_FALSE(cli::HasExtension("fli", "fli"));
}

}  // namespace
