#include "drivers/testdriver/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv::testdriver {

void Trace::write(const std::string& line)
{
    static std::mutex mutex;
    const char* path = std::getenv("KV_TESTDRIVER_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    // Opened per line so that a reader sees every line at once, even if the host crashes.
    std::lock_guard lock(mutex);
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs(line.c_str(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

}  // namespace kv::testdriver
