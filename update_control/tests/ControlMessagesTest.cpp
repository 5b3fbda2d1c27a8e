// The control's string table: the same ids and inserts in every language, and the English
// texts as the control formats them.
#include "update_control/ControlMessages.h"

#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <vector>

namespace kv::control {
namespace {

using kv::text::FormatArg;

// Checks the control's string table in two ways: as raw entries and through the calls the control
// uses. byLanguage sorts the entries by language and id, and the first tests compare those tables
// with English, 1033, which serves as the reference. The later tests set the current language,
// load texts by id and format them with sample arguments. They put the previous language back at
// the end, since the setting outlives a test and would change the texts that later ones load.
std::vector<std::string> inserts(std::string_view text)
{
    // Matches %1 to %99 with an optional format between exclamation marks, such as %1!d!. The
    // format is part of the match, so a translation that keeps the number but changes the format
    // counts as different.
    static const std::regex insert(R"(%[1-9][0-9]?(![^!]*!)?)");
    std::vector<std::string> found;
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), insert); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// emplace keeps the first text of an id and returns false for a second, which reports a duplicate
// that the map would otherwise hide. The views point at the table's own texts.
std::map<std::uint32_t, std::map<std::uint32_t, std::string_view>> byLanguage()
{
    std::map<std::uint32_t, std::map<std::uint32_t, std::string_view>> tables;
    for (const auto& e : controlMessageEntries())
        EXPECT_TRUE(tables[e.lcid].emplace(e.id, e.text).second) << e.id << " twice in " << e.lcid;
    return tables;
}

TEST(ControlMessages, EveryLanguageHasTheEnglishIdsAndInserts)
{
    const auto tables = byLanguage();
    // Together with the lookup of each listed language below, equal sizes rule out entries in a
    // language that kControlLanguages doesn't name.
    ASSERT_EQ(tables.size(), std::size(kControlLanguages));
    const auto& english = tables.at(1033);
    // A fixed number, so that a message dropped from all languages at once is noticed too. Adding
    // a message means raising it.
    ASSERT_EQ(english.size(), 43u);
    for (auto lcid : kControlLanguages) {
        SCOPED_TRACE(lcid);
        const auto& table = tables.at(lcid);
        // With equal sizes, finding each English id in the table is enough to prove that it has no
        // extra ones.
        ASSERT_EQ(table.size(), english.size());
        for (const auto& [id, text] : english) {
            ASSERT_TRUE(table.contains(id)) << id;
            // Compared in order of appearance, so a translation has to keep the inserts in the
            // English order as well as their formats.
            EXPECT_EQ(inserts(table.at(id)), inserts(text)) << id;
            EXPECT_FALSE(table.at(id).empty()) << id;
        }
    }
}

TEST(ControlMessages, SharedTextsAreEnglishEverywhereAndTheRestIsTranslated)
{
    const auto tables = byLanguage();
    const auto& english = tables.at(1033);
    for (auto lcid : kControlLanguages) {
        SCOPED_TRACE(lcid);
        for (const auto& [id, text] : tables.at(lcid)) {
            // Language 1042 carries the English texts throughout, and the texts 914 and 57344 are
            // the same in all languages. Elsewhere a text equal to the English one fails as
            // untranslated, so a new message meant to stay in English has to be added here.
            const bool shared = lcid == 1033 || lcid == 1042 || id == 914 || id == 57344;
            if (shared)
                EXPECT_EQ(text, english.at(id)) << id;
            else
                EXPECT_NE(text, english.at(id)) << id;
        }
    }
}

TEST(ControlMessages, LoadsInTheThreadsLanguage)
{
    const auto previous = kv::text::currentLcid();
    // Language ids that the table lacks must still give a text. 3082 is 0x0C0A and 1034 is 0x040A:
    // they share the primary language 0x0A, and the Spanish text is found. 2057 and 1049 end at
    // the English text.
    const struct {
        kv::text::Lcid lcid;
        std::uint32_t id;
        std::string expected;
    } rows[] = {
        {1036, 914, "Operation cancelled by user."},
        {1031, 212, "Der Datenträger ist voll."},
        {3082, 212, "El disco está lleno."},  // looked up as 1034
        {1042, 212, "The disk is full."},
        {2057, 212, "The disk is full."},
        {1049, 212, "The disk is full."},  // a language the table lacks
    };
    for (const auto& row : rows) {
        kv::text::setCurrentLcid(row.lcid);
        EXPECT_EQ(kv::text::utf16ToUtf8(loadControlMessage(row.id)), row.expected) << row.lcid;
    }
    kv::text::setCurrentLcid(previous);
}

// The known causes run parallel to the ids from 200 on: cause 1 gives the text of 200, 5 that of
// 204 and 14 that of 213. Values on either side, 0, 15 and -1, give the text of 214, so an
// unexpected cause still yields a message.
TEST(ControlMessages, FileExceptionTextsByCause)
{
    const auto previous = kv::text::currentLcid();
    kv::text::setCurrentLcid(1033);
    const std::pair<int, std::string> rows[] = {
        {1, "An unspecified file error occurred."},
        {2, "The file could not be located."},
        {5, "The file could not be accessed."},
        {14, "The end of the file was reached."},
        {0, "There was an unknown file exception."},
        {15, "There was an unknown file exception."},
        {-1, "There was an unknown file exception."},
    };
    for (const auto& [cause, text] : rows)
        EXPECT_EQ(kv::text::utf16ToUtf8(GetFileExceptionText(cause)), text) << cause;
    kv::text::setCurrentLcid(previous);
}

// The type of an argument matters as well as its value: -1 is passed as signed and 4294967295u as
// unsigned, and each has to come out as written.
struct Formatted {
    std::uint32_t id;
    std::vector<FormatArg> args;
    std::string expected;
};

TEST(ControlMessages, EnglishTextsFormatWithTheirInserts)
{
    const auto previous = kv::text::currentLcid();
    kv::text::setCurrentLcid(1033);
    // Covers each English message once. The HRESULT texts pad to eight hexadecimal digits, so 0x1A
    // becomes 0x0000001A, while sizes are decimal; the actual size in 1904 is passed as text, not
    // as a number.
    const Formatted rows[] = {
        {100, {}, "Kelvane ActiveX Control"},
        {200, {}, "An unspecified file error occurred."},
        {201, {}, "The file could not be located."},
        {202, {}, "All or part of the file path is invalid."},
        {203, {}, "The permitted number of open files was exceeded."},
        {204, {}, "The file could not be accessed."},
        {205, {}, "There was an attempt to use an invalid file handle."},
        {206, {}, "The current directory cannot be removed."},
        {207, {}, "There are no more directory entries."},
        {208, {}, "There was an error trying to set the file pointer."},
        {209, {}, "There was a hardware error."},
        {210, {}, "SHARE.EXE was not loaded, or a shared region was locked."},
        {211, {}, "There was an attempt to lock a file region that was already locked."},
        {212, {}, "The disk is full."},
        {213, {}, "The end of the file was reached."},
        {214, {}, "There was an unknown file exception."},
        {225, {"TK_ZMT.DLL"}, "Failed to load protocol driver file, TK_ZMT.DLL.\r\nA file error has occurred."},
        {226, {"/s/a.nvs"}, "Failed to open script file, /s/a.nvs.\r\nA file error has occurred."},
        {300, {"fw.bin"}, "Failed to open firmware update file, fw.bin.\r\nA file error has occurred."},
        {301, {}, "Failed to allocate memory.\r\nThe system is out of memory."},
        {302, {"fw.bin"}, "Failed to read firmware data file, fw.bin.\r\nA file error has occurred."},
        {906, {"ZMT-5", "00A1", 2, 4294967295u},
         "Product Name = ZMT-5, Serial Number = 00A1, Num Updates = 2, Size = 4294967295 byte(s)."},
        {907, {-1, 4096u, 512}, "Instance = -1, Size = 4096 byte(s), Chunk Size = 512 byte(s)."},
        {908, {"fw.bin", 7u}, "File = fw.bin, Chunk = 7."},
        {913, {3, 10u}, "Instance = 3, Size = 10 byte(s), Chunk Size = N/A."},
        {914, {}, "Operation cancelled by user."},
        {1000, {"TK_ZMT.DLL", "not found"},
         "Error #1000: Could not load protocol driver file.\r\n  File: TK_ZMT.DLL\r\n  System Error: not found"},
        {1001, {"TK_ZMT.DLL", "NVS_Reset"},
         "Error #1001: Could not locate protocol driver service routine.\r\n  File: TK_ZMT.DLL\r\n"
         "  Service: NVS_Reset."},
        {1100, {}, "Error #1100: The Device object has not been loaded. Call KelvaneCtrl.LoadDevice()."},
        {1101, {0x8007000Eu}, "Error #1101: Could not create NVSScript object, HRESULT = 0x8007000E."},
        {1102, {0x1Au}, "Error #1102: Could not create Device object, HRESULT = 0x0000001A."},
        {1103, {0x8007000Eu}, "Error #1103: Could not create Updates object, HRESULT = 0x8007000E."},
        {1104, {0x80004005u}, "Error #1104: Could not create Update object, HRESULT = 0x80004005."},
        {1140, {"fw.bin", "gone"},
         "Error #1140: Could not open firmware data file.\r\n  File: fw.bin\r\n  File Error: gone"},
        {1141, {65536},
         "Error #1141: The system is out of memory.\r\n  Unable to allocate 65536 byte(s) for chunk."},
        {1142, {"fw.bin", "gone"},
         "Error #1142: Could not read firmware data file.\r\n  File: fw.bin\r\n  File Error: gone"},
        {1900, {"/s/a.nvs", "The file could not be located."},
         "Error #1900: Could not open script file.\r\n  File: /s/a.nvs\r\n"
         "  System Error: The file could not be located."},
        {1901, {"NewRevision", "Device", "/s/a.nvs"},
         "Error #1901: Could not find item 'NewRevision' in section [Device] of script file.\r\n  File: /s/a.nvs."},
        {1902, {"Identity3", "Device", "/s/a.nvs"},
         "Error #1902: Item 'Identity3' in section [Device] of script file is invalid.\r\n  File: /s/a.nvs."},
        {1903, {"Key", "Update2", 259, "/s/a.nvs"},
         "Error #1903: Item 'Key' in section [Update2] of script file exceeds limit of 259.\r\n  File: /s/a.nvs."},
        {1904, {"Update1", "/s/fw.bin", "/s/a.nvs", "11"},
         "Error #1904: FileSize item in section [Update1] of script file does not match actual file size of "
         "DataFileName '/s/fw.bin'.\r\n  File: /s/a.nvs\r\n  Actual Size: 11 bytes."},
        {1905, {"/s/fw.bin", "The file could not be located."},
         "Error #1905: Could not open data file.\r\n  File: /s/fw.bin\r\n  System Error: The file could not be located."},
        {57344, {}, "Kelvane.KelvaneCtrl.1"},
    };
    std::set<std::uint32_t> covered;
    for (const auto& row : rows) {
        // The view refers to the temporary string that loadControlMessage returns, which lives
        // until the end of this full expression; storing the view for later use would leave it
        // dangling.
        EXPECT_EQ(kv::text::utf16ToUtf8(kv::text::formatMessage(std::u16string_view(loadControlMessage(row.id)),
                                                                 std::span<const FormatArg>(row.args))),
                  row.expected)
            << row.id;
        covered.insert(row.id);
    }
    // The set ignores repeated ids, so its size is the number of different messages tested. A
    // message added to the table without a row above makes this fail.
    EXPECT_EQ(covered.size(), byLanguage().at(1033).size());
    kv::text::setCurrentLcid(previous);
}

}  // namespace
}  // namespace kv::control
