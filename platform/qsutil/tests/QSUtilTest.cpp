// Help files by base name in the help folder of the machine root.
#include "platform/qsutil/QSUtil.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(ObHelpFilePath, FindsTheFileOfTheNameInTheHelpFolder)
{
    std::filesystem::create_directories(kv::qsutil::helpFolder());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first lookup.
    std::ofstream(kv::qsutil::helpFolder() / "ObDiag.CHM") << "help";
    // A directory whose name matches but which must not be returned: the row for "Folder" passes
    // only through the regular file test.
    std::filesystem::create_directories(kv::qsutil::helpFolder() / "Folder.chm");
    const struct {
        const char16_t* base;
        const char16_t* extension;
        HRESULT result;
        const char* file;  // in the help folder
    } rows[] = {
        {u"ObDiag", u".chm", S_OK, "ObDiag.CHM"},  // found without case
        {u"obdiag", u".CHM", S_OK, "ObDiag.CHM"},
        {u"ObDiag", u".hlp", HRESULT_FROM_WIN32(2), ""},  // another extension
        {u"Missing", u".chm", HRESULT_FROM_WIN32(2), ""},
        {u"Folder", u".chm", HRESULT_FROM_WIN32(2), ""},  // a folder is no help file
        {u"", u".chm", E_INVALIDARG, ""},
        {u"../ObDiag", u".chm", E_INVALIDARG, ""},
        {u"Help\\ObDiag", u".chm", E_INVALIDARG, ""},
        {u"..", u"", HRESULT_FROM_WIN32(2), ""},
    };
    for (const auto& row : rows) {
        // Rows that expect a failure have an empty file name, so the length of the base name helps
        // to tell them apart: "Missing" is traced as " 7".
        SCOPED_TRACE(std::string(row.file) + " " + std::to_string(std::u16string_view(row.base).size()));
        // A pointer that is not null at the start shows that a failing call really clears it;
        // SysFreeString then gets null, which it ignores.
        BSTR path = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(ObHelpFilePath(row.base, &path, row.extension), row.result);
        if (row.result == S_OK)
            EXPECT_EQ(std::u16string(path, SysStringLen(path)), (kv::qsutil::helpFolder() / row.file).u16string());
        else
            EXPECT_EQ(path, nullptr);
        SysFreeString(path);
    }
    EXPECT_EQ(ObHelpFilePath(u"ObDiag", nullptr, u".chm"), E_POINTER);
}

}  // namespace
