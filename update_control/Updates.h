// Updates: the update sections of a script under the indices 1 to n.
#pragma once

#include "update_control/IndexedCollection.h"
#include "update_control/KelvaneInterfaces.h"

namespace kv::control {

class Updates : public kv::com::ComObject<Updates, kv::com::Entry<IUpdates>, kv::com::Entry<IDispatch, IUpdates>,
                                          kv::com::Entry<ISupportErrorInfo>>,
                public IndexedCollection<Updates, IUpdates, IUpdate> {};

}  // namespace kv::control
