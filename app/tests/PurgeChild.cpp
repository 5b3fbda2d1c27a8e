// Writes one entry to Kelvane.log of the machine root (maximum 52397 bytes, 25000 kept),
// for the tests that kill it in the middle of the purge that entry causes.
#include "app/EventLog.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    kv::app::CEventLog log([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    if (!log.Open(kv::app::kLogFileName, kv::app::kLogMaximumSize, kv::app::kLogKeptSize))
        return 1;
    return log.Write(argv[1]) ? 0 : 1;
}
