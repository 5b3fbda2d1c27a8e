// Test support: a temporary folder that stands in for every place where a program keeps
// state. While the object lives, KELVANE_ROOT, HOME and the XDG base folders point into
// it; afterwards the previous values come back and the folder is removed.
//
// The test main (TestMain.cpp) holds one for the whole process and a fresh one around
// every test case, so a case reaches neither the user's data nor another case's, whatever
// its fixture sets up. The process's one keeps the variables when it ends: what static
// objects write while the process exits then goes to a temporary folder, not to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::testing {

class CaseSandbox {
public:
    // The variables that the sandbox points into its folder.
    static const std::vector<std::string>& variables();

    enum class AtEnd { RestoreVariables, KeepVariables };

    explicit CaseSandbox(AtEnd atEnd = AtEnd::RestoreVariables);
    ~CaseSandbox();
    CaseSandbox(const CaseSandbox&) = delete;
    CaseSandbox& operator=(const CaseSandbox&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    AtEnd atEnd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace kv::testing
