/*
 * Translates between a schema's field list and the descriptor part of a dBASE header. Reading
 * builds one typed field per descriptor and stores it by index until the 0x0D terminator; writing
 * gathers the descriptors in memory and hands them over in one call. Both work at the file's
 * current position, so the caller must have moved past the 32 fixed header bytes first.
 */
#include "Diagnostics/odbc/dbf/DbfSchema.h"

#include "Diagnostics/odbc/dbf/DbfFile.h"
#include "platform/text/Utf.h"

#include <cstring>

namespace kv::dbf {

namespace {
// Header length is 16 bits: 32 x fields + 33 must fit.
constexpr int kMaxFields = (0xFFFF - 33) / 32;
}  // namespace

// Counts only filled slots; FieldCount also counts the null gaps that SetField can leave.
int ZDbfSchema::PresentFieldCount() const
{
    int n = 0;
    for (const auto& f : fields_)
        n += f != nullptr;
    return n;
}

std::uint32_t ZDbfSchema::RecordLength() const
{
    // The 1 is the deletion flag byte before the fields: lengths 6 and 2 give 9.
    std::uint32_t length = 1;
    for (const auto& f : fields_) {
        if (f)
            length += f->Length();
    }
    return length;
}

void ZDbfSchema::SetField(int index, std::unique_ptr<ZDbfField> field)
{
    // Growing past the end leaves null slots in between, so loops over the list must test each
    // entry.
    if (index >= FieldCount())
        fields_.resize(index + 1);
    fields_[index] = std::move(field);
}

bool ZDbfSchema::CheckField(int index, const FieldDescriptor& d)
{
    const auto* nameBytes = reinterpret_cast<const char*>(d.data());
    // strnlen stops at 11 because a name that fills its area has no terminating zero.
    std::u16string name = kv::text::utf8ToUtf16(std::string_view(nameBytes, strnlen(nameBytes, 11)));
    const std::uint8_t length = d[16];
    const std::uint8_t decimals = d[17];
    std::unique_ptr<ZDbfField> field;
    switch (d[11]) {
    case 'C':
        field = std::make_unique<DbfStringField>(std::move(name), length, true);
        break;
    case 'D':
        field = std::make_unique<DbfDateField>(std::move(name));
        break;
    case 'F':
        field = std::make_unique<DbfFloatField>(std::move(name), length, decimals);
        break;
    case 'L':
        field = std::make_unique<DbfBooleanField>(std::move(name));
        break;
    case 'N':
        field = std::make_unique<DbfNumericField>(std::move(name), length, decimals);
        break;
    default:
        return false;
    }
    // D and L have fixed lengths; a descriptor that says otherwise would misplace the rest.
    if (field->Length() != length)
        return false;
    SetField(index, std::move(field));
    return true;
}

bool ZDbfSchema::ReadFieldDescriptors(ZDbfFile& file)
{
    try {
        // kMaxFields is 2046; the extra pass lets the terminator follow a full list.
        for (int index = 0; index <= kMaxFields; ++index) {
            FieldDescriptor d{};
            // The terminator is a single byte and may be the last in the file, so a whole
            // descriptor cannot be requested yet.
            if (file.ReadBytes(d.data(), 1) != 1)
                return false;
            if (d[0] == 0x0D)
                return true;
            if (file.ReadBytes(d.data() + 1, 31) != 31)
                return false;
            if (!CheckField(index, d))
                return false;
        }
        return false;
    } catch (const DbfError&) {
        return false;
    }
}

void ZDbfSchema::WriteFieldDescriptors(ZDbfFile& file) const
{
    std::vector<std::uint8_t> out;
    std::uint32_t displacement = 1;
    for (const auto& f : fields_) {
        if (!f)
            continue;
        FieldDescriptor d{};
        const std::string name = kv::text::utf16ToUtf8(f->Name());
        // At most 10 bytes are copied, which keeps byte 10 zero as the name's terminator.
        std::memcpy(d.data(), name.data(), kv::text::utf8CutLength(name, 10));
        d[11] = static_cast<std::uint8_t>(f->Type());
        std::memcpy(d.data() + 12, &displacement, 4);  // little-endian host
        d[16] = f->Length();
        d[17] = f->Decimals();
        displacement += f->Length();
        out.insert(out.end(), d.begin(), d.end());
    }
    out.push_back(0x0D);
    file.WriteBytes(out.data(), out.size());
}

}  // namespace kv::dbf
