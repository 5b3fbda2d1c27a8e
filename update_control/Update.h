// Update: one update section of a script: a data file written into one NVS instance of the
// device, with its revision, timing and reset rules.
#pragma once

#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <string>

namespace kv::control {

// The plain state behind an Update object, kept apart from its COM methods so that code holding
// the object can fill or read it without HRESULTs and BSTR copies. The defaults describe an update
// that asks nothing, waits for nothing and resets nothing.
struct UpdateValues {
    // The run passes the low 16 bits of this to the driver.
    LONG NVSInstance = 0;
    LONG MajorRevision = 0;
    LONG MinorRevision = 0;
    LONG MaximumTimeout = 0;
    LONG StartingLocation = 0;
    // UpdateRun::transfer adds this to the byte offset of each block: with 100 and blocks of 400
    // bytes the driver gets 100, 500, 900.
    LONG StartingChunkNumber = 0;
    // In bytes; the run sends exactly this many and fails when the file holds fewer.
    LONG DataFileSize = 0;
    std::u16string DataFilePathName;
    UpdateResetType UpdateReset = kvUpdateResetNone;
    AutoResetOnErrorType AutoResetOnError = kvAutoResetOnErrorDisabled;
    // Whole seconds between the update request and the first block.
    LONG FirstTransferDelay = 0;
    LONG LastTransferDelay = 0;
    std::u16string ErrorInstructions;
    std::u16string PreBurnInstructions;
    std::u16string PostBurnInstructions;
};

// One object answers for four interfaces. IUpdate and IDispatch are both served through the
// IUpdate2 base, so older and newer callers reach the same methods.
class Update : public kv::com::ComObject<Update, kv::com::Entry<IUpdate2>, kv::com::Entry<IUpdate, IUpdate2>,
                                         kv::com::Entry<IDispatch, IUpdate2>, kv::com::Entry<ISupportErrorInfo>>,
               public kv::com::DispatchImpl<Update, IUpdate2>,
               public kv::com::SupportErrorInfoImpl<IUpdate, IUpdate2> {
public:
    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_NVSInstance(LONG* pVal) override;
    HRESULT put_NVSInstance(LONG newVal) override;
    HRESULT get_MajorRevision(LONG* pVal) override;
    HRESULT put_MajorRevision(LONG newVal) override;
    HRESULT get_MinorRevision(LONG* pVal) override;
    HRESULT put_MinorRevision(LONG newVal) override;
    HRESULT get_MaximumTimeout(LONG* pVal) override;
    HRESULT put_MaximumTimeout(LONG newVal) override;
    HRESULT get_StartingLocation(LONG* pVal) override;
    HRESULT put_StartingLocation(LONG newVal) override;
    HRESULT get_StartingChunkNumber(LONG* pVal) override;
    HRESULT put_StartingChunkNumber(LONG newVal) override;
    HRESULT get_DataFileSize(LONG* pVal) override;
    HRESULT put_DataFileSize(LONG newVal) override;
    HRESULT get_DataFilePathName(BSTR* pVal) override;
    HRESULT put_DataFilePathName(BSTR newVal) override;
    HRESULT get_UpdateReset(UpdateResetType* pVal) override;
    HRESULT put_UpdateReset(UpdateResetType newVal) override;
    HRESULT get_AutoResetOnError(AutoResetOnErrorType* pVal) override;
    HRESULT put_AutoResetOnError(AutoResetOnErrorType newVal) override;
    HRESULT get_FirstTransferDelay(LONG* pVal) override;
    HRESULT put_FirstTransferDelay(LONG newVal) override;
    HRESULT get_LastTransferDelay(LONG* pVal) override;
    HRESULT put_LastTransferDelay(LONG newVal) override;
    HRESULT get_ErrorInstructions(BSTR* pVal) override;
    HRESULT put_ErrorInstructions(BSTR newVal) override;
    HRESULT get_PreBurnInstructions(BSTR* pVal) override;
    HRESULT put_PreBurnInstructions(BSTR newVal) override;
    HRESULT get_PostBurnInstructions(BSTR* pVal) override;
    HRESULT put_PostBurnInstructions(BSTR newVal) override;

    // Direct access without a copy or a lock; the reference is valid only while the object lives.
    UpdateValues& values() { return values_; }
    const UpdateValues& values() const { return values_; }

private:
    UpdateValues values_;
};

}  // namespace kv::control
