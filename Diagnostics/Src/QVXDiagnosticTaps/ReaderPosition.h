// IQVXDiagnosticReader::SetPosition, the same for every reader over its own Reset and Skip
// (both of which work in the reader's current direction): Start and End reset the cursor to
// read from that end, an offset then moves it forward (positive) or back (negative), and the
// reader's direction is what it was before.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"

namespace kv::diagnostics {

template <class Reader>
HRESULT setReaderPosition(Reader& reader, QVXDiagnosticDirection& direction, QVXDiagnosticPosition position,
                          LONG offset)
{
    const QVXDiagnosticDirection remembered = direction;
    if (position == QVXDiagnosticPosition_Start) {
        direction = QVXDiagnosticDirection_Forward;
        reader.Reset();
    } else if (position == QVXDiagnosticPosition_End) {
        direction = QVXDiagnosticDirection_Reverse;
        reader.Reset();
    }
    if (offset != 0) {
        direction = offset < 0 ? QVXDiagnosticDirection_Reverse : QVXDiagnosticDirection_Forward;
        // Negated without overflow, also for the most negative value.
        reader.Skip(offset < 0 ? ULONG(-(offset + 1)) + 1 : ULONG(offset));
    }
    direction = remembered;
    return S_OK;
}

}  // namespace kv::diagnostics
