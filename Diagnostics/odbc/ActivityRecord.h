// One logged message on its way from the intake to the buffer files and on to the table.
// The fields are packed in the order and with the capacities of the buffer-file layout,
// which walks them slot by slot; every text field keeps a terminating zero.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

namespace kv::odbc {

using DATE = double;  // days since 1899-12-30

// The current time in seconds since 1970 (UTC); tests inject their own.
using Clock = std::function<std::int64_t()>;
std::int64_t systemSeconds();

#pragma pack(push, 2)
struct ActivityRecord {
    char16_t RecordID[38] = {};
    char16_t ParentID[38] = {};
    std::int32_t SequenceNumber = 0;
    DATE ChainTime = 0.0;
    DATE TimeStmp = 0.0;
    char16_t MessageText[255] = {};
    std::int32_t Audience = 0;
    std::int32_t Severity = 0;
    std::int32_t Verbosity = 0;
    char16_t Location[16] = {};
    char16_t Provider[31] = {};
    char16_t UserID[39] = {};
    char16_t UserFullName[256] = {};

    void SetRecordID(std::u16string_view text) { copyText(RecordID, text); }
    void SetParentID(std::u16string_view text) { copyText(ParentID, text); }
    void SetMessageText(std::u16string_view text) { copyText(MessageText, text); }
    void SetLocation(std::u16string_view text) { copyText(Location, text); }
    void SetProvider(std::u16string_view text) { copyText(Provider, text); }
    void SetUserID(std::u16string_view text) { copyText(UserID, text); }
    void SetUserFullName(std::u16string_view text) { copyText(UserFullName, text); }

    void SetSequenceNumber(std::uint16_t v) { SequenceNumber = static_cast<std::int16_t>(v); }
    void SetAudience(std::uint16_t v) { Audience = static_cast<std::int16_t>(v); }
    void SetSeverity(std::uint16_t v) { Severity = static_cast<std::int16_t>(v); }
    void SetVerbosity(std::uint16_t v) { Verbosity = static_cast<std::int16_t>(v); }

    // A value of 0 or less stands for the current local time, to the second.
    void SetChainTime(DATE value, const Clock& clock = systemSeconds) { ChainTime = orNow(value, clock); }
    void SetTimeStmp(DATE value, const Clock& clock = systemSeconds) { TimeStmp = orNow(value, clock); }

private:
    // Copies at most N - 1 units, never half of a surrogate pair, and zeroes the rest.
    template <std::size_t N>
    static void copyText(char16_t (&field)[N], std::u16string_view text)
    {
        std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
        if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
            --n;
        for (std::size_t i = 0; i < N; ++i)
            field[i] = i < n ? text[i] : u'\0';
    }
    static DATE orNow(DATE value, const Clock& clock);
};
#pragma pack(pop)

static_assert(sizeof(ActivityRecord) == 2 * (38 + 38 + 255 + 16 + 31 + 39 + 256) + 4 * 4 + 8 * 2,
              "the buffer layout walks the record without padding");

// The local calendar time of `seconds` as a DATE; 0.0 when it cannot be converted.
DATE localDateFromSeconds(std::int64_t seconds);

}  // namespace kv::odbc
