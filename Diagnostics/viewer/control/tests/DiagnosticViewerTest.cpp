// The viewer control through its automation and container interfaces: defaults, refused
// values, change notifications, members not built yet, the printer font, the pages'
// registrations, its own error log, and the loader's messages reaching its views.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/document/tests/FakeSource.h"
#include "Diagnostics/viewer/fields/tests/FakeDisplay.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"
#include "platform/print/Printers.h"
#include "platform/testing/Files.h"
#include "platform/com/Memory.h"
#include "platform/ui/PerPropertyBrowsing.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QEventLoop>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <regex>

namespace kv::diagnostics::viewer::testing {
namespace {

// Function-local statics make one application for the whole test process, however many fixtures
// ask for it. QApplication keeps a reference to argc and uses argv for its whole life, so both
// must be static too.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "viewer_control_tests";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while QApplication is constructed, so this has to come before
    // the static below. Offscreen lets the widget tests run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Initialised on the first call and not deleted, so no widget has to race the application's
    // destruction at process exit.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Late-bound: the member `name` with the arguments in call order.
HRESULT invoke(IDispatch* object, const char16_t* name, WORD flags, std::vector<Variant> args, Variant* result)
{
    // Goes the way a script does: the name is resolved to a DISPID first, and a name the object
    // does not know returns the lookup's error without any call being made.
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr))
        return hr;
    // Invoke expects the last argument first: Add("Own", true, 50) is passed as 50, true, "Own".
    // VARIANTARG has no destructor, so this vector frees nothing; args owns the values and lives
    // until the call has returned.
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    // Automation requires the new value of a property put to be a named argument with
    // DISPID_PROPERTYPUT, for a put by reference as well. The params hold a pointer to the local,
    // so it must stay in scope until Invoke returns.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO info{};
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
    // The caller owns the strings of an EXCEPINFO. SysFreeString accepts null, so they are freed
    // without asking whether the call filled them in.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // A member's failure may arrive wrapped as an exception. Unwrapping it lets a test compare
    // with the member's own code, such as E_INVALIDARG, whichever way it was reported.
    return hr == DISP_E_EXCEPTION ? info.scode : hr;
}

// A value as its type and text, for comparing.
std::string shown(const Variant& value)
{
    // The type number goes in front so that equal texts of different types differ: a 16-bit 33
    // gives "2:33", a 32-bit 33 gives "3:33". A value with no text form leaves this variant empty
    // and shows as "?" after its type.
    Variant text;
    VariantChangeType(&text, &value, 0, VT_BSTR);
    return std::to_string(value.vt) + ":" + (text.vt == VT_BSTR ? Bstr(text.bstrVal).utf8() : "?");
}

// A failed read is recorded against the property's name but does not stop the test; the caller
// then goes on with whatever the variant holds, normally an empty value.
Variant get(IDispatch* object, const char16_t* name)
{
    Variant value;
    EXPECT_EQ(invoke(object, name, DISPATCH_PROPERTYGET, {}, &value), S_OK) << kv::text::utf16ToUtf8(name);
    return value;
}

// Hands the result back unchecked, because refusals such as a height of 101 are part of what the
// tests compare.
HRESULT put(IDispatch* object, const char16_t* name, Variant value)
{
    return invoke(object, name, DISPATCH_PROPERTYPUT, {std::move(value)}, nullptr);
}

// Keeps the DISPIDs in order of arrival, so a test can compare the whole history and notice a
// surplus notification as well as a missing one.
class PropertySink : public kv::com::ComObject<PropertySink, Entry<IPropertyNotifySink>>, public IPropertyNotifySink {
public:
    HRESULT OnChanged(DISPID id) override
    {
        changed.push_back(id);
        return S_OK;
    }
    // S_OK permits the change; S_FALSE would tell the control to leave the property as it is.
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
    std::vector<DISPID> changed;
};

// Stands in for a view of the document and records what it is told. An update without a shift adds
// to hints alone, so the two lists need not have the same length.
struct HintView : DocumentView {
    void OnUpdate(LONG hint, const RowShift* shift) override
    {
        hints.push_back(hint);
        if (shift)
            shifts.push_back(*shift);
        // Called last, so a test that leaves its event loop from here finds the hint and the shift
        // already recorded.
        if (onUpdate)
            onUpdate(hint);
    }
    std::vector<LONG> hints;
    std::vector<RowShift> shifts;
    // Empty unless a test sets it; the tests use it to quit the event loop they wait in once the
    // hint they expect has come.
    std::function<void(LONG)> onUpdate;
};

// Each test gets its own control, log manager and display, joined by services() and make(). A test
// that needs other data calls the two again, after taking view_ out of the old document.
class ViewerTest : public ::testing::Test {
protected:
    ViewerTest()
    {
        ensureApplication();
        // The default member initialisers have run before this body, so manager_ and display_
        // exist by the time services() and make() use them.
        make(services());
    }

    // Puts a new reader with the given number of items behind the shared manager_. Since every
    // control made here uses that manager, a second call also changes what an earlier control
    // would read.
    DocumentServices services(LONG items = 250)
    {
        reader_ = kv::com::make<FakeReader>(items);
        manager_->local = {S_OK, ComPtr<IEnumUnknown>(static_cast<IQVXDiagnosticReader*>(reader_.get())), {}};
        DocumentServices s;
        // The lambda holds its own reference to the manager, so the manager lives as long as the
        // services do.
        s.createLogManager = [m = manager_](IQVXDiagnosticLogMgrEx** out) {
            *out = m.get();
            // The caller receives a reference of its own, as COM asks of an out parameter, and
            // will release it. Without this the fake would be released once too often.
            m->AddRef();
            return S_OK;
        };
        s.startLoadStep = std::chrono::milliseconds(0);
        return s;
    }

