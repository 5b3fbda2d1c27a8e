// A block of fixed-size record slots: the write buffer and the read window of a table file.
#pragma once

#include <cstdint>
#include <memory>

namespace kv::dbf {

class ZDbfBuffer {
public:
    // A capacity of -1 holds as many records as fit in 65482 bytes (at least 1). Without a
    // block of its own the buffer allocates record length x capacity bytes.
    ZDbfBuffer(std::uint16_t recordLength, int capacity, char* block = nullptr);

    // The slot at `index`; -1 takes the next free slot and counts it.
    char* Slot(int index);
    char* Data() { return block_; }

    std::uint16_t RecordLength() const { return recordLength_; }
    int Capacity() const { return capacity_; }
    int Count() const { return count_; }
    void SetCount(int count) { count_ = count; }
    std::int64_t First() const { return first_; }
    void SetFirst(std::int64_t first) { first_ = first; }
    bool IsFull() const { return count_ >= capacity_; }

private:
    std::uint16_t recordLength_;
    int capacity_;
    std::unique_ptr<char[]> owned_;
    char* block_;
    int count_ = 0;
    std::int64_t first_ = -1;
};

}  // namespace kv::dbf
