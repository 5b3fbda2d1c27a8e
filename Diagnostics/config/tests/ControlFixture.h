// The configuration control with its widget in a window (offscreen unless a case chooses
// a display), fed with in-memory adaptors; the boxes it shows, the audits and help it
// gives and the events it fires are recorded.
#pragma once

#include "Diagnostics/config/ConfigServices.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/config/QvxDiagnosticsConfigCtl.h"
#include "Diagnostics/config/tests/FakeAdaptor.h"
#include "Diagnostics/receiver/ReceiverRegistration.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <cstdlib>

namespace kv::diagnostics::config::testing {

inline void ensureApplication() { kv::testing::testApplication(); }

// Records every event a source fires: DISPID and the arguments.
class EventRecorder : public kv::com::ComObject<EventRecorder, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        std::string line = std::to_string(id) + "(";
        for (UINT i = p->cArgs; i-- > 0;)
            line += std::to_string(p->rgvarg[i].vt == VT_I4 ? p->rgvarg[i].lVal : -1) + (i ? "," : "");
        events.push_back(line + ")");
        return S_OK;
    }
    std::vector<std::string> events;
};

class RecordingHelp : public kv::ui::HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override
    {
        shown.push_back(kv::text::utf16ToUtf8(file) + " @" + std::to_string(context));
    }
    std::vector<std::string> shown;
};

class ControlFixture : public ::testing::Test {
protected:
    ControlFixture()
    {
        kv::ui::setProcessPrompts(prompts_, nullptr);
        kv::ui::setHelpService(help_);
        setConfigAudit([this](const std::u16string& text) { audits_.push_back(text); });
    }
    ~ControlFixture() override
    {
        if (point_)
            point_->Unadvise(cookie_);
        point_.reset();
        control_.reset();
        kv::ui::setProcessPrompts(nullptr, nullptr);
        kv::ui::setHelpService(nullptr);
        setConfigAudit(nullptr);
    }

    // The adaptors the control will find: each with its key, AllowCE 0.
    void addAdaptor(kv::com::ComPtr<FakeAdaptor> adaptor)
    {
        adaptorKey(kv::text::utf16ToUtf8(adaptor->name), adaptor->clsid, 0);
        adaptors_.push_back(std::move(adaptor));
    }

    static void installReceiver() { ASSERT_EQ(kv::diagnostics::registerAppId(false), 0); }

    // Makes the control and shows it; `loads` false: the log manager cannot be had.
    void open(bool loads = true)
    {
        if (point_)
            point_->Unadvise(cookie_);
        point_.reset();
        control_ = kv::com::make<QvxDiagnosticsConfigCtl>([this, loads](std::vector<AdaptorSettings>& out) {
            if (!loads)
                return E_FAIL;
            for (const auto& a : adaptors_) {
                AdaptorSettings s;
                EXPECT_EQ(s.load(a.get()), S_OK);
                out.insert(out.begin(), std::move(s));
            }
            return S_OK;
        });
        kv::com::ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(control_.as(container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IQvxDiagnosticsConfigCtlEvents, point_.put()), S_OK);
        ASSERT_EQ(point_->Advise(static_cast<IDispatch*>(events_.get()), &cookie_), S_OK);
        QWidget* widget = control_->CreateWidget(&window_);
        widget->resize(widget->sizeHint());
        window_.resize(widget->size());
        widget->show();
        window_.show();
    }

    // The tree item with this title (depth-first), made current.
    void select(const QString& title)
    {
        auto* tree = window_.findChild<QTreeWidget*>("201");
        const auto items = tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << title.toStdString();
        tree->setCurrentItem(items.front());
    }

    template <class W>
    W* find(const char* id) const
    {
        // The shown page's control: pages that were shown before keep theirs hidden.
        for (W* w : window_.findChildren<W*>(id))
            if (w->parentWidget()->isVisible())
                return w;
        return nullptr;
    }

    // The adaptors in list 210 with these names selected.
    void selectAdaptors(std::initializer_list<QString> names)
    {
        auto* list = find<QListWidget>("210");
        ASSERT_NE(list, nullptr);
        list->clearSelection();
        for (const QString& n : names) {
            const auto items = list->findItems(n, Qt::MatchExactly);
            ASSERT_EQ(items.size(), 1) << n.toStdString();
            items.front()->setSelected(true);
        }
    }

    // Widgets need the application first.
    const bool application_ = (ensureApplication(), true);
    kv::testing::TempMachineRoot root_;
    std::shared_ptr<kv::ui::ScriptedPromptService> prompts_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<RecordingHelp> help_ = std::make_shared<RecordingHelp>();
    std::vector<std::u16string> audits_;
    std::vector<kv::com::ComPtr<FakeAdaptor>> adaptors_;
    kv::com::ComPtr<EventRecorder> events_ = kv::com::make<EventRecorder>();
    kv::com::ComPtr<QvxDiagnosticsConfigCtl> control_;
    kv::com::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    QWidget window_;
};

}  // namespace kv::diagnostics::config::testing
