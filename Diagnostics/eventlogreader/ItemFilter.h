// A filter text evaluated against log items. Fields are read with GetParam ("msgtext" is
// the item's formatted message); a clause compares by the field's type: numbers as
// numbers (severity and audience as flags: "=n" passes when any bit of n is set), texts
// without case with LIKE's % and _, dates against 'MM/DD/YY HH:MM:SS' in UTC, booleans
// against 'true' and 'false'. A field the item lacks fails its condition.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "common/filter/FilterTree.h"

#include <string>
#include <string_view>

namespace kv::eventlogreader {

class ItemFilter {
public:
    // False with a reason when the text does not parse.
    bool parse(std::u16string_view text, std::string& error);
    bool matches(IQVXDiagnosticLogItemEx* item) const;

private:
    kv::filter::FilterTree tree_;
};

}  // namespace kv::eventlogreader
