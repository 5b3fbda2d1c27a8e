// The viewer's texts by number: the built-in English table, and the language library of
// the user's language once the control library has found it.
#pragma once

#include "common/language/LanguageResource.h"

#include <cstdint>
#include <string>

namespace kv::diagnostics::viewer {

inline constexpr std::uint32_t kIdsLoading = 109;
inline constexpr std::uint32_t kIdsReaderFailed = 135;
inline constexpr std::uint32_t kIdsNoSource = 140;
inline constexpr std::uint32_t kIdsComputersUnreadable = 147;
// Printing: the message, the page header and the print dialog.
inline constexpr std::uint32_t kIdsNoPrinter = 143;
inline constexpr std::uint32_t kIdsPrintPage = 4101;  // %i the page number
inline constexpr std::uint32_t kIdsPrintTitle = 4102;
inline constexpr std::uint32_t kIdsPrintCaption = 4103;
inline constexpr std::uint32_t kIdsPrintPrinter = 4104;
inline constexpr std::uint32_t kIdsPrintPageRange = 4105;
inline constexpr std::uint32_t kIdsPrintSelection = 4106;
inline constexpr std::uint32_t kIdsPrintCurrentPage = 4107;
inline constexpr std::uint32_t kIdsPrintCopies = 4108;
inline constexpr std::uint32_t kIdsPrintCollate = 4109;
inline constexpr std::uint32_t kIdsPrintFontGroup = 4110;
inline constexpr std::uint32_t kIdsPrintFontButton = 4111;
inline constexpr std::uint32_t kIdsPrintFontName = 4112;
inline constexpr std::uint32_t kIdsPrintFontSize = 4113;
inline constexpr std::uint32_t kIdsPrintFontStyle = 4114;
inline constexpr std::uint32_t kIdsFontRegular = 4115;
inline constexpr std::uint32_t kIdsFontItalic = 4116;
inline constexpr std::uint32_t kIdsFontBold = 4117;
inline constexpr std::uint32_t kIdsFontBoldItalic = 4118;

// The viewer's English texts: its built-in table and the English language library.
inline constexpr kv::text::StringEntry kViewerTexts[] = {
    {kIdsLoading, kv::text::kLcidEnglishUs, "Loading..."},
    {kIdsReaderFailed, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the 'Orbisyn Diagnostics Local Reader' service is not running "
     "or because a remote computer is offline."},
    {kIdsNoSource, kv::text::kLcidEnglishUs,
     "Unable to read from one or more logs because the data source is not running or because a remote computer is "
     "offline."},
    {kIdsComputersUnreadable, kv::text::kLcidEnglishUs, "Unable to read messages from the following computers:"},
    {kIdsNoPrinter, kv::text::kLcidEnglishUs, "Unable to print because there is no default printer configured."},
    {kIdsPrintPage, kv::text::kLcidEnglishUs, "Page %i"},
    {kIdsPrintTitle, kv::text::kLcidEnglishUs, "Orbisyn Diagnostics Viewer"},
    {kIdsPrintCaption, kv::text::kLcidEnglishUs, "Print"},
    {kIdsPrintPrinter, kv::text::kLcidEnglishUs, "&Printer:"},
    {kIdsPrintPageRange, kv::text::kLcidEnglishUs, "Page Range"},
    {kIdsPrintSelection, kv::text::kLcidEnglishUs, "Selec&tion"},
    {kIdsPrintCurrentPage, kv::text::kLcidEnglishUs, "C&urrent Page"},
    {kIdsPrintCopies, kv::text::kLcidEnglishUs, "Number of &copies:"},
    {kIdsPrintCollate, kv::text::kLcidEnglishUs, "C&ollate"},
    {kIdsPrintFontGroup, kv::text::kLcidEnglishUs, "Font"},
    {kIdsPrintFontButton, kv::text::kLcidEnglishUs, "Font..."},
    {kIdsPrintFontName, kv::text::kLcidEnglishUs, "Name:"},
    {kIdsPrintFontSize, kv::text::kLcidEnglishUs, "Size:"},
    {kIdsPrintFontStyle, kv::text::kLcidEnglishUs, "Style:"},
    {kIdsFontRegular, kv::text::kLcidEnglishUs, "Regular"},
    {kIdsFontItalic, kv::text::kLcidEnglishUs, "Italic"},
    {kIdsFontBold, kv::text::kLcidEnglishUs, "Bold"},
    {kIdsFontBoldItalic, kv::text::kLcidEnglishUs, "Bold Italic"},
};

kv::language::ResourceModule& viewerStrings();

inline std::u16string viewerString(std::uint32_t id)
{
    return viewerStrings().loadUtf16(id);
}

}  // namespace kv::diagnostics::viewer
