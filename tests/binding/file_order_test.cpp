// The file-order and erase rules of a download, by base name.
#include "file_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

// Only the last path whose base name begins with "Vovu." (ignoring case) trades places with the
// final path. For example, {Vovu.1, Vovu.2, D} becomes {Vovu.1, D, Vovu.2}. In {vovu.a, B, C} the
// first and last paths swap, giving {C, B, vovu.a}. A list whose qualifying path is already last,
// or which has none, is left as it is.
TEST(FileOrder, OnlyTheLastVovuFileMovesByExchangeWithTheLast) {
    const std::pair<Paths, Paths> cases[] = {
        {{"/d/A.mot", "/d/Vovu.x.mot", "/d/B.mot"}, {"/d/A.mot", "/d/B.mot", "/d/Vovu.x.mot"}},
        {{"/d/Vovu.1.mot", "/d/Vovu.2.mot", "/d/D.mot"},
         {"/d/Vovu.1.mot", "/d/D.mot", "/d/Vovu.2.mot"}},
        {{"/d/vovu.a.mot", "/d/B.mot", "/d/C.mot"}, {"/d/C.mot", "/d/B.mot", "/d/vovu.a.mot"}},
        {{"/f/vovu.a.mot", "/f/B.mot"}, {"/f/B.mot", "/f/vovu.a.mot"}},
        {{"/d/Vovu.only.mot"}, {"/d/Vovu.only.mot"}},
        {{"/d/A.mot", "/d/Vovu.x.mot"}, {"/d/A.mot", "/d/Vovu.x.mot"}},
        // A folder named "Vovu." is no base name, and "Vovuible" is not "Vovu.".
        {{"/Vovu.d/A.mot", "/d/Vovuible.mot", "/d/B.mot"},
         {"/Vovu.d/A.mot", "/d/Vovuible.mot", "/d/B.mot"}},
        {{"/f/Vovuible.mot", "/f/B.mot"}, {"/f/Vovuible.mot", "/f/B.mot"}},
        // No base name without a separator.
        {{"Vovu.x.mot", "/f/B.mot"}, {"Vovu.x.mot", "/f/B.mot"}},
        // Either separator ends the folder.
        {{"C:\\fw\\Vovu.w.mot", "C:\\fw\\B.mot"}, {"C:\\fw\\B.mot", "C:\\fw\\Vovu.w.mot"}},
        {{"dir\\Vovu.x.mot", "/d/B.mot"}, {"/d/B.mot", "dir\\Vovu.x.mot"}},
    };
    // Each failure is tagged with the case's first listed path so the failing case can be told
    // apart.
    for (const auto& [listed, expected] : cases) {
        Paths paths = listed;
        frontend::run::ExchangeVovuLast(paths);
        EXPECT_EQ(paths, expected) << listed[0];
    }
}

// The prefixes vovu., lp. and rspk. count in any case, but only with their dot and only in the
// base name. A folder named "LP.dir" does not count, and a path with no separator at all is never
// erased, even "LP.no-folder.mot".
TEST(FileOrder, EraseRuleByBaseNamePrefixIgnoringCaseWithTheDot) {
    for (const char* path : {"/x/vovu.abc.mot", "/x/lp.abc.mot", "/x/RSPK.abc.mot",
                             "/f/rspk.abc.mot", "C:\\fw\\LP.a.mot", "dir\\Vovu.x.mot"})
        EXPECT_TRUE(frontend::run::NeedsErase(path)) << path;
    for (const char* path : {"/x/LPX.mot", "/x/Vovuible.mot", "/LP.dir/App.mot", "LP.no-folder.mot",
                             "/lp.d/A.mot", "/f/A.mot", "/f/"})
        EXPECT_FALSE(frontend::run::NeedsErase(path)) << path;
}

TEST(FileOrder, BaseNameSplitsAtEitherSeparator) {
    EXPECT_EQ(frontend::run::BaseName("/d/A.mot"), "A.mot");
    EXPECT_EQ(frontend::run::BaseName("d\\A.mot"), "A.mot");
    EXPECT_EQ(frontend::run::BaseName("d\\e/A.mot"), "A.mot");
    EXPECT_EQ(frontend::run::BaseName("/d/"), "");
    // With no separator at all the result tests false, unlike "/d/", whose base name is present
    // but empty.
    EXPECT_FALSE(frontend::run::BaseName("A.mot"));
}

}  // namespace
