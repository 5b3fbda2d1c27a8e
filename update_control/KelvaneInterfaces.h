// The automation interfaces of the update control's objects: electronic keys, identities,
// update scripts and their updates, and the collections of them. All are dual: the
// vtable methods below, and IDispatch over the same members by their DISPIDs.
#pragma once

#include "update_control/KelvaneConstants.h"

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/StdFont.h"
#include "platform/com/Variant.h"

// The trailing numbers in these interfaces are DISPIDs, and a property's get and put methods share
// one. Vtable clients bind to the declaration order instead, so a method inserted or moved here
// breaks callers already built against this IID.
struct IElectronicKey : IDispatch {
    KV_INTERFACE_IID("5C345151-0786-4651-8F8C-7050AE1FA572");
    virtual HRESULT get_VendorID(SHORT* pVal) = 0;                 // 1
    virtual HRESULT put_VendorID(SHORT newVal) = 0;
    virtual HRESULT get_ProductType(SHORT* pVal) = 0;              // 2
    virtual HRESULT put_ProductType(SHORT newVal) = 0;
    virtual HRESULT get_ProductCode(SHORT* pVal) = 0;              // 3
    virtual HRESULT put_ProductCode(SHORT newVal) = 0;
    virtual HRESULT get_MajorRevision(BYTE* pVal) = 0;             // 4
    virtual HRESULT put_MajorRevision(BYTE newVal) = 0;
    virtual HRESULT get_MinorRevision(BYTE* pVal) = 0;             // 5
    virtual HRESULT put_MinorRevision(BYTE newVal) = 0;

protected:
    // A protected, non-virtual destructor makes delete through an interface pointer a compile
    // error, so lifetime stays with Release. Making it virtual would add vtable entries and shift
    // the methods of derived interfaces.
    ~IElectronicKey() = default;
};

// New members go into a derived interface with its own IID, which leaves the slots of
// IElectronicKey as they were. A client holding the older pointer has to query for this one.
struct IElectronicKey2 : IElectronicKey {
    KV_INTERFACE_IID("7B165A72-1882-4882-BF41-0C38609D51E2");
    // VARIANT_BOOL uses -1 for true and 0 for false, so compare with zero rather than with 1.
    virtual HRESULT get_HWIdentityExists(VARIANT_BOOL* pVal) = 0;  // 6
    virtual HRESULT get_HWIdentityMajorRevision(BYTE* pVal) = 0;   // 7
    virtual HRESULT put_HWIdentityMajorRevision(BYTE newVal) = 0;
    virtual HRESULT get_HWIdentityMinorRevision(BYTE* pVal) = 0;   // 8
    virtual HRESULT put_HWIdentityMinorRevision(BYTE newVal) = 0;
    // This setter shares DISPID 6 with the getter above but sits last in the vtable. Moving it
    // beside the getter would shift the slots of the four revision methods.
    virtual HRESULT put_HWIdentityExists(VARIANT_BOOL newVal) = 0;  // 6

protected:
    ~IElectronicKey2() = default;
};

// DISPID 0 is the default member in automation, so a script that uses an identity as a plain value
// gets its catalog name.
struct IIdentity : IDispatch {
    KV_INTERFACE_IID("89510ADE-1752-42B8-8046-876863416417");
    virtual HRESULT get_CatalogName(BSTR* pVal) = 0;                // 0
    virtual HRESULT put_CatalogName(BSTR newVal) = 0;
    // The key travels as IDispatch, so a reader has to query it for the key interfaces. By COM
    // convention the caller owns the returned reference and releases it.
    virtual HRESULT get_ElectronicKey(IDispatch** pVal) = 0;        // 1
    virtual HRESULT put_ElectronicKey(IDispatch* newVal) = 0;

protected:
    ~IIdentity() = default;
};

// Collections here follow one pattern: Item as default member, Count, Add and an enumerator.
// NVSScript fills and reads its identities with indexes that start at 1.
struct IIdentities : IDispatch {
    KV_INTERFACE_IID("309D3AF4-C5F5-417E-8330-8562AE272026");
    virtual HRESULT get_Item(INT nIndex, VARIANT* pVal) = 0;        // 0
    virtual HRESULT get_Count(LONG* pVal) = 0;                      // 1
    // Add takes a typed interface pointer, not IDispatch. For a script with three identities,
    // NVSScript calls it with 1, 2 and 3 in turn.
    virtual HRESULT Add(INT nIndex, IIdentity* pIdentity) = 0;      // 2
    // -4 is the standard DISPID_NEWENUM, which lets For Each find the enumerator. The caller gets
    // IUnknown and queries it for the enumeration interface.
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;             // -4

protected:
    ~IIdentities() = default;
};

