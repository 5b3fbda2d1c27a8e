/*
 * Turns an EventRecord into its stored bytes and back, and builds the header and end-of-file
 * record that frame a legacy log file. encodeRecord lays the variable parts down one after another
 * and fills each offset into the fixed part as it reaches that part. decodeRecord first runs
 * validRecordLength, and only then follows the stored offsets into the bytes. No state is kept
 * between calls, so the byte positions used by the encoder, the check and the decoder have to
 * change together.
 */
#include "platform/eventlog/EventRecord.h"

#include <cstring>

namespace kv::eventlog {

namespace {

// Overwrites bytes that must already exist. Shifting byte by byte gives little-endian output on
// any host: 0x654C664C is stored as 4C 66 4C 65.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (8 * i));
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, v);
}

// Low byte first, with a closing NUL, so an empty text still takes two bytes.
void appendText(std::vector<std::uint8_t>& out, const std::u16string& text)
{
    const std::size_t at = out.size();
    out.resize(at + (text.size() + 1) * 2);
    // Taken after the resize, which may move the buffer.
    std::uint8_t* p = out.data() + at;
    for (char16_t c : text) {
        *p++ = std::uint8_t(c);
        *p++ = std::uint8_t(c >> 8);
    }
    p[0] = p[1] = 0;
}

