/*
 * Checks the SNMP message encoding at two levels: single BER elements through BerWriter and
 * BerReader, and whole messages through BuildSnmpMessage and ParseSnmpMessage. Expected bytes are
 * written as hexadecimal text, which hex() turns into the data that is compared or decoded. Tables
 * of rows cover the limits of integers, lengths and object identifiers, and each failure names its
 * row. The message tests also collect the notes that the parser hands to its callback.
 */
#include "drivers/snmp/Ber.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv::snmp {
namespace {

// Takes two digits at every third position, so the text needs exactly one character between bytes.
// "02 01 FF" is read at 0, 3 and 6 and gives three bytes; empty text gives none.
Bytes hex(std::string_view text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(BerTest, GoldenEncodings)
{
    struct Row {
        const char* what;
        std::function<bool(BerWriter&)> write;
        const char* bytes;
    };
    // Contents are in two's complement and as short as the sign allows: 128 needs the leading 00
    // because 80 alone would read as -128. An object identifier packs its first two numbers into
    // one byte, 1 * 40 + 3 = 2B, and the others into groups of seven bits with the high bit set on
    // all but the last: 300 = 2 * 128 + 44 gives 82 2C. Lengths up to 127 take one byte; 200 needs
    // 81 C8.
    const Row rows[] = {
        {"INTEGER 0", [](BerWriter& w) { return w.integer(kInteger, 0); }, "02 01 00"},
        {"INTEGER -1", [](BerWriter& w) { return w.integer(kInteger, -1); }, "02 01 FF"},
        {"INTEGER 128", [](BerWriter& w) { return w.integer(kInteger, 128); }, "02 02 00 80"},
        {"INTEGER 65535", [](BerWriter& w) { return w.integer(kInteger, 65535); }, "02 03 00 FF FF"},
        {"INTEGER 255", [](BerWriter& w) { return w.integer(kInteger, 255); }, "02 02 00 FF"},
        {"INTEGER -129", [](BerWriter& w) { return w.integer(kInteger, -129); }, "02 02 FF 7F"},
        {"INTEGER min", [](BerWriter& w) { return w.integer(kInteger, INT32_MIN); }, "02 04 80 00 00 00"},
        {"OID 1.3.6.1.2.1.1.2.0",
         [](BerWriter& w) { return w.oid(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}); }, "06 08 2B 06 01 02 01 01 02 00"},
        {"sub-identifier 300", [](BerWriter& w) { return w.oid(Oid{1, 3, 300}); }, "06 03 2B 82 2C"},
        {"sub-identifier 65535", [](BerWriter& w) { return w.oid(Oid{1, 3, 65535}); }, "06 04 2B 83 FF 7F"},
        {"length 200", [](BerWriter& w) { return w.header(kOctetString, 200); }, "04 81 C8"},
        {"length 300", [](BerWriter& w) { return w.header(kOctetString, 300); }, "04 82 01 2C"},
        {"length 127", [](BerWriter& w) { return w.header(kOctetString, 127); }, "04 7F"},
        {"NULL", [](BerWriter& w) { return w.null(); }, "05 00"},
    };
    for (const Row& row : rows) {
        // A fresh writer for each row, since bytes() returns all that was written so far.
        BerWriter w(kMaxMessage);
        EXPECT_TRUE(row.write(w)) << row.what;
        EXPECT_EQ(w.bytes(), hex(row.bytes)) << row.what;
    }
}

TEST(BerTest, IntegersDecodeWithSignAndTheUnsignedLeadingZero)
{
    struct Row {
        const char* bytes;
        bool ok;
        std::int32_t value;
    };
    // Values land in a signed 32-bit integer, so an unsigned one above 2^31-1 comes out negative
    // with the same bits: 00 FF FF FF FF gives -1. The fifth byte is accepted only as a leading
    // zero; 01 00 00 00 00 would need 33 bits.
    const Row rows[] = {
        {"02 01 00", true, 0},
        {"02 01 FF", true, -1},
        {"02 02 00 80", true, 128},
        {"02 03 00 FF FF", true, 65535},
        {"02 04 80 00 00 00", true, INT32_MIN},
        {"41 05 00 FF FF FF FF", true, -1},  // Counter 2^32-1 as an agent sends it
        {"43 05 00 80 00 00 00", true, INT32_MIN},
        {"02 05 00 FF FF FF FF", false, 0},  // five bytes only for the unsigned types
        {"42 05 01 00 00 00 00", false, 0},
        {"02 00", false, 0},
        {"02 02 01", false, 0},  // longer than the data
    };
    for (const Row& row : rows) {
        const Bytes bytes = hex(row.bytes);
        BerReader r(bytes);
        std::uint8_t type = 0;
        std::int32_t value = 0;
        EXPECT_EQ(r.integer(type, value), row.ok) << row.bytes;
        // After a refused element the value has no meaning, so only the return code is checked.
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.bytes;
        }
    }
}

