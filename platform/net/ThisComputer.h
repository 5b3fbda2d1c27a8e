#pragma once

#include <strings.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace kv::net {

// Whether a computer name given by a caller names this computer: empty, ".", "localhost"
// or the host name, with or without leading backslashes. Host names are ASCII, so the
// comparison ignores ASCII case only.
inline bool isThisComputer(std::string_view name)
{
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    const auto equalsNoCase = [&name](const char* other) {
        const std::string text(name);
        return ::strcasecmp(text.c_str(), other) == 0;
    };
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return name.empty() || name == "." || equalsNoCase("localhost") || equalsNoCase(host);
}

}  // namespace kv::net
