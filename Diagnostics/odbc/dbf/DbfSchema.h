// The typed fields of a table and their 32-byte descriptors in the file header.
#pragma once

#include "Diagnostics/odbc/dbf/DbfField.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv::dbf {

class ZDbfFile;

using FieldDescriptor = std::array<std::uint8_t, 32>;

class ZDbfSchema {
public:
    virtual ~ZDbfSchema() = default;

    // Fills the field list for a new file; empty here.
    virtual void DefineFields() {}
    // Builds the typed field from a descriptor read from a file and stores it at `index`;
    // false refuses the file.
    virtual bool CheckField(int index, const FieldDescriptor& descriptor);
    // Unpacks / packs one record; the result is the number of fields.
    virtual int DbfToRecord(const char* text, void* record)
    {
        (void)text;
        (void)record;
        return 0;
    }
    virtual int RecordToDbf(char* text, const void* record)
    {
        (void)text;
        (void)record;
        return 0;
    }

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // Throws std::out_of_range for an index outside the list.
    ZDbfField* FieldAt(int index) const { return fields_.at(index).get(); }
    int PresentFieldCount() const;
    std::uint32_t RecordLength() const;
    void SetField(int index, std::unique_ptr<ZDbfField> field);

    bool ReadFieldDescriptors(ZDbfFile& file);
    // Throws DbfError on a write failure.
    void WriteFieldDescriptors(ZDbfFile& file) const;

private:
    std::vector<std::unique_ptr<ZDbfField>> fields_;
};

}  // namespace kv::dbf
