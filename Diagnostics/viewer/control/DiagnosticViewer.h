// CDiagnosticViewer: the viewer control. It owns the document (settings, event cache and
// loader thread), serves the automation interfaces, tells the property-notify sinks of
// layout and option changes, reports its own errors to the diagnostics log, and shows its
// window through the container (IControlWidget). The loader's messages reach the window
// through a WindowReceiver.
#pragma once

#include "Diagnostics/viewer/collections/CollectionHost.h"
#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/control/WindowReceiver.h"
#include "Diagnostics/viewer/document/ViewerDocument.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "Diagnostics/viewer/persist/PropertyPersistence.h"
#include "Diagnostics/viewer/reportview/ReportViewHost.h"

#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/PropertyPages.h"
#include "platform/com/SafeArray.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"

#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace kv::diagnostics::viewer {

class CViewerFrame;
class CVirtualReportView;

using kv::viewer::SafeArrayPtr;
using kv::viewer::SharedArray;

// The log manager's display service, where the field groups come from; null without one.
using LogDisplayOpener = std::function<kv::com::ComPtr<IQVXDiagnosticLogDisplay>()>;

class CDiagnosticViewer
    : public kv::com::ComObject<CDiagnosticViewer, kv::com::Entry<IObDiagnosticsViewer>,
                                kv::com::Entry<IDispatch, IObDiagnosticsViewer>,
                                kv::com::Entry<IDiagnosticsViewerSupport>, kv::com::Entry<IPersistStreamInit>,
                                kv::com::Entry<IPersist, IPersistStreamInit>, kv::com::Entry<IPersistStorage>,
                                kv::com::Entry<ISupportErrorInfo>,
                                kv::com::Entry<ISpecifyPropertyPages>, kv::com::Entry<IConnectionPointContainer>,
                                kv::com::Entry<kv::ui::IControlObject>, kv::com::Entry<kv::ui::IControlWidget>>,
      public kv::com::DispatchImpl<CDiagnosticViewer, IObDiagnosticsViewer>,
      public IDiagnosticsViewerSupport,
      public kv::viewer::PropertyPersistence,
      public kv::com::SupportErrorInfoImpl<IDiagnosticsViewer>,
      public ISpecifyPropertyPages,
      public kv::com::ConnectionPointContainerImpl,
      public kv::ui::IControlObject,
      public kv::ui::IControlWidget,
      public ReportViewHost,
      private kv::viewer::CollectionHost {
public:
    explicit CDiagnosticViewer(DocumentServices services = DocumentServices::registered(),
                               LogDisplayOpener openDisplay = kv::viewer::OpenLogDisplay);
    // Deletes a window that is still alive, then the document (which stops its loader).
    ~CDiagnosticViewer();

    static const kv::com::DispatchTable& dispatchTable();

    // IDiagnosticsViewer
    HRESULT get_DetailViewVisible(VARIANT_BOOL* pVal) override;
    HRESULT put_DetailViewVisible(VARIANT_BOOL newVal) override;
    HRESULT get_MessagePreviewVisible(VARIANT_BOOL* pVal) override;
    HRESULT put_MessagePreviewVisible(VARIANT_BOOL newVal) override;
    HRESULT get_LayoutLocked(VARIANT_BOOL* pVal) override;
    HRESULT put_LayoutLocked(VARIANT_BOOL newVal) override;
    HRESULT get_DetailViewHeight(SHORT* pVal) override;
    HRESULT put_DetailViewHeight(SHORT newVal) override;
    HRESULT get_Columns(IColumns** pVal) override;
    HRESULT get_Filter(BSTR* pVal) override;
    HRESULT put_Filter(BSTR newVal) override;
    HRESULT LoadMessages() override;
    HRESULT get_ConnectionString(BSTR* pVal) override;
    HRESULT put_ConnectionString(BSTR newVal) override;
    HRESULT get_InitialMessagePosition(ObdvMessagePositionConstants* pVal) override;
    HRESULT put_InitialMessagePosition(ObdvMessagePositionConstants newVal) override;
    HRESULT get_AutomaticUpdate(VARIANT_BOOL* pVal) override;
    HRESULT put_AutomaticUpdate(VARIANT_BOOL newVal) override;
    HRESULT get_LoadingMessages(VARIANT_BOOL* pVal) override;
    HRESULT put_LoadingMessages(VARIANT_BOOL newVal) override;
    HRESULT get_LoadMessagesOnInitialize(VARIANT_BOOL* pVal) override;
    HRESULT put_LoadMessagesOnInitialize(VARIANT_BOOL newVal) override;
    HRESULT CancelMessageLoad() override;
    HRESULT ExportMessages(BSTR FileName) override;
    HRESULT ShowPropertyPages() override;
    HRESULT put_OptionsChanged(VARIANT_BOOL newVal) override;

    // IObDiagnosticsViewer
    HRESULT get_DefaultPrinterFont(IFontDisp** pVal) override;
    HRESULT put_DefaultPrinterFont(IFontDisp* newVal) override;
    HRESULT putref_DefaultPrinterFont(IFontDisp* newVal) override;
    HRESULT get_FieldGroups(IFieldGroups** pVal) override;
    HRESULT get_SelectedEvents(IEventItems** pVal) override;
    HRESULT PrintEvents(VARIANT_BOOL ShowPrintDialog) override;

    // IDiagnosticsViewerSupport
    HRESULT get_Groups(VARIANT* pVal) override;
    HRESULT put_SelectedGroups(VARIANT* newVal) override;
    HRESULT get_AttributeValue(ULONG dwId, BSTR bstrAttribute, BSTR* pVal) override;
    HRESULT get_ExtendedParameterCount(ULONG* pVal) override;
    HRESULT get_IsSelectedGroup(BSTR bstrColumn, VARIANT_BOOL* pVal, VARIANT_BOOL* pVal2) override;
    HRESULT SetLayoutControl(ILayoutPPG* pLayout) override;
    HRESULT OptionChanged() override;
    HRESULT SetFilterControl(IFiltersPPG* pFilters) override;
    HRESULT ReleasePPGInterface() override;
    HRESULT GetFieldType(BSTR bstrFieldName, BSTR* bstrFieldType, BSTR* bstrEnumSchema) override;
    HRESULT GetStandardEnum(BSTR bstrFieldName, BSTR* bstrSchema) override;

    // ISpecifyPropertyPages: OptionsPPG, LayoutPPG and the stock font page.
    HRESULT GetPages(CAUUID* pPages) override;

    HRESULT SetControlSite(kv::ui::IControlSite* site) override;
    HRESULT OnAmbientPropertyChange(DISPID id) override;
    QWidget* CreateWidget(QWidget* parent) override;

    // Logs `text` as the viewer's error for the operator; nothing when no log can be had.
    void LogViewerError(std::u16string_view text);

    // ReportViewHost: what the report view asks of the control.
    CViewerDocument& document() override { return *document_; }
    // The report view of the control's window; null before the window made it.
    CVirtualReportView* reportView() const;
    const kv::viewer::FieldTable& fieldGroups() override;
    SAFEARRAY* columns() override;
    std::u16string connectionString() override;
    HRESULT loadMessages() override;
    void columnLayoutChanged() override;
    void rowEvent(int row, bool doubleClick) override;

    const kv::viewer::FieldTable& fieldTable() const { return fieldTable_; }

private:
    class Window;
    friend class Window;

    // Window initialisation and destruction (the window's own calls).
    void initWindow(Window* window);
    void windowDestroyed();
    void onLoaderMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A column-layout flag: stored, hint 4 to the views and OnChanged(5), only on a change.
    HRESULT putLayoutFlag(bool& flag, VARIANT_BOOL value);
    // The selection of field groups was committed: the extended columns follow it.
    void relayExtendedColumns();
    // The frame with the report view over the detail pane, filling `window`.
    CViewerFrame* buildFrame(QWidget* window);
    // The detail pane as the document's flag and percentage say.
    void showDetailPane();

    const DocumentServices services_;
    const LogDisplayOpener openDisplay_;
    std::unique_ptr<CViewerDocument> document_;
    std::shared_ptr<WindowReceiver> receiver_ = std::make_shared<WindowReceiver>();
    QPointer<QWidget> window_;
    QPointer<CViewerFrame> frame_;

    // PropertyPersistence: the saved properties.
    CLSID persistedClass() const override { return CLSID_DiagnosticViewer; }
    HRESULT saveProperties(IStream* stream) override;
    HRESULT loadProperties(IStream* stream) override;

    // CollectionHost: what the automation collections use.
    SharedArray columnArray() override;
    SharedArray groupArray() override;
    void replaceEventArray(SharedArray events) override;
    kv::viewer::FieldTable& fields() override;
    std::vector<LONG> selectedRows() override;
    kv::viewer::EventFieldText eventFieldText(LONG row, std::u16string_view fieldName) override;
    LONG timeColumnWidth() override;

    // Shared with the collections, which keep an array that a load replaced.
    SharedArray columns_;        // _columns
    SharedArray groups_;         // _groups
    SharedArray events_;         // _events
    // The field groups, with _selectgroups, _persistgroupxml and _persistenumxml.
    kv::viewer::FieldTable fieldTable_{[this](std::u16string_view text) { LogViewerError(text); }};

    ILayoutPPG* layoutPage_ = nullptr;    // not referenced
    IFiltersPPG* filtersPage_ = nullptr;  // not referenced
};

}  // namespace kv::diagnostics::viewer
