// The version block of a library, the stand-in for a version resource: a library names
// its product version and description with KV_VERSION_BLOCK, which places them in the ELF
// section ".kv_version"; readVersionBlock reads them from the file without loading it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// At namespace scope of one source file of the library.
#define KV_VERSION_BLOCK(productVersion, fileDescription)                                          \
    [[gnu::section(".kv_version"), gnu::used]] static const char kvVersionBlock[] =                \
        "ProductVersion=" productVersion "\n"                                                      \
        "FileDescription=" fileDescription "\n"

namespace kv::dynlib {

struct VersionBlock {
    std::string productVersion;
    std::string fileDescription;
};

// The block of the ELF file at `file`; empty when the file cannot be read, is no 64-bit
// ELF file or has no block. Every offset and size of the file is checked before use.
std::optional<VersionBlock> readVersionBlock(const std::filesystem::path& file);

}  // namespace kv::dynlib
