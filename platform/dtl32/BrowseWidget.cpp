/*
 * Fills a two-level tree once, in the constructor, with drivers on top and their devices beneath.
 * The path text stored on each device item drives the rest: it decides whether a selection is
 * signalled, and reading or searching a selection goes by it.
 */
#include "platform/dtl32/BrowseWidget.h"

#include "platform/dtl32/NetworkBrowser.h"

namespace kv::dtl32 {

namespace {
constexpr int kPathRole = Qt::UserRole;
}

BrowseWidget::BrowseWidget(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    for (const BrowsedDriver& driver : browseNetwork()) {
        auto* top = new QTreeWidgetItem(this, {QString::fromStdString(driver.name)});
        for (const BrowsedDevice& device : driver.devices) {
            const QString label = QStringLiteral("%1, %2").arg(device.route.back()).arg(
                QString::fromStdString(device.productName));
            auto* item = new QTreeWidgetItem(top, {label});
            item->setData(0, kPathRole, QString::fromStdString(device.pathText));
        }
        top->setExpanded(true);
    }
    // Connected after the tree is filled, so building it emits nothing.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The item is null when nothing is current, and driver items carry no path, so neither
        // counts as a device.
        if (item && !item->data(0, kPathRole).toString().isEmpty())
            emit deviceSelected();
    });
}

QString BrowseWidget::selectedPath() const
{
    const QTreeWidgetItem* item = currentItem();
    return item ? item->data(0, kPathRole).toString() : QString();
}

bool BrowseWidget::selectPath(const QString& path)
{
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if ((*it)->data(0, kPathRole).toString() == path) {
            setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

}  // namespace kv::dtl32
