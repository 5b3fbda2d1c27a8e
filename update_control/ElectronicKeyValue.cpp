/*
 * Compares a device's key with the identities of a script and picks the identity that fits best.
 * validateKey masks the device's numbers for each identity and hands them to
 * CompareElectronicKeys, whose result codes double as ranks. Neither function keeps state or reads
 * HWIdentityExists.
 */
#include "update_control/ElectronicKeyValue.h"

namespace kv::control {

namespace {

// Revisions differ only when both are known: 0 stands for "any".
bool differ(std::uint8_t a, std::uint8_t b) { return a != b && a != 0 && b != 0; }

}  // namespace

DeviceValidateConstants CompareElectronicKeys(const ElectronicKeyValue& device,
                                              const ElectronicKeyValue& identity)
{
    if (device.VendorID != identity.VendorID || device.ProductType != identity.ProductType ||
        device.ProductCode != identity.ProductCode)
        return kvDeviceValidateErrCatalog;

    // The revision result is held back because a hardware difference takes precedence. Device 2.5
    // against identity 3.1 gives kvDeviceValidateErrMajRevUpgrade; the minor numbers count only
    // when the major ones do not differ.
    DeviceValidateConstants revision = kvDeviceValidateSuccess;
    if (differ(device.MajorRevision, identity.MajorRevision))
        revision = device.MajorRevision < identity.MajorRevision ? kvDeviceValidateErrMajRevUpgrade
                                                                 : kvDeviceValidateErrMajRevDowngrade;
    else if (differ(device.MinorRevision, identity.MinorRevision))
        revision = device.MinorRevision < identity.MinorRevision ? kvDeviceValidateErrMinRevUpgrade
                                                                 : kvDeviceValidateErrMinRevDowngrade;

    if (differ(device.HWIdentityMajorRevision, identity.HWIdentityMajorRevision))
        return kvDeviceValidateErrHWMajRev;
    if (differ(device.HWIdentityMinorRevision, identity.HWIdentityMinorRevision))
        return kvDeviceValidateErrHWMinRev;
    return revision;
}

ValidationResult validateKey(const ElectronicKeyValue& device, std::span<const IdentityKey> identities,
                             std::int32_t validateMask)
{
    std::int32_t best = kvDeviceValidateErrCatalog;
    int chosen = 0;
    for (std::size_t i = 0; i < identities.size() && best != kvDeviceValidateSuccess; ++i) {
        const IdentityKey& identity = identities[i];
        ElectronicKeyValue masked = device;
        // With mask 0xFF00 a device number 0x1234 becomes 0x1200, so the identity must hold 0x1200
        // to match.
        masked.VendorID = static_cast<std::int16_t>(device.VendorID & identity.vendorMask);
        masked.ProductType = static_cast<std::int16_t>(device.ProductType & identity.productTypeMask);
        masked.ProductCode = static_cast<std::int16_t>(device.ProductCode & identity.productCodeMask);
        const std::int32_t r = CompareElectronicKeys(masked, identity.key);
        // Results 32, 128 and 8 for three identities give best 128 at the second and 8 at the
        // third, so chosen ends as 3.
        if ((r < best && r != kvDeviceValidateErrCatalog) || (r > best && best == kvDeviceValidateErrCatalog)) {
            best = r;
            chosen = static_cast<int>(i) + 1;
        }
    }
    // A mask of 234 turns a chosen 16 into 0, so a result of 0 need not mean an exact fit.
    return {best & validateMask, chosen};
}

}  // namespace kv::control