TEST(BerTest, HeadersAndObjectIdentifiersAreBounded)
{
    struct Row {
        const char* what;
        const char* bytes;
        bool ok;
    };
    // In the long form the low seven bits of the first length byte count the length bytes that
    // follow: 84 announces four. 80 announces none and stands for the indefinite form. A tag whose
    // low five bits are all set, such as 1F, continues in further bytes.
    const Row rows[] = {
        {"long form, 1 byte", "04 81 01 41", true},
        {"long form, 4 bytes", "04 84 00 00 00 01 41", true},
        {"indefinite form", "04 80 41 00 00", false},
        {"5 length bytes", "04 85 00 00 00 00 01 41", false},
        {"length beyond the data", "04 05 41 41", false},
        {"high tag number", "1F 01 41", false},
    };
    for (const Row& row : rows) {
        const Bytes bytes = hex(row.bytes);
        BerReader r(bytes);
        Bytes out;
        std::uint8_t type = 0;
        EXPECT_EQ(r.octets(type, out, 16), row.ok) << row.what;
    }

    // 84 A2 70 is 4 * 16384 + 34 * 128 + 112 = 70000, which is well formed but above 65535, the
    // largest sub-identifier that GoldenEncodings writes.
    const Bytes big = hex("06 04 2B 84 A2 70");  // 1.3.70000
    Oid oid;
    EXPECT_FALSE(BerReader(big).oid(oid));
    // The high bit of 82 promises another byte, but the contents end there.
    const Bytes open = hex("06 02 2B 82");  // last group still open
    EXPECT_FALSE(BerReader(open).oid(oid));
    const Bytes good = hex("06 08 2B 06 01 02 01 01 02 00");
    ASSERT_TRUE(BerReader(good).oid(oid));
    EXPECT_EQ(oid, (Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}));

    BerWriter w(kMaxMessage);
    // 65 ones would take only 64 bytes of contents, so the byte limit is not reached and the count
    // alone is refused.
    EXPECT_FALSE(w.oid(Oid(65, 1))) << "more than 64 sub-identifiers";
    BerWriter wide(kMaxMessage);
    // Here the count of 40 is allowed, but 65535 takes three bytes, so the 38 numbers after the
    // first two already need 114.
    EXPECT_FALSE(wide.oid(Oid(40, 65535))) << "contents above 76 bytes";
    // The whole element is 02 03 00 FF FF, five bytes for a writer that has room for three.
    BerWriter small(3);
    EXPECT_FALSE(small.integer(kInteger, 65535)) << "no room";
}

