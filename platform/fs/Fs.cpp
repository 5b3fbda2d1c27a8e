/*
 * Splits paths at either kind of slash, looks files up without case, dates them and locates the
 * machine root. The root comes from the environment and is worked out anew on each call, so a
 * change of the variables takes effect at once. knownFolder builds on machineRoot, and both create
 * what they return. The narrow and wide path functions share one pair of templates.
 */
#include "platform/fs/Fs.h"

#include "platform/text/NoCase.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::fs {

namespace {

// An empty HOME counts as unset; then the user database is asked, and the temporary folder is the
// last resort.
std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

template <class Ch>
std::size_t lastSeparatorOf(std::basic_string_view<Ch> path)
{
    // The array has no closing NUL, so the view below is given its length of 2.
    const Ch separators[] = {Ch('/'), Ch('\\')};
    return path.find_last_of(std::basic_string_view<Ch>(separators, 2));
}

template <class Ch>
std::pair<std::basic_string<Ch>, std::basic_string<Ch>> split(std::basic_string_view<Ch> path)
{
    const std::size_t at = lastSeparatorOf(path);
    // npos + 1 wraps to 0, so without this case the whole text would come back as both folder and
    // name.
    if (at == std::basic_string_view<Ch>::npos)
        return {{}, std::basic_string<Ch>(path)};
    return {std::basic_string<Ch>(path.substr(0, at)), std::basic_string<Ch>(path.substr(at + 1))};
}

std::chrono::system_clock::time_point toTimePoint(const statx_timestamp& t)
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

namespace {

std::filesystem::path machineRootPath()
{
    if (const char* env = std::getenv("KELVANE_ROOT"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "kelvane";
    return homeFolder() / ".local" / "share" / "kelvane";
}

}  // namespace

std::filesystem::path machineRoot()
{
    std::filesystem::path root = machineRootPath();
    // Throws when the folder cannot be made, so a caller that gets a path has a folder there.
    std::filesystem::create_directories(root);
    return root;
}

bool isMachineRoot(const std::filesystem::path& root)
{
    // Compares the bytes of the variable without building a path, so "/a" and "/a/" count as
    // different roots here.
    if (const char* env = std::getenv("KELVANE_ROOT"); env && *env)
        return root.native() == env;
    return root == machineRootPath();
}

std::size_t lastSeparator(std::string_view path) { return lastSeparatorOf(path); }
std::size_t lastSeparator(std::u16string_view path) { return lastSeparatorOf(path); }

std::pair<std::string, std::string> splitAtLastSeparator(std::string_view path) { return split(path); }
std::pair<std::u16string, std::u16string> splitAtLastSeparator(std::u16string_view path) { return split(path); }

std::string folderPart(std::string_view path) { return split(path).first; }
std::u16string folderPart(std::u16string_view path) { return split(path).first; }
std::string fileNamePart(std::string_view path) { return split(path).second; }
std::u16string fileNamePart(std::u16string_view path) { return split(path).second; }

std::optional<std::filesystem::path> findFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name)
{
    // A NUL would cut the name short in the system call. A backslash is let through as an ordinary
    // character of a Linux file name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::error_code ec;
    const std::filesystem::path exact = folder / name;
    // An error counts as "not there" and leads on to the scan, which finds nothing in a folder
    // that cannot be opened.
    if (std::filesystem::exists(exact, ec))
        return exact;

    // Folder order is unspecified, so the smallest name in byte order is kept to make the answer
    // repeatable: for "Both.Txt", "BOTH.txt" wins over "both.txt" because 'B' (0x42) sorts before
    // 'b' (0x62).
    std::optional<std::string> best;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (kv::text::equalsNoCase(entry, name) && (!best || entry < *best))
            best = std::move(entry);
    }
    if (!best)
        return std::nullopt;
    return folder / *best;
}

std::optional<std::chrono::system_clock::time_point> creationTime(const std::filesystem::path& path)
{
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BTIME | STATX_MTIME | STATX_CTIME, &st) != 0)
        return std::nullopt;
    // Some file systems report a birth time of 0 for files made by tools that never
    // set it; that is no birth time either.
    if ((st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0))
        return toTimePoint(st.stx_btime);
    if ((st.stx_mask & (STATX_MTIME | STATX_CTIME)) != (STATX_MTIME | STATX_CTIME))
        return std::nullopt;
    // Setting the modification time ahead also stamps the status change with the present. A file
    // modified "at 14:00" by such a call made at 12:00 therefore gives 12:00.
    return std::min(toTimePoint(st.stx_mtime), toTimePoint(st.stx_ctime));
}

std::filesystem::path knownFolder(KnownFolder folder)
{
    std::filesystem::path relative;
    switch (folder) {
    case KnownFolder::ProgramFiles: relative = "ProgramFiles"; break;
    // Lies inside the ProgramFiles folder, so making it makes that one too.
    case KnownFolder::CommonFiles: relative = std::filesystem::path("ProgramFiles") / "CommonFiles"; break;
    case KnownFolder::CommonDocuments: relative = "CommonDocuments"; break;
    case KnownFolder::ProgramData: relative = "ProgramData"; break;
    }
    std::filesystem::path full = machineRoot() / relative;
    std::filesystem::create_directories(full);
    return full;
}

}  // namespace kv::fs
