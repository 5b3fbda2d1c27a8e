/*
 * Implements the automation object that holds the settings of one update. Property gets copy a
 * member of `values_` out and puts overwrite it, without range checks, so limits matter only to
 * the code that later uses the values. Numbers and enums go through copyValue and put, texts
 * through copyText and storeText. The dispatch table binds names and numeric ids to these same
 * methods, so callers by name and callers through the interface work on the same state.
 */
#include "update_control/Update.h"

#include "update_control/TextParams.h"

namespace kv::control {

namespace {

// One template type covers both parameters, so field and value must have exactly the same type; a
// LONG put into an enum field does not compile. It gives S_OK in every case, so these puts cannot
// fail.
template <class T>
HRESULT put(T& field, T value)
{
    field = value;
    return S_OK;
}

}  // namespace

// The table is a local static: built on the first call, with initialization that is safe between
// threads, and then shared by every Update object.
const kv::com::DispatchTable& Update::dispatchTable()
{
    // The get and the put of a property carry the same id and name and differ only in their kind.
    // Clients may have stored the ids, so a new property needs a new id, not a renumbering. Id 0
    // is the automation default member, which makes NVSInstance the value of the object itself.
    static const kv::com::DispatchTable table{
        propGet<&Update::get_NVSInstance>(0, u"NVSInstance"),
        propPut<&Update::put_NVSInstance>(0, u"NVSInstance"),
        propGet<&Update::get_MajorRevision>(1, u"MajorRevision"),
        propPut<&Update::put_MajorRevision>(1, u"MajorRevision"),
        propGet<&Update::get_MinorRevision>(2, u"MinorRevision"),
        propPut<&Update::put_MinorRevision>(2, u"MinorRevision"),
        propGet<&Update::get_MaximumTimeout>(3, u"MaximumTimeout"),
        propPut<&Update::put_MaximumTimeout>(3, u"MaximumTimeout"),
        propGet<&Update::get_StartingLocation>(4, u"StartingLocation"),
        propPut<&Update::put_StartingLocation>(4, u"StartingLocation"),
        propGet<&Update::get_StartingChunkNumber>(5, u"StartingChunkNumber"),
        propPut<&Update::put_StartingChunkNumber>(5, u"StartingChunkNumber"),
        propGet<&Update::get_DataFileSize>(6, u"DataFileSize"),
        propPut<&Update::put_DataFileSize>(6, u"DataFileSize"),
        propGet<&Update::get_DataFilePathName>(7, u"DataFilePathName"),
        propPut<&Update::put_DataFilePathName>(7, u"DataFilePathName"),
        propGet<&Update::get_UpdateReset>(8, u"UpdateReset"),
        propPut<&Update::put_UpdateReset>(8, u"UpdateReset"),
        propGet<&Update::get_AutoResetOnError>(9, u"AutoResetOnError"),
        propPut<&Update::put_AutoResetOnError>(9, u"AutoResetOnError"),
        propGet<&Update::get_FirstTransferDelay>(10, u"FirstTransferDelay"),
        propPut<&Update::put_FirstTransferDelay>(10, u"FirstTransferDelay"),
        propGet<&Update::get_LastTransferDelay>(11, u"LastTransferDelay"),
        propPut<&Update::put_LastTransferDelay>(11, u"LastTransferDelay"),
        propGet<&Update::get_ErrorInstructions>(12, u"ErrorInstructions"),
        propPut<&Update::put_ErrorInstructions>(12, u"ErrorInstructions"),
        propGet<&Update::get_PreBurnInstructions>(13, u"PreBurnInstructions"),
        propPut<&Update::put_PreBurnInstructions>(13, u"PreBurnInstructions"),
        propGet<&Update::get_PostBurnInstructions>(14, u"PostBurnInstructions"),
        propPut<&Update::put_PostBurnInstructions>(14, u"PostBurnInstructions"),
    };
    return table;
}

// A null out-pointer gives E_POINTER, here and in the other gets.
HRESULT Update::get_NVSInstance(LONG* pVal) { return copyValue(pVal, values_.NVSInstance); }
HRESULT Update::put_NVSInstance(LONG newVal) { return put(values_.NVSInstance, newVal); }
HRESULT Update::get_MajorRevision(LONG* pVal) { return copyValue(pVal, values_.MajorRevision); }
// The full 32 bits are kept; UpdateRun narrows a revision to a byte only when it calls the driver.
HRESULT Update::put_MajorRevision(LONG newVal) { return put(values_.MajorRevision, newVal); }
HRESULT Update::get_MinorRevision(LONG* pVal) { return copyValue(pVal, values_.MinorRevision); }
HRESULT Update::put_MinorRevision(LONG newVal) { return put(values_.MinorRevision, newVal); }
HRESULT Update::get_MaximumTimeout(LONG* pVal) { return copyValue(pVal, values_.MaximumTimeout); }
HRESULT Update::put_MaximumTimeout(LONG newVal) { return put(values_.MaximumTimeout, newVal); }
HRESULT Update::get_StartingLocation(LONG* pVal) { return copyValue(pVal, values_.StartingLocation); }
HRESULT Update::put_StartingLocation(LONG newVal) { return put(values_.StartingLocation, newVal); }
HRESULT Update::get_StartingChunkNumber(LONG* pVal) { return copyValue(pVal, values_.StartingChunkNumber); }
HRESULT Update::put_StartingChunkNumber(LONG newVal) { return put(values_.StartingChunkNumber, newVal); }
HRESULT Update::get_DataFileSize(LONG* pVal) { return copyValue(pVal, values_.DataFileSize); }
// A negative size is stored as it is; UpdateRun::transfer counts it as 0 and sends no blocks.
HRESULT Update::put_DataFileSize(LONG newVal) { return put(values_.DataFileSize, newVal); }
// The caller gets a new BSTR and must free it. An empty text gives an empty BSTR, not null,
// because null means that the allocation failed.
HRESULT Update::get_DataFilePathName(BSTR* pVal) { return copyText(values_.DataFilePathName, pVal); }
// The text is copied by its BSTR length, so the caller keeps its own string, and a null BSTR
// clears the field.
HRESULT Update::put_DataFilePathName(BSTR newVal) { return storeText(values_.DataFilePathName, newVal); }
HRESULT Update::get_UpdateReset(UpdateResetType* pVal) { return copyValue(pVal, values_.UpdateReset); }
// The enum value is not checked against its known members.
HRESULT Update::put_UpdateReset(UpdateResetType newVal) { return put(values_.UpdateReset, newVal); }
HRESULT Update::get_AutoResetOnError(AutoResetOnErrorType* pVal) { return copyValue(pVal, values_.AutoResetOnError); }
HRESULT Update::put_AutoResetOnError(AutoResetOnErrorType newVal) { return put(values_.AutoResetOnError, newVal); }
HRESULT Update::get_FirstTransferDelay(LONG* pVal) { return copyValue(pVal, values_.FirstTransferDelay); }
// UpdateRun counts this in seconds and takes zero or less as no wait.
HRESULT Update::put_FirstTransferDelay(LONG newVal) { return put(values_.FirstTransferDelay, newVal); }
HRESULT Update::get_LastTransferDelay(LONG* pVal) { return copyValue(pVal, values_.LastTransferDelay); }
HRESULT Update::put_LastTransferDelay(LONG newVal) { return put(values_.LastTransferDelay, newVal); }
HRESULT Update::get_ErrorInstructions(BSTR* pVal) { return copyText(values_.ErrorInstructions, pVal); }
// UpdateRun shows this text after a failed update; empty means no message.
HRESULT Update::put_ErrorInstructions(BSTR newVal) { return storeText(values_.ErrorInstructions, newVal); }
HRESULT Update::get_PreBurnInstructions(BSTR* pVal) { return copyText(values_.PreBurnInstructions, pVal); }
// A text here makes UpdateRun ask before the update, and Cancel ends the run.
HRESULT Update::put_PreBurnInstructions(BSTR newVal) { return storeText(values_.PreBurnInstructions, newVal); }
HRESULT Update::get_PostBurnInstructions(BSTR* pVal) { return copyText(values_.PostBurnInstructions, pVal); }
// This one is asked after the data has been sent and before any reset.
HRESULT Update::put_PostBurnInstructions(BSTR newVal) { return storeText(values_.PostBurnInstructions, newVal); }

}  // namespace kv::control
