// What the SNMP driver makes of a module's sysDescr text: the more-information lines, the
// revision line and the major and minor revisions; and the revision line that a script's
// RevisionSpec template builds from the same text after an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::snmpdrv {

inline constexpr std::size_t kMaxLines = 50;
inline constexpr std::size_t kLineChars = 49;  // a 50-byte entry with its nul

// The more-information lines; line 0 is the revision, line 1 stays empty.
struct Identification {
    std::vector<std::string> lines;
    std::optional<std::uint8_t> majorRevision;
    std::optional<std::uint8_t> minorRevision;

    void clear();  // two empty lines, no revisions
    // Adds a line cut to its entry while fewer than 50 lines are filled.
    void add(std::string line);
    void setRevisionLine(std::string line);
};

// `zeroBasedSeries`: the vendor 1 modules whose series letter A counts as 0.
void parseSysDescr(std::string_view text, bool zeroBasedSeries, Identification& id);

// The template with every "%%key " replaced by the word after that key in `sysDescr`.
std::string revisionFromSpec(std::string_view spec, std::string_view sysDescr);

}  // namespace kv::snmpdrv