    // Replaces the control and everything derived from it. On a second call view_ must first have
    // been removed from the old document, or the one view would be registered with two documents.
    void make(DocumentServices s)
    {
        // The control is given the same display_ object that the test holds, so a test can still
        // set its groups after the control exists, provided it does so before the field table is
        // loaded.
        control_ = kv::com::make<CDiagnosticViewer>(std::move(s), [d = display_] {
            return ComPtr<IQVXDiagnosticLogDisplay>(static_cast<IQVXDiagnosticLogDisplay*>(d.get()));
        });
        // Fetched again for each control, because the earlier pointer would still refer to the one
        // being replaced.
        unknown()->QueryInterface(IID_IDispatch, dispatch_.putVoid());
        control_->document().addView(&view_);
    }

    // An advised property-notify sink.
    ComPtr<PropertySink> advise()
    {
        // Notifications sent before this call are not recorded, so tests that need some setup
        // first advise afterwards. The cookie is dropped: the sink stays connected for the rest of
        // the control's life.
        auto sink = kv::com::make<PropertySink>();
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(control_->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<IPropertyNotifySink*>(sink.get()), &cookie), S_OK);
        return sink;
    }

    // The control implements several COM interfaces, each with its own IUnknown base, so a direct
    // conversion would be ambiguous. One base is named to settle which is used.
    IUnknown* unknown() const { return static_cast<IObDiagnosticsViewer*>(control_.get()); }

    ~ViewerTest() override
    {
        // The document keeps a pointer to view_, which is a plain member of the fixture. It is
        // taken out before the members go, in case something else still holds the control.
        if (control_)
            control_->document().removeView(&view_);
    }

    ComPtr<FakeLogManager> manager_ = kv::com::make<FakeLogManager>();
    ComPtr<kv::viewer::testing::FakeDisplay> display_ = kv::com::make<kv::viewer::testing::FakeDisplay>();
    ComPtr<FakeReader> reader_;
    // Declared before control_, so it is destroyed after the fixture has let go of the control.
    HintView view_;
    ComPtr<CDiagnosticViewer> control_;
    ComPtr<IDispatch> dispatch_;
};

TEST_F(ViewerTest, AFreshControlHasTheDefaults)
{
    // No window has been made, so these answers do not depend on one. Comparing through shown()
    // fixes the types as well: the height is a 16-bit value, the position a 32-bit one.
    EXPECT_EQ(shown(get(dispatch_.get(), u"DetailViewVisible")), shown(Variant(true)));
    EXPECT_EQ(shown(get(dispatch_.get(), u"DetailViewHeight")), shown(Variant(std::int16_t(33))));
    EXPECT_EQ(shown(get(dispatch_.get(), u"MessagePreviewVisible")), shown(Variant(true)));
    EXPECT_EQ(shown(get(dispatch_.get(), u"LayoutLocked")), shown(Variant(false)));
    EXPECT_EQ(shown(get(dispatch_.get(), u"InitialMessagePosition")), shown(Variant(std::int32_t(0))));
    EXPECT_EQ(shown(get(dispatch_.get(), u"Filter")), shown(Variant(u"")));
}

TEST_F(ViewerTest, ValuesAreStoredOrRefused)
{
    // The rows run in order on one control, so each read-back depends on the rows before it.
    // Heights from 0 to 100 are stored and others refused, leaving 33. A position other than 0 or
    // 1 is accepted but becomes 0: the -1 follows a stored 1 and still reads back as 0, so it is
    // not merely ignored.
    const struct {
        const char16_t* property;
        Variant value;
        HRESULT result;
        Variant readBack;
    } rows[] = {
        {u"DetailViewHeight", Variant(std::int16_t(101)), E_INVALIDARG, Variant(std::int16_t(33))},
        {u"DetailViewHeight", Variant(std::int16_t(-1)), E_INVALIDARG, Variant(std::int16_t(33))},
        {u"DetailViewHeight", Variant(std::int16_t(0)), S_OK, Variant(std::int16_t(0))},
        {u"DetailViewHeight", Variant(std::int16_t(100)), S_OK, Variant(std::int16_t(100))},
        {u"InitialMessagePosition", Variant(std::int32_t(5)), S_OK, Variant(std::int32_t(0))},
        {u"InitialMessagePosition", Variant(std::int32_t(1)), S_OK, Variant(std::int32_t(1))},
        {u"InitialMessagePosition", Variant(std::int32_t(-1)), S_OK, Variant(std::int32_t(0))},
        {u"DetailViewVisible", Variant(false), S_OK, Variant(false)},
        {u"Filter", Variant(u"severity =1 "), S_OK, Variant(u"severity =1 ")},
        {u"ConnectionString", Variant(u"<SourceControl/>"), S_OK, Variant(u"<SourceControl/>")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.property));
        EXPECT_EQ(put(dispatch_.get(), row.property, row.value), row.result);
        EXPECT_EQ(shown(get(dispatch_.get(), row.property)), shown(row.readBack));
    }
    // The filter has to reach the document as well as the property, with its trailing space kept.
    EXPECT_EQ(control_->document().filter(), u"severity =1 ");
}

