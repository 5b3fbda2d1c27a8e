#include "Diagnostics/viewer/fields/BaseFields.h"

namespace kv::viewer {

namespace {

constexpr kv::text::StringEntry kViewerTexts[] = {
    {101, kv::text::kLcidEnglishUs, "Audience"},
    {102, kv::text::kLcidEnglishUs, "Severity"},
    {103, kv::text::kLcidEnglishUs, "Chain"},
    {104, kv::text::kLcidEnglishUs, "Time"},
    {105, kv::text::kLcidEnglishUs, "Location"},
    {106, kv::text::kLcidEnglishUs, "Provider"},
    {107, kv::text::kLcidEnglishUs, "User"},
    {108, kv::text::kLcidEnglishUs, "Verbosity"},
    {123, kv::text::kLcidEnglishUs, "Message"},
    {133, kv::text::kLcidEnglishUs, "User Description"},
};

}  // namespace

kv::language::ResourceModule& viewerStrings()
{
    static kv::language::ResourceModule module(kViewerTexts);
    return module;
}

std::u16string baseFieldHeader(std::size_t index)
{
    return index < kBaseFieldCount ? viewerStrings().loadUtf16(kBaseFields[index].headerTextId) : std::u16string();
}

}  // namespace kv::viewer
