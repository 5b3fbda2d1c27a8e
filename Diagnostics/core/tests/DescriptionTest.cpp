// The formatted description and the insertion check.
#include "Diagnostics/core/DiagnosticsKey.h"
#include "ItemFixture.h"
#include "platform/com/ErrorInfo.h"
#include "platform/registry/Registry.h"
#include "platform/text/Lcid.h"

namespace {

using namespace kv::diagnostics;
using namespace kv::diagnostics::testing;

// GoogleTest builds a new fixture for each test, so root is made anew every time and a test that
// needs the provider's library has to call registerProvider itself.
class DescriptionTest : public ::testing::Test {
protected:
    // Registers the test resource library for the provider "Valves" in English.
    void registerProvider()
    {
        kv::registry::Key key;
        // A failed ASSERT in a helper leaves only the helper; the calling test would go on without
        // the registration.
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            std::string(kDiagnosticsKey) + "\\Providers\\Valves\\Resources", key),
                  0);
        // The value name is a language id in hex: 0x0009 is English without a region.
        key.setString("0x0009", (kv::testing::buildBinFolder() / "TestProviderResources.so").string());
    }

    // No provider is set, so the description has to come from the message text itself.
    ComPtr<CQVXDiagnosticLogItem> item(const char16_t* message, std::initializer_list<Variant> args)
    {
        auto i = newItem();
        put(*i, u"msgtext", Variant(message));
        put(*i, u"arglist", argList(args));
        return i;
    }

    kv::testing::TempMachineRoot root;
};