TEST_F(ViewerTest, GettersRefuseANullResult)
{
    // Called on the control itself, so that the null pointer reaches the member. Through
    // automation the dispatch layer would stand between the two.
    const std::function<HRESULT()> getters[] = {
        [&] { return control_->get_DetailViewVisible(nullptr); },
        [&] { return control_->get_MessagePreviewVisible(nullptr); },
        [&] { return control_->get_LayoutLocked(nullptr); },
        [&] { return control_->get_DetailViewHeight(nullptr); },
        [&] { return control_->get_Columns(nullptr); },
        [&] { return control_->get_Filter(nullptr); },
        [&] { return control_->get_ConnectionString(nullptr); },
        [&] { return control_->get_InitialMessagePosition(nullptr); },
        [&] { return control_->get_DefaultPrinterFont(nullptr); },
        [&] { return control_->get_FieldGroups(nullptr); },
        [&] { return control_->get_SelectedEvents(nullptr); },
    };
    for (std::size_t i = 0; i < std::size(getters); ++i)
        EXPECT_EQ(getters[i](), E_INVALIDARG) << "getter " << i;
}

TEST_F(ViewerTest, LayoutFlagsNotifyOncePerRealChange)
{
    auto sink = advise();
    // The rows build on each other, starting from the defaults: preview visible, layout unlocked.
    // A row counts as a change only if it differs from what the rows above it left behind.
    const struct {
        const char16_t* property;
        Variant value;
        bool changes;
    } rows[] = {
        {u"MessagePreviewVisible", Variant(true), false},
        {u"MessagePreviewVisible", Variant(false), true},
        {u"MessagePreviewVisible", Variant(false), false},
        {u"LayoutLocked", Variant(true), true},
        {u"LayoutLocked", Variant(std::int16_t(1)), false},  // any non-zero value is true
        {u"LayoutLocked", Variant(false), true},
        {u"DetailViewVisible", Variant(false), false},  // not a column-layout change
    };
    std::size_t expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.property));
        EXPECT_EQ(put(dispatch_.get(), row.property, row.value), S_OK);
        expected += row.changes ? 1 : 0;
        // The whole history is compared after each row, so the expected lengths run 0, 1, 1, 2, 2,
        // 3, 3. Both layout properties report the same DISPID, and each change also gives the
        // views one layout hint.
        EXPECT_EQ(sink->changed, std::vector<DISPID>(expected, DISPID_ColumnLayout));
        EXPECT_EQ(view_.hints, std::vector<LONG>(expected, kHintLayout));
    }
}

TEST_F(ViewerTest, OptionsChangedWithoutAChangedSelectionOnlyNotifies)
{
    auto sink = advise();
    // True notifies even though no group selection was changed. False, with nothing to revert,
    // adds no second entry, and neither call sends the document's views a hint.
    EXPECT_EQ(put(dispatch_.get(), u"OptionsChanged", Variant(true)), S_OK);
    EXPECT_EQ(sink->changed, std::vector<DISPID>{DISPID_OptionsChanged});
    EXPECT_EQ(put(dispatch_.get(), u"OptionsChanged", Variant(false)), S_OK);
    EXPECT_EQ(sink->changed, std::vector<DISPID>{DISPID_OptionsChanged});
    EXPECT_TRUE(view_.hints.empty());
}

// The pages change the selection through IDiagnosticsViewerSupport; OptionsChanged
// commits or reverts it.
TEST_F(ViewerTest, OptionsChangedCommitsOrRevertsTheGroupSelection)
{
    // The groups must be in the display before the field table is read from it, which
    // get_FieldGroups does below.
    display_->groups = kv::viewer::testing::fixtureGroups();
    QWidget container;
    control_->CreateWidget(&container);  // makes _selectgroups: nothing selected
    ComPtr<IFieldGroups> groups;
    EXPECT_EQ(control_->get_FieldGroups(groups.put()), S_OK);  // loads the table
    ASSERT_TRUE(control_->fieldTable().hasTable());
    // Advised after the setup, so the counts below start at zero.
    auto sink = advise();

    // Passes the group names as a page would, in a SAFEARRAY of variants. This changes the pending
    // selection; put_OptionsChanged then decides whether it stays.
    auto choose = [&](std::vector<std::u16string> names) {
        Variant chosen;
        chosen.vt = VT_ARRAY | VT_VARIANT;
        chosen.parray = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(names.size()));
        for (LONG i = 0; i < LONG(names.size()); ++i) {
            Variant name{std::u16string_view(names[std::size_t(i)])};
            // SafeArrayPutElement stores a copy of the variant, string included, so name may be
            // destroyed at the end of each pass.
            SafeArrayPutElement(chosen.parray, &i, &name);
        }
        EXPECT_EQ(control_->put_SelectedGroups(&chosen), S_OK);
    };
    // Reports the selection as it stands, including a choice that has not been committed yet:
    // Pumps counts as selected before the cancel below.
    auto selected = [&](const char16_t* group) {
        VARIANT_BOOL is = 0, shared = 0;
        EXPECT_EQ(control_->get_IsSelectedGroup(Bstr(group).get(), &is, &shared), S_OK);
        return is != 0;
    };

    // Unchanged: only the notification.
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);
    EXPECT_EQ(sink->changed, std::vector<DISPID>{DISPID_OptionsChanged});

    // A page chose Tanks: committed, and the columns of its fields follow the base columns,
    // each with the index of its field over all groups (Pumps, not chosen, has 0 to 2).
    choose({u"Tanks"});
    // The second notification: the call above with an unchanged selection sent the first.
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);
    EXPECT_EQ(sink->changed, std::vector<DISPID>(2, DISPID_OptionsChanged));
    EXPECT_TRUE(selected(u"Tanks"));
    auto extendedColumns = [&] {
        std::vector<std::optional<std::size_t>> fields;
        // The ten base columns have the numbers 0 to 9, so the extended ones start at 10.
        for (LONG n = 10; n < columnCount(control_->columns()); ++n)
            fields.push_back(extendedFieldOfColumn(control_->columns(), n));
        return fields;
    };
    // The index counts fields over all groups. Pumps takes 0 to 2 although it is not chosen, so
    // the four fields of Tanks are 3 to 6.
    EXPECT_EQ(extendedColumns(), (std::vector<std::optional<std::size_t>>{3, 4, 5, 6}));
    // Both groups: the columns of Tanks are made again after those of Pumps.
    choose({u"Pumps", u"Tanks"});
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);
    // The order follows the groups, not the time of choosing: the columns of Tanks were there
    // first but now stand after 0, 1 and 2.
    EXPECT_EQ(extendedColumns(), (std::vector<std::optional<std::size_t>>{0, 1, 2, 3, 4, 5, 6}));
    // Commits Tanks alone, so the cancel that follows has a known state to return to.
    choose({u"Tanks"});
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);

    // A page chose Pumps instead, and the user cancelled: Tanks again.
    choose({u"Pumps"});
    EXPECT_TRUE(selected(u"Pumps"));
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_FALSE), S_OK);
    EXPECT_TRUE(selected(u"Tanks"));
    EXPECT_FALSE(selected(u"Pumps"));
    // Four commits with true have been made: one unchanged, Tanks, both groups, and Tanks again.
    // The revert adds nothing.
    EXPECT_EQ(sink->changed, std::vector<DISPID>(4, DISPID_OptionsChanged));
    // The columns were laid out again several times, yet the document's views received no layout
    // hint for it.
    EXPECT_TRUE(view_.hints.empty());

    ULONG count = 0;
    EXPECT_EQ(control_->get_ExtendedParameterCount(&count), S_OK);
    EXPECT_EQ(count, control_->fieldTable().extendedFieldCount());
}

