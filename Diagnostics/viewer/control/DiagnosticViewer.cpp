/*
 * Implements the viewer control as a COM object whose settings live in a document and whose
 * column, group and event arrays are shared with the collections it hands out. Callers reach the
 * methods through a dispatch table, and most of them pass on to the document or to the field
 * table. CreateWidget makes the window, whose constructor attaches the loader's receiver, applies
 * a waiting batch and builds the frame; from then on loader messages go through onLoaderMessage to
 * the document and on to the views. Destruction runs the other way: the window goes first, because
 * its destructor still calls the document.
 */
#include "Diagnostics/viewer/control/DiagnosticViewer.h"

#include "Diagnostics/viewer/collections/Columns.h"
#include "Diagnostics/viewer/collections/EventItems.h"
#include "Diagnostics/viewer/collections/FieldGroups.h"
#include "Diagnostics/viewer/fields/BaseFields.h"
#include "Diagnostics/viewer/frame/ViewerFrame.h"
#include "Diagnostics/viewer/persist/PropertyStream.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"

#include "platform/com/Memory.h"
#include "platform/text/Lcid.h"
#include "platform/ui/PerPropertyBrowsing.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/PropertyFrame.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

#include <new>

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;

namespace {

// The natural extent: 396 by 190 dialog units of an 8-point dialog font (6 by 13 pixels
// per 4 by 8 units).
// The natural extent, in dialog units of the window's font.
constexpr int kExtentWidth = 396;
constexpr int kExtentHeight = 190;

// The caller owns the copy and frees it with SysFreeString. An empty text still gives an allocated
// BSTR of length 0, so a null result means only that memory ran out.
HRESULT copyOut(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A text property's copy: out of memory answers E_OUTOFMEMORY and leaves the stored text.
template <class F>
HRESULT copying(F&& f)
{
    // A C++ exception must not leave through a COM call. copyOut reports its own failure by its
    // result; the catch is for strings that the body builds or stores.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

VARIANT_BOOL variantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The bounds are pairs of element count and lower bound, so {{1, 0}} makes one dimension with the
// single index 0. SafeArrayCreate clears the elements, which makes each an empty VARIANT; a failed
// creation gives a null pointer.
SafeArrayPtr makeArray(std::initializer_list<SAFEARRAYBOUND> bounds)
{
    return SafeArrayPtr(SafeArrayCreate(VT_VARIANT, UINT(bounds.size()), bounds.begin()));
}

}  // namespace

// The control's window: its creation initialises the window side of the control, its
// destruction resets the document's load state.
class CDiagnosticViewer::Window final : public QWidget {
public:
    // Runs inside the new expression of CreateWidget, so window_ is not yet set while initWindow
    // works; that is why the window passes itself. On the first creation there is no frame yet
    // either, and the size set here is the plain extent.
    Window(QWidget* parent, CDiagnosticViewer& control) : QWidget(parent), control_(control)
    {
        resize(sizeHint());
        control_.initWindow(this);
    }
    ~Window() override { control_.windowDestroyed(); }

    // The natural extent (a dialog unit is a quarter of the font's average character width
    // across and an eighth of its height down), widened to show the report's columns whole.
    QSize sizeHint() const override
    {
        // The 52 letters are averaged with rounding: an advance of 312 gives 312 / 26 = 12, then
        // (12 + 1) / 2 = 6. With a font height of 13 the extent becomes 396 * 6 / 4 = 594 by 190 *
        // 13 / 8 = 308 pixels, the fraction dropped.
        const QFontMetrics metrics(font());
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        const int average = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
        QSize extent(kExtentWidth * average / 4, kExtentHeight * metrics.height() / 8);
        auto* report = control_.frame_ ? dynamic_cast<CVirtualReportView*>(control_.frame_->GetReportView()) : nullptr;
        if (report) {
            report::CReportCtrl* list = report->reportCtrl();
            // Both sides of the list's border and a vertical scroll bar are added, so that the bar
            // does not take its room from the last column.
            const int columns = list->model().totalColumnWidth() + 2 * list->frameWidth() +
                                list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
            extent.setWidth(std::max(extent.width(), columns));
        }
        return extent;
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // A resize can come before initWindow has built the frame, hence the test. Once there, the
        // frame fills the whole window.
        if (control_.frame_)
            control_.frame_->setGeometry(rect());
    }

private:
    CDiagnosticViewer& control_;
};

// The control keeps a copy of the services and moves the parameter into the document. The copy has
// to come first, and members are initialised in the order the class declares them, not in the
// order of this list: services_ must stay declared before document_.
CDiagnosticViewer::CDiagnosticViewer(DocumentServices services, LogDisplayOpener openDisplay)
    : ConnectionPointContainerImpl({{IID_IPropertyNotifySink, kv::com::SinkKind::interface},
                                    {DIID__IObDiagnosticsViewerEvents, kv::com::SinkKind::dispinterface}}),
      services_(services),
      openDisplay_(std::move(openDisplay)),
      document_(std::make_unique<CViewerDocument>(std::move(services)))
{
    document_->setReceiver(receiver_);
}

CDiagnosticViewer::~CDiagnosticViewer()
{
    // The window's destructor calls windowDestroyed, which uses receiver_ and document_, so it has
    // to run while both still exist. Deleting null does nothing, which covers a control that has
    // no window.
    delete window_.data();
    columns_.reset();
    groups_.reset();
    events_.reset();
    // Takes the arrays out of the field table before the document goes.
    fieldTable_.setPersistedArrays(nullptr, nullptr, nullptr);
    document_.reset();
}

// Get, put and putref of one property share a DISPID and differ by the kind of call. The numbers
// are what callers bind to: a new member needs an unused one, and those in use must not move.
const kv::com::DispatchTable& CDiagnosticViewer::dispatchTable()
{
    using C = CDiagnosticViewer;
    // Built on the first call and shared by all controls of the class, so it may hold nothing that
    // belongs to one instance.
    static const kv::com::DispatchTable table{
        propGet<&C::get_DetailViewVisible>(1, u"DetailViewVisible").types({VT_BOOL}),
        propPut<&C::put_DetailViewVisible>(1, u"DetailViewVisible").types({VT_BOOL}),
        propGet<&C::get_MessagePreviewVisible>(2, u"MessagePreviewVisible").types({VT_BOOL}),
        propPut<&C::put_MessagePreviewVisible>(2, u"MessagePreviewVisible").types({VT_BOOL}),
        propGet<&C::get_LayoutLocked>(3, u"LayoutLocked").types({VT_BOOL}),
        propPut<&C::put_LayoutLocked>(3, u"LayoutLocked").types({VT_BOOL}),
        propGet<&C::get_DetailViewHeight>(4, u"DetailViewHeight"),
        propPut<&C::put_DetailViewHeight>(4, u"DetailViewHeight"),
        propGet<&C::get_Columns>(5, u"Columns"),
        propGet<&C::get_Filter>(6, u"Filter"),
        propPut<&C::put_Filter>(6, u"Filter"),
        method<&C::LoadMessages>(7, u"LoadMessages"),
        propGet<&C::get_ConnectionString>(8, u"ConnectionString"),
        propPut<&C::put_ConnectionString>(8, u"ConnectionString"),
        propGet<&C::get_InitialMessagePosition>(9, u"InitialMessagePosition"),
        propPut<&C::put_InitialMessagePosition>(9, u"InitialMessagePosition"),
        propGet<&C::get_AutomaticUpdate>(10, u"AutomaticUpdate").types({VT_BOOL}),
        propPut<&C::put_AutomaticUpdate>(10, u"AutomaticUpdate").types({VT_BOOL}),
        propGet<&C::get_LoadingMessages>(11, u"LoadingMessages").types({VT_BOOL}),
        propPut<&C::put_LoadingMessages>(11, u"LoadingMessages").types({VT_BOOL}),
        propGet<&C::get_LoadMessagesOnInitialize>(12, u"LoadMessagesOnInitialize").types({VT_BOOL}),
        propPut<&C::put_LoadMessagesOnInitialize>(12, u"LoadMessagesOnInitialize").types({VT_BOOL}),
        method<&C::CancelMessageLoad>(13, u"CancelMessageLoad"),
        method<&C::ExportMessages>(14, u"ExportMessages"),
        method<&C::ShowPropertyPages>(15, u"ShowPropertyPages"),
        propPut<&C::put_OptionsChanged>(16, u"OptionsChanged").types({VT_BOOL}),
        propGet<&C::get_DefaultPrinterFont>(20, u"DefaultPrinterFont"),
        propPut<&C::put_DefaultPrinterFont>(20, u"DefaultPrinterFont"),
        propPutRef<&C::putref_DefaultPrinterFont>(20, u"DefaultPrinterFont"),
        propGet<&C::get_FieldGroups>(17, u"FieldGroups"),
        propGet<&C::get_SelectedEvents>(18, u"SelectedEvents"),
        method<&C::PrintEvents>(19, u"PrintEvents").types({VT_BOOL}),
    };
    return table;
}

// --- properties ---

HRESULT CDiagnosticViewer::get_DetailViewVisible(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = variantBool(document_->detailVisible);
    return S_OK;
}

HRESULT CDiagnosticViewer::put_DetailViewVisible(VARIANT_BOOL newVal)
{
    // Any nonzero value counts as true, 1 as well as VARIANT_TRUE (-1). The pane is brought up to
    // date even if the value did not change, unlike the flags that go through putLayoutFlag.
    document_->detailVisible = newVal != 0;
    showDetailPane();
    return S_OK;
}

HRESULT CDiagnosticViewer::get_MessagePreviewVisible(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = variantBool(document_->previewVisible);
    return S_OK;
}

HRESULT CDiagnosticViewer::put_MessagePreviewVisible(VARIANT_BOOL newVal)
{
    return putLayoutFlag(document_->previewVisible, newVal);
}

HRESULT CDiagnosticViewer::get_LayoutLocked(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = variantBool(document_->layoutLocked);
    return S_OK;
}

HRESULT CDiagnosticViewer::put_LayoutLocked(VARIANT_BOOL newVal)
{
    return putLayoutFlag(document_->layoutLocked, newVal);
}

// Shared by the two settings that change how the rows are laid out. The flag is a reference into
// the document, so it has to be set before columnLayoutChanged is called.
HRESULT CDiagnosticViewer::putLayoutFlag(bool& flag, VARIANT_BOOL value)
{
    // Compares truth values, not raw numbers: a put of 1 over a flag set by -1 is no change and
    // causes no new layout.
    if (flag == (value != 0))
        return S_OK;
    flag = value != 0;
    columnLayoutChanged();
    return S_OK;
}

HRESULT CDiagnosticViewer::get_DetailViewHeight(SHORT* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = document_->detailHeight;
    return S_OK;
}

HRESULT CDiagnosticViewer::put_DetailViewHeight(SHORT newVal)
{
    // Both ends are allowed: 0 and 100 pass, -1 and 101 are refused and leave the stored height
    // alone. The check also makes the narrowing to eight bits below lossless.
    if (newVal < 0 || newVal > 100)
        return E_INVALIDARG;
    document_->detailHeight = std::uint8_t(newVal);
    showDetailPane();
    return S_OK;
}

HRESULT CDiagnosticViewer::get_Filter(BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    return copying([&] { return copyOut(document_->filter(), pVal); });
}

HRESULT CDiagnosticViewer::put_Filter(BSTR newVal)
{
    return copying([&] {
        // A null BSTR is a valid empty text in COM, and SysStringLen answers 0 for it; the literal
        // only supplies a pointer that is not null. Taking the length from the BSTR keeps
        // characters after an embedded zero.
        document_->setFilter(std::u16string_view(newVal ? newVal : u"", SysStringLen(newVal)));
        return S_OK;
    });
}

HRESULT CDiagnosticViewer::LoadMessages()
{
    // Only starts the load and returns its result code. Rows come in later through ApplyBatch,
    // called by onLoaderMessage or, for a batch that found no window, by initWindow.
    return document_->StartLoad();
}

HRESULT CDiagnosticViewer::get_ConnectionString(BSTR* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    return copying([&] { return copyOut(document_->GetConnectionString(), pVal); });
}

HRESULT CDiagnosticViewer::put_ConnectionString(BSTR newVal)
{
    return copying([&] {
        // Null and embedded zeros are treated as in put_Filter.
        document_->SetConnectionString(std::u16string_view(newVal ? newVal : u"", SysStringLen(newVal)));
        return S_OK;
    });
}

HRESULT CDiagnosticViewer::get_InitialMessagePosition(ObdvMessagePositionConstants* pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = document_->initialOldest() ? obdvMessagePostionOldest : obdvMessagePostionNewest;
    return S_OK;
}

HRESULT CDiagnosticViewer::put_InitialMessagePosition(ObdvMessagePositionConstants newVal)
{
    // Every value other than the oldest constant counts as newest; an unknown number is not
    // refused.
    document_->setInitialOldest(newVal == obdvMessagePostionOldest);
    return S_OK;
}

HRESULT CDiagnosticViewer::ExportMessages(BSTR FileName)
{
    return document_->ExportMessages(FileName);
}

// Declared by the interface, implemented by no version of the control.
HRESULT CDiagnosticViewer::get_AutomaticUpdate(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::put_AutomaticUpdate(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::get_LoadingMessages(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::put_LoadingMessages(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::get_LoadMessagesOnInitialize(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::put_LoadMessagesOnInitialize(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDiagnosticViewer::CancelMessageLoad() { return E_NOTIMPL; }

// The property frame over the control's window: the General, Columns and Filter pages for
// the control itself. Without a dialog side to run it (outside a GUI program) it fails.
HRESULT CDiagnosticViewer::ShowPropertyPages()
{
    const auto dialogs = kv::ui::processDialogPrompter();
    if (!dialogs)
        return E_FAIL;
    // This list differs from the one GetPages gives a container: here the third page is the filter
    // page, there it is the stock font page.
    const CLSID pages[] = {CLSID_OptionsPPG, CLSID_LayoutPPG, CLSID_FiltersPPG};
    IUnknown* self = controllingUnknown();
    return kv::ui::OleCreatePropertyFrame(*dialogs, window_, u"", 1, &self, ULONG(std::size(pages)), pages,
                                          kv::text::currentLcid());
}

HRESULT CDiagnosticViewer::get_Columns(IColumns** pVal)
{
    // The collection gets the control in two roles: as the COM object behind it and as the host it
    // calls back for arrays, fields and selected rows.
    return kv::viewer::CColumns::create(controllingUnknown(), *this, pVal);
}

HRESULT CDiagnosticViewer::get_SelectedEvents(IEventItems** pVal)
{
    return kv::viewer::CEventItems::create(controllingUnknown(), *this, std::nullopt, pVal);
}

HRESULT CDiagnosticViewer::get_FieldGroups(IFieldGroups** pVal)
{
    return kv::viewer::CFieldGroups::create(controllingUnknown(), *this, pVal);
}

HRESULT CDiagnosticViewer::put_OptionsChanged(VARIANT_BOOL newVal)
{
    // False drops the pending choice of field groups and tells nobody; true goes on to commit it.
    if (!newVal) {
        fieldTable_.RevertSelection();
        return S_OK;
    }
    // The sinks are told before the selection is committed, and also when the commit then finds
    // nothing to do. A sink that reads the field table during this call still meets the state
    // before the commit.
    connectionPoint(IID_IPropertyNotifySink)->firePropertyChanged(DISPID_OptionsChanged);
    if (!fieldTable_.CommitSelection())
        return S_OK;
    // Without extended fields neither the columns nor the pages are touched. Otherwise the columns
    // are laid out anew first, so the property pages fill their lists after that step.
    if (fieldTable_.extendedFieldCount() > 0) {
        relayExtendedColumns();
        if (layoutPage_)
            layoutPage_->LoadListBox();
        if (filtersPage_)
            filtersPage_->LoadListBox();
    }
    return S_OK;
}

// --- the printer font ---

HRESULT CDiagnosticViewer::get_DefaultPrinterFont(IFontDisp** pVal)
{
    if (!pVal)
        return E_INVALIDARG;
    *pVal = nullptr;
    kv::com::FontValues font;
    // With no stored font the default is 8 points: an OLE font size is a CY, which counts
    // ten-thousandths, so 80000 / 10000 = 8.
    if (!document_->GetPrinterFont(font))
        font = {u"times new roman", 80000, FW_NORMAL, 0, false, false, false};
    ComPtr<kv::com::StdFont> object;
    // The out pointer was set to null above, so a failure here leaves the caller with null and not
    // with an old value.
    if (HRESULT hr = kv::com::tryMake(object, font); FAILED(hr))
        return hr;
    *pVal = static_cast<IFontDisp*>(object.get());
    (*pVal)->AddRef();
    // object gives up its reference when the method returns; the AddRef just before is the one the
    // caller gets and must release.
    return S_OK;
}

// Assigning by value and by reference come to the same, because the font's values are copied and
// the object itself is not kept.
HRESULT CDiagnosticViewer::put_DefaultPrinterFont(IFontDisp* newVal)
{
    return putref_DefaultPrinterFont(newVal);
}

HRESULT CDiagnosticViewer::putref_DefaultPrinterFont(IFontDisp* newVal)
{
    if (!newVal)
        return E_INVALIDARG;
    ComPtr<IFont> font;
    // An object without IFont is passed over: the stored font stays and the call still succeeds.
    // Only a null argument is an error.
    if (FAILED(newVal->QueryInterface(IID_IFont, font.putVoid())) || !font)
        return S_OK;
    kv::com::FontValues values;
    Bstr name;
    CY size{};
    BOOL italic = FALSE, underline = FALSE, strike = FALSE;
    // All getters write to locals first, and one failure ends the method before SetPrinterFont. So
    // the document gets a complete font or keeps the one it has, never a mixture.
    if (FAILED(font->get_Name(name.out())) || FAILED(font->get_Size(&size)) || FAILED(font->get_Weight(&values.weight)) ||
        FAILED(font->get_Charset(&values.charset)) || FAILED(font->get_Italic(&italic)) ||
        FAILED(font->get_Underline(&underline)) || FAILED(font->get_Strikethrough(&strike)))
        return S_OK;
    values.name = std::u16string(name.view());
    // Copied as the raw scaled number, the same unit as the 80000 of the default font.
    values.size = size.int64;
    values.italic = italic;
    values.underline = underline;
    values.strikethrough = strike;
    document_->SetPrinterFont(values);
    return S_OK;
}

// --- IDiagnosticsViewerSupport ---

HRESULT CDiagnosticViewer::get_Groups(VARIANT* pVal)
{
    return fieldTable_.get_Groups(pVal);
}

HRESULT CDiagnosticViewer::put_SelectedGroups(VARIANT* newVal)
{
    return fieldTable_.put_SelectedGroups(newVal);
}

HRESULT CDiagnosticViewer::get_AttributeValue(ULONG dwId, BSTR bstrAttribute, BSTR* pVal)
{
    return fieldTable_.get_AttributeValue(dwId, bstrAttribute, pVal);
}

HRESULT CDiagnosticViewer::get_ExtendedParameterCount(ULONG* pVal)
{
    return fieldTable_.get_ExtendedParameterCount(pVal);
}

HRESULT CDiagnosticViewer::get_IsSelectedGroup(BSTR bstrColumn, VARIANT_BOOL* pVal, VARIANT_BOOL* pVal2)
{
    return fieldTable_.get_IsSelectedGroup(bstrColumn, pVal, pVal2);
}

HRESULT CDiagnosticViewer::GetFieldType(BSTR bstrFieldName, BSTR* bstrFieldType, BSTR* bstrEnumSchema)
{
    return fieldTable_.GetFieldType(bstrFieldName, bstrFieldType, bstrEnumSchema);
}

HRESULT CDiagnosticViewer::GetStandardEnum(BSTR bstrFieldName, BSTR* bstrSchema)
{
    // Called on the class, not on fieldTable_, so the answer does not depend on the groups this
    // control has loaded.
    return kv::viewer::FieldTable::GetStandardEnum(bstrFieldName, bstrSchema);
}

HRESULT CDiagnosticViewer::SetLayoutControl(ILayoutPPG* pLayout)
{
    // The page stays registered until ReleasePPGInterface or another call here replaces it. While
    // it is set, OptionChanged and put_OptionsChanged call it to refill its list; null is allowed
    // and stops that.
    layoutPage_ = pLayout;
    return S_OK;
}

HRESULT CDiagnosticViewer::OptionChanged()
{
    // Each page is optional, since either may be registered without the other.
    if (layoutPage_)
        layoutPage_->LoadListBox();
    if (filtersPage_)
        filtersPage_->LoadListBox();
    return S_OK;
}

HRESULT CDiagnosticViewer::SetFilterControl(IFiltersPPG* pFilters)
{
    filtersPage_ = pFilters;
    return S_OK;
}

HRESULT CDiagnosticViewer::ReleasePPGInterface()
{
    // Forgets both pages at once, whichever of them asks; later option changes then reach neither.
    layoutPage_ = nullptr;
    filtersPage_ = nullptr;
    return S_OK;
}

HRESULT CDiagnosticViewer::GetPages(CAUUID* pPages)
{
    return kv::com::pageList(pPages, {CLSID_OptionsPPG, CLSID_LayoutPPG, CLSID_StockFontPage});
}

// --- container and window ---

// The control asks its container for nothing: the loader's messages reach the window
// through the window's own event queue.
HRESULT CDiagnosticViewer::SetControlSite(kv::ui::IControlSite*)
{
    return S_OK;
}

HRESULT CDiagnosticViewer::OnAmbientPropertyChange(DISPID)
{
    return S_OK;
}

QWidget* CDiagnosticViewer::CreateWidget(QWidget* parent)
{
    // Calls after the first return the same window. It is given a new parent only if the parent
    // differs, because setParent hides a widget even if it was visible; the container has to show
    // it again.
    if (!window_)
        window_ = new Window(parent, *this);
    else if (window_->parentWidget() != parent)
        window_->setParent(parent);
    return window_.data();
}

void CDiagnosticViewer::initWindow(Window* window)
{
    // Arrays that a load of the saved properties made already stay as they are.
    columnArray();
    groupArray();
    if (!events_)
        events_ = kv::viewer::makeSharedArray({2, 0});
    // Without a saved selection the table gets an array of one empty element. setPersistedArrays
    // takes ownership of all three arrays at once, so the two images the table already holds are
    // passed back as copies.
    if (!fieldTable_.selectGroups()) {
        SAFEARRAY *groupImage = nullptr, *enumImage = nullptr;
        SafeArrayCopy(fieldTable_.groupImage(), &groupImage);
        SafeArrayCopy(fieldTable_.enumImage(), &enumImage);
        fieldTable_.setPersistedArrays(makeArray({{1, 0}}), SafeArrayPtr(groupImage), SafeArrayPtr(enumImage));
    }
    // The handler captures this, so it must not outlive the control; windowDestroyed detaches it.
    receiver_->attach(window, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        onLoaderMessage(message, wParam, lParam);
    });
    // A batch whose message came while there was no window to take it; the views made
    // next start from the rows as they are.
    document_->ApplyBatch();
    frame_ = buildFrame(window);
}

void CDiagnosticViewer::windowDestroyed()
{
    // Detaching comes first, so that no loader message is handled while the load state is being
    // reset.
    receiver_->detach();
    document_->ResetLoadState();
}

void CDiagnosticViewer::onLoaderMessage(UINT message, WPARAM, LPARAM)
{
    if (message == kLoadProgress) {
        // ApplyBatch gives nothing if there was nothing to show, and then no view is disturbed.
        // The views get a pointer to a local value, which is good only during UpdateAllViews.
        if (const auto shift = document_->ApplyBatch())
            document_->UpdateAllViews(kHintRows, &*shift);
    } else if (message == kLoadFailed) {
        document_->UpdateAllViews(kHintReset);
    }
}

// --- the saved properties ---

HRESULT CDiagnosticViewer::saveProperties(IStream* stream)
{
    // Passes the members as they stand instead of calling columnArray or groupArray, so saving
    // makes no arrays; one that was never made goes to the writer as null.
    return kv::viewer::writePropertyStream(stream, static_cast<IObDiagnosticsViewer*>(this),
                                           {columns_.get(), groups_.get(), events_.get(), fieldTable_.selectGroups(),
                                            fieldTable_.groupImage(), fieldTable_.enumImage()});
}

// The stream is read whole before anything changes; then the entries are applied in
// their order (a property the control refuses ends the load there). No view is told:
// the views read the settings and arrays when they are made or next laid out.
HRESULT CDiagnosticViewer::loadProperties(IStream* stream)
{
    std::vector<kv::viewer::LoadedEntry> entries;
    if (HRESULT hr = kv::viewer::readPropertyStream(stream, entries); FAILED(hr))
        return hr;
    // The field table's arrays are collected here while the entries arrive, since
    // setPersistedArrays wants them together. Columns, groups and events take effect at once and
    // stay so even if a later entry fails.
    SafeArrayPtr selectGroups, groupImage, enumImage;
    const HRESULT hr = kv::viewer::applyPropertyStream(
        entries, static_cast<IObDiagnosticsViewer*>(this), [&](kv::viewer::ArrayEntry entry, SafeArrayPtr array) {
            using kv::viewer::ArrayEntry;
            switch (entry) {
            case ArrayEntry::columns:
                // Puts a new array in place rather than filling the old one: a collection that
                // already holds the former SharedArray goes on with that.
                columns_ = kv::viewer::shareArray(std::move(array));
                break;
            case ArrayEntry::groups:
                groups_ = kv::viewer::shareArray(std::move(array));
                break;
            case ArrayEntry::events:
                events_ = kv::viewer::shareArray(std::move(array));
                break;
            case ArrayEntry::selectGroups:
                selectGroups = std::move(array);
                break;
            case ArrayEntry::groupImage:
                groupImage = std::move(array);
                break;
            case ArrayEntry::enumImage:
                enumImage = std::move(array);
                break;
            }
        });
    // The field table's three arrays come last: all of them or none.
    if (enumImage)
        fieldTable_.setPersistedArrays(std::move(selectGroups), std::move(groupImage), std::move(enumImage));
    return hr;
}

// --- what the collections use ---

SharedArray CDiagnosticViewer::columnArray()
{
    // Made on first use, so a collection can be asked for before there is a window. Later calls
    // return the same array, which is how the collections and the saved properties see each
    // other's changes.
    if (!columns_)
        columns_ = kv::viewer::makeSharedArray({4, 0});
    return columns_;
}

SharedArray CDiagnosticViewer::groupArray()
{
    if (!groups_)
        groups_ = kv::viewer::makeSharedArray({2, 0});
    return groups_;
}

void CDiagnosticViewer::replaceEventArray(SharedArray events)
{
    events_ = std::move(events);
}

// The frame's report view; null before the window made the frame.
CVirtualReportView* CDiagnosticViewer::reportView() const
{
    return frame_ ? static_cast<CVirtualReportView*>(frame_->GetReportView()) : nullptr;
}

// Runs fieldGroups() before handing out the table, so the collections never get it ahead of that
// step. The IDiagnosticsViewerSupport methods above use the table as it stands.
kv::viewer::FieldTable& CDiagnosticViewer::fields()
{
    fieldGroups();
    return fieldTable_;
}

LONG CDiagnosticViewer::timeColumnWidth()
{
    // The full qualification is needed, as the member of the same name would hide the function.
    // The application font serves while window_ is null, which includes the time when initWindow
    // runs.
    return kv::diagnostics::viewer::timeColumnWidth(window_ ? window_->font() : QApplication::font());
}

std::vector<LONG> CDiagnosticViewer::selectedRows()
{
    const CVirtualReportView* view = reportView();
    if (!view)
        return {};
    // The buffer is sized by the count and then cut to the number of rows really written: with 3
    // counted and 2 delivered, the result has 2.
    std::vector<int> rows(std::size_t(view->GetSelectedCount()));
    rows.resize(std::size_t(view->GetSelectedRows(rows.data(), int(rows.size()))));
    return {rows.begin(), rows.end()};
}

kv::viewer::EventFieldText CDiagnosticViewer::eventFieldText(LONG row, std::u16string_view fieldName)
{
    // There are three outcomes: a row without a record gives the default result, a field that
    // cannot be formatted gives unknownField, and otherwise the text is returned. Formatting is
    // the report view's work, so without a window each field is unknown.
    const EventRecordPtr record = document_->GetEvent(row);
    if (!record)
        return {};
    kv::viewer::EventFieldText field{kv::viewer::EventFieldText::Kind::text, {}};
    const CVirtualReportView* view = reportView();
    if (!view || !view->FormatFieldText(record.get(), fieldName, field.text))
        field.kind = kv::viewer::EventFieldText::Kind::unknownField;
    return field;
}

void CDiagnosticViewer::LogViewerError(std::u16string_view text)
{
    ComPtr<IQVXDiagnosticLogMgrEx> manager;
    // Logging is optional: with no factory among the services, or one that fails, the text is
    // dropped and the caller is not told.
    if (!services_.createLogManager || FAILED(services_.createLogManager(manager.put())))
        return;
    logViewerError(manager.get(), text);
}

}  // namespace kv::diagnostics::viewer
