// LoadLibrary and friends on Linux: "X.DLL" is the file "X.so" in the same folder, found
// with its case kept or, failing that, without case. Libraries load with RTLD_NOW (a
// missing symbol fails the load, as on Windows) and RTLD_LOCAL (their symbols do not
// leak into the next library's lookups).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::dynlib {

// A name from outside input that may be used as a library file name: not empty, at most
// 255 bytes, no '/' or '\', no "..", no NUL.
bool isSafeLibraryName(std::string_view name);

// The Linux file name of a library name: a trailing ".dll" (any case) becomes ".so";
// any other name stands as it is.
std::string soFileName(std::string_view dllName);

class Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library at `path` after mapping its file name with soFileName. A path
    // without a folder is left to the system's library search. Unloads what was loaded
    // before. False with error() set on failure.
    bool load(const std::filesystem::path& path);

    // Loads `name` (for example "TK_ZMT.DLL") from `folder`, refusing names that fail
    // isSafeLibraryName.
    bool loadByName(const std::filesystem::path& folder, std::string_view name);

    void unload();
    bool isLoaded() const { return handle_ != nullptr; }

    // The file that was loaded (after mapping and case lookup).
    const std::filesystem::path& path() const { return path_; }

    // The address of an exported symbol, or null with error() set.
    void* address(const char* name) const;

    template <class T>
    T symbol(const char* name) const
    {
        return reinterpret_cast<T>(address(name));
    }

    // Why the last load or symbol lookup failed; empty after a success.
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::filesystem::path path_;
    mutable std::string error_;
};

// The file of the loaded library or program that holds `address` (GetModuleFileName of
// the module containing it); empty when the address belongs to none.
std::optional<std::filesystem::path> modulePathOf(const void* address);

// The folder of that file.
std::optional<std::filesystem::path> moduleFolderOf(const void* address);

}  // namespace kv::dynlib
