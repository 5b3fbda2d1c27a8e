/*
 * Builds the wizard's welcome, network configuration and summary pages. Their constructors create
 * the controls once, while OnSetActive runs at each activation to set the sheet's buttons and, on
 * the summary page, to fill the value labels, which are empty until then. The welcome page chooses
 * how the wizard goes on, and the summary page collects values from the model and the engine for a
 * last look before Finish.
 */
#include "app/gui/Dialogs.h"
#include "app/gui/WizardPages.h"

#include "platform/ui/DialogPrompter.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kv::app::gui {

namespace {

// The parent owns the label, so callers only have to place it in a layout.
QLabel* wrapped(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CWelcomePage::CWelcomePage(CWizard& wizard) : WizardPage(wizard, kWelcomePage, "Welcome to Kelvane")
{
    content()->addWidget(wrapped("Welcome to Kelvane, the firmware update tool. Kelvane needs the following "
                                 "information from you before it can begin updating a device.",
                                 this),
                         0, 0);
    content()->addWidget(wrapped("1.The Catalog Number of the target device.\n2.The Network Configuration "
                                 "parameters                    (optional).\n3.The Network Path to the target "
                                 "device.\n4.The Firmware Revision for this update.",
                                 this),
                         1, 0);
    viewLog_ = new QPushButton("&View Log", this);
    viewLog_->setObjectName("1001");
    content()->addWidget(viewLog_, 2, 0, Qt::AlignLeft);
    // The empty row 3 takes the spare height, which keeps the texts and the button together at the
    // top.
    content()->setRowStretch(3, 1);
    connect(viewLog_, &QPushButton::clicked, this, [this] { wizard_.owner().viewLog(); });
}

void CWelcomePage::OnSetActive()
{
    // The count of 0 has no effect here, because pageButtons looks at it for the catalog page
    // only.
    wizard_.SetWizardButtons(pageButtons(id(), 0));
    // Runs again when the user comes back to this page, so a catalog name set through
    // setCatalogTitle is dropped from the main title.
    wizard_.owner().setMainTitle(QString::fromUtf8(std::string(kAppTitle) + " - Untitled"));
}

QWidget* CWelcomePage::defaultFocus()
{
    return viewLog_;
}

int CWelcomePage::OnWizardNext()
{
    // Internal mode goes to the script file page without loading the catalogs. Otherwise each Next
    // reads the list again, and the user stays here if the database can't be opened. A database
    // without usable catalogs still leads on to the catalog page, since LoadCatalogList returns
    // true for it.
    if (services().internalMode)
        return kScriptFilePage;
    return model().LoadCatalogList() ? kCatalogPage : kStay;
}

CConfigureNetPage::CConfigureNetPage(CWizard& wizard) : WizardPage(wizard, kConfigureNetPage, "Configure Network")
{
    auto* prompt = new QLabel("&Edit the network configuration parameters:", this);
    content()->addWidget(prompt, 0, 0);
    parameters_ = new QPlainTextEdit(this);
    // The buddy makes the label's mnemonic, Alt+E, move the focus to the editor.
    prompt->setBuddy(parameters_);
    parameters_->setObjectName("1012");
    content()->addWidget(parameters_, 1, 0);
}

void CConfigureNetPage::OnSetActive()
{
    wizard_.SetWizardButtons(kBackButton | kNextButton);
}

CSummaryPage::CSummaryPage(CWizard& wizard) : WizardPage(wizard, kSummaryPage, "Summary")
{
    auto* danger = new QLabel("DANGER:", this);
    danger->setObjectName("1057");
    // font() gives a constant reference to the label's font, so a copy is changed and then set
    // back.
    QFont bold = danger->font();
    bold.setBold(true);
    danger->setFont(bold);
    danger->setStyleSheet("color: rgb(255, 0, 0);");
    auto* grid = content();
    grid->addWidget(danger, 0, 0, 1, 2);
    grid->addWidget(wrapped("The target module is about to be update with new firmware. During the update the "
                            "module will be unable to perform its normal control function. Please make sure that "
                            "all processes affected by this equipment have been suspended and that all safety "
                            "critical functions are not affected. To abort this firmware update, press Cancel now. "
                            "To begin the update now, press Finish.",
                            this),
                    1, 0, 1, 2);
    // Makes an empty value label whose text the user can select and copy with the mouse;
    // OnSetActive supplies the text.
    auto value = [this](const char* id) {
        auto* label = new QLabel(this);
        label->setObjectName(id);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    catalog_ = value("1020");
    currentRevision_ = value("1021");
    newRevision_ = value("1022");
    serialNumber_ = value("1023");
    // The order here is the order on screen, which is not the order of the object names: the
    // serial number, 1023, comes second.
    const std::pair<const char*, QLabel*> rows[] = {{"Catalog Number:", catalog_},
                                                    {"Serial Number:", serialNumber_},
                                                    {"Current Revision:", currentRevision_},
                                                    {"New Revision:", newRevision_}};
    // Rows 0 and 1 hold the warning texts. The four values take rows 2 to 5, the button row 6, and
    // the empty row 7 gets the stretch.
    int row = 2;
    for (const auto& [text, field] : rows) {
        grid->addWidget(new QLabel(text, this), row, 0);
        grid->addWidget(field, row++, 1);
    }
    moreInfo_ = new QPushButton("More &Info", this);
    moreInfo_->setObjectName("1019");
    grid->addWidget(moreInfo_, row++, 0, Qt::AlignLeft);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);
    connect(moreInfo_, &QPushButton::clicked, this, [this] { OnMoreInfo(); });
}

void CSummaryPage::OnSetActive()
{
    wizard_.SetWizardButtons(pageButtons(id(), 0));
    // Read again at each activation, because the user can go back and choose another catalog or
    // revision. The catalog and the new revision come from the model's current selection, the
    // serial number and the current revision from the engine.
    catalog_->setText(QString::fromStdString(model().currentCatalog().Catalog));
    serialNumber_->setText(QString::fromStdString(engine().GetSerialNumber()));
    currentRevision_->setText(QString::fromStdString(engine().GetCurrentRevision()));
    // displayRevision is the script's dialog text where it has one, so this can differ from the
    // revision that is compared after the update.
    newRevision_->setText(QString::fromStdString(model().currentRevision().displayRevision));
}

QWidget* CSummaryPage::defaultFocus()
{
    // With the focus on this button, Enter pressed right after the page appears opens More Info
    // and doesn't start the update.
    return moreInfo_;
}

void CSummaryPage::OnMoreInfo()
{
    CMoreInfoDlg dialog(model().buffers.moreInfo, &wizard_);
    services().dialogs->exec(dialog);
}

}  // namespace kv::app::gui