void padTo4(std::vector<std::uint8_t>& out)
{
    while (out.size() % 4)
        out.push_back(0);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// A NUL-terminated UTF-16 text that starts at `from` and ends before `end`; the position
// after the NUL, or 0 when the text is not terminated in time.
std::size_t readText(const std::uint8_t* bytes, std::size_t from, std::size_t end, std::u16string& out)
{
    out.clear();
    // Stops before a lone last byte, so no code unit is read across `end`. A successful return is
    // at least 2, which leaves 0 free to mean failure.
    for (std::size_t at = from; at + 2 <= end; at += 2) {
        const char16_t c = get16(bytes + at);
        if (c == 0)
            return at + 2;
        out.push_back(c);
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> encodeRecord(const EventRecord& r)
{
    std::vector<std::uint8_t> out;
    // One allocation: the texts with their ends, the SID, the data, the padding of either
    // kind and the closing length.
    std::size_t size = kRecordFixedSize + (r.sourceName.size() + r.computerName.size() + 2) * 2 + r.userSid.size() +
                       r.data.size() + 4 + 4 + 4;
    for (const auto& text : r.strings)
        size += (text.size() + 1) * 2;
    out.reserve(size);
    // The fixed part is zeroed here and filled in below; bytes 30 to 35 are not set afterwards and
    // stay 0.
    out.resize(kRecordFixedSize, 0);
    put32(out, 4, kRecordSignature);
    put32(out, 8, r.recordNumber);
    put32(out, 12, r.timeGenerated);
    put32(out, 16, r.timeWritten);
    put32(out, 20, r.eventId);
    put16(out, 24, r.eventType);
    put16(out, 26, std::uint16_t(r.strings.size()));
    put16(out, 28, r.eventCategory);
    appendText(out, r.sourceName);
    appendText(out, r.computerName);
    // The SID follows the names at once, unaligned (its offset says where): libevt reads
    // the data where the names, SID and strings end, not at DataOffset, so padding here
    // would shift the data it reads.
    put32(out, 40, std::uint32_t(r.userSid.size()));
    // Each offset is the buffer's size just before its part is appended, so these lines must stay
    // ahead of their inserts.
    put32(out, 44, std::uint32_t(out.size()));
    out.insert(out.end(), r.userSid.begin(), r.userSid.end());
    put32(out, 36, std::uint32_t(out.size()));
    for (const auto& s : r.strings)
        appendText(out, s);
    put32(out, 48, std::uint32_t(r.data.size()));
    put32(out, 52, std::uint32_t(out.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    // libevt refuses a record whose string offset points at its closing length.
    if (out.size() == get32(out.data() + 36))
        out.resize(out.size() + 4, 0);
    padTo4(out);
    // The added 4 counts the closing length itself. Source "A" and computer "B" with nothing else
    // give 56 + 4 + 4 = 64; that equals the string offset, so 4 zero bytes follow, and both
    // lengths become 72.
    append32(out, std::uint32_t(out.size() + 4));
    put32(out, 0, std::uint32_t(out.size()));
    return out;
}

std::size_t validRecordLength(const std::uint8_t* b, std::size_t available)
{
    if (available < kRecordMinSize)
        return 0;
    const std::uint32_t length = get32(b);
    // The order matters: the length is held against the available bytes before it is used to find
    // the closing length.
    if (length < kRecordMinSize || length > available || length > kRecordMaxSize || length % 4
        || get32(b + 4) != kRecordSignature || get32(b + length - 4) != length)
        return 0;
    const std::size_t body = length - 4;
    const std::uint32_t stringOffset = get32(b + 36), sidLength = get32(b + 40),
                        sidOffset = get32(b + 44), dataLength = get32(b + 48), dataOffset = get32(b + 52);
    // Subtracting after the offset test avoids a wrap: offset 60 with size 0xFFFFFFF0 would add up
    // to 44 in 32 bits and seem to fit.
    const auto inside = [body](std::uint32_t offset, std::uint32_t size) {
        return offset >= kRecordFixedSize && offset <= body && size <= body - offset;
    };
    // For the strings only the start can be checked here; where they end is known once
    // decodeRecord has looked for each NUL.
    if (!inside(sidOffset, sidLength) || !inside(dataOffset, dataLength) || !inside(stringOffset, 0))
        return 0;
    return length;
}

// On false, `r` may already be partly overwritten, because names and strings are checked while
// they are being read.
bool decodeRecord(const std::uint8_t* b, std::size_t available, EventRecord& r)
{
    const std::size_t length = validRecordLength(b, available);
    if (length == 0)
        return false;
    const std::size_t body = length - 4;
    r.recordNumber = get32(b + 8);
    r.timeGenerated = get32(b + 12);
    r.timeWritten = get32(b + 16);
    r.eventId = get32(b + 20);
    r.eventType = get16(b + 24);
    const std::uint16_t numStrings = get16(b + 26);
    r.eventCategory = get16(b + 28);
    std::size_t at = readText(b, kRecordFixedSize, body, r.sourceName);
    // The computer name has no offset of its own: it starts right after the source name's NUL.
    if (at == 0 || readText(b, at, body, r.computerName) == 0)
        return false;
    const std::uint32_t sidLength = get32(b + 40), sidOffset = get32(b + 44);
    r.userSid.assign(b + sidOffset, b + sidOffset + sidLength);
    r.strings.assign(numStrings, {});
    at = get32(b + 36);
    for (auto& s : r.strings) {
        at = readText(b, at, body, s);
        if (at == 0)
            return false;
    }
    const std::uint32_t dataLength = get32(b + 48), dataOffset = get32(b + 52);
    r.data.assign(b + dataOffset, b + dataOffset + dataLength);
    return true;
}

std::vector<std::uint8_t> encodeFileHeader(const FileHeaderInfo& info)
{
    std::vector<std::uint8_t> out(kFileHeaderSize, 0);
    put32(out, 0, kFileHeaderSize);
    put32(out, 4, kRecordSignature);
    put32(out, 8, 1);  // major version
    put32(out, 12, 1);  // minor version
    put32(out, 16, kFileHeaderSize);  // start offset
    put32(out, 20, info.endOffset);
    put32(out, 24, info.currentRecordNumber);
    put32(out, 28, info.oldestRecordNumber);
    put32(out, 32, info.maxSize);
    put32(out, 36, 0);  // flags: clean, not wrapped
    put32(out, 40, info.retention);
    put32(out, 44, kFileHeaderSize);
    return out;
}

// Repeats the end offset and record numbers of the header, so both must be built from the same
// `info`.
std::vector<std::uint8_t> encodeEofRecord(const FileHeaderInfo& info)
{
    std::vector<std::uint8_t> out(kEofRecordSize, 0);
    put32(out, 0, kEofRecordSize);
    put32(out, 4, 0x11111111);
    put32(out, 8, 0x22222222);
    put32(out, 12, 0x33333333);
    put32(out, 16, 0x44444444);
    put32(out, 20, kFileHeaderSize);  // begin record
    put32(out, 24, info.endOffset);  // end record
    put32(out, 28, info.currentRecordNumber);
    put32(out, 32, info.oldestRecordNumber);
    put32(out, 36, kEofRecordSize);
    return out;
}

}  // namespace kv::eventlog
