// Which control library an object belongs to: the two builds share one source and differ
// in a few rules of script reading, driver binding and the update run.
#pragma once

namespace kv::control {

enum class ControlBuild { multiThreaded, singleThreaded };

}  // namespace kv::control
