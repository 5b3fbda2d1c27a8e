// Record-by-record reading of this computer's ObDiag log (ReadNextItem, GetItemCount).
// One object serves one reader at a time; nothing here is locked.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "platform/com/ComPtr.h"
#include "platform/eventlog/EventLog.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kv::diagnostics::native {

enum class ReadDirection { None, Forwards, Backwards };

// What one ReadNextItem call does before it reads, from the caller's arguments and the
// reader's state.
struct ReadPlan {
    bool seek = false;         // a seek read at `start`; else a sequential read
    bool reopen = false;       // the log is closed and opened again first
    bool emptyBuffer = false;  // the buffer counts as empty whatever bytes are left
    bool currentToCount = false;  // the current record number becomes the record count
    LONG start = 0;
};

struct ReadState {
    ReadDirection last = ReadDirection::None;
    LONG current = 0;
    LONG count = 0;
    LONG returned = 0;  // the record number of the item the last call gave, 0 when none
};

ReadPlan planRead(const ReadState& state, bool forward, LONG requested, LONG offset);

class LocalReader {
public:
    static constexpr std::size_t kBufferSize = 32768;

    // S_OK or S_FALSE (the end in that direction) with an item or without; E_FAIL for a
    // record that holds no item (the reading goes on after it).
    HRESULT readNextItem(LONG* plBytesLeft, IUnknown** ppItem, bool forward, LONG offset, LONG* plRecordNumber);

    // The number of records, or nullopt when the log is not installed.
    static std::optional<LONG> itemCount();

private:
    bool openLog();
    HRESULT newItem(kv::com::ComPtr<IQVXDiagnosticLogItemEx>& item);

    std::unique_ptr<kv::eventlog::EventLog> log_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;      // bytes of records in the buffer
    std::size_t position_ = 0;  // of the current record
    ReadState state_;
    LONG oldest_ = 0;
    kv::com::ComPtr<IClassFactory> factory_;
};

}  // namespace kv::diagnostics::native
