// What registering the viewer library writes below HKEY_CLASSES_ROOT: its application
// identifier, and every class of the library with its ProgIDs (some of them cut short,
// as they have always been registered).
#pragma once

#include "platform/com/Registration.h"

namespace kv::diagnostics::viewer {

kv::com::RegistrationScript viewerRegistrationScript();

}  // namespace kv::diagnostics::viewer