// The collections through automation: Columns of a shown control, and the extended
// columns that committing a group selection lays out again (a container's own column goes).
TEST_F(ViewerTest, CollectionsThroughAutomation)
{
    display_->groups = kv::viewer::testing::fixtureGroups();
    QWidget container;
    control_->CreateWidget(&container);
    Variant columns = get(dispatch_.get(), u"Columns");
    ASSERT_EQ(columns.vt, VT_DISPATCH);
    // The base columns alone. The column added next makes it 11, which shows that Add works on the
    // control's live columns.
    EXPECT_EQ(shown(get(columns.pdispVal, u"Count")), shown(Variant(std::int32_t(10))));
    Variant added;
    EXPECT_EQ(invoke(columns.pdispVal, u"Add", DISPATCH_METHOD, {Variant(u"Own"), Variant(true), Variant(std::int32_t(50))}, &added),
              S_OK);
    EXPECT_EQ(shown(get(columns.pdispVal, u"Count")), shown(Variant(std::int32_t(11))));

    ComPtr<IFieldGroups> groups;
    ASSERT_EQ(control_->get_FieldGroups(groups.put()), S_OK);
    ComPtr<IFieldGroup> tanks;
    // The collection finds the group under "SIM-1 Tanks", whereas put_SelectedGroups in the test
    // above takes plain "Tanks".
    ASSERT_EQ(groups->Item(Variant(u"SIM-1 Tanks"), tanks.put()), S_OK);
    // Another way to select a group, through its own object. It too needs put_OptionsChanged
    // before the columns follow.
    EXPECT_EQ(tanks->put_IncludeFields(VARIANT_TRUE), S_OK);
    EXPECT_EQ(control_->put_OptionsChanged(VARIANT_TRUE), S_OK);

    ComPtr<IColumns> after;
    ASSERT_EQ(control_->get_Columns(after.put()), S_OK);
    LONG count = 0;
    after->get_Count(&count);
    ASSERT_GT(count, 10);
    std::vector<std::string> names;
    // Item counts from 0 here, so 10 is the first column after the base ones. The events
    // collection, by contrast, counts from 1.
    for (LONG c = 10; c < count; ++c) {
        ComPtr<IDispatch> item;
        ASSERT_EQ(after->Item(Variant(std::int32_t(c)), item.put()), S_OK);
        Variant fieldName = get(item.get(), u"FieldName");
        names.push_back(Bstr(fieldName.bstrVal).utf8());
    }
    // Exactly the four fields of Tanks. The added column "Own" stood at index 10, where "level" is
    // now, so laying out the extended columns removed it.
    EXPECT_EQ(names, (std::vector<std::string>{"level", "pump_state", "stamp", "note"}));

    ComPtr<IEventItems> events;
    // With nothing selected the result is an empty collection, not a failure or a null pointer.
    ASSERT_EQ(control_->get_SelectedEvents(events.put()), S_OK);
    EXPECT_EQ(shown(get(events.get(), u"Count")), shown(Variant(std::int32_t(0))));
}

TEST_F(ViewerTest, MembersNotBuiltAnswerNotImplemented)
{
    // A valid place for the getters' result, so that E_NOTIMPL cannot be confused with the refusal
    // of a null pointer.
    VARIANT_BOOL flag = VARIANT_FALSE;
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } rows[] = {
        {"get AutomaticUpdate", [&] { return control_->get_AutomaticUpdate(&flag); }},
        {"put AutomaticUpdate", [&] { return control_->put_AutomaticUpdate(VARIANT_TRUE); }},
        {"get LoadingMessages", [&] { return control_->get_LoadingMessages(&flag); }},
        {"put LoadingMessages", [&] { return control_->put_LoadingMessages(VARIANT_TRUE); }},
        {"get LoadMessagesOnInitialize", [&] { return control_->get_LoadMessagesOnInitialize(&flag); }},
        {"put LoadMessagesOnInitialize", [&] { return control_->put_LoadMessagesOnInitialize(VARIANT_TRUE); }},
        {"CancelMessageLoad", [&] { return control_->CancelMessageLoad(); }},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.call(), E_NOTIMPL) << row.name;
    // Through automation as well, and nothing changed.
    EXPECT_EQ(put(dispatch_.get(), u"AutomaticUpdate", Variant(true)), E_NOTIMPL);
    EXPECT_EQ(invoke(dispatch_.get(), u"CancelMessageLoad", DISPATCH_METHOD, {}, nullptr), E_NOTIMPL);
    // A property that is built still answers after the refused calls, with its default unchanged.
    EXPECT_EQ(shown(get(dispatch_.get(), u"DetailViewVisible")), shown(Variant(true)));
}

