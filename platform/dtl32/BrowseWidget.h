// The communication server's network browse control as a Qt widget: a tree of the
// library's drivers and the devices that answer on them. Selecting a device emits
// deviceSelected() (the control's event 1); selectedPath() (its method 8) gives the
// device's path text, empty without a device selected.
#pragma once

#include <QTreeWidget>

namespace kv::dtl32 {

class BrowseWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit BrowseWidget(QWidget* parent = nullptr);

    QString selectedPath() const;
    // Selects the device item whose path text is `path`; false when none is listed.
    bool selectPath(const QString& path);

signals:
    void deviceSelected();
};

}  // namespace kv::dtl32
