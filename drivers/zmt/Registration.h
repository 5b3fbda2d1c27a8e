// The driver's self-registration: TK_ZMT.reg beside the library, imported without waiting
// and only when present; the key Software\Tessmark\TK_ZMT removed from every user hive and
// the machine. Failures are shown in a message box on the GUI thread.
#pragma once

namespace kv::zmt {

void registerServer();
void unregisterServer();

}  // namespace kv::zmt
