/*
 * Checks that GUID text is parsed and formatted alike by the kv::com helpers and the COM-style
 * functions, then checks GUID creation and the per-thread initialization count. One sample GUID
 * serves as the expected value throughout the parsing and formatting tests. The parse table drives
 * three parsers with the same text, so a row added there covers all of them.
 */
#include "platform/com/Apartment.h"
#include "platform/com/Guid.h"
#include "platform/com/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

namespace {

constexpr GUID kSample = kv::com::guid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");

struct ParseCase {
    const char* text;
    bool valid;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class GuidParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GuidParse, AcceptsRegistryAndBareFormsInAnyCaseOnly)
{
    const auto& c = GetParam();
    const auto parsed = kv::com::parseGuid(std::string_view(c.text));
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(*parsed, kSample);
    }

    // Widening char by char is enough because the table holds only ASCII text.
    const std::u16string wide(c.text, c.text + std::strlen(c.text));
    CLSID clsid{};
    IID iid{};
    const HRESULT clsidHr = CLSIDFromString(wide.c_str(), &clsid);
    const HRESULT iidHr = IIDFromString(wide.c_str(), &iid);
    // The same bad text gives a different error from each function: CO_E_CLASSSTRING for a CLSID,
    // E_INVALIDARG for an IID.
    EXPECT_EQ(clsidHr, c.valid ? S_OK : CO_E_CLASSSTRING);
    EXPECT_EQ(iidHr, c.valid ? S_OK : E_INVALIDARG);
    if (c.valid) {
        EXPECT_EQ(clsid, kSample);
        EXPECT_EQ(iid, kSample);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GuidParse,
    ::testing::Values(
        ParseCase{"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}", true},
        ParseCase{"{0c733a30-2a1c-11ce-ade5-00aa0044773d}", true},
        ParseCase{"0C733A30-2A1C-11CE-ADE5-00AA0044773D", true},
        ParseCase{"{0C733A30-2A1C-11CE-ADE5-00AA0044773D", false},   // unbalanced brace
        ParseCase{"0C733A30-2A1C-11CE-ADE5-00AA0044773D}", false},
        ParseCase{"{0C733A30-2A1C-11CE-ADE5-00AA0044773}", false},   // one digit short
        ParseCase{"{0C733A30-2A1C-11CE-ADE5-00AA0044773D0}", false}, // one digit long
        ParseCase{"{0C733A30-2A1C-11CE-ADE500AA0044773D-}", false},  // dash misplaced
        ParseCase{"{0C733A30-2A1C-11CE-ADE5-00AA0044773G}", false},  // not hexadecimal
        ParseCase{"{+C733A30-2A1C-11CE-ADE5-00AA0044773D}", false},
        ParseCase{"", false},
        ParseCase{"Kelvane.Ctrl.1", false}));

TEST(Guid, FormatsUpperCaseRegistryForm)
{
    EXPECT_EQ(kv::com::toRegistryForm(kSample), "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    EXPECT_EQ(kv::com::toRegistryForm(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");

    OLECHAR buffer[kGuidStringLength];
    // The returned count includes the terminating null: 38 characters of text plus one. With one
    // element less the text no longer fits, and the result is 0 instead of a shortened string.
    EXPECT_EQ(StringFromGUID2(kSample, buffer, kGuidStringLength), kGuidStringLength);
    EXPECT_EQ(std::u16string(buffer), u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    EXPECT_EQ(StringFromGUID2(kSample, buffer, kGuidStringLength - 1), 0);

    // StringFromCLSID allocates the text and the caller owns it, so it has to go back through
    // CoTaskMemFree.
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    CoTaskMemFree(text);
}

TEST(Guid, NullStringIsTheNullGuid)
{
    // Starts from a non-null value, so that the comparison below proves the function wrote its
    // output.
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_NULL);
}

TEST(Guid, CreatedGuidsAreVersion4AndDistinct)
{
    std::set<GUID> seen;
    for (int i = 0; i < 100; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The top four bits of Data3 hold the version. The top two bits of Data4[0] hold the
        // variant and must be binary 10: 0xA7 & 0xC0 gives 0x80, for example.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        // The set drops duplicates, so one repeated GUID would leave its size below 100.
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Apartment, CountsPerThread)
{
    // The second call on this thread answers S_FALSE, even though it asks for a different
    // threading model, and it still counts. Two CoUninitialize calls are therefore needed before
    // the last CoInitialize can answer S_OK again. The other thread gets S_OK because its count
    // starts at zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

}  // namespace
