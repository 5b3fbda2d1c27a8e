// The seven pages of the update wizard, in the order the sheet holds them.
#pragma once

#include "app/gui/Wizard.h"

// Declares the pages as WizardPage subclasses, each built from the CWizard it belongs to. All of
// them override OnSetActive; those that override OnWizardNext do their own work before the wizard
// moves on, while the network and summary pages leave Next to the base class. The widget pointers
// have no initialiser here, so each constructor must set them before a handler reads them. The
// flags do start out false.
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace kv::app::gui {

class CWelcomePage final : public WizardPage {
public:
    explicit CWelcomePage(CWizard& wizard);
    void OnSetActive() override;
    int OnWizardNext() override;
    QWidget* defaultFocus() override;

private:
    QPushButton* viewLog_;
};

// A script that cannot be found keeps this page active after Next. One that names its own driver
// can lead straight to the summary, without the catalog, path and revision pages.
class CScriptFilePage final : public WizardPage {
public:
    explicit CScriptFilePage(CWizard& wizard);
    void OnSetActive() override;
    int OnWizardNext() override;
    void OnBrowse();

private:
    int driverAndDevice(const std::string& driverName);
    int lastStep();
    QComboBox* script_;
};

class CCatalogPage final : public WizardPage {
public:
    explicit CCatalogPage(CWizard& wizard);
    void OnSetActive() override;
    int OnWizardNext() override;

private:
    void OnInitDialog();
    void OnChangeCatalog(const QString& text);
    QLineEdit* catalog_;
    QListWidget* list_;
    bool initialised_ = false;
    bool filling_ = false;
};

class CConfigureNetPage final : public WizardPage {
public:
    explicit CConfigureNetPage(CWizard& wizard);
    void OnSetActive() override;

private:
    QPlainTextEdit* parameters_;
};

class CDevicePathPage final : public WizardPage {
public:
    explicit CDevicePathPage(CWizard& wizard);
    void OnSetActive() override;
    int OnWizardNext() override;
    void OnGetInfo();

protected:
    // Qt delivers a key press here when the page has the focus or when the focused child ignores
    // the key and lets it propagate.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QComboBox* path_;
    QListWidget* info_;
    QLineEdit* catalog_;
};

class CRevisionPage final : public WizardPage {
public:
    explicit CRevisionPage(CWizard& wizard);
    void OnSetActive() override;
    int OnWizardNext() override;
    void OnKillActive() override;
    void OnShowAll();
    void OnChooseFolder();
    int GetSelectedRevision() const;

private:
    void OnInitDialog();
    void FillRevisionList();
    QTreeWidget* list_;
    QPushButton* showAll_;
    QLabel* currentRevision_;
    QLabel* serialNumber_;
    QLineEdit* catalog_;
    QLabel* folderText_;
    std::string folder_;
    // The state itself, as opposed to showAll_, which is the button.
    bool showAll_flag_ = false;
    bool initialised_ = false;
};

class CSummaryPage final : public WizardPage {
public:
    explicit CSummaryPage(CWizard& wizard);
    void OnSetActive() override;
    QWidget* defaultFocus() override;
    void OnMoreInfo();

private:
    QLabel* catalog_;
    QLabel* currentRevision_;
    QLabel* newRevision_;
    QLabel* serialNumber_;
    QPushButton* moreInfo_;
};

// Pins the process to its first processor (for the Nimbrel driver); a box when it cannot.
void pinToFirstProcessor(const GuiServices& services);

}  // namespace kv::app::gui
