// The settings page's texts by number: its page information, messages, audit texts and
// the labels of its controls.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kv::odbc::ppg {

// These numbers are the keys of kPageTexts and of the English language library built from it. That
// library also holds the dialogs' texts, and its build stops when a number occurs twice.
inline constexpr std::uint32_t kIdsPageTitle = 101;
// The base name of the help file, to which the page adds ".chm"; not a text the user reads.
inline constexpr std::uint32_t kIdsHelpFile = 102;
// Copied with the title into the page information when the page object is constructed.
inline constexpr std::uint32_t kIdsDocString = 103;
// Unit names of the audit: 104 Seconds to 107 Days.
inline constexpr std::uint32_t kIdsUnitSeconds = 104;
// Must stay kIdsUnitSeconds + 2: the interval's audit text reaches it by adding the unit index,
// the buffer's by this name.
inline constexpr std::uint32_t kIdsUnitHours = 106;
// Must stay kIdsUnitSeconds + 3 for the same reason; the buffer text uses it for every unit other
// than 0.
inline constexpr std::uint32_t kIdsUnitDays = 107;
// Shown both when browsing for a table and when creating one while the data source field is empty.
inline constexpr std::uint32_t kIdsSourceRequired = 108;
// Checked after the data source, so it appears only when that field is filled.
inline constexpr std::uint32_t kIdsTableRequired = 109;
inline constexpr std::uint32_t kIdsOutOfMemory = 110;
// Texts with %1 go through formatMessage, those with %s or %d through formatPrintf. The two styles
// are not interchangeable, so a translation must keep the style of its text.
inline constexpr std::uint32_t kIdsTableExists = 111;   // %1 the table
// The reason is the message that the table tools returned.
inline constexpr std::uint32_t kIdsCreateFailed = 112;  // %1 the reason
// The name shown is the one the table tools hand back, which can differ in spelling from the typed
// one.
inline constexpr std::uint32_t kIdsCreated = 113;       // %1 the table
// 163 to 168 are the results of FirstFailedCheck, which tests in this order. 0 means that all
// checks passed, so no check may use 0 as its text number.
inline constexpr std::uint32_t kIdsIntervalRange = 163;
inline constexpr std::uint32_t kIdsBufferRange = 164;
inline constexpr std::uint32_t kIdsUserRequired = 165;
inline constexpr std::uint32_t kIdsPasswordsDiffer = 166;
// Applies only while the connection is kept for a limited time; with "indefinitely" a 0 is
// accepted.
inline constexpr std::uint32_t kIdsMaintainRange = 167;
// Compares the two durations in seconds, so 1 hour of buffer fails against an interval of 61
// minutes.
inline constexpr std::uint32_t kIdsBufferTooShort = 168;
// Shown by Apply when a name without ".DSN" is not among the data sources.
inline constexpr std::uint32_t kIdsNoSuchSource = 183;
// Shown whenever saving the settings file fails, with the settings folder in place of %1.
inline constexpr std::uint32_t kIdsNoRights = 184;  // %1 the folder
// Used in the audit text only; the page's own label beside the number is kIdsMinutesLabel.
inline constexpr std::uint32_t kIdsMinutes = 187;   // %d
// The audit's wording, kept apart from the radio button's text so that each can be translated
// alone.
inline constexpr std::uint32_t kIdsIndefinitely = 188;
// The first line of both audit texts, that of changed settings and that of a table creation.
inline constexpr std::uint32_t kIdsAuditHeader = 189;
// With kIdsFalse, the old and new value of the login setting in the audit.
inline constexpr std::uint32_t kIdsTrue = 190;
inline constexpr std::uint32_t kIdsFalse = 191;
// The kIdsName texts fill the first %s of kIdsAuditChanged. They carry no colon, unlike the labels
// of the page.
inline constexpr std::uint32_t kIdsNameLogInterval = 192;
// formatPrintf fills placeholders strictly from left to right, so a translation cannot reorder
// name, old value and new value.
inline constexpr std::uint32_t kIdsAuditChanged = 193;  // %s name, %s old, %s new
inline constexpr std::uint32_t kIdsNameBufferSize = 194;
inline constexpr std::uint32_t kIdsNameDataSource = 195;
inline constexpr std::uint32_t kIdsNameTargetTable = 196;
inline constexpr std::uint32_t kIdsNameMaintain = 197;
inline constexpr std::uint32_t kIdsNameLoginRequired = 198;
// Has no placeholders, which keeps password values out of the audit.
inline constexpr std::uint32_t kIdsAuditPassword = 199;
// Takes its arguments in the same order as kIdsAuditCreated, because one call serves both.
inline constexpr std::uint32_t kIdsAuditCreateFailed = 200;  // %s table, %s data source
inline constexpr std::uint32_t kIdsAuditCreated = 201;       // %s table, %s data source
inline constexpr std::uint32_t kIdsNameUser = 202;
// A value whose line of the settings file would be too long: %1 the field's label.
inline constexpr std::uint32_t kIdsValueTooLong = 221;

