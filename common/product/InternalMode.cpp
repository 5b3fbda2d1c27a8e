#include "common/product/InternalMode.h"

#include "platform/registry/Registry.h"

namespace kv::product {

bool IsInternalMode()
{
    using namespace kv::registry;
    Key key;
    if (Key::open(Hive::LocalMachine, kCurrentVersionKey, key) != ERROR_SUCCESS)
        return false;
    std::string value;
    // A value that does not fit the 260-byte buffer cannot be read.
    return key.getString("InternalMode", value) == ERROR_SUCCESS && value.size() < 260 && value == "1";
}

}  // namespace kv::product
