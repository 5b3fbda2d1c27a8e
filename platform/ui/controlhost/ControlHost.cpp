// controlhost PROGID [--run SCRIPT DRIVER ROUTE] [--screenshot FILE]
// Creates a control by ProgID, shows it in a window and prints every event it fires as
// "Name(arg1, arg2, ...)". With --run it drives the update control through a run and exits
// when the run is done; with --screenshot it saves the window once the run is halfway.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/qt/QtDispatcher.h"
#include "platform/text/Utf.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"
#include "update_control/KelvaneInterfaces.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using kv::com::ComPtr;
using kv::com::Variant;

class HostSite : public kv::com::ComObject<HostSite, kv::com::Entry<kv::ui::IControlSite>>,
                 public kv::ui::IControlSite {
public:
    HRESULT GetAmbientProperty(DISPID id, VARIANT* value) override
    {
        if (id != DISPID_AMBIENT_USERMODE)
            return DISP_E_MEMBERNOTFOUND;
        const Variant userMode(true);
        return VariantCopy(value, &userMode);
    }
    std::shared_ptr<kv::com::Dispatcher> hostDispatcher() override { return host_; }
    HRESULT OnViewChange() override { return S_OK; }

private:
    std::shared_ptr<kv::com::Dispatcher> host_ = std::make_shared<kv::com::QtDispatcher>();
};

// Event names of the controls this host knows; other events print their DISPID.
const std::map<DISPID, const char*>* eventNames(const IID& source)
{
    using namespace kv::control;
    static const std::map<DISPID, const char*> kelvane{
        {kOnProgressChanged, "OnProgressChanged"},     {kOnEventChanged, "OnEventChanged"},
        {kOnDone, "OnDone"},                           {kOnProgressChangedMT, "OnProgressChangedMT"},
        {kOnEventChangedMT, "OnEventChangedMT"},       {kOnDoneMT, "OnDoneMT"},
    };
    return source == DIID_IKelvaneEvents ? &kelvane : nullptr;
}

std::string text(const VARIANT& v)
{
    Variant s;
    if (VariantChangeType(&s, &v, 0, VT_BSTR) != S_OK)
        return "<vt " + std::to_string(v.vt) + ">";
    if (v.vt == VT_BSTR)
        return "\"" + kv::text::utf16ToUtf8(std::u16string_view(s.bstrVal, SysStringLen(s.bstrVal))) + "\"";
    return kv::text::utf16ToUtf8(std::u16string_view(s.bstrVal, SysStringLen(s.bstrVal)));
}

class EventPrinter : public kv::com::ComObject<EventPrinter, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    // Progress and done come on the host's thread, event reports on the control's own.
    std::function<void(DISPID, const DISPPARAMS&)> onEvent;
    const std::map<DISPID, const char*>* names = nullptr;

    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (p == nullptr)
            return E_POINTER;
        const auto known = names ? names->find(id) : std::map<DISPID, const char*>::const_iterator{};
        std::string line = (names && known != names->end() ? known->second : std::to_string(id)) + "(";
        for (UINT i = p->cArgs; i-- > 0;)
            line += text(p->rgvarg[i]) + (i ? ", " : "");
        line += ")\n";
        {
            std::lock_guard lock(mutex_);
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
        if (onEvent)
            onEvent(id, *p);
        return S_OK;
    }

private:
    std::mutex mutex_;
};

// The first source of the control that is not the property-notify one.
ComPtr<IConnectionPoint> defaultSource(IUnknown* control, IID& iid)
{
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IEnumConnectionPoints> points;
    if (control->QueryInterface(IID_IConnectionPointContainer, container.putVoid()) != S_OK ||
        container->EnumConnectionPoints(points.put()) != S_OK)
        return {};
    for (;;) {
        ComPtr<IConnectionPoint> point;
        ULONG fetched = 0;
        if (points->Next(1, point.put(), &fetched) != S_OK || fetched != 1)
            return {};
        if (point->GetConnectionInterface(&iid) == S_OK && iid != IID_IPropertyNotifySink)
            return point;
    }
}

