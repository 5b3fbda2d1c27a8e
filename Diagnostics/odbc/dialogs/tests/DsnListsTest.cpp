// What the data source pages list, apart from their widgets: file names joined to their
// folder, the order without case, the files of a folder.
#include "Diagnostics/odbc/dialogs/DsnLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace kv::odbc::dialogs {
namespace {

struct PathCase {
    const char16_t* folder;
    const char16_t* defaultFolder;
    const char16_t* expected;
};

TEST(DsnFilePath, BareInTheDefaultFolderJoinedByOneSlashElsewhere)
{
    const PathCase cases[] = {
        {u"/etc/ODBCDataSources", u"/etc/ODBCDataSources", u"ZMT-1.dsn"},
        {u"/srv/dsn", u"/etc/ODBCDataSources", u"/srv/dsn/ZMT-1.dsn"},
        {u"/srv/dsn/", u"/etc/ODBCDataSources", u"/srv/dsn/ZMT-1.dsn"},
        {u"/", u"/etc/ODBCDataSources", u"/ZMT-1.dsn"},
        // The comparison is exact: the same folder written otherwise is joined.
        {u"/etc/ODBCDataSources/", u"/etc/ODBCDataSources", u"/etc/ODBCDataSources/ZMT-1.dsn"},
        {u"/etc/odbcdatasources", u"/etc/ODBCDataSources", u"/etc/odbcdatasources/ZMT-1.dsn"},
        // No default folder known: every file keeps its folder.
        {u"/srv/dsn", u"", u"/srv/dsn/ZMT-1.dsn"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(DsnFilePath(c.folder, c.defaultFolder, u"ZMT-1.dsn"), c.expected)
            << std::string(c.folder, c.folder + std::char_traits<char16_t>::length(c.folder));
}

TEST(SortByColumn, AscendingWithoutCaseNamesAndDescriptionsTogether)
{
    std::vector<std::u16string> names{u"zeta", u"Beta", u"alpha", u"beta", u"Alpha2"};
    std::vector<std::u16string> descriptions{u"a", u"C", u"e", u"b", u"D"};
    SortByColumn(names, descriptions, kNameColumn);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], u"alpha");
    EXPECT_EQ(names[1], u"Alpha2");
    // Names equal but for case sit next to each other, in no particular order.
    EXPECT_TRUE((names[2] == u"Beta" && names[3] == u"beta") || (names[2] == u"beta" && names[3] == u"Beta"));
    EXPECT_EQ(names[4], u"zeta");
    const std::map<std::u16string, std::u16string> pairs{
        {u"zeta", u"a"}, {u"Beta", u"C"}, {u"alpha", u"e"}, {u"beta", u"b"}, {u"Alpha2", u"D"}};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(descriptions[i], pairs.at(names[i])) << "a description moved apart from its name";

    SortByColumn(names, descriptions, kDescriptionColumn);
    EXPECT_EQ(descriptions, (std::vector<std::u16string>{u"a", u"b", u"C", u"D", u"e"}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"zeta", u"beta", u"Beta", u"Alpha2", u"alpha"}));
}

TEST(SortByColumn, TheCLibraryOrderLowerCasesBeforeComparing)
{
    // '_' lies between the upper- and the lower-case letters: lower-cased, "A" sorts first.
    std::vector<std::u16string> names{u"_x", u"A"};
    std::vector<std::u16string> descriptions{u"", u""};
    SortByColumn(names, descriptions, kNameColumn);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"_x", u"A"}));
}

TEST(ListDsnFiles, FilesEndingInDsnOfAnyCase)
{
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "dsnlist";
    std::filesystem::create_directories(folder / "sub.dsn");
    for (const char* name : {"ZMT-1.dsn", "SIM-1.DSN", "notes.txt", "dsn", ".dsnx"})
        std::ofstream(folder / name) << "[ODBC]\n";
    std::vector<std::u16string> names{u"old"};
    ASSERT_TRUE(ListDsnFiles(folder.u16string(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"SIM-1.DSN", u"ZMT-1.dsn"}));

    // Nothing found: empty and false.
    EXPECT_FALSE(ListDsnFiles((folder / "sub.dsn").u16string(), names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(ListDsnFiles((folder / "missing").u16string(), names));
}

TEST(ListDsnFiles, AFolderTextThatCannotBeSearchedLeavesTheNames)
{
    std::vector<std::u16string> names{u"kept.dsn"};
    EXPECT_FALSE(ListDsnFiles(u"", names));
    EXPECT_FALSE(ListDsnFiles(u"/" + std::u16string(kMaxFolderChars - 1, u'a'), names));
    EXPECT_EQ(names, std::vector<std::u16string>{u"kept.dsn"});
}

}  // namespace
}  // namespace kv::odbc::dialogs
