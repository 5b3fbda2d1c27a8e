/*
 * Maps an ActivityRecord to and from the fixed text row of a buffer file, and reads such rows
 * through a window of records. One layout table drives both the making of the fields and the check
 * of a file's descriptors. LgeDbfFile owns the schema, fills the window on demand and unpacks
 * single rows from it.
 */
#include "Diagnostics/odbc/LgeSchema.h"

namespace kv::odbc {

using namespace kv::dbf;

namespace {

struct Layout {
    const char16_t* name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals;
};

// The order must match the fields in ActivityRecord, since packing walks the record slot by slot.
// The lengths add up to 723, and the leading flag byte makes the row of 724.
constexpr Layout kLayout[LgeSchema::kFieldCount] = {
    {u"RecordID", 'C', 37, 0},      {u"ParentID", 'C', 37, 0},  {u"SequenceNumber", 'N', 2, 0},
    {u"ChainTime", 'F', 24, 24},    {u"TimeStmp", 'F', 24, 22}, {u"MessageText", 'C', 254, 0},
    {u"Audience", 'N', 2, 0},       {u"Severity", 'N', 2, 0},   {u"Verbosity", 'N', 3, 0},
    {u"Location", 'C', 15, 0},      {u"Provider", 'C', 30, 0},  {u"UserID", 'C', 38, 0},
    {u"UserFullName", 'C', 255, 0},
};

}  // namespace

void LgeSchema::DefineFields()
{
    for (int i = 0; i < kFieldCount; ++i) {
        const Layout& f = kLayout[i];
        std::unique_ptr<ZDbfField> field;
        if (f.type == 'C')
            field = std::make_unique<DbfStringField>(f.name, f.length, true);
        else if (f.type == 'N')
            field = std::make_unique<DbfNumericField>(f.name, f.length, f.decimals);
        else
            field = std::make_unique<DbfFloatField>(f.name, f.length, f.decimals);
        SetField(i, std::move(field));
    }
}

bool LgeSchema::CheckField(int index, const FieldDescriptor& d)
{
    if (index < 0 || index >= kFieldCount)
        return false;
    const Layout& f = kLayout[index];
    // Bytes 11, 16 and 17 of a dBASE field descriptor hold the type, length and decimal count.
    if (d[11] != static_cast<std::uint8_t>(f.type) || d[16] != f.length || d[17] != f.decimals)
        return false;
    if (!ZDbfSchema::CheckField(index, d))
        return false;
    if (auto* s = dynamic_cast<DbfStringField*>(FieldAt(index)))
        s->SetWide(true);
    return true;
}

int LgeSchema::RecordToDbf(char* text, const void* record)
{
    *text++ = ' ';
    const auto* slot = static_cast<const char*>(record);
    for (int i = 0; i < FieldCount(); ++i) {
        const ZDbfField* f = FieldAt(i);
        // The loop moves only the slot; Pack itself advances the text pointer past the column it
        // wrote.
        f->Pack(text, slot);
        slot += f->SlotSize();
    }
    return FieldCount();
}

int LgeSchema::DbfToRecord(const char* text, void* record)
{
    ++text;  // the deletion flag: a deleted record reads like any other
    auto* slot = static_cast<char*>(record);
    for (int i = 0; i < FieldCount(); ++i) {
        const ZDbfField* f = FieldAt(i);
        f->Unpack(text, slot);
        slot += f->SlotSize();
    }
    return FieldCount();
}

LgeDbfFile::LgeDbfFile(std::filesystem::path path) : ZDbfFile(std::move(path), std::make_unique<LgeSchema>()) {}

// Serves n from the window when it can. A window of 20 from record 40 covers 40 to 59, so asking
// for 60 refills it with 60 in slot 0.
bool LgeDbfFile::ReadRecord(std::int64_t n, ActivityRecord* record)
{
    if (n < 0 || ReadWindow() == nullptr)
        return false;
    if (n < windowFirst_ || n >= windowFirst_ + windowCount_) {
        if (FillReadBuffer(n)) {
            windowFirst_ = n;
            windowCount_ = ReadWindow()->Count();
        }
    }
    // Tested again because a failed or empty refill still leaves n outside the window.
    if (n < windowFirst_ || n >= windowFirst_ + windowCount_)
        return false;
    Schema().DbfToRecord(ReadWindow()->Slot(static_cast<int>(n - windowFirst_)), record);
    return true;
}

// Opens with a window of one record, as only the header matters, and turns an exception into 0.
int LgeDbfFile::ProbeHeader()
{
    fieldCount_ = 0;
    try {
        if (OpenExisting(1, 1, ModeRead))
            fieldCount_ = Schema().PresentFieldCount();
    } catch (const std::exception&) {
        fieldCount_ = 0;
    }
    return fieldCount_ == LgeSchema::kFieldCount ? 2 : 0;
}

}  // namespace kv::odbc
