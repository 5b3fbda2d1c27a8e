/*
 * Checks text lookup by id and LCID against one small constant table. The first test passes the
 * LCID to find() and covers the fallback order; the second uses load() and loadUtf16(), which take
 * the locale set for the calling thread.
 */
#include "platform/text/StringTable.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::text {
namespace {

constexpr StringEntry kEntries[] = {
    {200, 1031, "Datei nicht gefunden."},
    {200, 1033, "File not found."},
    {201, 1033, "Access denied."},
    {200, 1034, "Archivo no encontrado."},
    {202, 3082, "Solo en ESN."},
    {200, 1033, "Second entry for the same key."},
    {914, 1042, "File not found."},
};

const StringTable kTable(kEntries);

TEST(StringTable, FindsWithFallbackToDefaultSublanguageThenEnglish)
{
    // An LCID holds its primary language in the low ten bits: 3079 is 0x0C07, so its default
    // sublanguage is 0x0407, which is 1031.
    const struct {
        std::uint32_t id;
        Lcid lcid;
        std::optional<std::string_view> text;
    } cases[] = {
        {200, 1031, "Datei nicht gefunden."},
        {200, 1033, "File not found."},          // the first of two entries counts
        {200, 3079, "Datei nicht gefunden."},    // de-AT -> de-DE
        {200, 3082, "Archivo no encontrado."},   // es modern -> es traditional
        {200, 1036, "File not found."},          // no French text -> English
        {200, 0x047F, "File not found."},        // unknown LCID -> English
        {201, 1031, "Access denied."},
        {202, 3082, "Solo en ESN."},
        {202, 1034, std::nullopt},               // a sublanguage is not a fallback of its default
        {914, 1042, "File not found."},
        {914, 1033, std::nullopt},
        {999, 1033, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kTable.find(c.id, c.lcid), c.text) << c.id << "/" << c.lcid;
}

TEST(StringTable, LoadsInTheCallingThreadsLocale)
{
    // Set before the other thread starts, so a locale shared between threads would be left at 1034
    // and the later loads here would return Spanish.
    setCurrentLcid(1031);
    std::string otherThread;
    std::thread([&] {
        setCurrentLcid(1034);
        otherThread = kTable.load(200);
    }).join();
    EXPECT_EQ(otherThread, "Archivo no encontrado.");
    EXPECT_EQ(kTable.load(200), "Datei nicht gefunden.");
    EXPECT_EQ(kTable.loadUtf16(200), u"Datei nicht gefunden.");
    // Where find() gives nullopt, the load functions give an empty string.
    EXPECT_EQ(kTable.load(999), "");
    EXPECT_EQ(kTable.loadUtf16(999), u"");
}

}  // namespace
}  // namespace kv::text
