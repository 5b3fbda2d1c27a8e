// The event-log record of one log item: its event type, category, text and data.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::diagnostics::native {

// Missing values (the item does not answer the field) are nullopt.
std::uint16_t severityToEventType(std::optional<LONG> severity);
std::uint16_t audienceToCategory(std::optional<LONG> audience);

// The fields of an item that the record text shows; each part of the text is written
// only when its field is present.
struct ItemText {
    std::optional<VARIANT> date;  // a VT_DATE, VT_EMPTY or a 0 date means "now"
    std::optional<std::u16string> location;
    std::optional<std::u16string> provider;
    std::optional<std::u16string> userName;
    std::optional<LONG> verbosity;
    std::optional<std::u16string> message;
};

// "%H:%M:%S %A, %B %d, %Y" of a date, or "Invalid DateTime".
std::u16string formatLoggedDate(DATE date);

// The record text; `now` is the local time of writing, used for an empty date.
std::u16string formatEventText(const ItemText& item, DATE now);

// The fields of a log item.
ItemText itemTextOf(IQVXDiagnosticLogItemEx* item);

struct ItemRecord {
    std::u16string source;
    std::uint16_t type = 0;
    std::uint16_t category = 0;
    std::u16string text;
    std::vector<std::uint8_t> data;  // the item's log item stream
};

// The whole record of an item (ReportItemToEventLog); E_FAIL when the item cannot be
// sized or saved. `now` as for formatEventText.
HRESULT itemRecordOf(IQVXDiagnosticLogItemEx* item, DATE now, ItemRecord& out);

}  // namespace kv::diagnostics::native
