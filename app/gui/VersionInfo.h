// Version texts of the program's libraries: the update control's folder (from its class
// registration) and the version block of a library in it.
#pragma once

#include "platform/dynlib/VersionBlock.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kv::app::gui {

// The folder of the registered update control; empty when it is not registered.
std::filesystem::path controlDirectory();

// The version block of the library `name` ("TK_ZMT": the file TK_ZMT.so, any case) in
// `folder`; empty when there is none or the name is no plain file name.
std::optional<kv::dynlib::VersionBlock> libraryVersion(const std::filesystem::path& folder, const std::string& name);

}  // namespace kv::app::gui
