// The reader object of EventLogReader.so (see EventLogReader.h).
#pragma once

#include "platform/com/ComObject.h"
#include "platform/eventlog/EventLog.h"
#include "platform/eventlogreader/EventLogReader.h"
#include "platform/eventlogreader/ItemFilter.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::eventlogreader {

class LogItemReader : public kv::com::ComObject<LogItemReader, kv::com::Entry<IEventLogReader>,
                                                kv::com::Entry<IEnumUnknown>>,
                      public IEventLogReader,
                      public IEnumUnknown {
public:
    // IEventLogReader
    HRESULT SetSources(BSTR bstrSources, BSTR bstrFilters, ULONG lcid) override;
    HRESULT SetOption(LONG lFlag) override;

    // IEnumUnknown
    HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumUnknown** ppenum) override;

private:
    struct Settings {
        std::vector<std::string> logs;
        std::vector<std::string> unreadable;  // computers
        std::string filterError;
        ItemFilter filter;
    };

    // The next item that passes the filter: S_OK, S_FALSE at the end, or a failure.
    HRESULT nextItem(kv::com::ComPtr<IUnknown>& item);
    HRESULT fault() const;

    std::shared_ptr<const Settings> settings_ = std::make_shared<Settings>();
    std::size_t logIndex_ = 0;
    std::uint32_t nextRecord_ = 0;  // 0: the current log is not open yet
    std::unique_ptr<kv::eventlog::EventLog> log_;
    std::vector<std::uint8_t> buffer_;
};

// "computer\log" entries of a sources text; `unreadable` gets the computers that are
// not this one.
std::vector<std::string> parseSources(std::u16string_view text, std::vector<std::string>& unreadable);

}  // namespace kv::eventlogreader
