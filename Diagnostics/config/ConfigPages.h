// The control's own pages: the information page (dialog 108), the general page SimplePPG
// (dialog 113: the adaptors and their routing) and the CE receiver page CEReceiverPPG
// (dialog 129: the receiver's port and whether it runs).
#pragma once

#include "Diagnostics/config/ReceiverConfig.h"
#include "Diagnostics/config/RoutingModel.h"
#include "platform/com/ComObject.h"
#include "platform/ui/PropertyPageImpl.h"

#include <map>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace kv::diagnostics::config {

// The common part of the control's pages: their help through the help file of the table.
class ConfigPage : public kv::ui::PropertyPageImpl {
public:
    HRESULT Help(LPCOLESTR pszHelpDir) override;

protected:
    // Title, description and help-file strings and the help context of the page.
    ConfigPage(std::uint32_t title, std::uint32_t description, std::uint32_t helpFile, DWORD helpContext);

private:
    std::uint32_t helpFileString_;
};

class InfoPage : public kv::com::ComObject<InfoPage, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                           kv::com::Entry<IPropertyPage2>>,
                 public ConfigPage {
public:
    static constexpr bool kAggregatable = false;
    InfoPage();
    HRESULT Apply() override { return S_OK; }

protected:
    QWidget* createPage(QWidget* parent) override;
};

class SimplePPG : public kv::com::ComObject<SimplePPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                            kv::com::Entry<IPropertyPage2>>,
                  public ConfigPage {
public:
    SimplePPG();
    // The control's adaptor list, which the page shows and saves; without one the page
    // has no entries (the default page of an adaptor).
    void useAdaptorList(std::vector<AdaptorSettings>* adaptors) { adaptors_ = adaptors; }
    HRESULT Apply() override;

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    void refresh();
    void selectionChanged();

    std::vector<AdaptorSettings>* adaptors_ = nullptr;
    std::unique_ptr<RoutingModel> model_;
    QListWidget* list_ = nullptr;
    std::map<int, QCheckBox*> boxes_;
};

class CEReceiverPPG : public kv::com::ComObject<CEReceiverPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                                kv::com::Entry<IPropertyPage2>>,
                      public ConfigPage {
public:
    CEReceiverPPG();
    HRESULT Apply() override;

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    void enablePort();

    ReceiverConfig config_;
    bool installed_ = false;
    QCheckBox* running_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* portLabel_ = nullptr;
};

}  // namespace kv::diagnostics::config
