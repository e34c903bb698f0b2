// Page lists, output name patterns and option parsing of the flic tool.
#include <gtest/gtest.h>

#include "host/cli/args.h"
#include "host/cli/errors.h"
#include "host/cli/pages.h"
#include "host/cli/paths.h"

namespace {

using cli::Failure;
using cli::UsageError;

TEST(PageListTest, ListsAreSortedAndEachPageComesOnce) {
    struct Case {
        const char* list;
        std::vector<int32_t> pages;
    };
    for (const Case& c : {Case{"", {1, 2, 3, 4, 5}}, Case{"3", {3}}, Case{"2-4", {2, 3, 4}},
                          Case{"5,1-2,2", {1, 2, 5}}, Case{"4-4", {4}}}) {
        EXPECT_EQ(cli::ParsePageList(c.list, 5, "a.flc"), c.pages) << c.list;
    }
}

TEST(PageListTest, BadListsAndPagesOutOfRange) {
    for (const char* list : {"x", "1-", "-3", "1,,2", "4-2", "1.5", "2-x"}) {
        EXPECT_THROW(cli::ParsePageList(list, 5, "a.flc"), UsageError) << list;
    }
    for (const char* list : {"0", "6", "1-6", "3,7"}) {
        EXPECT_THROW(cli::ParsePageList(list, 5, "a.flc"), Failure) << list;
    }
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

TEST(PathsTest, ExtensionsOfTheLastComponentOnly) {
    EXPECT_EQ(cli::WithoutExtension("dir/intro.flc"), "dir/intro");
    EXPECT_EQ(cli::WithoutExtension("dir.v2/intro"), "dir.v2/intro");
    EXPECT_EQ(cli::WithoutExtension(".hidden"), ".hidden");
    EXPECT_TRUE(cli::HasExtension("OLD.FLI", "fli"));
    EXPECT_FALSE(cli::HasExtension("fli", "fli"));
}

}  // namespace