// The labels and choices of dialog 106.
inline constexpr std::uint32_t kIdsLabelLogEvery = 1001;
inline constexpr std::uint32_t kIdsLabelBufferFor = 1002;
inline constexpr std::uint32_t kIdsGroupBuffering = 1003;
// This label, like those of the table, user and password, also names the field in
// kIdsValueTooLong, where its final colon is removed.
inline constexpr std::uint32_t kIdsLabelDataSource = 1004;
inline constexpr std::uint32_t kIdsLabelTable = 1005;
inline constexpr std::uint32_t kIdsLabelMaintain = 1006;
inline constexpr std::uint32_t kIdsGroupDataSource = 1007;
// One text for both browse buttons, whose width is computed from it.
inline constexpr std::uint32_t kIdsBrowse = 1008;
inline constexpr std::uint32_t kIdsCreateTable = 1009;
inline constexpr std::uint32_t kIdsFor = 1010;
inline constexpr std::uint32_t kIdsIndefinitelyRadio = 1011;
inline constexpr std::uint32_t kIdsMinutesLabel = 1012;
inline constexpr std::uint32_t kIdsLoginRequired = 1013;
inline constexpr std::uint32_t kIdsLabelUser = 1014;
// Also names the confirmation field when its value is too long.
inline constexpr std::uint32_t kIdsLabelPassword = 1015;
inline constexpr std::uint32_t kIdsLabelConfirm = 1016;
// The unit choices: 1020 Seconds to 1023 Days.
inline constexpr std::uint32_t kIdsChoiceSeconds = 1020;