TEST_F(ViewerTest, InterfacesEventsAndErrorInfo)
{
    ComPtr<IUnknown> found;
    EXPECT_EQ(unknown()->QueryInterface(IObDiagnosticsViewer::kIid, found.putVoid()), S_OK);
    EXPECT_EQ(unknown()->QueryInterface(IDiagnosticsViewerSupport::kIid, found.putVoid()), S_OK);
    // The control answers to IObDiagnosticsViewer but not to IDiagnosticsViewer; the event
    // interfaces below are divided the same way.
    EXPECT_EQ(unknown()->QueryInterface(IDiagnosticsViewer::kIid, found.putVoid()), E_NOINTERFACE);

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(unknown()->QueryInterface(IID_ISupportErrorInfo, errors.putVoid()), S_OK);
    // These answers do not follow QueryInterface: the interface refused above is reported as
    // supporting error information, the implemented one is not. Callers see this difference, so
    // the test holds both.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IDiagnosticsViewer::kIid), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IObDiagnosticsViewer::kIid), S_FALSE);

    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(control_->FindConnectionPoint(DIID__IObDiagnosticsViewerEvents, point.put()), S_OK);
    EXPECT_EQ(control_->FindConnectionPoint(DIID__IDiagnosticsViewerEvents, point.put()), CONNECT_E_NOCONNECTION);

    CAUUID pages{};
    ASSERT_EQ(control_->GetPages(&pages), S_OK);
    // An assertion, because the lines below index the array. Their order matters too: a property
    // frame shows the pages in the order given here.
    ASSERT_EQ(pages.cElems, 3u);
    EXPECT_EQ(pages.pElems[0], CLSID_OptionsPPG);
    EXPECT_EQ(pages.pElems[1], CLSID_LayoutPPG);
    EXPECT_EQ(pages.pElems[2], CLSID_StockFontPage);
    // GetPages allocates the array with the COM task allocator and leaves it to the caller to
    // free.
    CoTaskMemFree(pages.pElems);
}

TEST_F(ViewerTest, ThePrinterFontStartsAsTimesNewRomanAndTakesAFontsValues)
{
    // Reads the property afresh each time and returns the values by copy, before the font pointers
    // are released. The cast relies on the control handing out a StdFont.
    auto fontOf = [&] {
        Variant v = get(dispatch_.get(), u"DefaultPrinterFont");
        EXPECT_EQ(v.vt, VT_DISPATCH);
        ComPtr<IFont> font;
        EXPECT_EQ(v.pdispVal->QueryInterface(IID_IFont, font.putVoid()), S_OK);
        return static_cast<kv::com::StdFont*>(font.get())->values();
    };
    EXPECT_EQ(fontOf(), (kv::com::FontValues{u"times new roman", 80000, 400, 0, false, false, false}));

    const kv::com::FontValues chosen{u"SIM-1 Mono", 120000, 700, 2, true, false, true};
    auto font = kv::com::make<kv::com::StdFont>(chosen);
    // The casts go through IFontDisp to pick one definite IDispatch base of the font object.
    EXPECT_EQ(invoke(dispatch_.get(), u"DefaultPrinterFont", DISPATCH_PROPERTYPUTREF,
                     {Variant(static_cast<IDispatch*>(static_cast<IFontDisp*>(font.get())))}, nullptr),
              S_OK);
    EXPECT_EQ(fontOf(), chosen);

    // Null is an error, unlike the object below, which is accepted with S_OK and then has no
    // effect.
    EXPECT_EQ(control_->put_DefaultPrinterFont(nullptr), E_INVALIDARG);
    // A dispatch object that is no font changes nothing.
    ComPtr<IFontDisp> notAFont(reinterpret_cast<IFontDisp*>(static_cast<IDispatch*>(dispatch_.get())));
    // The control's own dispatch stands in for a font. The cast above works because IFontDisp adds
    // no methods of its own to IDispatch, so the object can be called through it.
    EXPECT_EQ(control_->putref_DefaultPrinterFont(notAFont.get()), S_OK);
    EXPECT_EQ(fontOf(), chosen);
}

