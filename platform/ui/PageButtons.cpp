/*
 * Finds a control's Apply method by name and runs it from the OK and Apply buttons. The test for
 * the method and each click use the same lookup; no id is kept between calls.
 */
#include "platform/ui/PageButtons.h"

#include "platform/com/Variant.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

namespace kv::ui {

namespace {

DISPID applyId(IDispatch* control)
{
    char16_t name[] = u"Apply";
    LPOLESTR names = name;
    DISPID id = DISPID_UNKNOWN;
    // A null control and an unknown name both give DISPID_UNKNOWN, which savesPages takes as "no
    // such method".
    if (!control || control->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id) != S_OK)
        return DISPID_UNKNOWN;
    return id;
}

bool apply(IDispatch* control)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    kv::com::Variant result;
    EXCEPINFO excep{};
    HRESULT hr = control->Invoke(applyId(control), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                 &excep, nullptr);
    // The control's own error code says more than DISP_E_EXCEPTION, but it replaces it only if it
    // is itself a failure, so a failed call cannot turn into success.
    if (hr == DISP_E_EXCEPTION && FAILED(excep.scode))
        hr = excep.scode;
    // The caller of Invoke owns these strings; those left null by the zeroed structure are ignored
    // by SysFreeString.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (FAILED(hr))
        std::fprintf(stderr, "Apply failed (0x%08X)\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
}

}  // namespace

bool savesPages(IDispatch* control)
{
    return applyId(control) != DISPID_UNKNOWN;
}

QDialogButtonBox* addPageButtons(QWidget& window, QBoxLayout& layout, IDispatch* control)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    buttons->setContentsMargins(9, 9, 9, 9);
    layout.addWidget(buttons);
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &window,
                     [control] { apply(control); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &window, [&window, control] {
        if (apply(control))
            window.close();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QWidget::close);
    return buttons;
}

}  // namespace kv::ui
