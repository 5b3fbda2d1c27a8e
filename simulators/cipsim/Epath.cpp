/*
 * Walks a path segment by segment, collecting port segments into the route and logical segments
 * into class, instance and attribute. The first segment it cannot take ends the walk: the path is
 * marked invalid, but what was decoded before that point stays in it.
 */
#include "simulators/cipsim/Epath.h"

#include "simulators/cipsim/Bytes.h"

namespace kv::cipsim {

Epath decodeEpath(std::span<const std::uint8_t> bytes)
{
    Epath path;
    Reader in(bytes);
    while (in.left() > 0) {
        const std::size_t start = in.position();
        const std::uint8_t segment = in.u8();
        if ((segment & 0xE0) == 0x00) {
            // Port segment; only the short form (port 1-14, one-byte link address).
            const std::uint8_t port = segment & 0x0F;
            if ((segment & 0x10) != 0 || port == 0x0F || in.left() < 1) {
                path.valid = false;
                // Counts from the start of the refused segment, rounded up to whole words: a
                // 6-byte path refused at offset 4 gives (6 - 4 + 1) / 2 = 1.
                path.remainingWords = static_cast<std::uint8_t>((bytes.size() - start + 1) / 2);
                return path;
            }
            path.route.push_back(segment);
            path.route.push_back(in.u8());
            continue;
        }
        if ((segment & 0xE0) != 0x20) {
            path.valid = false;
            path.remainingWords = static_cast<std::uint8_t>((bytes.size() - start + 1) / 2);
            return path;
        }
        // The path 20 01 24 01 30 07 gives kinds 0, 1 and 4, all in format 0: class 1, instance 1,
        // attribute 7.
        const unsigned kind = (segment >> 2) & 0x07;
        const unsigned format = segment & 0x03;
        std::uint32_t value = 0;
        if (format == 0) {
            value = in.u8();
        } else if (format == 1) {
            in.u8();  // pad
            value = in.u16();
        } else if (format == 2) {
            in.u8();
            value = in.u32();
        } else {
            // Asks for one byte more than is left, so that the check below refuses the segment.
            in.bytes(in.left() + 1);  // reserved format
        }
        if (!in.ok()) {
            path.valid = false;
            path.remainingWords = static_cast<std::uint8_t>((bytes.size() - start + 1) / 2);
            return path;
        }
        switch (kind) {
        case 0: path.classId = value; break;
        case 1: path.instance = value; break;
        case 4: path.attribute = value; break;
        default:
            path.valid = false;
            path.remainingWords = static_cast<std::uint8_t>((bytes.size() - start + 1) / 2);
            return path;
        }
    }
    return path;
}

}  // namespace kv::cipsim
