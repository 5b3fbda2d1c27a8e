// controlhost PROGID [--call MEMBER [ARG...]]... [--exit-on DISPID [--screenshot FILE]]
// Creates a control by ProgID, shows it in a window titled with the ProgID, at the size
// the control asks for, centred on the screen, and prints every event of its default
// source as "DISPID(arg1, arg2, ...)"; it knows no control, so events go by number.
// A control that saves its pages when its container calls its method Apply gets OK,
// Apply and Cancel under it: OK and Apply call Apply (OK then closes, unless Apply
// failed), Cancel closes without saving.
// Each --call invokes a method of the control by name, in order ("Object.Method" calls a
// method of the object that the property Object returns); an ARG that reads as a 32-bit
// number is passed as one, "@" passes the previous call's result, anything else is text.
// A call that fails or returns False ends the host with 1. --exit-on ends it with 0 when
// the control fires that event, after saving the window to FILE when --screenshot asks.
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/qt/QtDispatcher.h"
#include "platform/text/Utf.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"
#include "platform/ui/PageButtons.h"
#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    std::function<void(DISPID)> onEvent;

    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (p == nullptr)
            return E_POINTER;
        std::string line = std::to_string(id) + "(";
        for (UINT i = p->cArgs; i-- > 0;)
            line += text(p->rgvarg[i]) + (i ? ", " : "");
        line += ")\n";
        {
            std::lock_guard lock(mutex_);
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
        if (onEvent)
            onEvent(id);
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

// A late-bound call by name; `args` in call order.
HRESULT call(IDispatch* object, const std::string& name, WORD flags, std::vector<Variant> args, Variant* result)
{
    std::u16string wide = kv::text::utf8ToUtf16(name);
    LPOLESTR names = wide.data();
    DISPID id = DISPID_UNKNOWN;
    if (object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id) != S_OK || id == DISPID_UNKNOWN)
        return DISP_E_UNKNOWNNAME;
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep{};
    const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, nullptr);
    if (excep.bstrDescription)
        std::fprintf(stderr, "%s: %s\n", name.c_str(), kv::text::utf16ToUtf8(excep.bstrDescription).c_str());
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

struct Call {
    std::string member;
    std::vector<std::string> args;
};

// A whole 32-bit number, or nothing.
std::optional<std::int32_t> number(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The calls in order; false (with the reason on stderr) when one fails or returns False.
bool runCalls(IDispatch* control, const std::vector<Call>& calls)
{
    Variant previous;
    for (const Call& c : calls) {
        IDispatch* target = control;
        std::string member = c.member;
        Variant object;
        HRESULT hr = S_OK;
        if (const auto dot = member.find('.'); dot != std::string::npos) {
            hr = call(control, member.substr(0, dot), DISPATCH_PROPERTYGET, {}, &object);
            if (SUCCEEDED(hr) && (object.vt != VT_DISPATCH || object.pdispVal == nullptr))
                hr = DISP_E_TYPEMISMATCH;
            target = object.pdispVal;
            member.erase(0, dot + 1);
        }
        std::vector<Variant> args;
        for (const std::string& a : c.args) {
            if (a == "@")
                args.push_back(previous);
            else if (const auto n = number(a))
                args.emplace_back(*n);
            else
                args.emplace_back(a.c_str());
        }
        Variant result;
        if (SUCCEEDED(hr))
            hr = call(target, member, DISPATCH_METHOD, std::move(args), &result);
        if (FAILED(hr)) {
            std::fprintf(stderr, "controlhost: %s failed (0x%08X)\n", c.member.c_str(), static_cast<unsigned>(hr));
            return false;
        }
        if (result.vt == VT_BOOL && !result.boolVal) {
            std::fprintf(stderr, "controlhost: %s returned False\n", c.member.c_str());
            return false;
        }
        previous = std::move(result);
    }
    return true;
}

int usage()
{
    std::fputs("usage: controlhost PROGID [--call MEMBER [ARG...]]... [--exit-on DISPID [--screenshot FILE]]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return usage();
    std::vector<Call> calls;
    std::optional<std::int32_t> exitOn;
    std::string screenshot;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--call" && i + 1 < argc) {
            Call c{argv[++i], {}};
            while (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--")
                c.args.emplace_back(argv[++i]);
            calls.push_back(std::move(c));
        } else if (a == "--exit-on" && i + 1 < argc && number(argv[i + 1])) {
            exitOn = number(argv[++i]);
        } else if (a == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            return usage();
        }
    }
    if (!screenshot.empty() && !exitOn)
        return usage();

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

    ComPtr<IDispatch> automation;
    control->QueryInterface(IID_IDispatch, automation.putVoid());
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);  // the control fills the window
    ComPtr<kv::ui::IControlWidget> widget;
    if (control->QueryInterface(kv::ui::IControlWidget::kIid, widget.putVoid()) == S_OK)
        layout->addWidget(widget->CreateWidget(central), 1);
    if (kv::ui::savesPages(automation.get()))
        kv::ui::addPageButtons(window, *layout, automation.get());
    window.setCentralWidget(central);
    // The size the control asks for; one that asks for none still gets a window to be seen.
    window.resize(window.sizeHint().expandedTo(QSize(200, 100)));
    kv::ui::placeWindow(window, nullptr);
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
    // Events may come on the control's own threads: the exit goes through the event loop.
    printer->onEvent = [&](DISPID id) {
        if (exitOn && id == *exitOn)
            QMetaObject::invokeMethod(&app, [&] {
                save();
                app.exit(!screenshot.empty() && !saved ? 1 : 0);
            }, Qt::QueuedConnection);
    };
    IID source{};
    DWORD cookie = 0;
    ComPtr<IConnectionPoint> point = defaultSource(control.get(), source);
    if (point)
        point->Advise(printer.get(), &cookie);

    if (!calls.empty()) {
        if (!automation) {
            std::fprintf(stderr, "controlhost: %s has no automation interface\n", argv[1]);
            return 1;
        }
        if (!runCalls(automation.get(), calls))
            return 1;
    }
    const int code = app.exec();
    if (point)
        point->Unadvise(cookie);
    if (object)
        object->SetControlSite(nullptr);
    return code;
}