TEST(BerTest, GetRequestMessageLayout)
{
    Pdu pdu;
    pdu.command = kGetRequest;
    pdu.requestId = 1;
    pdu.errorStatus = 0;
    pdu.errorIndex = 0;
    pdu.variables.push_back(Variable{{1, 3, 6, 1, 2, 1, 1, 2, 0}, kNull, {}});
    // The nested lengths have to add up: the variable list takes 16 bytes with its header and the
    // three integers 9, so the PDU holds 25 (19). With its header that is 27, plus 3 for the
    // version and 8 for the community makes 38 (26).
    const std::optional<Bytes> message = BuildSnmpMessage("kostam", pdu);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, hex("30 26 02 01 00 04 06 6B 6F 73 74 61 6D A0 19 02 01 01 02 01 00 02 01 00"
                            " 30 0E 30 0C 06 08 2B 06 01 02 01 01 02 00 05 00"));

    const std::optional<Pdu> back = ParseSnmpMessage(*message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->command, kGetRequest);
    EXPECT_EQ(back->requestId, 1);
    ASSERT_EQ(back->variables.size(), 1u);
    EXPECT_EQ(back->variables[0].name, pdu.variables[0].name);
}

TEST(BerTest, LongBindingsAndOversizedMessages)
{
    Pdu pdu;
    pdu.requestId = 0x12345678;
    pdu.errorStatus = pdu.errorIndex = 0;
    // 300 bytes do not fit a one-byte length, so the value and the sequences around it all need
    // the form 82 xx xx.
    pdu.variables.push_back(Variable{{1, 3, 6, 1, 4, 1, 99, 1}, kOctetString, Bytes(300, 'x')});
    std::optional<Bytes> message = BuildSnmpMessage("kostam", pdu);
    ASSERT_TRUE(message);
    const std::optional<Pdu> back = ParseSnmpMessage(*message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->requestId, 0x12345678);
    ASSERT_EQ(back->variables.size(), 1u);
    EXPECT_EQ(back->variables[0].value, Bytes(300, 'x'));

    // The value alone fills the 1500 bytes, so the headers around it push the message over the
    // limit.
    pdu.variables[0].value.assign(1500, 'x');
    EXPECT_FALSE(BuildSnmpMessage("kostam", pdu)) << "over 1500 bytes";
    pdu.variables[0] = Variable{{1, 3}, 0x99, {}};
    EXPECT_FALSE(BuildSnmpMessage("kostam", pdu)) << "type that cannot be sent";
    // With the bad variable gone, the community is the only thing left to refuse; the last line
    // shows that an empty variable list can be sent.
    pdu.variables.clear();
    EXPECT_FALSE(BuildSnmpMessage(std::string(128, 'c'), pdu)) << "community over 127 bytes";
    EXPECT_TRUE(BuildSnmpMessage(std::string(127, 'c'), pdu));
}

