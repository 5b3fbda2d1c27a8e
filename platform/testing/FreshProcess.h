// Test support for cases about what a library does first after it is loaded (counters that
// start at 0, a first call treated apart): such a case runs again, alone, in a new process
// of the same test program, so it passes in any order and when the program runs whole.
//
//     TEST(Suite, FirstCallIsSpecial)
//     {
//         if (!kv::testing::inFreshProcess())
//             return;  // the new process ran the case; its outcome is this case's
//         ... the case, in a process where nothing ran before it ...
//     }
#pragma once

namespace kv::testing {

// In the new process: true. Otherwise runs the current case there, fails the case here
// with the new process's output unless it passed, and returns false.
bool inFreshProcess();

}  // namespace kv::testing
