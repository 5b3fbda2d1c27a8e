// Where the outcome of an applied change goes: a change that took effect is audited, one
// that failed is reported to the user and never audited.
#pragma once

#include <string>

namespace kv::diagnostics::config {

class ChangeLog {
public:
    virtual ~ChangeLog() = default;
    virtual void audit(const std::u16string& text) = 0;
    virtual void report(const std::u16string& text) = 0;
};

}  // namespace kv::diagnostics::config
