// The event-log reader component (EventLogReader.so): reads the records of named event
// logs back as diagnostics log items, restricted by a filter text.
//
// Create CLSID_EventLogReader, call SetSources and SetOption, then take its IEnumUnknown
// (also IQVXDiagnosticReader): the enumerator yields one log item per record whose data is
// a log item stream and that passes the filter, the logs one after the other in the
// order named; oldest first, or newest first after SetDirection(Reverse).
// - SetPosition: Start moves to the oldest end, End to the newest; then a positive offset
//   skips that many items forwards, a negative one backwards; the direction is kept.
// - Sources: XML whose innermost elements below the root, at any depth, each hold the
//   text "computer\log" (quotes around it allowed). Only this computer can be read
//   ("localhost", "." or its host name); empty or unparsable text means
//   "localhost\ObDiag".
// - When a computer cannot be read or the filter does not parse, Next fails with E_FAIL
//   and error information whose description ends ": " and the computers, comma-separated
//   (or the filter's fault).
// - A record whose data is not a valid item stream is skipped; the error information of
//   the Next call that passed it names the record.
// - SetOption's flag is accepted and has no effect.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Enumerators.h"
#include "platform/com/Bstr.h"

inline constexpr CLSID CLSID_EventLogReader = kv::com::guid("5E3A3C51-7D0B-4C8E-9B83-2F4C1E6A9D17");

struct IEventLogReader : IUnknown {
    KV_INTERFACE_IID("A1C7F2D4-3B5E-4F60-8A19-6D2E4B7C0F35");
    virtual HRESULT SetSources(BSTR bstrSources, BSTR bstrFilters, ULONG lcid) = 0;
    virtual HRESULT SetOption(LONG lFlag) = 0;
};