TEST_F(ViewerTest, RegisteredPagesAreAskedToReloadUntilReleased)
{
    // Both pages live on the stack, so their Release counts down without deleting. The count
    // starts at 1 for the test itself and shows whether the control took a reference.
    struct LayoutPage : ILayoutPPG {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        HRESULT LoadListBox() override
        {
            order->push_back("layout");
            return S_OK;
        }
        ULONG refs = 1;
        std::vector<std::string>* order;
    };
    struct FiltersPage : IFiltersPPG {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
        HRESULT LoadListBox() override
        {
            order->push_back("filters");
            return S_OK;
        }
        ULONG refs = 1;
        std::vector<std::string>* order;
    };
    std::vector<std::string> order;
    LayoutPage layout;
    FiltersPage filters;
    // Set before the pages are registered, since LoadListBox writes through the pointer. Sharing
    // one list makes the order of the two calls visible.
    layout.order = filters.order = &order;
    // With no page registered the call succeeds and reaches nobody.
    EXPECT_EQ(control_->OptionChanged(), S_OK);
    EXPECT_EQ(control_->SetFilterControl(&filters), S_OK);
    EXPECT_EQ(control_->SetLayoutControl(&layout), S_OK);
    EXPECT_EQ(control_->OptionChanged(), S_OK);
    // The filters page was registered first, yet the layout page is asked first: the order is
    // fixed, not that of registration.
    EXPECT_EQ(order, (std::vector<std::string>{"layout", "filters"}));
    EXPECT_EQ(layout.refs, 1u);  // held without a reference
    EXPECT_EQ(filters.refs, 1u);
    // The control holds bare pointers, so a page must be released before it is destroyed. This one
    // call forgets both pages, and the list stays at two entries.
    EXPECT_EQ(control_->ReleasePPGInterface(), S_OK);
    EXPECT_EQ(control_->OptionChanged(), S_OK);
    EXPECT_EQ(order.size(), 2u);
}

TEST_F(ViewerTest, TheViewersOwnErrorsGoToTheLog)
{
    control_->LogViewerError(u"Field groups of SIM-1 could not be read.");
    {
        // The logged entries are read under the log's own mutex, and the inner block gives it up
        // before the test goes on.
        std::lock_guard lock(manager_->logged->mutex);
        EXPECT_EQ(manager_->logged->texts, std::vector<std::u16string>{u"Field groups of SIM-1 could not be read."});
        EXPECT_EQ(manager_->logged->severityAudience, (std::vector<std::pair<LONG, LONG>>{{1, 8}}));
    }
    auto s = services();
    // Fails without touching the out pointer, as a missing class registration would.
    s.createLogManager = [](IQVXDiagnosticLogMgrEx**) { return REGDB_E_CLASSNOTREG; };
    control_->document().removeView(&view_);
    make(std::move(s));
    control_->LogViewerError(u"lost");  // nothing to log to: nothing happens
}

TEST_F(ViewerTest, ExportWritesTheCurrentSourceAndFilter)
{
    ASSERT_EQ(put(dispatch_.get(), u"ConnectionString", Variant(u"<SourceControl/>")), S_OK);
    ASSERT_EQ(put(dispatch_.get(), u"Filter", Variant(u"severity =2 ")), S_OK);
    EXPECT_EQ(invoke(dispatch_.get(), u"ExportMessages", DISPATCH_METHOD, {Variant(u"/tmp/SIM-1.xml")}, nullptr), S_OK);
    // The manager receives the source, the filter and the file name in that order, each as it was
    // set, including the filter's trailing space.
    EXPECT_EQ(manager_->persisted, (std::vector<std::u16string>{u"<SourceControl/>", u"severity =2 ", u"/tmp/SIM-1.xml"}));
}

TEST_F(ViewerTest, LoadedRowsReachTheViewsThroughTheWindow)
{
    // The window's report view asks for its first row as it is made; the batch that
    // request starts reaches the views through the window.
    QEventLoop loop;
    // Other hints are recorded but do not end the wait, so an unexpected one shows up in the
    // comparison below.
    view_.onUpdate = [&](LONG hint) {
        if (hint == kHintRows)
            loop.quit();
    };
    // On the heap, so that the test can destroy the container, and with it the control's window,
    // part of the way through.
    std::unique_ptr<QWidget> container(new QWidget);
    QWidget* window = control_->CreateWidget(container.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), container.get());
    // A second request gives back the existing window instead of making another.
    EXPECT_EQ(control_->CreateWidget(container.get()), window);
    // If no hint comes, the loop ends after 30 seconds and the expectations fail, rather than the
    // test hanging. The loop is the timer's context object, so destroying it cancels a timer still
    // pending.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // safety net
    // The receiver queues messages to the window's thread, so nothing is delivered until an event
    // loop runs. That is also why a quit cannot come before exec.
    loop.exec();
    EXPECT_EQ(view_.hints, (std::vector<LONG>{kHintRows}));
    ASSERT_EQ(view_.shifts.size(), 1u);
    // Before the load the list has a single row; afterwards it has 1100, and the shift of 1099 is
    // the difference between the two.
    EXPECT_EQ(view_.shifts[0].headShift, 1099);
    EXPECT_EQ(control_->document().GetItemCount(), 1100);

    // The window goes: the load state is reset, and later messages are dropped.
    container.reset();
    EXPECT_EQ(control_->document().GetItemCount(), 0);
    EXPECT_EQ(control_->document().GetEvent(0), nullptr);
    // Gives anything still queued its chance to run. The count stays at 1, so neither a late
    // message nor the window's going has reached the view.
    QApplication::processEvents();
    EXPECT_EQ(view_.hints.size(), 1u);
}

