// The reader object of EventLogReader.so (see EventLogReader.h).
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/EventLogReader.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QVXDiagnostics.h"
#include "Diagnostics/eventlogreader/ItemFilter.h"
#include "platform/com/ComObject.h"
#include "platform/eventlog/EventLog.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::eventlogreader {

class LogItemReader : public kv::com::ComObject<LogItemReader, kv::com::Entry<IEventLogReader>,
                                                kv::com::Entry<IQVXDiagnosticReader>,
                                                kv::com::Entry<IEnumUnknown, IQVXDiagnosticReader>>,
                      public IEventLogReader,
                      public IQVXDiagnosticReader {
public:
    // IEventLogReader
    HRESULT SetSources(BSTR bstrSources, BSTR bstrFilters, ULONG lcid) override;
    HRESULT SetOption(LONG lFlag) override;

    // IEnumUnknown: Next and Skip go in the current direction.
    HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumUnknown** ppenum) override;

    // IQVXDiagnosticReader
    HRESULT SetPosition(QVXDiagnosticPosition eRelativePosition, LONG nOffset) override;
    HRESULT SetDirection(QVXDiagnosticDirection eDirection) override;

private:
    struct Settings {
        std::vector<std::string> logs;
        std::vector<std::string> unreadable;  // computers
        std::string filterError;
        ItemFilter filter;
    };

    // The cursor lies between two records of the logs taken one after the other:
    // forwards the record `record` of log `logIndex` comes next, backwards the one before
    // it. kBeforeOldest and kAfterNewest stand for the ends of a log, which can grow.
    static constexpr std::uint32_t kBeforeOldest = 0;
    static constexpr std::uint32_t kAfterNewest = 0xFFFFFFFF;
    struct Cursor {
        std::size_t logIndex = 0;
        std::uint32_t record = kBeforeOldest;
    };

    // The next item in the current direction that passes the filter: S_OK, S_FALSE at the
    // end, or a failure.
    HRESULT nextItem(kv::com::ComPtr<IUnknown>& item);
    // Reads the record at `number` into the buffer: false past the log's ends.
    bool readRecord(std::uint32_t number, bool forwards, kv::eventlog::EventRecord& record, HRESULT& hr);
    // The item of a record, or none (with error information) when it holds none.
    HRESULT itemOf(const kv::eventlog::EventRecord& record, kv::com::ComPtr<IUnknown>& out);
    HRESULT openLog();
    HRESULT fault() const;

    std::shared_ptr<const Settings> settings_ = std::make_shared<Settings>();
    QVXDiagnosticDirection direction_ = QVXDiagnosticDirection_Forward;
    Cursor cursor_;
    std::size_t openIndex_ = 0;  // the log that log_ holds
    std::unique_ptr<kv::eventlog::EventLog> log_;
    std::vector<std::uint8_t> buffer_;
};

// "computer\log" entries of a sources text; `unreadable` gets the computers that are
// not this one.
std::vector<std::string> parseSources(std::u16string_view text, std::vector<std::string>& unreadable);

}  // namespace kv::eventlogreader
