/*
 * Reads the product version and description out of an ELF library by parsing its section table,
 * without running any of its code. The header leads to the section table, the table to the section
 * names, and the name ".kv_version" to the text, which is split into key=value lines. All reads go
 * through readAt, which checks them against the file size taken at the start.
 */
#include "platform/dynlib/VersionBlock.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace kv::dynlib {

namespace {

constexpr std::uint64_t kMaxBlock = 4096;
constexpr std::uint64_t kMaxSections = 4096;
constexpr std::uint64_t kMaxNames = 1 << 20;

// Compares size with what is left after offset, because offset + size could wrap around. With a
// file of 100 bytes and offset 90, a size of 20 is refused since 20 > 10.
bool readAt(std::ifstream& in, std::uint64_t offset, void* out, std::uint64_t size, std::uint64_t fileSize)
{
    if (offset > fileSize || size > fileSize - offset)
        return false;
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

}  // namespace

std::optional<VersionBlock> readVersionBlock(const std::filesystem::path& file)
{
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header;
    // The entry size must match because the table is read straight into an array of Elf64_Shdr.
    // Requiring e_shstrndx < e_shnum also refuses an empty table, so the index into sections below
    // is valid.
    if (!in || !readAt(in, 0, &header, sizeof header, fileSize) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(in, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr), fileSize))
        return std::nullopt;
    const Elf64_Shdr& namesSection = sections[header.e_shstrndx];
    if (namesSection.sh_size > kMaxNames)
        return std::nullopt;
    std::string names(namesSection.sh_size, '\0');
    if (!readAt(in, namesSection.sh_offset, names.data(), names.size(), fileSize))
        return std::nullopt;
    for (const Elf64_Shdr& section : sections) {
        // The string keeps a NUL after its last character, so strcmp stops inside it even when the
        // table lacks a terminator.
        if (section.sh_name >= names.size() || std::strcmp(names.c_str() + section.sh_name, ".kv_version") != 0)
            continue;
        // A NOBITS section takes up no bytes in the file, so there is nothing to read at its
        // offset.
        if (section.sh_size > kMaxBlock || section.sh_type == SHT_NOBITS)
            return std::nullopt;
        std::string text(section.sh_size, '\0');
        if (!readAt(in, section.sh_offset, text.data(), text.size(), fileSize))
            return std::nullopt;
        VersionBlock block;
        // Going through c_str() ends the text at its first NUL, which drops the terminator that
        // the macro's array carries.
        std::string_view rest(text.c_str());
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const auto eq = line.find('=');
            if (eq == std::string_view::npos)
                continue;
            // The split is at the first '=', so a value may contain more of them. A repeated key
            // overwrites the earlier value.
            const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "ProductVersion")
                block.productVersion = value;
            else if (key == "FileDescription")
                block.fileDescription = value;
        }
        return block;
    }
    return std::nullopt;
}

}  // namespace kv::dynlib
