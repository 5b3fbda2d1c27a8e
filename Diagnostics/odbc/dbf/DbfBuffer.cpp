/*
 * Lays equal-length record slots end to end in one block, either the caller's or its own.
 */
#include "Diagnostics/odbc/dbf/DbfBuffer.h"

#include <algorithm>
#include <cstring>

namespace kv::dbf {

// With a record length of 100, a capacity of -1 gives 65482 / 100 = 654 slots.
ZDbfBuffer::ZDbfBuffer(std::uint16_t recordLength, int capacity, char* block)
    : recordLength_(std::max<std::uint16_t>(recordLength, 1)),
      capacity_(capacity == -1 ? std::max(1, 65482 / std::max<int>(recordLength, 1)) : std::max(capacity, 1)),
      block_(block)
{
    if (block_ == nullptr) {
        owned_ = std::make_unique<char[]>(static_cast<std::size_t>(recordLength_) * capacity_);
        block_ = owned_.get();
    }
}

char* ZDbfBuffer::Slot(int index)
{
    // The count grows unchecked, so callers test IsFull() first.
    if (index == -1)
        index = count_++;
    return block_ + static_cast<std::size_t>(index) * recordLength_;
}

}  // namespace kv::dbf