// The built-in texts, which are also copied into the English language library. The unit names at
// 104 to 107 and the unit choices from kIdsChoiceSeconds must stay complete and in the order
// seconds, minutes, hours, days, since code adds a unit index to the first number.
inline constexpr kv::text::StringEntry kPageTexts[] = {
    {kIdsPageTitle, kv::text::kLcidEnglishUs, "ODBC Database Destination Setup"},
    {kIdsHelpFile, kv::text::kLcidEnglishUs, "ObDiagOdbc"},
    {kIdsDocString, kv::text::kLcidEnglishUs, "Your Help String"},
    {104, kv::text::kLcidEnglishUs, "Seconds"},
    {105, kv::text::kLcidEnglishUs, "Minutes"},
    {106, kv::text::kLcidEnglishUs, "Hours"},
    {107, kv::text::kLcidEnglishUs, "Days"},
    {kIdsSourceRequired, kv::text::kLcidEnglishUs,
     "A data source name is required to create a table.  Please enter a data source name."},
    {kIdsTableRequired, kv::text::kLcidEnglishUs,
     "A table name is required to create a table.  Please enter a table name."},
    {kIdsOutOfMemory, kv::text::kLcidEnglishUs, "The system is out of memory."},
    {kIdsTableExists, kv::text::kLcidEnglishUs,
     "A table with the name %1 already exists.  Do you want the table deleted so the new table can be created?"},
    {kIdsCreateFailed, kv::text::kLcidEnglishUs, "Failed to create the table.  %1"},
    {kIdsCreated, kv::text::kLcidEnglishUs, "The table %1 was successfully created."},
    {kIdsIntervalRange, kv::text::kLcidEnglishUs, "The log messages to database value must be between 1 and 999."},
    {kIdsBufferRange, kv::text::kLcidEnglishUs, "The buffer messages duration must be between 1 and 999."},
    {kIdsUserRequired, kv::text::kLcidEnglishUs, "Database UserID is required. Please enter UserID."},
    {kIdsPasswordsDiffer, kv::text::kLcidEnglishUs, "The passwords do not match. Please re-enter the passwords."},
    {kIdsMaintainRange, kv::text::kLcidEnglishUs, "The maintain connection value must be between 1 and 999."},
    {kIdsBufferTooShort, kv::text::kLcidEnglishUs,
     "The messages must be buffered for longer than the rate messages are logged to the database."},
    {kIdsNoSuchSource, kv::text::kLcidEnglishUs,
     "The Data Source does not exist. Please enter a valid Data Source name."},
    {kIdsNoRights, kv::text::kLcidEnglishUs,
     "You do not have security rights to save the configuration. A user with rights to the \"%1\" must be logged in "
     "to be able to make configuration changes."},
    {kIdsMinutes, kv::text::kLcidEnglishUs, "%d minutes"},
    {kIdsIndefinitely, kv::text::kLcidEnglishUs, "indefinitely"},
    {kIdsAuditHeader, kv::text::kLcidEnglishUs, "Modified configuration of ODBC Database destination"},
    {kIdsTrue, kv::text::kLcidEnglishUs, "true"},
    {kIdsFalse, kv::text::kLcidEnglishUs, "false"},
    {kIdsNameLogInterval, kv::text::kLcidEnglishUs, "Log interval"},
    {kIdsAuditChanged, kv::text::kLcidEnglishUs, "Changed [%s] from [%s] to [%s]"},
    {kIdsNameBufferSize, kv::text::kLcidEnglishUs, "Buffer size"},
    {kIdsNameDataSource, kv::text::kLcidEnglishUs, "Data source"},
    {kIdsNameTargetTable, kv::text::kLcidEnglishUs, "Target table"},
    {kIdsNameMaintain, kv::text::kLcidEnglishUs, "Maintain connection"},
    {kIdsNameLoginRequired, kv::text::kLcidEnglishUs, "Login required"},
    {kIdsAuditPassword, kv::text::kLcidEnglishUs, "Changed [Login password]"},
    {kIdsAuditCreateFailed, kv::text::kLcidEnglishUs, "Failed to create table [%s] in data source [%s]"},
    {kIdsAuditCreated, kv::text::kLcidEnglishUs, "Created table [%s] in data source [%s]"},
    {kIdsNameUser, kv::text::kLcidEnglishUs, "Login user name"},
    {kIdsValueTooLong, kv::text::kLcidEnglishUs,
     "The %1 entry is too long to be saved in the configuration. Please enter a shorter value."},
    {kIdsLabelLogEvery, kv::text::kLcidEnglishUs, "Log message to database every:"},
    {kIdsLabelBufferFor, kv::text::kLcidEnglishUs, "Buffer message locally for up to:"},
    {kIdsGroupBuffering, kv::text::kLcidEnglishUs, "Message Buffering"},
    {kIdsLabelDataSource, kv::text::kLcidEnglishUs, "Data source name:"},
    {kIdsLabelTable, kv::text::kLcidEnglishUs, "Target Table:"},
    {kIdsLabelMaintain, kv::text::kLcidEnglishUs, "Maintain connection:"},
    {kIdsGroupDataSource, kv::text::kLcidEnglishUs, "ODBC Data Source"},
    {kIdsBrowse, kv::text::kLcidEnglishUs, "..."},
    {kIdsCreateTable, kv::text::kLcidEnglishUs, "Create table"},
    {kIdsFor, kv::text::kLcidEnglishUs, "for"},
    {kIdsIndefinitelyRadio, kv::text::kLcidEnglishUs, "indefinitely"},
    {kIdsMinutesLabel, kv::text::kLcidEnglishUs, "minutes"},
    {kIdsLoginRequired, kv::text::kLcidEnglishUs, "Login required"},
    {kIdsLabelUser, kv::text::kLcidEnglishUs, "Use name:"},
    {kIdsLabelPassword, kv::text::kLcidEnglishUs, "Password:"},
    {kIdsLabelConfirm, kv::text::kLcidEnglishUs, "Confirm password:"},
    {kIdsChoiceSeconds, kv::text::kLcidEnglishUs, "Seconds"},
    {kIdsChoiceSeconds + 1, kv::text::kLcidEnglishUs, "Minutes"},
    {kIdsChoiceSeconds + 2, kv::text::kLcidEnglishUs, "Hours"},
    {kIdsChoiceSeconds + 3, kv::text::kLcidEnglishUs, "Days"},
};

// The page's texts: the language library's when one is loaded, else the built-in ones.
kv::language::ResourceModule& pageStrings();
// Looks the number up through pageStrings at each call and returns the text as a string of its
// own.
std::u16string pageText(std::uint32_t id);

// printf-style formatting of a text from the table: each %s or %d takes the next argument
// (numbers are passed already written out); "%%" is a percent sign.
std::u16string formatPrintf(std::u16string_view format, std::initializer_list<std::u16string_view> args);

}  // namespace kv::odbc::ppg
