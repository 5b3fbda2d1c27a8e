// The viewer control's automation interfaces and identifiers (type library
// ObDiagnosticsViewerLib 1.0): what its containers and its property pages include.
// Methods are in slot order.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/ComTypes.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/StdFont.h"
#include "platform/com/Variant.h"

#include <string_view>

// Registration writes this identifier as the TypeLib subkey of every class in the library. Clients
// compiled against the library and registries already written hold the value, so it has to stay as
// it is, like the class identifiers below.
inline constexpr GUID LIBID_ObDiagnosticsViewerLib = kv::com::guid("57FCCC2E-F9EE-4613-A442-EED7EFCB27CF");
// Used twice in registration: as the name of the application's key below AppID, and as the AppID
// value set on the class keys.
inline constexpr GUID APPID_ObDiagnosticsViewer = kv::com::guid("078C357F-1726-4392-B39B-648B22EF017D");

// Besides naming the class object, this is what persistedClass() returns for the control's saved
// properties, so a new value would also change the class those properties are saved under.
inline constexpr CLSID CLSID_DiagnosticViewer = kv::com::guid("0E19D23F-2EA3-4340-B4F3-AC62290E23DA");
inline constexpr CLSID CLSID_OptionsPPG = kv::com::guid("0D43564C-3871-4CB6-818A-D626E64E0A19");
inline constexpr CLSID CLSID_LayoutPPG = kv::com::guid("B8AD735D-ADC6-42C0-A68C-6CE08DF09CCE");
// The collections, their items and the enumerators are registered like the control, but the list
// the library hands to its exports holds only the control and the three pages.
inline constexpr CLSID CLSID_Columns = kv::com::guid("13D92FD5-69C1-4589-B1C5-CF84318F0E68");
inline constexpr CLSID CLSID_Column = kv::com::guid("80A49E22-B176-44A9-8598-339CB0CD5DCC");
inline constexpr CLSID CLSID_FiltersPPG = kv::com::guid("87AA80A3-4485-4821-89CD-C7790E11FA30");
inline constexpr CLSID CLSID_FieldGroup = kv::com::guid("DB029A45-E863-4723-BAFA-B9FD292C49B0");
inline constexpr CLSID CLSID_FieldGroups = kv::com::guid("CB2CAD6D-83B4-4162-9E22-6E6AFD4F5D3F");
inline constexpr CLSID CLSID_EventItem = kv::com::guid("C8522A1E-7585-4D40-BDBD-40EF7E53F341");
inline constexpr CLSID CLSID_EventItems = kv::com::guid("2ACBDD0D-3781-4D0D-8356-FFDE34BA8747");
inline constexpr CLSID CLSID_EnumVariant = kv::com::guid("31C8343B-AD67-4BD9-99B1-8D72297C77BE");
inline constexpr CLSID CLSID_EventsEnumVariant = kv::com::guid("65741399-8C6B-4FAD-A39E-703FA05CCB3F");
inline constexpr CLSID CLSID_ColumnsEnumVariant = kv::com::guid("6897A376-8984-402B-833A-5447B7F63A09");
// Declared for IDiagnosticsViewerSupport; neither registered nor creatable.
inline constexpr CLSID CLSID_DiagnosticsViewerSupport = kv::com::guid("2085AAD1-32AD-4FCF-9722-06EFB6A8607F");

// The same text stands as the version-dependent ProgID in the registration table. They are two
// separate literals, so a change to one must be made in the other.
inline constexpr std::string_view kViewerProgId = "ObDiagnosticsViewer.ObDiagnosticsViewer.1";

// The events of row clicks, and the declared default source (the control sources it not).
inline constexpr IID DIID__IObDiagnosticsViewerEvents = kv::com::guid("495B859B-292C-493C-A889-C9C000C8B341");
inline constexpr IID DIID__IDiagnosticsViewerEvents = kv::com::guid("890C4810-243E-48D6-A3B3-534D525F2ED9");
// rowEvent() fires one of these two numbers depending on its doubleClick flag. Both events carry a
// single argument, the event item as an IDispatch, so one handler can serve both.
inline constexpr DISPID DISPID_EventClick = 1;
inline constexpr DISPID DISPID_EventDblClick = 2;

