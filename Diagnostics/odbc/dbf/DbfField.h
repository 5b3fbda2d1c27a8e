// Typed fields of a dBASE III table: each converts one value between its in-memory slot and
// its fixed-width text in a record. "ANSI" text in the file is UTF-8, cut at character
// boundaries; numbers always use "." whatever the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::dbf {

class ZDbfField {
public:
    ZDbfField(std::u16string name, char type, std::uint8_t length, std::uint8_t decimals)
        : name_(std::move(name)), type_(type), length_(length), decimals_(decimals)
    {
    }
    virtual ~ZDbfField() = default;

    // Both advance the record cursor by the field length.
    virtual void Pack(char*& cursor, const void* slot) const = 0;
    virtual void Unpack(const char*& cursor, void* slot) const = 0;
    // Bytes the value takes in an in-memory record.
    virtual std::size_t SlotSize() const = 0;

    const std::u16string& Name() const { return name_; }
    char Type() const { return type_; }
    std::uint8_t Length() const { return length_; }
    std::uint8_t Decimals() const { return decimals_; }

private:
    std::u16string name_;
    char type_;
    std::uint8_t length_;
    std::uint8_t decimals_;
};

// "C": with the wide flag, a UTF-16 text of up to length characters and a zero in memory;
// without it, length raw bytes and a zero.
class DbfStringField : public ZDbfField {
public:
    DbfStringField(std::u16string name, std::uint8_t length, bool wide = true)
        : ZDbfField(std::move(name), 'C', length, 0), wide_(wide)
    {
    }
    void Pack(char*& cursor, const void* slot) const override;
    void Unpack(const char*& cursor, void* slot) const override;
    std::size_t SlotSize() const override { return wide_ ? 2u * Length() + 2u : Length() + 1u; }
    bool Wide() const { return wide_; }
    void SetWide(bool wide) { wide_ = wide; }

private:
    bool wide_;
};

// "D": a 64-bit time in seconds since 1970 in memory, its local date "YYYYMMDD" in the file.
class DbfDateField : public ZDbfField {
public:
    explicit DbfDateField(std::u16string name) : ZDbfField(std::move(name), 'D', 8, 0) {}
    void Pack(char*& cursor, const void* slot) const override;
    void Unpack(const char*& cursor, void* slot) const override;
    std::size_t SlotSize() const override { return sizeof(std::int64_t); }
};

// "F": a double; a value too wide for the field is stored as "*" and reads back as DBL_MAX.
class DbfFloatField : public ZDbfField {
public:
    DbfFloatField(std::u16string name, std::uint8_t length, std::uint8_t decimals)
        : ZDbfField(std::move(name), 'F', length, decimals)
    {
    }
    void Pack(char*& cursor, const void* slot) const override;
    void Unpack(const char*& cursor, void* slot) const override;
    std::size_t SlotSize() const override { return sizeof(double); }
};

// "L": a 32-bit integer, 0 false.
class DbfBooleanField : public ZDbfField {
public:
    explicit DbfBooleanField(std::u16string name) : ZDbfField(std::move(name), 'L', 1, 0) {}
    void Pack(char*& cursor, const void* slot) const override;
    void Unpack(const char*& cursor, void* slot) const override;
    std::size_t SlotSize() const override { return sizeof(std::int32_t); }
};

// "N": a 32-bit signed integer right-aligned in the field; digits beyond the width are cut
// from the right.
class DbfNumericField : public ZDbfField {
public:
    DbfNumericField(std::u16string name, std::uint8_t length, std::uint8_t decimals = 0)
        : ZDbfField(std::move(name), 'N', length, decimals)
    {
    }
    void Pack(char*& cursor, const void* slot) const override;
    void Unpack(const char*& cursor, void* slot) const override;
    std::size_t SlotSize() const override { return sizeof(std::int32_t); }
};

}  // namespace kv::dbf
