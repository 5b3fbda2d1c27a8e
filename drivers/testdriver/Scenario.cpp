/*
 * Turns a scenario text into a table of answers and looks one up for each call. Scenario::parse
 * walks the text line by line: a header selects one or more sections, and each keyword line after
 * it is split by tokenize and handed to apply, which writes it into the Answer of every selected
 * section. The first fault ends the parse, so a caller gets a whole scenario or an error, never a
 * part. answerFor searches the finished table from the most specific section to the least. quote
 * is the way back, from raw bytes to the quoted form that tokenize reads.
 */
#include "drivers/testdriver/Scenario.h"

#include "drivers/common/NvsDriver.h"

#include <cerrno>
#include <cstdlib>

namespace kv::testdriver {

namespace {

// Splits a line into words and quoted strings; false on an unterminated string or a bad
// escape.
bool tokenize(std::string_view line, std::vector<std::string>& tokens)
{
    // A quote opens a string only at the start of a token, so a"b stays one plain word, and ""
    // gives an empty token that still counts as a value.
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                token += line[i++];
            tokens.push_back(token);
            continue;
        }
        ++i;
        for (;;) {
            if (i >= line.size())
                return false;
            char c = line[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                token += c;
                continue;
            }
            if (i >= line.size())
                return false;
            char e = line[i++];
            switch (e) {
            case 'n': token += '\n'; break;
            case 'r': token += '\r'; break;
            case 't': token += '\t'; break;
            case '"': token += '"'; break;
            case '\\': token += '\\'; break;
            case 'x': {
                // Exactly two digits must follow: \x0A adds one byte of value 10, while \x4G is
                // refused because strtol stops after the 4 and end falls short.
                if (i + 2 > line.size())
                    return false;
                std::string hex(line.substr(i, 2));
                char* end = nullptr;
                long v = std::strtol(hex.c_str(), &end, 16);
                if (end != hex.c_str() + 2)
                    return false;
                token += static_cast<char>(v);
                i += 2;
                break;
            }
            default:
                return false;
            }
        }
        tokens.push_back(token);
    }
    return true;
}

// Reads the whole text as a number in low..high. Base 0 lets the text choose its base, so 0x1F is
// 31 and 010 is 8. errno catches values beyond long long, and the test of *end catches trailing
// text such as 12ab. `out` is written only on success.
bool number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    // strtoll gives 0 for an empty text and leaves end at the terminator, so it would pass as a
    // valid 0.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