// Numbers are LONG because automation clients handle signed 32-bit values best, while NVSScript
// parses them as unsigned. A script value of 4294967295 therefore shows up here as -1.
struct IUpdate : IDispatch {
    KV_INTERFACE_IID("C8A4FE92-50E4-4A67-A7AD-D02082125171");
    virtual HRESULT get_NVSInstance(LONG* pVal) = 0;                // 0
    virtual HRESULT put_NVSInstance(LONG newVal) = 0;
    virtual HRESULT get_MajorRevision(LONG* pVal) = 0;              // 1
    virtual HRESULT put_MajorRevision(LONG newVal) = 0;
    virtual HRESULT get_MinorRevision(LONG* pVal) = 0;              // 2
    virtual HRESULT put_MinorRevision(LONG newVal) = 0;
    virtual HRESULT get_MaximumTimeout(LONG* pVal) = 0;             // 3
    virtual HRESULT put_MaximumTimeout(LONG newVal) = 0;
    virtual HRESULT get_StartingLocation(LONG* pVal) = 0;           // 4
    virtual HRESULT put_StartingLocation(LONG newVal) = 0;
    virtual HRESULT get_StartingChunkNumber(LONG* pVal) = 0;        // 5
    virtual HRESULT put_StartingChunkNumber(LONG newVal) = 0;
    virtual HRESULT get_DataFileSize(LONG* pVal) = 0;               // 6
    virtual HRESULT put_DataFileSize(LONG newVal) = 0;
    virtual HRESULT get_DataFilePathName(BSTR* pVal) = 0;           // 7
    virtual HRESULT put_DataFilePathName(BSTR newVal) = 0;
    // For updates read from a script, NVSScript checks the number against the enum's first and
    // last values before storing it, and an out-of-range number fails the load.
    virtual HRESULT get_UpdateReset(UpdateResetType* pVal) = 0;     // 8
    virtual HRESULT put_UpdateReset(UpdateResetType newVal) = 0;
    virtual HRESULT get_AutoResetOnError(AutoResetOnErrorType* pVal) = 0;  // 9
    virtual HRESULT put_AutoResetOnError(AutoResetOnErrorType newVal) = 0;
    virtual HRESULT get_FirstTransferDelay(LONG* pVal) = 0;         // 10
    virtual HRESULT put_FirstTransferDelay(LONG newVal) = 0;
    virtual HRESULT get_LastTransferDelay(LONG* pVal) = 0;          // 11
    virtual HRESULT put_LastTransferDelay(LONG newVal) = 0;
    virtual HRESULT get_ErrorInstructions(BSTR* pVal) = 0;          // 12
    virtual HRESULT put_ErrorInstructions(BSTR newVal) = 0;

protected:
    ~IUpdate() = default;
};

// DISPIDs continue at 13, after the last one of IUpdate, because one IDispatch serves both
// interfaces and a repeated number would be ambiguous.
struct IUpdate2 : IUpdate {
    KV_INTERFACE_IID("DF57A959-DAD7-4083-858F-D809517E37FB");
    virtual HRESULT get_PreBurnInstructions(BSTR* pVal) = 0;        // 13
    virtual HRESULT put_PreBurnInstructions(BSTR newVal) = 0;
    virtual HRESULT get_PostBurnInstructions(BSTR* pVal) = 0;       // 14
    virtual HRESULT put_PostBurnInstructions(BSTR newVal) = 0;

protected:
    ~IUpdate2() = default;
};

struct IUpdates : IDispatch {
    KV_INTERFACE_IID("2529ED3C-C49D-4A4A-AB69-B6F66D8940F6");
    virtual HRESULT get_Item(INT nIndex, VARIANT* pVal) = 0;        // 0
    virtual HRESULT get_Count(LONG* pVal) = 0;                      // 1
    virtual HRESULT Add(INT nIndex, IUpdate* pUpdate) = 0;          // 2
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;             // -4

protected:
    ~IUpdates() = default;
};

