// The driver's reading of sysDescr texts and its RevisionSpec templates.
#include "drivers/snmp/SysDescr.h"

#include <gtest/gtest.h>

namespace kv::snmpdrv {
namespace {

TEST(SysDescr, LinesAndRevisions)
{
    struct Case {
        const char* text;
        bool zeroBased;
        std::vector<std::string> lines;
        std::optional<int> major, minor;
    };
    const Case cases[] = {
        {"Tessmark Z9-XYZ Series B Revision C", false,
         {"B/C", "", "Vendor: Tessmark", "Product Name: Z9-XYZ", "Series: B", "Revision: C"}, 2, 3},
        // Series A counts as 0 for the vendor 1 exception; a longer revision is a digit form.
        {"TESSMARK z9 ser A rev 1.2", true, {"A/1.2", "", "Vendor: TESSMARK", "Series: A", "Revision: 1.2"}, 0, 11},
        // A daughter card, named after the revision, adds its own revision.
        {"Tessmark Z9-ENET Series C Revision D zq01enet 2.4", false,
         {"MB: C/D   DC: 2.4", "", "Vendor: Tessmark", "Product Name: Z9-ENET", "Series: C", "Revision: D",
          "DaughterCard: 2.4"},
         3, 4},
        // Before a revision the card's name is only a word; a keyword at the end is ignored.
        {"zq01enet 2.4 Revision", false, {"", ""}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Identification id;
        id.clear();
        parseSysDescr(c.text, c.zeroBased, id);
        EXPECT_EQ(id.lines, c.lines);
        EXPECT_EQ(id.majorRevision ? std::optional<int>(*id.majorRevision) : std::nullopt, c.major);
        EXPECT_EQ(id.minorRevision ? std::optional<int>(*id.minorRevision) : std::nullopt, c.minor);
    }
}

TEST(SysDescr, LinesAreCutToTheirEntriesAndCapped)
{
    Identification id;
    id.clear();
    id.add(std::string(80, 'x'));
    EXPECT_EQ(id.lines.back().size(), kLineChars);
    for (int i = 0; i < 60; ++i)
        id.add("line");
    EXPECT_EQ(id.lines.size(), kMaxLines);
}

TEST(SysDescr, RevisionSpecTemplates)
{
    const std::string descr = "Tessmark Z9-XYZ Series B Revision C Boot 7.01";
    struct Case {
        const char* spec;
        const char* expected;
    };
    const Case cases[] = {
        {"Series %%Series  rev %%Revision done", "Series B rev Cdone"},
        {"no markers at all", "no markers at all"},
        {"%%Missing x", "x"},
        // The last word, with no blank after it.
        {"boot %%Boot ", "boot 7.01"},
        // A key without a blank is empty and adds nothing.
        {"fw %%Boot", "fw "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(revisionFromSpec(c.spec, descr), c.expected);
    }
}

}  // namespace
}  // namespace kv::snmpdrv
