// QvxDiagnosticsConfigCtl: the configuration control. It shows the tree of pages on the
// left and the selected page on the right, is the site of every page, applies them all
// on Apply, shows the selected page's help on Help, and fires SetDirty(1) at the first
// change of any page.
#pragma once

#include "Diagnostics/config/AdaptorSettings.h"
#include "Diagnostics/config/ConfigIds.h"
#include "Diagnostics/config/PageTree.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/ui/ControlSite.h"
#include "platform/ui/ControlWidget.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv::diagnostics::config {

class ConfigPageSite;

class QvxDiagnosticsConfigCtl
    : public kv::com::ComObject<QvxDiagnosticsConfigCtl, kv::com::Entry<IQvxDiagnosticsConfigCtl>,
                                kv::com::Entry<IDispatch, IQvxDiagnosticsConfigCtl>,
                                kv::com::Entry<IConnectionPointContainer>, kv::com::Entry<kv::ui::IControlObject>,
                                kv::com::Entry<kv::ui::IControlWidget>>,
      public kv::com::DispatchImpl<QvxDiagnosticsConfigCtl, IQvxDiagnosticsConfigCtl>,
      public kv::com::ConnectionPointContainerImpl,
      public kv::ui::IControlObject,
      public kv::ui::IControlWidget {
public:
    static constexpr bool kAggregatable = false;
    using AdaptorLoader = std::function<HRESULT(std::vector<AdaptorSettings>&)>;

    // `loadAdaptors` reads the adaptor list (the log manager's, by default).
    explicit QvxDiagnosticsConfigCtl(AdaptorLoader loadAdaptors = loadAdaptorList);
    ~QvxDiagnosticsConfigCtl();

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT Apply() override;
    HRESULT Help() override;

    HRESULT SetControlSite(kv::ui::IControlSite* site) override;
    HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
    QWidget* CreateWidget(QWidget* parent) override;

    // From the page site: the first dirty status fires SetDirty(1).
    void pageStatusChanged(DWORD flags);

    // What tests look at.
    PageNode* pageTree() const { return tree_.get(); }
    PageNode* selectedNode() const;
    void selectNode(PageNode* node);
    const std::vector<AdaptorSettings>& adaptors() const { return adaptors_; }

private:
    void open();
    void addItems(PageNode& node, QTreeWidgetItem* parentItem);
    void showNode(PageNode* node);
    void closePages();
    PageSource pageSource();

    AdaptorLoader loadAdaptors_;
    std::vector<AdaptorSettings> adaptors_;
    std::unique_ptr<PageNode> tree_;
    kv::com::ComPtr<ConfigPageSite> site_;
    kv::com::ComPtr<kv::ui::IControlSite> controlSite_;
    QPointer<QWidget> widget_;
    QTreeWidget* treeView_ = nullptr;
    QLabel* caption_ = nullptr;
    QFrame* pageArea_ = nullptr;
    std::map<QTreeWidgetItem*, PageNode*> nodes_;
    PageNode* shown_ = nullptr;
    bool dirty_ = false;
};

}  // namespace kv::diagnostics::config