TEST(BerTest, ReceivedMessages)
{
    // GetResponse, id 7, with values of each type an agent sends, then one of type 0x47
    // that is skipped.
    const Bytes response = hex(
        "30 5F 02 01 00 04 06 6B 6F 73 74 61 6D A2 52 02 01 07 02 01 00 02 01 00 30 47"
        " 30 08 06 03 2B 06 01 02 01 05"                  // INTEGER 5
        " 30 09 06 03 2B 06 02 04 02 4F 4B"               // OCTET STRING "OK"
        " 30 0C 06 03 2B 06 03 41 05 00 FF FF FF FF"      // Counter 2^32-1
        " 30 0B 06 03 2B 06 04 40 04 0A 00 00 01"         // IpAddress
        " 30 0A 06 03 2B 06 05 06 03 2B 06 01"            // OID 1.3.6.1
        " 30 09 06 03 2B 06 06 47 02 00 01");             // unknown type
    // The notes are copied into strings, because a string_view does not own its text.
    std::vector<std::string> notes;
    const std::optional<Pdu> pdu = ParseSnmpMessage(response, [&](std::string_view t) { notes.emplace_back(t); });
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->command, kGetResponse);
    EXPECT_EQ(pdu->requestId, 7);
    // Six bindings arrive and five are kept: the unknown type drops its own binding, not the
    // message.
    ASSERT_EQ(pdu->variables.size(), 5u);
    std::int32_t v = 0;
    // An integer is stored in the value as four bytes in the computer's own order, so it is copied
    // out instead of being read from the wire order.
    std::memcpy(&v, pdu->variables[0].value.data(), 4);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(pdu->variables[1].value, (Bytes{'O', 'K'}));
    std::memcpy(&v, pdu->variables[2].value.data(), 4);
    EXPECT_EQ(static_cast<std::uint32_t>(v), 0xFFFFFFFFu);
    EXPECT_EQ(pdu->variables[3].value, (Bytes{10, 0, 0, 1}));
    EXPECT_EQ(pdu->variables[4].value.size(), 8u);
    EXPECT_EQ(notes, std::vector<std::string>{"bad type returned (47)"});

    // A trap has its own layout: enterprise, agent address, generic and specific number, time
    // stamp, then the variables, here none. The time stamp 43 02 01 00 is 1 * 256 + 0.
    const Bytes trap = hex("30 26 02 01 00 04 06 6B 6F 73 74 61 6D A4 19 06 05 2B 06 01 04 01"
                           " 40 04 0A 00 00 02 02 01 06 02 01 03 43 02 01 00 30 00");
    const std::optional<Pdu> t = ParseSnmpMessage(trap);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->command, kTrap);
    EXPECT_EQ(t->enterprise, (Oid{1, 3, 6, 1, 4, 1}));
    EXPECT_EQ(t->agentAddress[3], 2);
    EXPECT_EQ(t->genericTrap, 6);
    EXPECT_EQ(t->specificTrap, 3);
    EXPECT_EQ(t->timeStamp, 256u);

    struct Row {
        const char* what;
        const char* bytes;
    };
    const Row mangled[] = {
        {"sub-identifier 70000", "30 20 02 01 00 04 06 6B 6F 73 74 61 6D A2 13 02 01 07 02 01 00 02 01 00"
                                 " 30 08 30 06 06 04 2B 84 A2 70"},
        {"truncated", "30 1D 02 01 00 04 06 6B 6F 73 74 61 6D A2 10 02 01"},
        {"unknown PDU tag", "30 13 02 01 00 04 06 6B 6F 73 74 61 6D A7 06 02 01 07 02 01 00"},
    };
    for (const Row& row : mangled)
        EXPECT_FALSE(ParseSnmpMessage(hex(row.bytes))) << row.what;
    // The outer length 93 (147) is 3 bytes of version, 3 of community header, 128 of community and
    // 13 of PDU.
    Bytes longCommunity = hex("30 81 93 02 01 00 04 81 80");
    longCommunity.insert(longCommunity.end(), 128, 'c');
    const Bytes rest = hex("A2 0B 02 01 07 02 01 00 02 01 00 30 00");
    longCommunity.insert(longCommunity.end(), rest.begin(), rest.end());
    EXPECT_FALSE(ParseSnmpMessage(longCommunity)) << "community over 127 bytes";
    // Index 9 is the first community byte. Removing it means lowering both lengths that cover it,
    // the outer one to 92 and the community's to 7F; otherwise the message would be refused for
    // its framing.
    longCommunity.erase(longCommunity.begin() + 9);
    longCommunity[2] = 0x92;
    longCommunity[8] = 0x7F;
    EXPECT_TRUE(ParseSnmpMessage(longCommunity)) << "community of 127 bytes";

    // The notes of the first message would otherwise still be in the list that is compared.
    notes.clear();
    // The version field holds 1 instead of 0; the message is still decoded, and the two notes are
    // the only sign of it.
    Bytes v2 = hex("30 18 02 01 01 04 06 6B 6F 73 74 61 6D A2 0B 02 01 07 02 01 00 02 01 00 30 00");
    EXPECT_TRUE(ParseSnmpMessage(v2, [&](std::string_view t) { notes.emplace_back(t); }));
    EXPECT_EQ(notes, (std::vector<std::string>{"Wrong version: 1", "Continuing anyway"}));
}

}  // namespace
}  // namespace kv::snmp
