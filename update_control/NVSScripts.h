// NVSScripts: the scripts that a script search found, under the indices 1 to n.
#pragma once

#include "update_control/IndexedCollection.h"
#include "update_control/KelvaneInterfaces.h"

namespace kv::control {

class NVSScripts
    : public kv::com::ComObject<NVSScripts, kv::com::Entry<INVSScripts>, kv::com::Entry<IDispatch, INVSScripts>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public IndexedCollection<NVSScripts, INVSScripts, INVSScript> {};

}  // namespace kv::control