TEST_F(ViewerTest, PrintEventsPrintsTheReportViewOfTheWindow)
{
    // Needed before make(), which registers view_ with the new control's document.
    control_->document().removeView(&view_);
    make(services(60));  // one batch reads them all: no load runs while printing
    auto printers = std::make_shared<kv::print::PdfPrinters>(std::filesystem::temp_directory_path());
    // The printers are set for the whole process, so they are put back to null after each use;
    // otherwise later tests would print through them.
    kv::print::setProcessPrinters(printers);
    EXPECT_EQ(invoke(dispatch_.get(), u"PrintEvents", DISPATCH_METHOD, {Variant(false)}, nullptr), E_FAIL)
        << "no window, no report";

    QWidget container;
    QWidget* window = control_->CreateWidget(&container);
    // Gives the report room for several rows. The check further down needs at least two, so that a
    // first and a last row can be told apart.
    window->resize(800, 600);
    container.show();
    CVirtualReportView* view = control_->reportView();
    ASSERT_NE(view, nullptr);
    // The list's one row asks for the first batch.
    QEventLoop loop;
    view_.onUpdate = [&](LONG hint) {
        if (hint == kHintRows)
            loop.quit();
    };
    // Asking for a row that has not been read starts the load; the result of this call does not
    // matter.
    control_->document().GetEvent(0);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // safety net
    loop.exec();

    // The current page: the rows fully shown from the list's top row.
    report::ReportModel& list = view->reportCtrl()->model();
    // Taken after the load, which may move the list. With a top row of 48 and 12 rows fully shown,
    // the page runs from row 48 to row 59.
    const int top = list.topRow();
    // From here on this local hides the function shown() for the rest of the test.
    const int shown = list.getVisibleRows(true, top, 0, false, nullptr, nullptr);
    ASSERT_GT(shown, 1);
    auto first = control_->document().GetEvent(top), last = control_->document().GetEvent(top + shown - 1);
    ASSERT_TRUE(first && last);

    EXPECT_EQ(invoke(dispatch_.get(), u"PrintEvents", DISPATCH_METHOD, {Variant(false)}, nullptr), S_OK);
    kv::print::setProcessPrinters(nullptr);
    ASSERT_EQ(printers->files().size(), 1u);
    const std::string pdf = printers->files()[0].string();
    // The checks run the command-line tools pdfinfo, pdftotext and pdfimages, which must be
    // installed on the machine. The path is quoted for the shell.
    const std::string info = kv::testing::commandOutput("pdfinfo '" + pdf + "'");
    EXPECT_TRUE(std::regex_search(info, std::regex("Title: +TestDoc\n"))) << info;
    const std::string text = kv::testing::commandOutput("pdftotext -layout '" + pdf + "' -");
    auto utf8 = [](const std::u16string& s) { return kv::text::utf16ToUtf8(s); };
    // The line break after the message keeps a text from matching a longer one that begins the
    // same way, such as one ending in 1 against one ending in 10.
    const size_t firstAt = text.find(utf8(first->message) + "\n"), lastAt = text.find(utf8(last->message) + "\n");
    // A missing heading gives npos, the largest value, and fails here. A missing "Provider" would
    // pass this comparison and is caught by the next line.
    EXPECT_LT(text.find("Orbisyn Diagnostics Viewer"), text.find("Provider")) << text;
    EXPECT_NE(text.find("SIM-1 Provider"), std::string::npos) << text;
    EXPECT_TRUE(firstAt != std::string::npos && lastAt != std::string::npos && firstAt < lastAt) << text;
    // Per row the pictures of severity and audience; the chain column has none (no chain).
    const std::string images = kv::testing::commandOutput("pdfimages -list '" + pdf + "'");
    const std::regex picture("[0-9] image +[0-9]");  // a picture, not its mask
    // With 12 rows on the page, 24 pictures are expected.
    EXPECT_EQ(std::distance(std::sregex_iterator(images.begin(), images.end(), picture), std::sregex_iterator()),
              2 * shown)
        << images;

    // Without a printer the user is told so, and the call still succeeds.
    struct NoPrinters : kv::print::Printers {
        // With no names and no printer to open, there is no default printer either.
        QStringList names() const override { return {}; }
        std::unique_ptr<QPrinter> open(const QString&) override { return nullptr; }
    };
    // Records the message instead of showing a box that would wait for a user.
    auto boxes = std::make_shared<kv::ui::ScriptedPromptService>();
    // Replaces the message prompts alone; the current dialog prompter is passed back in unchanged,
    // here and when the prompts are restored.
    kv::ui::setProcessPrompts(boxes, kv::ui::processDialogPrompter());
    kv::print::setProcessPrinters(std::make_shared<NoPrinters>());
    EXPECT_EQ(invoke(dispatch_.get(), u"PrintEvents", DISPATCH_METHOD, {Variant(false)}, nullptr), S_OK);
    kv::print::setProcessPrinters(nullptr);
    kv::ui::setProcessPrompts(nullptr, kv::ui::processDialogPrompter());
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, u"Unable to print because there is no default printer configured.");
}

// A dispatch sink of the row events: the DISPID and the message of the item's event.
class RowEventSink : public kv::com::ComObject<RowEventSink, Entry<IDispatch>>, public IDispatch {
public:
    // Events are sent by DISPID through Invoke, so the type information and name lookups need no
    // answer.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The marks tell two failures apart: "-" means the event did not carry exactly one event
        // item, "?" that the item gave no text.
        std::string message = "-";
        ComPtr<IEventItem> item;
        // The count is checked first, because rgvarg may be null when there are no arguments.
        if (params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH &&
            SUCCEEDED(params->rgvarg[0].pdispVal->QueryInterface(IEventItem::kIid, item.putVoid()))) {
            Variant text;
            item->GetFieldValue(Bstr(u"msgtext").get(), &text);
            message = text.vt == VT_BSTR ? Bstr(text.bstrVal).utf8() : "?";
        }
        seen.push_back(std::to_string(id) + " " + message);
        return S_OK;
    }
    std::vector<std::string> seen;
};

