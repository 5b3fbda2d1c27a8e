// The settings page's rules without widgets: the order and texts of Apply's checks, the
// audit lines of applied changes and table creations, the refusal of values whose line of
// the settings file would be too long, and which data-source texts are looked up; the
// English language library of the page and its dialogs.
#include "Diagnostics/odbc/ppg/PageRules.h"
#include "Diagnostics/odbc/dialogs/DialogTexts.h"
#include "Diagnostics/odbc/ppg/PageStrings.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::odbc::ppg {
namespace {

// Checks plain functions that take settings or texts and return a verdict, a text or a changed
// copy. The table-driven tests start from a set of values that passes, change a few fields per
// case and compare the result, with the case's own text in the failure trace. UTF-16 results
// mostly pass through utf8(), so that a mismatch prints readably. The last two tests load the
// language library; the first of them loads it into the strings that pageText() reads and frees it
// again, which puts the built-in texts back for whatever runs next.
std::string utf8(const std::u16string& text)
{
    return kv::text::utf16ToUtf8(text);
}

// Valid values: 2 minutes, 12 hours, a login with matching passwords, 5 minutes.
AdaptorSettings valid()
{
    // The interval, the buffer and the idle minutes come from the defaults. Expected texts such as
    // "from [2 Minutes]" therefore fail too when a default changes.
    AdaptorSettings v = DefaultPageValues();
    v.DataSrcName = u"KvLite";
    v.TableName = u"SIM1_LOG";
    v.LoginRequired = 1;
    v.UserId = u"operator";
    // Both are set, since the check compares them; a case breaks the match by changing the
    // confirmation alone.
    v.Password = v.ConfirmPassword = u"Secret-1";
    return v;
}

TEST(PageRules, ApplyChecksInOrderWithTheirTexts)
{
    // Each change gets a fresh valid() value, so a case breaks only what it names. The case with
    // two faults settles which of two failing checks is reported.
    const struct {
        const char* what;
        std::function<void(AdaptorSettings&)> change;
        const char* text;  // nullptr: passes
    } cases[] = {
        {"valid values", [](AdaptorSettings&) {}, nullptr},
        {"interval 0", [](AdaptorSettings& v) { v.ExportValue = 0; },
         "The log messages to database value must be between 1 and 999."},
        {"interval and buffer 0: the interval first",
         [](AdaptorSettings& v) { v.ExportValue = 0, v.AfterMaxFiles = 0; },
         "The log messages to database value must be between 1 and 999."},
        {"buffer 0", [](AdaptorSettings& v) { v.AfterMaxFiles = 0; },
         "The buffer messages duration must be between 1 and 999."},
        {"login without user", [](AdaptorSettings& v) { v.UserId.clear(); },
         "Database UserID is required. Please enter UserID."},
        {"passwords differ only in case", [](AdaptorSettings& v) { v.ConfirmPassword = u"secret-1"; },
         "The passwords do not match. Please re-enter the passwords."},
        {"no login: user and passwords are not looked at",
         [](AdaptorSettings& v) { v.LoginRequired = 0, v.UserId.clear(), v.ConfirmPassword = u"x"; }, nullptr},
        {"maintain for 0 minutes", [](AdaptorSettings& v) { v.WaitMinutes = 0; },
         "The maintain connection value must be between 1 and 999."},
        {"indefinitely with 0 minutes", [](AdaptorSettings& v) { v.WaitFor = 0, v.WaitMinutes = 0; }, nullptr},
        {"interval 2 days, buffer 1 day",
         [](AdaptorSettings& v) {
             // Both values are in days here: 172800 seconds between exports against 86400 seconds
             // of buffering, so messages would be dropped from the buffer before their export.
             v.ExportValue = 2, v.ExportUnit = 3, v.AfterMaxFiles = 1, v.PeriodicCreateFrequency = 1;
         },
         "The messages must be buffered for longer than the rate messages are logged to the database."},
        {"interval 1 day, buffer 24 hours: equal is accepted",
         [](AdaptorSettings& v) { v.ExportValue = 1, v.ExportUnit = 3, v.AfterMaxFiles = 24; }, nullptr},
        {"interval 999 seconds, buffer 1 hour",
         [](AdaptorSettings& v) { v.ExportValue = 999, v.ExportUnit = 0, v.AfterMaxFiles = 1; }, nullptr},
        {"interval 61 minutes, buffer 1 hour", [](AdaptorSettings& v) { v.ExportValue = 61, v.AfterMaxFiles = 1; },
         "The messages must be buffered for longer than the rate messages are logged to the database."},
        {"an unknown unit counts seconds",
         [](AdaptorSettings& v) {
             // Neither unit is in its list, so 999 stands against 999 with no factor on either
             // side, and equality passes.
             v.ExportValue = 999, v.ExportUnit = 7, v.AfterMaxFiles = 999, v.PeriodicCreateFrequency = 5;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdaptorSettings v = valid();
        c.change(v);
        // The result is the number of the text to show, with 0 for values that pass; that is why
        // it can go straight into pageText().
        const std::uint32_t failed = FirstFailedCheck(v);
        EXPECT_EQ(failed ? utf8(pageText(failed)) : std::string("passes"), c.text ? c.text : "passes");
    }
}

TEST(PageRules, AuditLinesOfEveryChangeInOrder)
{
    AdaptorSettings before = valid();
    AdaptorSettings after = before;
    // Equal settings give an empty text, not a heading without lines, so a caller can tell that
    // there is nothing to record.
    EXPECT_EQ(ChangeAuditText(before, after), u"");

    after.ExportValue = 30, after.ExportUnit = 0;
    after.AfterMaxFiles = 3, after.PeriodicCreateFrequency = 1;
    // Differs from the old name in case only, which still counts as a change.
    after.DataSrcName = u"kvlite";
    after.TableName = u"ZMT1_LOG";
    // With WaitFor at 0 the text reads "indefinitely" and the minutes are left out.
    after.WaitFor = 0, after.WaitMinutes = 0;
    after.LoginRequired = 0;
    // The user name and the password are compared even though the login is now off; the function
    // takes the two values as they are handed in.
    after.UserId = u"engineer";
    after.Password = u"Other-2";
    // The order of the lines is the function's own. Each line brings its line break in front, so
    // the text ends without one.
    EXPECT_EQ(utf8(ChangeAuditText(before, after)),
              "Modified configuration of ODBC Database destination"
              "\r\nChanged [Log interval] from [2 Minutes] to [30 Seconds]"
              "\r\nChanged [Buffer size] from [12 Hours] to [3 Days]"
              "\r\nChanged [Data source] from [KvLite] to [kvlite]"
              "\r\nChanged [Target table] from [SIM1_LOG] to [ZMT1_LOG]"
              "\r\nChanged [Maintain connection] from [5 minutes] to [indefinitely]"
              "\r\nChanged [Login required] from [true] to [false]"
              "\r\nChanged [Login user name] from [operator] to [engineer]"
              "\r\nChanged [Login password]");

    // Each case changes a copy of the same starting values, so its text may hold no line but the
    // one given.
    const struct {
        const char* what;
        std::function<void(AdaptorSettings&)> change;
        const char* line;
    } single[] = {
        {"only the password: named, never shown", [](AdaptorSettings& v) { v.Password = u"Secret-2"; },
         "\r\nChanged [Login password]"},
        {"only the confirmation: nothing", [](AdaptorSettings& v) { v.ConfirmPassword = u"zz"; }, ""},
        {"minutes only", [](AdaptorSettings& v) { v.WaitMinutes = 12; },
         "\r\nChanged [Maintain connection] from [5 minutes] to [12 minutes]"},
        {"unit only, to one unknown", [](AdaptorSettings& v) { v.ExportUnit = 9; },
         "\r\nChanged [Log interval] from [2 Minutes] to [2 ]"},
        {"login switched off", [](AdaptorSettings& v) { v.LoginRequired = 0; },
         "\r\nChanged [Login required] from [true] to [false]"},
    };
    for (const auto& c : single) {
        SCOPED_TRACE(c.what);
        AdaptorSettings changed = before;
        c.change(changed);
        const std::string text = utf8(ChangeAuditText(before, changed));
        // An empty line in the table means that the whole text must be empty, heading included.
        EXPECT_EQ(text, *c.line ? std::string("Modified configuration of ODBC Database destination") + c.line : "");
        // Matches the start of both the old password, Secret-1, and the new one, Secret-2, so
        // neither may slip into the text.
        EXPECT_EQ(text.find("Secret"), std::string::npos);
    }
}

TEST(PageRules, TableCreationAudit)
{
    // The table comes first and the data source second, the order in which the text names them.
    EXPECT_EQ(
        utf8(CreateTableAuditText(u"SIM1_LOG", u"KvLite", true)),
        "Modified configuration of ODBC Database destination\r\nCreated table [SIM1_LOG] in data source [KvLite]");
    EXPECT_EQ(utf8(CreateTableAuditText(u"SIM1_LOG", u"KvLite", false)),
              "Modified configuration of ODBC Database destination\r\n"
              "Failed to create table [SIM1_LOG] in data source [KvLite]");
}

TEST(PageRules, DataSourceKindAndLookup)
{
    // The kind goes by the ending, in upper or lower case, while the lookup is skipped as soon as
    // ".dsn" occurs anywhere. A bare "DSN" has no dot and is an ordinary name.
    const struct {
        const char16_t* text;
        const char16_t* kind;
        bool lookedUp;
    } cases[] = {
        {u"KvLite", u"DSN", true},
        {u"plant.dsn", u"FILEDSN", false},
        {u"/srv/odbc/Plant.Dsn", u"FILEDSN", false},
        {u"Plant.DSN.old", u"DSN", false},  // holds ".DSN": not looked up, but no file DSN either
        {u"DSN", u"DSN", true},
        {u"", u"DSN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(SplitDataSource(c.text), c.kind);
        EXPECT_EQ(NeedsDataSourceLookup(c.text), c.lookedUp);
    }
}

// A line of the settings file holds at most 255 bytes: "DataSrcName=" takes 12; scrambled
// credentials take twice the bytes of the clear ones, and the password goes into the
// "ConfirmPassword=" line too.
TEST(PageRules, ValuesWhoseLineWouldBeTooLongAreNamed)
{
    // The limits follow from 255 bytes less the key. "TableName=" takes 10, which leaves 245.
    // "UserId=" takes 7, which leaves 248, or 124 characters at two bytes each. "ConfirmPassword="
    // takes 16, which leaves 239, so 119 characters fit and 120 would need 256 bytes. In the last
    // case 124 accented letters make 248 bytes of UTF-8, more than the 245 there are.
    const struct {
        const char* what;
        std::function<void(AdaptorSettings&)> change;
        const char* field;
    } cases[] = {
        {"all short", [](AdaptorSettings&) {}, ""},
        {"data source of 243 characters fits", [](AdaptorSettings& v) { v.DataSrcName.assign(243, u'a'); }, ""},
        {"data source of 244", [](AdaptorSettings& v) { v.DataSrcName.assign(244, u'a'); }, "Data source name"},
        {"table of 245 fits", [](AdaptorSettings& v) { v.TableName.assign(245, u't'); }, ""},
        {"table of 246", [](AdaptorSettings& v) { v.TableName.assign(246, u't'); }, "Target Table"},
        {"password of 119 fits", [](AdaptorSettings& v) { v.Password.assign(119, u'p'); }, ""},
        {"password of 120", [](AdaptorSettings& v) { v.Password.assign(120, u'p'); }, "Password"},
        {"user of 124 fits", [](AdaptorSettings& v) { v.UserId.assign(124, u'u'); }, ""},
        {"user of 125", [](AdaptorSettings& v) { v.UserId.assign(125, u'u'); }, "Use name"},
        {"a long password without login is not saved",
         [](AdaptorSettings& v) { v.LoginRequired = 0, v.Password.assign(200, u'p'); }, ""},
        {"multi-byte characters count in bytes", [](AdaptorSettings& v) { v.TableName.assign(124, u'\u00e9'); },
         "Target Table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdaptorSettings v = valid();
        c.change(v);
        // The result is the label that Apply's message quotes; an empty one means that every line
        // fits.
        EXPECT_EQ(utf8(OverlongField(v)), c.field);
    }
}

TEST(PageRules, AppliedValuesDropTheCredentialsWithoutLogin)
{
    AdaptorSettings v = valid();
    // Only the name is changed: the FILEDSN expected below has to be worked out from its ending.
    v.DataSrcName = u"Plant.dsn";
    AdaptorSettings applied = AppliedValues(v);
    EXPECT_EQ(applied.DSNType, u"FILEDSN");
    EXPECT_EQ(applied.Password, u"Secret-1");
    // v still holds its credentials, because the first call returned a changed copy. The login
    // switch is thus the only difference between the two calls.
    v.LoginRequired = 0;
    applied = AppliedValues(v);
    // The joined text is empty only if all three parts are.
    EXPECT_EQ(applied.UserId + applied.Password + applied.ConfirmPassword, u"");
}

TEST(PageRules, SecretsAreMaskedAndPrintfArgumentsTakenInOrder)
{
    // Every occurrence is replaced, and by five asterisks for a secret of eight characters, so the
    // mask does not give away the length.
    EXPECT_EQ(WithoutSecret(u"login as kv/Secret-1 failed: Secret-1", u"Secret-1"), u"login as kv/***** failed: *****");
    // An empty secret has to be handled apart, since an empty search text matches at every
    // position.
    EXPECT_EQ(WithoutSecret(u"no secret here", u""), u"no secret here");
    // "%d" and "%s" alike take the next text, whatever it holds; "%%" becomes one percent sign and
    // takes none.
    EXPECT_EQ(formatPrintf(u"%d %s, 100%%", {u"7", u"Days"}), u"7 Days, 100%");
    // A placeholder without an argument becomes empty, so a text with too many placeholders still
    // yields a message.
    EXPECT_EQ(formatPrintf(u"[%s] [%s]", {u"one"}), u"[one] []");
}

// The page's texts come from the English language library beside the program when it is
// found, and from the built-in table again once it is freed.
TEST(PageRules, TextsFromTheLanguageLibrary)
{
    ASSERT_TRUE(pageStrings().LoadLanguageResourceDll("ObDiagnosticsODBC", "Orbisyn Diagnostics", nullptr,
                                                      reinterpret_cast<const void*>(&pageText)));
    const auto library = pageStrings().languageLibrary();
    // Must stop the test when empty, because the next line dereferences the optional.
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->filename(), "ObDiagnosticsODBCEn.so");
    EXPECT_EQ(utf8(pageText(kIdsAuditCreated)), "Created table [%s] in data source [%s]");
    EXPECT_EQ(utf8(pageText(kIdsLabelConfirm)), "Confirm password:");
    // From here on pageText() has to do without the library, which the title below proves.
    pageStrings().FreeLanguageResourceDll();
    EXPECT_FALSE(pageStrings().languageLibrary().has_value());
    EXPECT_EQ(utf8(pageText(kIdsPageTitle)), "ODBC Database Destination Setup");
}

// The English language library holds every text of the page and of its data source and
// table dialogs under its own number.
TEST(PageRules, TheLanguageLibraryCarriesThePagesAndTheDialogsTexts)
{
    // With a fallback table behind it, a text absent from the library would still load and the
    // comparison would pass.
    kv::language::ResourceModule english({});  // no built-in texts behind the library's
    ASSERT_TRUE(english.LoadLanguageResourceDll("ObDiagnosticsODBC", nullptr, nullptr,
                                                reinterpret_cast<const void*>(&pageText)));
    ASSERT_EQ(english.languageLibrary()->filename(), "ObDiagnosticsODBCEn.so");
    // Both tables are looked up in one library, so a number used in both with different texts
    // would fail here.
    for (const auto& texts : {std::span<const kv::text::StringEntry>(kPageTexts),
                              std::span<const kv::text::StringEntry>(kv::odbc::dialogs::kDialogTexts)})
        for (const auto& entry : texts)
            EXPECT_EQ(english.load(entry.id), entry.text) << entry.id;
}

}  // namespace
}  // namespace kv::odbc::ppg
