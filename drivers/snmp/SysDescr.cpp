/*
 * Turns the free text a module reports about itself into display lines and numeric revisions.
 * parseSysDescr splits the text at white space and walks the words once, filling the
 * Identification through add and setRevisionLine, which cut each line to its entry.
 * revisionFromSpec works apart from that: it fills a template by searching the same text for keys.
 * Neither keeps state between calls, but parseSysDescr appends to the lines already in the
 * Identification, so a caller who wants a fresh result clears it first.
 */
#include "drivers/snmp/SysDescr.h"

#include <strings.h>

#include <sstream>

namespace kv::snmpdrv {

namespace {

std::string cut(std::string text)
{
    if (text.size() > kLineChars)
        text.resize(kLineChars);
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

}  // namespace

void Identification::clear()
{
    lines.assign(2, std::string());
    majorRevision.reset();
    minorRevision.reset();
}

void Identification::add(std::string line)
{
    // Beyond the limit a line is dropped silently; the two lines reserved by clear() count towards
    // the 50, which leaves room for 48 added ones.
    if (lines.size() < kMaxLines)
        lines.push_back(cut(std::move(line)));
}

void Identification::setRevisionLine(std::string line)
{
    if (lines.empty())
        clear();
    lines[0] = cut(std::move(line));
}

void parseSysDescr(std::string_view text, bool zeroBasedSeries, Identification& id)
{
    if (id.lines.empty())
        id.clear();
    std::vector<std::string> tokens;
    std::istringstream in{std::string(text)};
    for (std::string token; in >> token;)
        tokens.push_back(token);

    bool vendorSeen = false, productSeen = false, revisionSeen = false, daughterCard = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!vendorSeen && startsWithNoCase(tokens[i], "Tessm")) {
            vendorSeen = true;
            id.add("Vendor: " + tokens[i]);
        }
        if (!productSeen && tokens[i].starts_with("Z9")) {
            productSeen = true;
            id.add("Product Name: " + tokens[i]);
        }
        // A keyword moves on to the word after it; the later checks apply to that word.
        if (startsWithNoCase(tokens[i], "ser") && i + 1 < tokens.size()) {
            // The index moves to the value, so the value is not taken for a keyword at the next
            // turn. Words read with >> are never empty, so series[0] exists.
            const std::string& series = tokens[++i];
            id.add("Series: " + series);
            id.setRevisionLine(series);
            // Series "C" gives 67 - 64 = 3, or 67 - 65 = 2 when the series counts from zero.
            id.majorRevision = static_cast<std::uint8_t>(series[0] - (zeroBasedSeries ? 65 : 64));
        }
        if (startsWithNoCase(tokens[i], "rev") && i + 1 < tokens.size()) {
            const std::string& revision = tokens[++i];
            id.add("Revision: " + revision);
            id.setRevisionLine(id.lines[0].empty() ? revision : id.lines[0] + "/" + revision);
            // A single letter A to Z gives 1 to 26. A longer word continues from there by its
            // first letter alone: "AA" gives 65 - 38 = 27.
            id.minorRevision = static_cast<std::uint8_t>(revision[0] - (revision.size() == 1 ? 64 : 38));
            revisionSeen = true;
        }
        if (revisionSeen && (equalsNoCase(tokens[i], "zq01enet") || equalsNoCase(tokens[i], "zq01_qcr") ||
                             equalsNoCase(tokens[i], "zq02enet")))
            daughterCard = true;
        if (daughterCard && tokens[i].size() >= 2 && tokens[i][0] >= '0' && tokens[i][0] <= '9' &&
            tokens[i][1] == '.') {
            id.setRevisionLine("MB: " + id.lines[0] + "   DC: " + tokens[i]);
            id.add("DaughterCard: " + tokens[i]);
        }
    }
}

std::string revisionFromSpec(std::string_view spec, std::string_view sysDescr)
{
    // Example: the template "%%Series /%%Rev " and the text "Series C Rev B" give "C", then the
    // literal "/", then "B", so "C/B".
    std::string out;
    for (;;) {
        const std::size_t marker = spec.find("%%");
        if (marker == std::string_view::npos) {
            out += spec;
            break;
        }
        out += spec.substr(0, marker);
        spec.remove_prefix(marker + 2);
        // The key runs to the next blank, which goes with it; a key without a blank is empty.
        const std::size_t blank = spec.find(' ');
        std::string_view key;
        if (blank == std::string_view::npos) {
            spec = {};
        } else {
            key = spec.substr(0, blank);
            spec.remove_prefix(blank + 1);
        }
        if (key.empty())
            continue;
        // The search is case-sensitive and takes the first match, even one inside a longer word. A
        // key not found adds nothing, while the literal text around it stays.
        const std::size_t at = sysDescr.find(key);
        if (at == std::string_view::npos)
            continue;
        // The word after the key and one character, up to the next blank.
        const std::size_t start = at + key.size() + 1;
        if (start >= sysDescr.size())
            continue;
        // Without a further blank, find returns npos and the huge count is clamped, so the word
        // runs to the end of the text.
        out += sysDescr.substr(start, sysDescr.find(' ', start) - start);
    }
    if (out.size() > kLineChars)
        out.resize(kLineChars);
    return out;
}

}  // namespace kv::snmpdrv