// The interface has getters and Validate but no setters, so clients can't alter a script through
// it. In NVSScript the getters for driver name, connection type, updates and total size may first
// have to read the update part, and can fail with that read's error.
struct INVSScript : IDispatch {
    KV_INTERFACE_IID("F979D9A0-BE79-428C-B3E0-AD61CC076194");
    virtual HRESULT get_ScriptFilePathName(BSTR* pVal) = 0;         // 0
    virtual HRESULT get_ScriptFilePath(BSTR* pVal) = 0;             // 1
    virtual HRESULT get_ScriptFileName(BSTR* pVal) = 0;             // 2
    virtual HRESULT get_Description(BSTR* pVal) = 0;                // 3
    virtual HRESULT get_DriverShortName(BSTR* pVal) = 0;            // 4
    virtual HRESULT get_NewRevision(BSTR* pVal) = 0;                // 5
    virtual HRESULT get_ConnectionType(INT* pVal) = 0;              // 6
    virtual HRESULT get_Identities(IDispatch** pVal) = 0;           // 7
    virtual HRESULT get_Updates(IDispatch** pVal) = 0;              // 8
    virtual HRESULT get_TotalDataFileSize(LONG* pVal) = 0;          // 9
    // The verdict comes back through pCompatibility. In NVSScript the HRESULT says only whether
    // the comparison ran, so a device that doesn't fit still gives S_OK.
    virtual HRESULT Validate(IDispatch* pIElectronicKey, DeviceValidateConstants* pCompatibility) = 0;  // 10
    virtual HRESULT get_DialogNewRevision(BSTR* pVal) = 0;          // 11

protected:
    ~INVSScript() = default;
};

struct INVSScript2 : INVSScript {
    KV_INTERFACE_IID("E5DECFC6-FF45-4414-8089-E140C126E830");
    // NVSScript fills this from the catalog name of the identity that validation chose, so read it
    // after Validate.
    virtual HRESULT get_CatalogRevision(BSTR* pVal) = 0;            // 12

protected:
    ~INVSScript2() = default;
};

struct INVSScript3 : INVSScript2 {
    KV_INTERFACE_IID("371FBC1C-C1F7-4F40-9275-71B4F55CA1EF");
    // This is a LONG holding 0 or 1 in NVSScript, not a VARIANT_BOOL, so true is 1 here and not
    // -1.
    virtual HRESULT get_DisableSubminor(LONG* pVal) = 0;            // 13

protected:
    ~INVSScript3() = default;
};

struct INVSScripts : IDispatch {
    KV_INTERFACE_IID("1B9EC65E-F254-400E-8775-77DC90C8B4B0");
    virtual HRESULT get_Item(INT nIndex, VARIANT* pVal) = 0;        // 0
    virtual HRESULT get_Count(LONG* pVal) = 0;                      // 1
    virtual HRESULT Add(INT nIndex, INVSScript* pScript) = 0;       // 2
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;             // -4

protected:
    ~INVSScripts() = default;
};

// An OLE colour: 0x00BBGGRR, or a system colour with the top bit set.
using OLE_COLOR = DWORD;

