/*
 * Maps Windows library names to Linux files, loads them through dlopen, looks up symbols in them,
 * and finds the module that holds a given address. loadByName checks a name and hands it to load,
 * which drops the previous library, maps the file name and looks for it in the folder before
 * opening it. The handle is owned by one Library at a time and is closed on unload, on move
 * assignment and on destruction. Failures are kept as text in error_, which the const lookup also
 * writes.
 */
#include "platform/dynlib/Library.h"

#include "platform/fs/Fs.h"
#include "platform/text/NoCase.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace kv::dynlib {

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX

std::string lastDlError()
{
    // dlerror hands back null when no error is pending, and a std::string must not be built from
    // null.
    const char* text = dlerror();
    return text ? text : "unknown dynamic loader error";
}

}  // namespace

bool isSafeLibraryName(std::string_view name)
{
    // The explicit length 3 keeps the NUL in the search set; without it the view would end before
    // that character.
    return !name.empty() && name.size() <= kMaxNameBytes
        && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos
        && name.find("..") == std::string_view::npos;
}

std::string soFileName(std::string_view dllName)
{
    constexpr std::string_view dll = ".dll";
    // The strict comparison leaves a bare ".dll" alone, since cutting it would give a file with no
    // stem. "TK_ZMT.DLL" has 10 characters, so the first 6 are kept and ".so" is added.
    if (dllName.size() > dll.size() && kv::text::endsWithNoCase(dllName, dll))
        return std::string(dllName.substr(0, dllName.size() - dll.size())) + ".so";
    return std::string(dllName);
}

Library::~Library()
{
    unload();
}

// Taking the handle with exchange leaves null in the source, so its destructor does not close the
// library a second time.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_))
{
}

Library& Library::operator=(Library&& other) noexcept
{
    // Without this test a self-move would close the library it is meant to keep.
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Library::load(const std::filesystem::path& path)
{
    // Unloading comes first, so a failed load leaves the object empty rather than holding the old
    // library.
    unload();
    const std::string file = soFileName(path.filename().string());
    std::filesystem::path target = file;
    if (path.has_parent_path()) {
        const auto found = kv::fs::findFileNoCase(path.parent_path(), file);
        if (!found) {
            error_ = "library not found: " + (path.parent_path() / file).string();
            return false;
        }
        target = *found;
    }
    handle_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = "cannot load " + target.string() + ": " + lastDlError();
        return false;
    }
    path_ = std::move(target);
    error_.clear();
    return true;
}

bool Library::loadByName(const std::filesystem::path& folder, std::string_view name)
{
    if (!isSafeLibraryName(name)) {
        // A refused name has the same effect on the object as a failed load.
        unload();
        error_ = "refused library name: " + std::string(name.substr(0, kMaxNameBytes));
        return false;
    }
    return load(folder / name);
}

void Library::unload()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

void* Library::address(const char* name) const
{
    if (!handle_) {
        error_ = "no library loaded";
        return nullptr;
    }
    // Clears any older pending message, so the text read after dlsym belongs to this lookup.
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found) {
        error_ = std::string("symbol ") + name + " not found in " + path_.string() + ": " + lastDlError();
        return nullptr;
    }
    error_.clear();
    return found;
}

std::optional<std::filesystem::path> modulePathOf(const void* address)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return std::nullopt;
    std::error_code ec;
    // The program itself has an empty name in the loader's list.
    if (!map->l_name || !*map->l_name) {
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::nullopt : std::optional(exe);
    }
    auto full = std::filesystem::absolute(map->l_name, ec);
    return ec ? std::nullopt : std::optional(full);
}

std::optional<std::filesystem::path> moduleFolderOf(const void* address)
{
    auto file = modulePathOf(address);
    if (!file)
        return std::nullopt;
    return file->parent_path();
}

}  // namespace kv::dynlib
