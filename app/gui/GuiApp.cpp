/*
 * Runs the windowed mode: RunGui sets up the services, builds the frame and view, attaches the
 * update control and then hands over to the Qt event loop. The view gets the control as the
 * IDispatch pointer that createViewControl returns, and the control's events come back through
 * ViewEventSink, which unpacks their arguments and calls the view. The services are declared
 * before the frame, so they outlive it and the help function's reference to the prompts stays
 * valid.
 */
#include "app/gui/GuiApp.h"

#include "app/Product.h"
#include "app/UserModeSite.h"
#include "app/gui/VersionInfo.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/qt/QtDispatcher.h"
#include "platform/text/Utf.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/QtPromptService.h"
#include "platform/ui/WindowPlacement.h"
#include "update_control/KelvaneGuids.h"

#include <QApplication>

namespace kv::app::gui {

namespace {

using kv::com::ComPtr;

// Events 1 to 3 of the view's control.
class ViewEventSink : public kv::com::ComObject<ViewEventSink, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    // The control can keep the sink after the view is gone; the QPointer then reads null and
    // Invoke drops the event.
    explicit ViewEventSink(QPointer<COrmundView> view) : view_(std::move(view)) {}
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        COrmundView* view = view_.data();
        if (!view || !p)
            return S_OK;
        // COM passes arguments in reverse order, so with three arguments number(0) reads
        // rgvarg[2]. A value that cannot be converted to a 32-bit integer counts as 0.
        auto number = [&](UINT i) -> std::int32_t {
            kv::com::Variant v(p->rgvarg[p->cArgs - 1 - i]);
            return SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)) ? v.lVal : 0;
        };
        auto text = [&](UINT i) -> std::string {
            const VARIANT& v = p->rgvarg[p->cArgs - 1 - i];
            return v.vt == VT_BSTR && v.bstrVal ? kv::text::utf16ToUtf8(v.bstrVal) : std::string();
        };
        // The argument count is checked before anything is read: with too few arguments the
        // unsigned index would wrap and read outside the array. Events with other ids or counts
        // are ignored and still answer S_OK.
        if (id == kv::control::kOnProgressChanged && p->cArgs == 2)
            view->OnProgressChanged(number(0), text(1));
        else if (id == kv::control::kOnEventChanged && p->cArgs == 3)
            view->OnEventChanged(static_cast<std::uint32_t>(number(0)), number(1), text(2));
        else if (id == kv::control::kOnDone && p->cArgs == 1)
            view->OnDone(number(0));
        return S_OK;
    }

private:
    QPointer<COrmundView> view_;
};

}  // namespace

ComPtr<IDispatch> createViewControl(COrmundView& view, std::shared_ptr<kv::com::Dispatcher> gui)
{
    ComPtr<IDispatch> control;
    if (FAILED(CoCreateInstance(kv::control::CLSID_Kelvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                control.putVoid())))
        return nullptr;
    // The site is set only if the control offers this interface; lacking it is not a failure,
    // unlike the event connection below.
    ComPtr<kv::ui::IControlObject> object;
    if (SUCCEEDED(control->QueryInterface(kv::ui::IControlObject::kIid, object.putVoid())))
        object->SetControlSite(kv::com::make<kv::app::UserModeSite>(std::move(gui)).get());
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    const auto sink = kv::com::make<ViewEventSink>(QPointer<COrmundView>(&view));
    // If any step fails, null is returned and the smart pointers release what was obtained, so no
    // control is handed out without its event connection.
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, container.putVoid())) ||
        FAILED(container->FindConnectionPoint(DIID_IKelvaneEvents, point.put())) ||
        FAILED(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie)))
        return nullptr;
    return control;
}

HelpFunction applicationHelp(kv::ui::PromptService& prompts)
{
    return [&prompts](std::uint32_t context, const std::string& file) {
        // The application's help file lies in the program's directory, named after the
        // application title (also for the Device Path page's context).
        const std::filesystem::path path =
            file.empty() ? programDirectory() / (std::string(kAppTitle) + ".HLP") : std::filesystem::path(file);
        std::error_code ec;
        // A path that cannot be checked counts as missing, since this overload reports errors
        // through ec instead of throwing.
        if (!std::filesystem::is_regular_file(path, ec)) {
            // What the help system says of a file it cannot find; the user would otherwise
            // see nothing happen at all.
            kv::ui::MessageBoxRequest request;
            request.text = kv::text::utf8ToUtf16(kHelpFileMissing.data() + path.string());
            request.caption = kv::text::utf8ToUtf16(kAppTitle);
            request.style = kIconWarning;
            prompts.show(request);
            return;
        }
        kv::ui::helpService()->showHelp(path.u16string(), context);
    };
}

int RunGui(DiagnosticsSink diagnostics)
{
    auto gui = std::make_shared<kv::com::QtDispatcher>();
    kv::ui::QtPromptService prompts(gui);
    DriverDialogs driverDialogs(*gui);
    // Stays 1 when the view does not accept the control; otherwise the event loop's return value
    // replaces it.
    int code = 1;
    {
        CMainFrame frame;
        auto* view = new COrmundView(frame, prompts, prompts, applicationHelp(prompts), std::move(diagnostics));
        if (view->Attach(createViewControl(*view, gui))) {
            frame.setWindowTitle(QString::fromUtf8(kAppTitle.data(), kAppTitle.size()));
            kv::ui::showMaximized(frame);
            view->startWizard();
            code = QApplication::exec();
        }
    }
    return code;
}

}  // namespace kv::app::gui
