/*
 * Gathers the entries that the two data source pages show and puts them in order, without touching
 * a widget. File names come from a directory scan, system data sources from the ODBC driver
 * manager through an environment that lives for one call. Names and descriptions travel as two
 * parallel arrays, so listing and sorting change both in step. Nothing is kept between calls; the
 * caller owns the arrays and passes them in again for each refresh.
 */
#include "Diagnostics/odbc/dialogs/DsnLists.h"

#include "Diagnostics/odbc/OdbcApi.h"
#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <QString>

#include <filesystem>
#include <utility>

namespace kv::odbc::dialogs {

namespace {

QString qs(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The wide case-insensitive order of the C library: both sides lower-cased.
bool greaterNoCase(std::u16string_view a, std::u16string_view b)
{
    return QString::compare(qs(a), qs(b), Qt::CaseInsensitive) > 0;
}

// SQLDataSources' buffers: 128 characters and the terminator.
constexpr SQLSMALLINT kBufferChars = 129;

}  // namespace

bool ListDsnFiles(std::u16string_view folder, std::vector<std::u16string>& names)
{
    // Checked before the clear, so a refused folder leaves the caller's names alone. The longest
    // folder searched has 127 characters.
    if (folder.empty() || folder.size() >= kMaxFolderChars)
        return false;
    names.clear();
    // With an error_code the directory calls report failure instead of throwing, so a folder that
    // is missing or unreadable simply ends the loop.
    std::error_code ec;
    const std::filesystem::path path(kv::text::utf16ToUtf8(folder));
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // More than four characters are required, so a file called just ".dsn" is skipped while
        // "a.dsn" is listed.
        if (name.size() > 4 && kv::text::endsWithNoCase(name, ".DSN") && !it->is_directory(ec))
            names.push_back(kv::text::utf8ToUtf16(name));
    }
    return !names.empty();
}

std::u16string DsnFilePath(std::u16string_view folder, std::u16string_view defaultFolder, std::u16string_view file)
{
    // A trailing slash or a difference in case already makes the folders differ, and the full path
    // is returned.
    if (folder == defaultFolder)
        return std::u16string(file);
    std::u16string path(folder);
    // "/data" and "/data/" both give "/data/a.dsn" for "a.dsn".
    if (path.empty() || path.back() != u'/')
        path += u'/';
    return path += file;
}

bool ListSystemDsns(std::vector<std::u16string>& names, std::vector<std::u16string>& descriptions)
{
    names.clear();
    descriptions.clear();
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    // The driver manager wants the ODBC version declared before the environment is used further;
    // without it the listing call fails with a sequence error.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[kBufferChars];
    SQLWCHAR description[kBufferChars];
    SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
    for (;;) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT descriptionLength = 0;
        // An entry that does not fit (SQL_SUCCESS_WITH_INFO) ends the list as any other result.
        if (SQLDataSourcesW(env, direction, name, kBufferChars, &nameLength, description, kBufferChars,
                            &descriptionLength) != SQL_SUCCESS)
            break;
        names.push_back(FromSqlWide(name, static_cast<std::size_t>(nameLength)));
        descriptions.push_back(FromSqlWide(description, static_cast<std::size_t>(descriptionLength)));
        // After a start with SQL_FETCH_FIRST_SYSTEM, SQL_FETCH_NEXT goes on through the system
        // data sources only.
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // True even when no data source was found; only a failed environment gives false.
    return true;
}

void SortByColumn(std::vector<std::u16string>& names, std::vector<std::u16string>& descriptions, int column)
{
    const std::size_t count = std::min(names.size(), descriptions.size());
    if (count < 2)
        return;
    // `keys` refers to one of the two arrays being swapped, so the comparisons follow the moves.
    // Equal keys are not swapped with each other but can still change order: b, B, a becomes a, B,
    // b.
    auto& keys = column == kDescriptionColumn ? descriptions : names;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (greaterNoCase(keys[i], keys[j])) {
                std::swap(names[i], names[j]);
                std::swap(descriptions[i], descriptions[j]);
            }
        }
    }
}

}  // namespace kv::odbc::dialogs