std::string trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    std::size_t e = s.find_last_not_of(" \t\r");
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Applies one keyword line to `answer`; false with `why` on a fault.
bool apply(const std::vector<std::string>& t, Answer& answer, std::string& why)
{
    const std::string& key = t[0];
    // `n` counts the keyword itself, so want(2) means one value. It has to run before num, which
    // indexes t without a check of its own.
    auto want = [&](std::size_t n) {
        if (t.size() == n)
            return true;
        why = "'" + key + "' takes " + std::to_string(n - 1) + " value(s)";
        return false;
    };
    auto num = [&](std::size_t i, std::int64_t low, std::int64_t high, std::int64_t& out) {
        if (number(t[i], low, high, out))
            return true;
        why = "'" + t[i] + "' is not a number from " + std::to_string(low) + " to " +
              std::to_string(high);
        return false;
    };
    // Bounds of 64 bits hold the signed and the unsigned 32-bit range alike, so the casts below
    // lose nothing.
    constexpr std::int64_t i32min = INT32_MIN, i32max = INT32_MAX, u32max = UINT32_MAX;
    std::int64_t v = 0, w = 0;

    if (key == "result") {
        if (!want(2) || !num(1, 0, u32max, v))
            return false;
        answer.result = static_cast<std::uint32_t>(v);
    } else if (key == "event") {
        if (!want(4) || !num(1, 0, u32max, v) || !num(2, 0, u32max, w))
            return false;
        // Steps add up in the order of their lines, while a repeated keyword that sets a single
        // value replaces the earlier one.
        answer.steps.push_back({Step::Kind::Event, v, w, t[3], {}});
    } else if (key == "messagebox") {
        if (!want(5) || !num(1, 0, u32max, v) || !num(2, 0, u32max, w))
            return false;
        answer.steps.push_back({Step::Kind::MessageBox, v, w, t[3], t[4]});
    } else if (key == "progress") {
        if (!want(3) || !num(1, 0, u32max, v))
            return false;
        answer.steps.push_back({Step::Kind::Progress, v, 0, t[2], {}});
    } else if (key == "delay") {
        if (!want(2) || !num(1, 0, 60000, v))
            return false;
        answer.steps.push_back({Step::Kind::Delay, v, 0, {}, {}});
    } else if (key == "hold") {
        if (!want(2))
            return false;
        answer.steps.push_back({Step::Kind::Hold, 0, 0, t[1], {}});
    } else if (key == "eventmask") {
        if (!want(2) || !num(1, 0, u32max, v))
            return false;
        answer.eventMask = static_cast<std::uint32_t>(v);
    } else if (key == "address") {
        // The driver later picks a host buffer by this index without checking it again, so the
        // range given here is what keeps it inside the list.
        if (!want(3) || !num(1, 0, NVS_ADDRESS_PATHS - 1, v))
            return false;
        answer.addresses[static_cast<int>(v)] = t[2];
    } else if (key == "addresscount") {
        if (!want(2) || !num(1, i32min, i32max, v))
            return false;
        answer.addressCount = static_cast<std::int32_t>(v);
    } else if (key == "showmanual") {
        if (!want(2) || !num(1, 0, 255, v))
            return false;
        answer.showManualPaths = static_cast<std::uint8_t>(v);
    } else if (key == "deviceinfo") {
        if (!want(4) || !num(1, 0, NVS_DEVICE_INFO_SLOTS - 1, v))
            return false;
        std::vector<std::uint8_t> bytes;
        if (t[2] == "u8" || t[2] == "u16") {
            std::int64_t high = t[2] == "u8" ? 0xFF : 0xFFFF;
            if (!num(3, 0, high, w))
                return false;
            // The low byte goes first: u16 0x1234 is stored as 34 12.
            bytes.push_back(static_cast<std::uint8_t>(w));
            if (t[2] == "u16")
                bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        } else if (t[2] == "hex") {
            const std::string& h = t[3];
            // An empty string passes and gives a slot with no bytes, which still counts as a named
            // slot. The size limit bounds the later copy into the host's slot.
            if (h.size() % 2 != 0 || h.size() / 2 > NVS_DEVICE_INFO_SLOT_SIZE) {
                why = "hex bytes must be pairs, at most 50 bytes";
                return false;
            }
            for (std::size_t i = 0; i < h.size(); i += 2) {
                // The prefix makes number read the pair as hex: 7F becomes 0x7F, which is 127, and
                // 1G fails at the G.
                if (!number("0x" + h.substr(i, 2), 0, 0xFF, w)) {
                    why = "'" + h + "' is not hex";
                    return false;
                }
                bytes.push_back(static_cast<std::uint8_t>(w));
            }
        } else {
            why = "deviceinfo width must be u8, u16 or hex";
            return false;
        }
        answer.deviceInfo[static_cast<int>(v)] = bytes;
    } else if (key == "deviceinfocount") {
        if (!want(2) || !num(1, i32min, i32max, v))
            return false;
        answer.deviceInfoCount = static_cast<std::int32_t>(v);
    } else if (key == "moreinfo") {
        if (!want(3) || !num(1, 0, NVS_MORE_INFO_LINES - 1, v))
            return false;
        answer.moreInfo[static_cast<int>(v)] = t[2];
    } else if (key == "moreinfocount") {
        if (!want(2) || !num(1, i32min, i32max, v))
            return false;
        answer.moreInfoCount = static_cast<std::int32_t>(v);
    } else if (key == "status") {
        if (!want(2) || !num(1, 0, u32max, v))
            return false;
        answer.status = static_cast<std::uint32_t>(v);
    } else if (key == "pad8") {
        if (!want(2) || !num(1, 0, 0xFFFF, v))
            return false;
        answer.pad8 = static_cast<std::uint16_t>(v);
    } else if (key == "pad9") {
        if (!want(2) || !num(1, i32min, i32max, v))
            return false;
        answer.pad9 = static_cast<std::int32_t>(v);
    } else if (key == "chunksize") {
        if (!want(2) || !num(1, 0, 0xFFFF, v))
            return false;
        answer.chunkSize = static_cast<std::uint16_t>(v);
    } else {
        why = "unknown keyword '" + key + "'";
        return false;
    }
    return true;
}

}  // namespace