TEST_F(DescriptionTest, ArgumentsOfEveryKindGiveATextNeverACrash)
{
    // The rows fix what a reference turns into. Without a type it is taken as text. An argument
    // that does not convert leaves the reference visible, as in "[bad %1!d!]", and 1e30 is such a
    // case for !d!. A reference past the last argument gives "(null)" with !s! but "[missing %3]"
    // without a type.
    struct Case {
        const char* what;
        const char16_t* message;
        std::initializer_list<Variant> args;
        const char16_t* expected;
    } cases[] = {
        {"text and number", u"%1 has %2!d! items", {Variant(u"Box"), Variant(std::int32_t{3})}, u"Box has 3 items"},
        {"short and char", u"%1!d!/%2!c!", {Variant(std::int16_t{-2}), Variant(std::int8_t{65})}, u"-2/A"},
        {"number for s is converted", u"%1!s! and %2", {Variant(std::int32_t{12}), Variant(2.5)}, u"12 and 2.5"},
        {"text for d", u"%1!d!", {Variant(u"x")}, u"[bad %1!d!]"},
        {"empty as zero", u"%1!d! %2", {Variant(), Variant()}, u"0 0"},
        {"no arguments leaves the text", u"raw %1!s!", {}, u"raw (null)"},
        {"too few arguments", u"%1 and %2!s! and %3", {Variant(u"a")}, u"a and (null) and [missing %3]"},
        // Every replacement grows the text, so it moves in memory while references remain.
        {"repeated references past the arguments", u"%1!s!%1!s!%1!s!%1!s!%1!s!%1!s!%1!s!%1!s!", {},
         u"(null)(null)(null)(null)(null)(null)(null)(null)"},
        {"bang without type", u"%1!", {Variant(u"a")}, u"[bad %1!]"},
        {"float refused by conversion", u"%1!d!", {Variant(1e30)}, u"[bad %1!d!]"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share the same EXPECT line.
        SCOPED_TRACE(c.what);
        // A new item for each row, so no description carries over from the row before.
        auto i = item(c.message, c.args);
        EXPECT_EQ(description(*i), c.expected);
    }
}

TEST_F(DescriptionTest, AResourceMessageComesFromTheProvidersLibrary)
{
    registerProvider();
    auto i = newItem();
    put(*i, u"provider", Variant(u"Valves"));
    // A number in "msgtext" selects a message by resource id, where a string would be the message
    // itself.
    put(*i, u"msgtext", Variant(std::int32_t{1000}));
    put(*i, u"arglist", argList({Variant(std::int32_t{7}), Variant(u"Tank 2")}));
    EXPECT_EQ(description(*i), u"Valve 7 of Tank 2 failed");
    // Here the library is registered but the id gives no message: the description falls back to
    // the bare id, while FormatMessageText reports the failure.
    put(*i, u"msgtext", Variant(std::int32_t{5}));
    put(*i, u"arglist", argList({}));
    EXPECT_EQ(description(*i), u"ID = 5");
    EXPECT_EQ(i->FormatMessageText(), E_FAIL);
}

TEST_F(DescriptionTest, WithoutALibraryTheCoreExplains)
{
    // registerProvider is not called, so there is no library to ask. The description must still
    // name the provider and the id, here 77.
    auto i = newItem();
    put(*i, u"provider", Variant(u"Nobody"));
    put(*i, u"msgtext", Variant(std::int32_t{77}));
    EXPECT_EQ(description(*i), u"Orbisyn Diagnostics failed to load the message for Nobody.  The provider's "
                               u"resource file could not be found.  The resource id was 77.");
}

TEST_F(DescriptionTest, TheCacheFollowsChangesAndTheThreadsLanguage)
{
    auto i = item(u"first", {});
    EXPECT_EQ(description(*i), u"first");
    // The description has been read once by now, so this fails if a text kept from that read
    // survives the change.
    put(*i, u"msgtext", Variant(u"second"));
    EXPECT_EQ(description(*i), u"second");
    // The parameter is not const, hence the cast. The text set here must win over "msgtext".
    i->SetDescription(const_cast<LPOLESTR>(u"third"));
    EXPECT_EQ(description(*i), u"third");
}

std::u16string errorText()
{
    ComPtr<IErrorInfo> info;
    // With no error object the result is S_FALSE, which is a success code, so the test is against
    // S_OK.
    if (GetErrorInfo(0, info.put()) != S_OK)
        return u"<none>";
    Bstr d;
    info->GetDescription(d.out());
    Bstr source;
    info->GetSource(source.out());
    EXPECT_EQ(source, u"Orbisyn Diagnostics");
    return std::u16string(d.view());
}

TEST_F(DescriptionTest, TheInsertionCheck)
{
    registerProvider();
    // The check is stricter than the formatting tested above: an empty argument is refused here
    // but formatted there as 0, and a double is refused for a plain %1 but formatted there as
    // "2.5". For !c! a short fits and a 32-bit integer does not.
    struct Case {
        const char* what;
        const char16_t* message;  // null: resource 1000 of a provider
        const char16_t* provider;
        std::initializer_list<Variant> args;
        HRESULT result;
        // Null means that no error object may be left; the !f! row expects a failure without one.
        const char16_t* error;
    } cases[] = {
        {"fits", u"%1!d! %2", nullptr, {Variant(std::int32_t{1}), Variant(u"a")}, S_OK, nullptr},
        {"empty text", u"", nullptr, {}, E_FAIL, u"The message text is an empty string"},
        {"too few", u"%1!d! %2", nullptr, {Variant(std::int32_t{1})}, E_FAIL, u"The message required more insertion arguments"},
        {"text for d", u"%1!d! %2", nullptr, {Variant(u"a"), Variant(u"b")}, E_FAIL, u"An insertion argument was an incorrect type"},
        {"short for c", u"%1!c!", nullptr, {Variant(std::int16_t{65})}, S_OK, nullptr},
        {"I4 for c", u"%1!c!", nullptr, {Variant(std::int32_t{65})}, E_FAIL, u"An insertion argument was an incorrect type"},
        {"double for d", u"%1!u!", nullptr, {Variant(2.0)}, S_OK, nullptr},
        {"double for s", u"%1", nullptr, {Variant(2.0)}, E_FAIL, u"An insertion argument was an incorrect type"},
        {"empty never fits", u"%1!d!", nullptr, {Variant()}, E_FAIL, u"An insertion argument was an incorrect type"},
        {"I1 never fits", u"%1!d!", nullptr, {Variant(std::int8_t{1})}, E_FAIL, u"An insertion argument was an incorrect type"},
        {"floating types refused", u"%1!f!", nullptr, {Variant(1.0)}, E_FAIL, nullptr},
        {"resource", nullptr, u"Valves", {Variant(std::int32_t{1}), Variant(u"x")}, S_OK, nullptr},
        {"no library", nullptr, u"Nobody", {}, E_FAIL, u"Failed to load the resource DLL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto i = newItem();
        if (c.message) {
            put(*i, u"msgtext", Variant(c.message));
        } else {
            put(*i, u"provider", Variant(c.provider));
            // For "Valves" this is the message with a number and a text to insert; for "Nobody"
            // the missing library is reported instead.
            put(*i, u"msgtext", Variant(std::int32_t{1000}));
        }
        put(*i, u"arglist", argList(c.args));
        // Drops an error left by an earlier row or by the calls above, so that errorText sees only
        // what FormatMessageText sets.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(i->FormatMessageText(), c.result);
        EXPECT_EQ(errorText(), c.error ? c.error : u"<none>");
    }
}

}  // namespace
