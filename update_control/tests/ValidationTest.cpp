// Validation of a device's key against the identities of a script.
#include "update_control/ElectronicKeyValue.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::control {
namespace {

// Table-driven test of validateKey, which compares a device's key with a list of identities and
// returns a result code and the identity chosen. Small builders make the keys, kCases pairs each
// input with the expected outcome, and a single parameterized test body runs once per row. New
// behavior is covered by adding a row, with no new test code.
ElectronicKeyValue key(int vendor, int type, int code, int major, int minor)
{
    ElectronicKeyValue k;
    k.VendorID = static_cast<std::int16_t>(vendor);
    k.ProductType = static_cast<std::int16_t>(type);
    k.ProductCode = static_cast<std::int16_t>(code);
    k.MajorRevision = static_cast<std::uint8_t>(major);
    k.MinorRevision = static_cast<std::uint8_t>(minor);
    return k;
}

// Works on its own copy of the key, so kDevice can be passed in repeatedly and stays unchanged for
// the other rows.
ElectronicKeyValue withHardware(ElectronicKeyValue k, int major, int minor)
{
    k.HWIdentityExists = 1;
    k.HWIdentityMajorRevision = static_cast<std::uint8_t>(major);
    k.HWIdentityMinorRevision = static_cast<std::uint8_t>(minor);
    return k;
}

// Only the vendor mask can be varied; the other two stay at 0xFFFF, so they drop no bits.
IdentityKey identity(ElectronicKeyValue k, std::uint16_t vendorMask = 0xFFFF)
{
    return {k, vendorMask, 0xFFFF, 0xFFFF};
}

// Has every bit set, so no result is masked away. Rows use it to see 4 or 16, which the default
// mask turns into 0.
constexpr std::int32_t kAll = -1;

struct Case {
    const char* name;
    ElectronicKeyValue device;
    std::vector<IdentityKey> identities;
    // Applied to the result of the chosen identity, not during the search. With major 3 against
    // identities of major 2 and 4, the results are 16 and 8; masking first would turn 16 into 0
    // and pick identity 1, but the row expects 8 from identity 2.
    std::int32_t mask;
    std::int32_t result;
    // Counts from 1 in list order. It stays set when the mask clears the result to 0, and is 0
    // when the outcome is 32.
    int chosen;  // 0: the catalog revision keeps its value
};

// Must be defined before kCases, whose rows copy it during initialization in the same file.
const ElectronicKeyValue kDevice = key(1, 12, 0x36, 2, 3);

// Vendor rows: device 0x1234 under mask 0xFF00 becomes 0x1200, which equals an identity holding
// 0x1200 but not one holding 0x1234, hence 32.
const Case kCases[] = {
    {"no identities", kDevice, {}, kDefaultValidateMask, 32, 0},
    {"all numbers equal", kDevice, {identity(kDevice), identity(kDevice)}, kDefaultValidateMask, 0, 1},
    {"major above the identity's", key(1, 12, 0x36, 3, 3), {identity(kDevice)}, kAll, 16, 1},
    {"major above, default mask", key(1, 12, 0x36, 3, 3), {identity(kDevice)}, kDefaultValidateMask, 0, 1},
    {"major below the identity's", key(1, 12, 0x36, 1, 3), {identity(kDevice)}, kDefaultValidateMask, 8, 1},
    {"major below, minors unlooked", key(1, 12, 0x36, 1, 9), {identity(kDevice)}, kAll, 8, 1},
    {"device major 0, equal minors", key(1, 12, 0x36, 0, 3), {identity(kDevice)}, kDefaultValidateMask, 0, 1},
    {"device major 0, minor below", key(1, 12, 0x36, 0, 5), {identity(key(1, 12, 0x36, 2, 6))},
     kDefaultValidateMask, 2, 1},
    {"minor above, default mask", key(1, 12, 0x36, 2, 4), {identity(kDevice)}, kDefaultValidateMask, 0, 1},
    {"minor above", key(1, 12, 0x36, 2, 4), {identity(kDevice)}, kAll, 4, 1},
    {"hardware 1.1 against identity 2.1", kDevice, {identity(withHardware(kDevice, 2, 1))},
     kDefaultValidateMask, 128, 1},
    {"hardware 1.1 against identity without hardware", kDevice, {identity(kDevice)}, kDefaultValidateMask, 0, 1},
    {"hardware minor differs", withHardware(kDevice, 2, 1), {identity(withHardware(kDevice, 2, 3))},
     kDefaultValidateMask, 64, 1},
    {"hardware major overrides a major revision result", key(1, 12, 0x36, 1, 3),
     {identity(withHardware(kDevice, 2, 1))}, kDefaultValidateMask, 128, 1},
    {"hardware minor overrides a minor revision result", withHardware(key(1, 12, 0x36, 2, 1), 1, 2),
     {identity(withHardware(kDevice, 1, 3))}, kDefaultValidateMask, 64, 1},
    {"hardware revision 0 matches any", withHardware(kDevice, 0, 0), {identity(withHardware(kDevice, 4, 5))},
     kDefaultValidateMask, 0, 1},
    {"vendor mask lets the identity match", key(0x1234, 12, 0x36, 2, 3),
     {identity(key(0x1200, 12, 0x36, 2, 3), 0xFF00)}, kDefaultValidateMask, 0, 1},
    {"identity numbers must survive their own mask", key(0x1234, 12, 0x36, 2, 3),
     {identity(key(0x1234, 12, 0x36, 2, 3), 0xFF00)}, kDefaultValidateMask, 32, 0},
    {"product type differs", key(1, 13, 0x36, 2, 3), {identity(kDevice)}, kAll, 32, 0},
    {"equal results keep the first identity", key(1, 12, 0x36, 2, 4),
     {identity(kDevice), identity(kDevice)}, kAll, 4, 1},
    {"128 ranks above 32", kDevice, {identity(withHardware(kDevice, 2, 1)), identity(key(2, 12, 0x36, 2, 3))},
     kDefaultValidateMask, 128, 1},
    {"32 then 8 takes the 8", key(1, 12, 0x36, 1, 3), {identity(key(2, 12, 0x36, 2, 3)), identity(kDevice)},
     kDefaultValidateMask, 8, 2},
    {"lower result wins, then the search stops", kDevice,
     {identity(key(1, 12, 0x36, 1, 3)), identity(kDevice), identity(key(1, 12, 0x36, 2, 0))},
     kDefaultValidateMask, 0, 2},
    {"mask applies after the choice: 16 then 8 gives 8", key(1, 12, 0x36, 3, 3),
     {identity(key(1, 12, 0x36, 2, 3)), identity(key(1, 12, 0x36, 4, 3))}, kDefaultValidateMask, 8, 2},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Validation : public ::testing::TestWithParam<Case> {};

TEST_P(Validation, ChoosesAmongIdentities)
{
    const Case& c = GetParam();
    // Adds the readable name to failure messages, since the test's own name holds just an index.
    SCOPED_TRACE(c.name);
    const ValidationResult r = validateKey(c.device, c.identities, c.mask);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.chosen, c.chosen);
}

// Test names may not contain spaces, so the row index is used instead of the case name. Inserting
// a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace kv::control