// SelectedEvents and the row events take the report view's selection, in the order of
// selecting, and the events' texts as the report shows them.
TEST_F(ViewerTest, SelectedEventsFollowTheReportSelection)
{
    control_->document().removeView(&view_);
    make(services(12));  // one batch: the rows stay where they are
    QWidget container;
    control_->CreateWidget(&container);
    ASSERT_NE(control_->reportView(), nullptr);
    CVirtualReportView& report = *control_->reportView();
    QEventLoop loop;
    view_.onUpdate = [&](LONG hint) {
        if (hint == kHintRows)
            loop.quit();
    };
    report.reportCtrl()->model().getCell(0, 3, ::report::ItemText);  // starts the load
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // safety net
    loop.exec();
    ASSERT_EQ(control_->document().GetItemCount(), 12);

    // The expected text is formatted by the report view itself, so the collection is compared with
    // what the user sees. A row without a record fails the expectation and is not dereferenced.
    auto message = [&](LONG row) {
        const auto record = control_->document().GetEvent(row);
        std::u16string text;
        EXPECT_TRUE(record && report.FormatFieldText(record.get(), u"msgtext", text));
        return kv::text::utf16ToUtf8(text);
    };
    ComPtr<IEventItems> none;
    ASSERT_EQ(control_->get_SelectedEvents(none.put()), S_OK);
    EXPECT_EQ(shown(get(none.get(), u"Count")), shown(Variant(std::int32_t(0))));

    auto& list = report.reportCtrl()->model();
    // Row 11 is selected before row 3, so that the order of selecting and the order of rows give
    // different results.
    list.selectItems(11, 11, true, true, false, true);
    list.selectItems(3, 3, true, true, false, true);
    ComPtr<IEventItems> events;
    ASSERT_EQ(control_->get_SelectedEvents(events.put()), S_OK);
    LONG count = 0;
    events->get_Count(&count);
    ASSERT_EQ(count, 2);
    std::vector<std::string> texts;
    // Item counts from 1 here, so item 1 is the row that was selected first.
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<IEventItem> item;
        ASSERT_EQ(events->Item(i, item.put()), S_OK);
        Variant text;
        ASSERT_EQ(item->GetFieldValue(Bstr(u"msgtext").get(), &text), S_OK);
        texts.push_back(Bstr(text.bstrVal).utf8());
        // A field name the report does not know is an error, not an empty text.
        EXPECT_EQ(item->GetFieldValue(Bstr(u"colour").get(), &text), E_FAIL);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{message(11), message(3)}));

    // A click sends item 1 of the selection; with nothing selected, of the clicked row.
    auto sink = kv::com::make<RowEventSink>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(control_->FindConnectionPoint(DIID__IObDiagnosticsViewerEvents, point.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
    // Row 7 is not part of the selection, which still holds 11 and 3.
    control_->rowEvent(7, false);
    for (int row : {11, 3})
        list.selectItems(row, row, true, true, true, true);  // ctrl-click: off again
    control_->rowEvent(7, true);
    // The first call sent event 1 with row 11, the first of the selection, although row 7 was
    // clicked. The second, with the flag true and the selection empty, sent event 2 with row 7.
    EXPECT_EQ(sink->seen, (std::vector<std::string>{"1 " + message(11), "2 " + message(7)}));
}

TEST_F(ViewerTest, AFailedLoadResetsTheViews)
{
    // Takes effect although the control already exists, because the manager is consulted when the
    // load starts, and that waits for the window's report view.
    manager_->local = {E_FAIL, nullptr, u"x"};
    QEventLoop loop;
    view_.onUpdate = [&](LONG hint) {
        if (hint == kHintReset)
            loop.quit();
    };
    QWidget container;
    control_->CreateWidget(&container);  // its report view asks for the first row
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // A failed load sends one reset and no row update; the error itself is kept in the document.
    EXPECT_EQ(view_.hints, (std::vector<LONG>{kHintReset}));
    EXPECT_TRUE(control_->document().loadError());
}

TEST_F(ViewerTest, TheDetailPaneFollowsItsProperties)
{
    QWidget container;
    QWidget* window = control_->CreateWidget(&container);
    container.show();
    // The pane sizes below are worked out from this height of 300.
    window->resize(400, 300);
    // The report view carries the same object name, so the search must also give the type to find
    // the splitter.
    auto* splitter = window->findChild<QSplitter*>("59648");
    ASSERT_NE(splitter, nullptr);
    QWidget* report = splitter->widget(0);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->objectName(), "59648");
    EXPECT_NE(splitter->widget(1), nullptr);
    EXPECT_EQ(splitter->widget(1)->objectName(), "59664");
    // 33 percent of 300 is 99, which leaves 201 for the report.
    EXPECT_EQ(splitter->sizes().at(0), 201) << "33 percent for the detail pane";

    EXPECT_EQ(control_->put_DetailViewHeight(50), S_OK);
    // An open window follows at once: half of 300 is 150. The refused 101 below moves nothing.
    EXPECT_EQ(splitter->sizes().at(0), 150);
    EXPECT_EQ(control_->put_DetailViewHeight(101), E_INVALIDARG);
    EXPECT_EQ(splitter->sizes().at(0), 150);

    EXPECT_EQ(control_->put_DetailViewVisible(VARIANT_FALSE), S_OK);
    // Hiding the pane takes the report out of the splitter and gives it to the splitter's own
    // parent, where it must follow the window's size by itself.
    EXPECT_EQ(report->parentWidget(), splitter->parentWidget()) << "the report view fills the frame";
    EXPECT_EQ(report->size(), QSize(400, 300));
    window->resize(400, 200);
    EXPECT_EQ(report->size(), QSize(400, 200));

    EXPECT_EQ(control_->put_DetailViewVisible(VARIANT_TRUE), S_OK);
    EXPECT_EQ(report->parentWidget(), splitter);
    // The stored 50 percent outlives the hiding and is applied to the new height: half of 200 is
    // 100.
    EXPECT_EQ(splitter->sizes().at(0), 100);
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
