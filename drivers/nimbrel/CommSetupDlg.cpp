/*
 * Holds the chosen port and speed as list positions and shows them in a modal Qt dialog.
 * SetSelection before DoModal presets the radio buttons, and GetSelection after it reads the
 * result. A click on a radio button writes straight into the position fields, so the choice is
 * kept even when the dialog ends with Back.
 */
#include "drivers/nimbrel/CommSetupDlg.h"

#include "drivers/common/DialogHost.h"
#include "drivers/common/NvsDriver.h"

#include <QButtonGroup>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

void CCommSetupDlg::SetSelection(int port, int speedIndex)
{
    // The port is not limited here: 2 gives position 1, while 0 gives -1, which checks no radio
    // button and comes back from GetSelection as 0 unless the user picks one.
    portPosition_ = port - 1;
    speedPosition_ = speedIndex == 1 || speedIndex == 2 ? speedIndex : 1;
}

void CCommSetupDlg::GetSelection(int& port, int& speedIndex) const
{
    port = portPosition_ + 1;
    speedIndex = speedPosition_;
}

int CCommSetupDlg::DoModal()
{
    return kv::drivers::runDialog(kDialogId, [this] {
        // Built, run and deleted inside the function given to runDialog, because Qt widgets must
        // stay on the GUI thread.
        std::unique_ptr<QDialog> dialog(CreateView());
        return dialog->exec() == QDialog::Accepted ? NVS_IDOK : NVS_IDCANCEL;
    });
}

QDialog* CCommSetupDlg::CreateView()
{
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle("Communications Setup");

    struct Choice {
        const char* text;
        const char* id;
    };
    // The reference to position is kept by the click handler below, so this object must outlive
    // the dialog.
    auto group = [&](const char* title, std::initializer_list<Choice> choices, int selected, int& position) {
        auto* box = new QGroupBox(title, dialog);
        auto* layout = new QVBoxLayout(box);
        auto* buttons = new QButtonGroup(box);
        int index = 0;
        for (const Choice& c : choices) {
            auto* radio = new QRadioButton(c.text, box);
            radio->setObjectName(c.id);
            radio->setChecked(index == selected);
            // The button's id in the group is its place in the list, not its control id: Com3: has
            // the name 1001 but reports 2.
            buttons->addButton(radio, index++);
            layout->addWidget(radio);
        }
        QObject::connect(buttons, &QButtonGroup::idClicked, dialog, [&position](int id) { position = id; });
        return box;
    };
    auto* groups = new QHBoxLayout;
    groups->addWidget(
        group("Com Port", {{"Com1:", "1000"}, {"Com2:", "1002"}, {"Com3:", "1001"}, {"Com4:", "1003"}},
              portPosition_, portPosition_));
    groups->addWidget(group("Download Speed", {{"9600", "1005"}, {"19200", "1006"}, {"38400", "1007"}},
                            speedPosition_, speedPosition_));
    auto* picture = new QLabel(dialog);
    picture->setObjectName("132");

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* text, const char* id) {
        auto* b = new QPushButton(text, dialog);
        b->setObjectName(id);
        // In a dialog, push buttons are auto-default, so Enter would press the one with the focus.
        // Turning that off leaves Enter to the default button, Next.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QObject::connect(button("< &Back", "2"), &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton* next = button("&Next >", "1");
    next->setDefault(true);
    QObject::connect(next, &QPushButton::clicked, dialog, &QDialog::accept);
    button("Cancel", "3");  // no action, as "Help"
    button("Help", "4");

    auto* layout = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(groups);
    layout->addLayout(top);
    layout->addLayout(buttons);
    return dialog;
}