// DISPIDs of the property-change notifications.
inline constexpr DISPID DISPID_ColumnLayout = 5;
// A sink has to compare with this constant and not with the number of the property of like name:
// OptionsChanged is 16 in IDiagnosticsViewer, where 8 is ConnectionString.
inline constexpr DISPID DISPID_OptionsChanged = 8;

// The fixed underlying type makes the value the size of a LONG, so InitialMessagePosition passes
// it in the same form through the vtable and as an automation integer.
enum ObdvMessagePositionConstants : LONG {
    obdvMessagePostionNewest = 0,
    obdvMessagePostionOldest = 1,
};

// The automation collections and their items (DISPIDs in the comments). Columns count
// from 0, field groups and events from 1.
struct IColumns : IDispatch {
    // The identifier stands for this exact list of methods in this order. Clients call by slot, so
    // inserting, removing or reordering a method needs a new interface with a new identifier.
    KV_INTERFACE_IID("8CFD9543-C03E-432A-94F9-AD758410B5F5");
    virtual HRESULT get_Count(LONG* pVal) = 0;                                               // 1
    // With three columns the valid numbers are 0, 1 and 2, while three field groups are numbered
    // 1, 2 and 3. The result is a plain IDispatch, so a vtable caller has to query it for IColumn.
    virtual HRESULT Item(VARIANT Index, IDispatch** ppVal) = 0;                              // 2
    virtual HRESULT Remove(VARIANT Index) = 0;                                               // 3
    virtual HRESULT Add(BSTR Title, VARIANT_BOOL Visible, LONG Width, IDispatch** ppNewItem) = 0;  // 4
    // -4 is the standard DISPID_NEWENUM, by which For Each in a script finds the enumerator. Under
    // another number the loop would fail though the method still worked.
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;                                      // -4

protected:
    // Protected, so that deleting through the interface pointer does not compile and objects go by
    // Release. It is not virtual because a virtual destructor would take room in the vtable and
    // break the COM layout. The other interfaces here do the same.
    ~IColumns() = default;
};
// A property's get and put share one DISPID, which is noted at the getter; the call's flags tell
// them apart. A property without a put can't be written through this interface.
struct IColumn : IDispatch {
    KV_INTERFACE_IID("6C1B4A4E-6B2F-4C8D-9E55-2F1D0B7A6E31");
    virtual HRESULT get_HeaderText(BSTR* pVal) = 0;      // 1
    virtual HRESULT put_HeaderText(BSTR newVal) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* pVal) = 0;  // 2
    virtual HRESULT put_Visible(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_Width(LONG* pVal) = 0;            // 3
    virtual HRESULT put_Width(LONG newVal) = 0;
    virtual HRESULT get_Position(LONG* pVal) = 0;         // 4
    virtual HRESULT put_Position(LONG newVal) = 0;
    virtual HRESULT get_IsBaseField(VARIANT_BOOL* pVal) = 0;  // 5
    // The header text can be rewritten through the interface and this name can't, so a caller
    // should match columns by field name rather than by header.
    virtual HRESULT get_FieldName(BSTR* pVal) = 0;        // 6
    virtual HRESULT get_ToolTipText(BSTR* pVal) = 0;      // 7
    virtual HRESULT put_ToolTipText(BSTR newVal) = 0;

protected:
    ~IColumn() = default;
};
struct IFieldGroup : IDispatch {
    KV_INTERFACE_IID("0F4E3C2A-8B7D-4E61-A3C9-5D2B1E6F7A84");
    virtual HRESULT get_Name(BSTR* pVal) = 0;                 // 1
    virtual HRESULT get_DisplayName(BSTR* pVal) = 0;          // 2
    virtual HRESULT get_IncludeFields(VARIANT_BOOL* pVal) = 0;  // 3
    virtual HRESULT put_IncludeFields(VARIANT_BOOL newVal) = 0;

protected:
    ~IFieldGroup() = default;
};
struct IFieldGroups : IDispatch {
    KV_INTERFACE_IID("68642150-0230-4625-87E2-468BB198B36D");
    virtual HRESULT get_Count(LONG* pVal) = 0;                       // 1
    // DISPID 0 is the default member, so a script may write groups(1) for groups.Item(1).
    virtual HRESULT Item(VARIANT Index, IFieldGroup** ppVal) = 0;    // 0
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;              // -4

protected:
    ~IFieldGroups() = default;
};
struct IEventItem : IDispatch {
    KV_INTERFACE_IID("53D31F73-C750-476F-BC50-14D8F9952345");
    // FieldValue is filled for the caller, who by the COM rule clears it with VariantClear, since
    // it may hold a string or an object.
    virtual HRESULT GetFieldValue(BSTR FieldName, VARIANT* FieldValue) = 0;  // 1

protected:
    ~IEventItem() = default;
};
struct IEventItems : IDispatch {
    KV_INTERFACE_IID("4D5761B5-CCDB-46FC-80EB-AAF7627C4ED8");
    // Index is a plain LONG here, unlike the VARIANT of the other two collections. rowEvent() asks
    // for item 1 to get the first event.
    virtual HRESULT Item(LONG Index, IEventItem** EventItem) = 0;  // 0
    // The count is DISPID 2 here and 1 in the other collections, so code calling by number can't
    // treat them alike.
    virtual HRESULT get_Count(LONG* pVal) = 0;                     // 2
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;            // -4

protected:
    ~IEventItems() = default;
};

