// Test support: runs a test under a foreign process locale, compiled with localedef into a
// folder of the test's own, so that code that follows setlocale would show it.
#pragma once

#include <filesystem>
#include <string>

namespace kv::testing {

class ProcessLocale {
public:
    // `name` as localedef takes it ("de_DE", "tr_TR") with `charmap` ("UTF-8").
    ProcessLocale(const std::filesystem::path& folder, const std::string& name, const std::string& charmap = "UTF-8");
    ~ProcessLocale();
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

    // Empty when the locale is set; otherwise why not (skip the test then).
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

}  // namespace kv::testing