std::optional<Scenario> Scenario::parse(std::string_view text, std::string& error)
{
    Scenario scenario;
    std::vector<std::string> current;  // the section keys the lines apply to
    int lineNo = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Blank and comment lines count as well, so the number in an error matches the line in the
        // text.
        ++lineNo;
        std::string l = trim(line);
        if (l.empty() || l[0] == '#')
            continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        };
        if (l[0] == '[') {
            if (l.back() != ']')
                return fail("section header without ']'");
            current.clear();
            std::string_view names(l);
            names = names.substr(1, names.size() - 2);
            // [NVS_Address, NVS_Address2#2] selects two sections. An empty name between two commas
            // is refused, while a comma right before the bracket just ends the loop.
            while (!names.empty()) {
                std::size_t comma = names.find(',');
                std::string name = trim(names.substr(0, comma));
                names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
                std::size_t hash = name.find('#');
                std::int64_t call = 0;
                if (name.rfind("NVS_", 0) != 0 ||
                    (hash != std::string::npos && !number(name.substr(hash + 1), 1, INT32_MAX, call)))
                    return fail("bad section name '" + name + "'");
                current.push_back(name);
                // Creates the section even if no line follows: an empty NVS_Transfer#3 still
                // matches the third call and hides what NVS_Transfer says. A name seen before
                // keeps its answer, and further lines add to it.
                scenario.sections_[name];
            }
            if (current.empty())
                return fail("empty section header");
            continue;
        }
        std::vector<std::string> tokens;
        if (!tokenize(l, tokens))
            return fail("bad quoted string");
        if (current.empty())
            return fail("'" + tokens[0] + "' before the first section");
        for (const std::string& key : current) {
            std::string why;
            if (!apply(tokens, scenario.sections_[key], why))
                return fail(why);
        }
    }
    return scenario;
}

const Answer& Scenario::answerFor(std::string_view entry, int call) const
{
    // Static, so that the returned reference stays valid. The other references point into
    // sections_ and live as long as the scenario does.
    static const Answer none;
    std::string name(entry);
    // For call 3 of NVS_Transfer_MT the order is NVS_Transfer_MT#3, NVS_Transfer_MT,
    // NVS_Transfer#3, NVS_Transfer. The suffix is cut once, so two passes are enough, and a plain
    // name leaves after the first.
    for (int pass = 0; pass < 2; ++pass) {
        if (auto it = sections_.find(name + "#" + std::to_string(call)); it != sections_.end())
            return it->second;
        if (auto it = sections_.find(name); it != sections_.end())
            return it->second;
        if (name.size() <= 3 || name.compare(name.size() - 3, 3, "_MT") != 0)
            break;
        name.resize(name.size() - 3);
    }
    return none;
}

std::string quote(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. As
        // unsigned values they pass through unchanged, so UTF-8 text stays readable, while 0x1B
        // becomes \x1B.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\x";
                out += digits[u >> 4];
                out += digits[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace kv::testdriver