DISPID idOf(IDispatch* object, const char16_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    object->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// A late-bound call by name; `args` in call order.
HRESULT call(IDispatch* object, const char16_t* name, WORD flags, std::vector<Variant> args, Variant* result)
{
    const DISPID id = idOf(object, name);
    if (id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    if (excep.bstrDescription)
        std::fprintf(stderr, "%s: %s\n", kv::text::utf16ToUtf8(name).c_str(),
                     kv::text::utf16ToUtf8(excep.bstrDescription).c_str());
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

HRESULT startRun(IDispatch* control, const std::string& script, const std::string& driver, const std::string& route)
{
    Variant loaded, device, opened;
    HRESULT hr = call(control, u"LoadDevice", DISPATCH_METHOD, {Variant(driver.c_str())}, &loaded);
    if (SUCCEEDED(hr) && !(loaded.vt == VT_BOOL && loaded.boolVal))
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = call(control, u"Device", DISPATCH_PROPERTYGET, {}, &device);
    if (SUCCEEDED(hr) && device.vt == VT_DISPATCH && device.pdispVal) {
        Variant ignored;
        hr = call(device.pdispVal, u"LoadRoute", DISPATCH_METHOD, {Variant(route.c_str())}, &ignored);
    }
    if (SUCCEEDED(hr))
        hr = call(control, u"OpenNVSScript", DISPATCH_METHOD, {Variant(script.c_str())}, &opened);
    if (FAILED(hr))
        return hr;
    Variant ignored;
    if (idOf(control, u"RunMT") != DISPID_UNKNOWN)
        return call(control, u"RunMT", DISPATCH_METHOD, {opened, Variant(std::int32_t{1})}, &ignored);
    return call(control, u"Run", DISPATCH_METHOD, {opened}, &ignored);
}

int usage()
{
    std::fputs("usage: controlhost PROGID [--run SCRIPT DRIVER ROUTE] [--screenshot FILE]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return usage();
    struct Run {
        std::string script, driver, route;
    };
    std::optional<Run> run;
    std::string screenshot;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--run" && i + 3 < argc) {
            run = Run{argv[i + 1], argv[i + 2], argv[i + 3]};
            i += 3;
        } else if (a == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            return usage();
        }
    }

    CLSID clsid{};
    ComPtr<IUnknown> control;
    HRESULT hr = CLSIDFromProgID(kv::text::utf8ToUtf16(argv[1]).c_str(), &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, control.putVoid());
    if (FAILED(hr)) {
        std::fprintf(stderr, "controlhost: cannot create %s (0x%08X)\n", argv[1], static_cast<unsigned>(hr));
        return 1;
    }
    auto site = kv::com::make<HostSite>();
    ComPtr<kv::ui::IControlObject> object;
    if (control->QueryInterface(kv::ui::IControlObject::kIid, object.putVoid()) == S_OK)
        object->SetControlSite(site.get());

    QMainWindow window;
    window.resize(400, 80);
    ComPtr<kv::ui::IControlWidget> widget;
    if (control->QueryInterface(kv::ui::IControlWidget::kIid, widget.putVoid()) == S_OK)
        window.setCentralWidget(widget->CreateWidget(&window));
    window.show();

    bool saved = false;
    auto save = [&] {
        if (saved || screenshot.empty())
            return;
        saved = window.grab().save(QString::fromStdString(screenshot), "PNG");
        if (!saved)
            std::fprintf(stderr, "controlhost: cannot save %s\n", screenshot.c_str());
    };
    auto printer = kv::com::make<EventPrinter>();
    printer->onEvent = [&](DISPID id, const DISPPARAMS& p) {
        using namespace kv::control;
        if (!printer->names)
            return;
        // The percent is the first argument of OnProgressChanged, the second of the MT form.
        const UINT percentArg = id == kOnProgressChanged ? 1 : id == kOnProgressChangedMT ? 2 : 0;
        const bool half = percentArg && p.cArgs >= percentArg && p.rgvarg[p.cArgs - percentArg].vt == VT_I4 &&
                          p.rgvarg[p.cArgs - percentArg].lVal >= 50;
        const bool done = id == kOnDone || id == kOnDoneMT;
        if (half || done)
            QMetaObject::invokeMethod(&app, [&, done] {
                save();
                if (done && run)
                    app.exit(!screenshot.empty() && !saved ? 1 : 0);
            }, Qt::QueuedConnection);
    };
    IID source{};
    DWORD cookie = 0;
    ComPtr<IConnectionPoint> point = defaultSource(control.get(), source);
    if (point) {
        printer->names = eventNames(source);
        point->Advise(printer.get(), &cookie);
    }

    if (run) {
        ComPtr<IDispatch> automation;
        hr = control->QueryInterface(IID_IDispatch, automation.putVoid());
        if (SUCCEEDED(hr))
            hr = startRun(automation.get(), run->script, run->driver, run->route);
        if (FAILED(hr)) {
            std::fprintf(stderr, "controlhost: the run did not start (0x%08X)\n", static_cast<unsigned>(hr));
            return 1;
        }
    }
    const int code = app.exec();
    if (point)
        point->Unadvise(cookie);
    if (object)
        object->SetControlSite(nullptr);
    return code;
}
