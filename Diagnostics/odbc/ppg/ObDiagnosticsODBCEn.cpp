// ObDiagnosticsODBCEn.DLL: the English language library of the database adaptor's settings
// page and of its data source and table dialogs (their numbers do not overlap).
#include "Diagnostics/odbc/dialogs/DialogTexts.h"
#include "Diagnostics/odbc/ppg/PageStrings.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

constexpr auto kEnglishTexts = [] {
    std::array<kv::text::StringEntry, std::size(kv::odbc::ppg::kPageTexts) + std::size(kv::odbc::dialogs::kDialogTexts)>
        all{};
    std::copy(std::begin(kv::odbc::dialogs::kDialogTexts), std::end(kv::odbc::dialogs::kDialogTexts),
              std::copy(std::begin(kv::odbc::ppg::kPageTexts), std::end(kv::odbc::ppg::kPageTexts), all.begin()));
    return all;
}();

constexpr bool idsDistinct()
{
    for (auto a = kEnglishTexts.begin(); a != kEnglishTexts.end(); ++a)
        if (std::any_of(a + 1, kEnglishTexts.end(), [a](const auto& b) { return b.id == a->id; }))
            return false;
    return true;
}
static_assert(idsDistinct(), "a text number of the page is also one of the dialogs");

}  // namespace

KV_LANGUAGE_LIBRARY_EXPORTS(kEnglishTexts)
