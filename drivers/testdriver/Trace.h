// The test driver's record of what happened: one line per call, per callback and per
// return, appended to the file named by KV_TESTDRIVER_TRACE (nothing when unset).
#pragma once

#include <string>

namespace kv::testdriver {

class Trace {
public:
    static void write(const std::string& line);
};

}  // namespace kv::testdriver