// The update control. The stock properties keep their standard DISPIDs.
struct IKelvane : IDispatch {
    KV_INTERFACE_IID("F20F541F-4FAC-418B-B01F-393AAF754FE9");
    virtual HRESULT get_Font(IFontDisp** ppFont) = 0;                // -512
    // Both setters share DISPID -512, and the invocation kind (property put or put by reference)
    // decides which one an IDispatch call reaches.
    virtual HRESULT putref_Font(IFontDisp* pFont) = 0;
    virtual HRESULT put_Font(IFontDisp* pFont) = 0;
    virtual HRESULT put_BorderStyle(LONG style) = 0;                 // -504
    virtual HRESULT get_BorderStyle(LONG* pstyle) = 0;
    virtual HRESULT put_FillColor(OLE_COLOR clr) = 0;                // -510
    virtual HRESULT get_FillColor(OLE_COLOR* pclr) = 0;
    virtual HRESULT put_Appearance(SHORT appearance) = 0;            // -520
    virtual HRESULT get_Appearance(SHORT* pappearance) = 0;
    virtual HRESULT put_BackColor(OLE_COLOR clr) = 0;                // -501
    virtual HRESULT get_BackColor(OLE_COLOR* pclr) = 0;
    virtual HRESULT put_BackStyle(LONG style) = 0;                   // -502
    virtual HRESULT get_BackStyle(LONG* pstyle) = 0;
    virtual HRESULT put_ForeColor(OLE_COLOR clr) = 0;                // -513
    virtual HRESULT get_ForeColor(OLE_COLOR* pclr) = 0;
    virtual HRESULT get_ShowText(VARIANT_BOOL* pVal) = 0;            // 1
    virtual HRESULT put_ShowText(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_Device(IDispatch** pVal) = 0;                // 2
    // Result is separate from the HRESULT, so a caller has to look at both.
    virtual HRESULT LoadDevice(BSTR DriverShortName, VARIANT_BOOL* Result) = 0;          // 3
    // The script comes back as IDispatch, the same type Run accepts, so a scripting host can pass
    // it on without knowing INVSScript.
    virtual HRESULT OpenNVSScript(BSTR ScriptFilePathName, IDispatch** ppIDispatch) = 0;  // 4
    virtual HRESULT Run(IDispatch* NVSScript) = 0;                   // 5
    // The sink arrives as IUnknown and must be queried for IMessageBox before MsgBox can be
    // called. No cookie is handed out and MessageBoxUnadvise takes none, so the pair can't tell
    // several sinks apart.
    virtual HRESULT MessageBoxAdvise(IUnknown* pIMessageBoxUnk) = 0;  // 6
    virtual HRESULT MessageBoxUnadvise() = 0;                        // 7
    // The device numbers are signed 16-bit, so a product code of 65535 has to be passed as -1.
    // Revisions are SHORT here but BYTE in IElectronicKey.
    virtual HRESULT FindNVSFiles(BSTR directory, SHORT deviceVendorID, SHORT deviceProductType,
                                 SHORT deviceProductCode, SHORT deviceMajorRev, SHORT deviceMinorRev,
                                 IDispatch** ppINVSScriptsDisp) = 0;  // 8

protected:
    ~IKelvane() = default;
};

struct IKelvane2 : IKelvane {
    KV_INTERFACE_IID("B51AAEA9-4199-4C61-9AE1-B728313330E4");
    virtual HRESULT get_HTMLHelp(VARIANT_BOOL* pVal) = 0;            // 10
    virtual HRESULT put_HTMLHelp(VARIANT_BOOL newVal) = 0;

protected:
    ~IKelvane2() = default;
};

struct IKelvane3 : IKelvane2 {
    KV_INTERFACE_IID("130426DC-F3EC-45F5-9E11-F01B01763A4C");
    // One key object replaces the five loose numbers of FindNVSFiles, which also leaves room for
    // the hardware identity members of IElectronicKey2.
    virtual HRESULT FindNVSFiles2(BSTR directory, IDispatch* pIElectronicKeyDisp,
                                  IDispatch** ppINVSScriptsDisp) = 0;  // 11

protected:
    ~IKelvane3() = default;
};

// The multi-threaded build only.
struct IKelvaneMT : IKelvane3 {
    KV_INTERFACE_IID("D8431212-479A-4605-ADFD-E0EE92B7C748");
    // This member is reachable only through IKelvaneMT, so querying for that interface tells a
    // client whether it can be called.
    virtual HRESULT RunMT(IDispatch* NVSScript, INT Handle) = 0;     // 12

protected:
    ~IKelvaneMT() = default;
};

// The host's message-box callback.
struct IMessageBox : IUnknown {
    // The base is IUnknown, not IDispatch, so the callback is a direct vtable call and the host
    // must implement this exact layout.
    KV_INTERFACE_IID("0E9C4B73-2A85-4D16-9F3E-57B1C8A60D24");
    // The user's answer is returned in Retval; the HRESULT reports only the call itself.
    virtual HRESULT MsgBox(BSTR Prompt, LONG Buttons, BSTR Title, BSTR HelpFile, LONG Context, LONG* Retval) = 0;

protected:
    ~IMessageBox() = default;
};

// The control's events (a dispinterface). Progress and done are fired on the container's
// thread; event reports on the thread that reported them (the run thread during a run),
// so sinks of the multi-threaded build must be thread-safe.
inline constexpr IID DIID_IKelvaneEvents = kv::com::guid("D2B6E0F1-4C7A-4E39-8B25-A96F31C07E58");

namespace kv::control {

// Sinks receive these numbers in Invoke, so they are fixed by contract. Each MT event is its plain
// counterpart plus 3, as in 1 and 4 for progress.
enum KelvaneEventId : DISPID {
    kOnProgressChanged = 1,
    kOnEventChanged = 2,
    kOnDone = 3,
    kOnProgressChangedMT = 4,
    kOnEventChangedMT = 5,
    kOnDoneMT = 6,
};

}  // namespace kv::control
