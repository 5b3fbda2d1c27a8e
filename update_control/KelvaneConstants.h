// The automation constants of the update control's type library (values fixed).
#pragma once

#include <cstdint>

// Each failure is a single bit, so a validate mask can drop it with an AND. The order matters as
// well: validateKey takes a lower value as the better fit, with 32 as the exception that loses to
// all others.
enum DeviceValidateConstants : std::int32_t {
    kvDeviceValidateSuccess = 0,
    kvDeviceValidateErrMinRevUpgrade = 2,
    kvDeviceValidateErrMinRevDowngrade = 4,
    kvDeviceValidateErrMajRevUpgrade = 8,
    kvDeviceValidateErrMajRevDowngrade = 16,
    kvDeviceValidateErrCatalog = 32,
    kvDeviceValidateErrHWMinRev = 64,
    kvDeviceValidateErrHWMajRev = 128,
};

enum ConnectionTypeConstants : std::int32_t {
    kvConnectionTypeConnected = 0,
    kvConnectionTypeUnconnected = 1,
};

enum UpdateResetType : std::int32_t {
    kvUpdateResetNone = 0,
    kvUpdateResetNormalReset = 1,
    kvUpdateResetOutOfBox = 2,
};

enum AutoResetOnErrorType : std::int32_t {
    kvAutoResetOnErrorDisabled = 0,
    kvAutoResetOnErrorEnabled = 1,
};

// Own failures are reported as the HRESULT 0x80040000 OR the code.
enum ErrorConstants : std::int32_t {
    kvDriverLoadFailed = 1000,
    kvDriverServiceNotFound = 1001,
    kvDeviceObjectNotLoaded = 1100,
    kvNVSScriptCreateFailed = 1101,
    kvDeviceCreateFailed = 1102,
    kvUpdatesCreateFailed = 1103,
    kvUpdateCreateFailed = 1104,
    kvNVSScriptOpenFailed = 1900,
    kvNVSScriptItemNotFound = 1901,
    kvNVSScriptItemInvalid = 1902,
    kvNVSScriptItemExceedsLimit = 1903,
    kvDataFileOpenFailed = 1906,
};

// Apart from 0 the codes are single bits, which LogEvent tests against a mask of codes to leave
// out. kvEventDriverDefined has no bit and so cannot be masked.
enum EventCodeConstants : std::int32_t {
    kvEventDriverDefined = 0,
    kvEventLoadDriver = 1,
    kvEventInitDriver = 2,
    kvEventDeviceRoute = 4,
    kvEventLoadScript = 8,
    kvEventValidate = 16,
    kvEventProgram = 32,
    kvEventUpdate = 64,
    kvEventTransfer = 128,
    kvEventReset = 256,
    kvEventUninitDriver = 512,
    kvEventFreeDriver = 1024,
    kvEventDeviceIdentify = 2048,
};

enum EventStatusConstants : std::int32_t {
    kvEventStatusNull = 0,
    kvEventStatusSuccess = 1,
    kvEventStatusFailure = 2,
};

// The HRESULT of an own failure.
constexpr std::int32_t controlError(ErrorConstants code)
{
    // The codes stay below 0x10000, so the OR leaves the upper half alone: 1100 is 0x44C and gives
    // 0x8004044C. The unsigned value has its top bit set and becomes a negative, hence failing,
    // HRESULT.
    return static_cast<std::int32_t>(0x80040000u | static_cast<std::uint32_t>(code));
}