// The seven methods of IUnknown and IDispatch fill slots 0 to 6, so the first property here is
// slot 7. With 26 methods of its own, the derived interface starts at slot 33; adding one here
// would shift all of that interface too.
struct IDiagnosticsViewer : IDispatch {
    KV_INTERFACE_IID("98400BA6-D6AD-4EC6-9EE4-D287E4656FC6");
    virtual HRESULT get_DetailViewVisible(VARIANT_BOOL* pVal) = 0;           // 1
    virtual HRESULT put_DetailViewVisible(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_MessagePreviewVisible(VARIANT_BOOL* pVal) = 0;       // 2
    virtual HRESULT put_MessagePreviewVisible(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_LayoutLocked(VARIANT_BOOL* pVal) = 0;                // 3
    virtual HRESULT put_LayoutLocked(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_DetailViewHeight(SHORT* pVal) = 0;                   // 4
    virtual HRESULT put_DetailViewHeight(SHORT newVal) = 0;
    // As with other COM objects handed out, the caller owns the returned reference and releases
    // it. Strings from the BSTR getters are likewise the caller's to free.
    virtual HRESULT get_Columns(IColumns** pVal) = 0;                        // 5
    virtual HRESULT get_Filter(BSTR* pVal) = 0;                              // 6
    virtual HRESULT put_Filter(BSTR newVal) = 0;
    virtual HRESULT LoadMessages() = 0;                                      // 7
    virtual HRESULT get_ConnectionString(BSTR* pVal) = 0;                    // 8
    virtual HRESULT put_ConnectionString(BSTR newVal) = 0;
    virtual HRESULT get_InitialMessagePosition(ObdvMessagePositionConstants* pVal) = 0;  // 9
    virtual HRESULT put_InitialMessagePosition(ObdvMessagePositionConstants newVal) = 0;
    virtual HRESULT get_AutomaticUpdate(VARIANT_BOOL* pVal) = 0;             // 10
    virtual HRESULT put_AutomaticUpdate(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_LoadingMessages(VARIANT_BOOL* pVal) = 0;             // 11
    virtual HRESULT put_LoadingMessages(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_LoadMessagesOnInitialize(VARIANT_BOOL* pVal) = 0;    // 12
    virtual HRESULT put_LoadMessagesOnInitialize(VARIANT_BOOL newVal) = 0;
    virtual HRESULT CancelMessageLoad() = 0;                                 // 13
    virtual HRESULT ExportMessages(BSTR FileName) = 0;                       // 14
    virtual HRESULT ShowPropertyPages() = 0;                                 // 15
    // There is a put and no get, so the property can be written but not read.
    virtual HRESULT put_OptionsChanged(VARIANT_BOOL newVal) = 0;             // 16

protected:
    ~IDiagnosticsViewer() = default;
};

// The control answers a query for IDispatch with this interface, so late-bound clients reach both
// the inherited members and these.
struct IObDiagnosticsViewer : IDiagnosticsViewer {
    KV_INTERFACE_IID("2E534A8B-1D49-438E-AB90-06FA599AEF3D");
    // The DISPIDs run 20, 17, 18, 19 against the slot order. Neither order may be tidied to fit
    // the other, as vtable clients depend on one and scripts on the other.
    virtual HRESULT get_DefaultPrinterFont(IFontDisp** pVal) = 0;            // 20
    virtual HRESULT put_DefaultPrinterFont(IFontDisp* newVal) = 0;
    // The form for assignment by reference (Set in Basic), under the same DISPID as the plain put.
    virtual HRESULT putref_DefaultPrinterFont(IFontDisp* newVal) = 0;
    virtual HRESULT get_FieldGroups(IFieldGroups** pVal) = 0;                // 17
    virtual HRESULT get_SelectedEvents(IEventItems** pVal) = 0;              // 18
    virtual HRESULT PrintEvents(VARIANT_BOOL ShowPrintDialog) = 0;           // 19

protected:
    ~IObDiagnosticsViewer() = default;
};

// The Columns page and the Filter page, as the control calls them back.
struct ILayoutPPG : IUnknown {
    KV_INTERFACE_IID("03B87371-E5F1-43E5-9590-511A903D04C6");
    virtual HRESULT LoadListBox() = 0;

protected:
    ~ILayoutPPG() = default;
};
// The same shape as ILayoutPPG, but its own identifier and type keep one page from being
// registered in the other's place.
struct IFiltersPPG : IUnknown {
    KV_INTERFACE_IID("20FD4D8A-B6E9-4467-9420-080F0B0DD877");
    virtual HRESULT LoadListBox() = 0;

protected:
    ~IFiltersPPG() = default;
};

// What the control's own property pages use; not dispatch-capable.
struct IDiagnosticsViewerSupport : IUnknown {
    // Derived straight from IUnknown, so its methods start at slot 3 and have no DISPIDs; scripts
    // can't call them.
    KV_INTERFACE_IID("6181F9BA-6898-440B-8421-E7553B836990");
    virtual HRESULT get_Groups(VARIANT* pVal) = 0;
    virtual HRESULT put_SelectedGroups(VARIANT* newVal) = 0;
    virtual HRESULT get_AttributeValue(ULONG dwId, BSTR bstrAttribute, BSTR* pVal) = 0;
    virtual HRESULT get_ExtendedParameterCount(ULONG* pVal) = 0;
    virtual HRESULT get_IsSelectedGroup(BSTR bstrColumn, VARIANT_BOOL* pVal, VARIANT_BOOL* pVal2) = 0;
    // The pages are remembered without a reference; they take themselves out before they go.
    virtual HRESULT SetLayoutControl(ILayoutPPG* pLayout) = 0;
    virtual HRESULT OptionChanged() = 0;
    virtual HRESULT SetFilterControl(IFiltersPPG* pFilters) = 0;
    virtual HRESULT ReleasePPGInterface() = 0;
    // Two strings come back from one call, and the caller frees both.
    virtual HRESULT GetFieldType(BSTR bstrFieldName, BSTR* bstrFieldType, BSTR* bstrEnumSchema) = 0;
    virtual HRESULT GetStandardEnum(BSTR bstrFieldName, BSTR* bstrSchema) = 0;

protected:
    ~IDiagnosticsViewerSupport() = default;
};
