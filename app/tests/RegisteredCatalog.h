// A catalog entry in the machine root's catalog database: its driver and the electronic
// key 1/1/1, as the tests that only need a catalog's driver register it.
#pragma once

#include "app/Catalog.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app::testing {

inline void registerCatalog(const std::string& catalog, const std::string& driver)
{
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, std::string(kCatalogKey) + "\\" + catalog, key),
              kv::registry::ERROR_SUCCESS);
    key.setString("DriverName", driver);
    for (const char* value : {"VendorId", "ProductType", "ProductCode"})
        key.setString(value, "1");
}

}  // namespace kv::app::testing
