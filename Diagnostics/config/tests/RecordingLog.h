// A change log that keeps what was audited and what was reported.
#pragma once

#include "Diagnostics/config/ChangeLog.h"

#include <string>
#include <vector>

namespace kv::diagnostics::config::testing {

class RecordingLog : public ChangeLog {
public:
    void audit(const std::u16string& text) override { audits.push_back(text); }
    void report(const std::u16string& text) override { reports.push_back(text); }
    std::vector<std::u16string> audits;
    std::vector<std::u16string> reports;
};

}  // namespace kv::diagnostics::config::testing
