/*
 * Builds the two-tab sheet, runs it modally and keeps the chosen name and kind. DoModal fills the
 * pages before showing them; the OK button, accept() and a double click on a row all end in OnOK,
 * which asks the active page for its choice. The result changes only there, so a cancelled run
 * keeps the earlier one.
 */
#include "Diagnostics/odbc/dialogs/DSNSheet.h"

#include "Diagnostics/odbc/dialogs/DialogStrings.h"
#include "Diagnostics/odbc/dialogs/FileDSNPage.h"
#include "Diagnostics/odbc/dialogs/MchnDSNPage.h"
#include "Diagnostics/odbc/dialogs/ReportList.h"
#include "platform/ui/HelpService.h"
#include "Diagnostics/odbc/dialogs/DialogPrompts.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv::odbc::dialogs {

DSNSheet::DSNSheet(QWidget* parent) : QDialog(parent)
{
    setObjectName("DSNSheet");
    setWindowTitle(DialogString(kIdsSheetCaption));
    tabs_ = new QTabWidget(this);
    filePage_ = new FileDSNPage(tabs_);
    systemPage_ = new MchnDSNPage(tabs_);
    tabs_->addTab(filePage_, DialogString(kIdsFilePageCaption));
    tabs_->addTab(systemPage_, DialogString(kIdsSystemPageCaption));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    // The object names are the control numbers as text; 1 and 2 match kIdOk and kIdCancel.
    buttons_->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons_->button(QDialogButtonBox::Help)->setObjectName("9");
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons_, &QDialogButtonBox::rejected, this, [this] { reject(); });
    connect(buttons_, &QDialogButtonBox::helpRequested, this, [this] { OnHelp(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addWidget(buttons_);
    resize(440, 400);
}

DSNSheet::~DSNSheet() = default;

void DSNSheet::SetHelpContexts(int filePage, int systemPage)
{
    fileHelpContext_ = filePage;
    systemHelpContext_ = systemPage;
}

void DSNSheet::SetActivePage(int index)
{
    tabs_->setCurrentIndex(index);
}

int DSNSheet::DoModal()
{
    // The pages are filled on the first run only; a later DoModal shows them as they were left.
    if (!filled_) {
        filled_ = true;
        filePage_->OnInitDialog();
        systemPage_->OnInitDialog();
    }
    // Any other result counts as cancel, including the 0 that RunModal gives when there is no
    // prompter.
    return RunModal(*this) == kIdOk ? kIdOk : kIdCancel;
}

void DSNSheet::OnOK()
{
    QWidget* active = tabs_->currentWidget();
    if (active == filePage_) {
        // A refusal leaves the sheet open and the previous result untouched.
        if (!filePage_->CanAccept())
            return;
        resultKind_ = kKindFileDsn;
        filePage_->GetSelectedPath(resultName_);
    } else if (active == systemPage_) {
        resultKind_ = kKindDsn;
        systemPage_->SelectedName(resultName_);
    }
    // Calls done directly: accept() is overridden to call OnOK and would recurse.
    done(kIdOk);
}

void DSNSheet::reject()
{
    done(kIdCancel);
}

void DSNSheet::OnHelp()
{
    QWidget* active = tabs_->currentWidget();
    // Without a help file the button does nothing.
    if (helpFilePath_.empty() || (active != filePage_ && active != systemPage_))
        return;
    const int context = active == filePage_ ? fileHelpContext_ : systemHelpContext_;
    kv::ui::helpService()->showHelp(helpFilePath_, static_cast<DWORD>(context));
}

bool DSNSheet::OkOnRowDoubleClick(QWidget* page, QTreeWidget* list, int selected, const QPoint& point)
{
    // The test for -1 comes first, so no row is looked up when none is selected.
    if (selected < 0 || !OnRowText(list, list->topLevelItem(selected), point))
        return false;
    // A page sits inside the tab widget, so the sheet is found as its top-level window. In any
    // other window the click still counts as handled, but nothing closes.
    if (auto* sheet = dynamic_cast<DSNSheet*>(page->window()))
        sheet->OnOK();
    return true;
}

QPushButton* DSNSheet::AddNewButtonAndHint(QWidget* page, QVBoxLayout* layout, const QString& hint, const char* hintId)
{
    auto* add = new QPushButton(DialogString(kIdsNew), page);
    add->setObjectName("304");
    // Keeps Enter from pressing this button in place of the sheet's OK.
    add->setAutoDefault(false);
    auto* group = new QGroupBox(page);
    group->setObjectName("306");
    auto* text = new QLabel(hint, group);
    text->setObjectName(hintId);
    text->setWordWrap(true);
    auto* newRow = new QHBoxLayout;
    newRow->addStretch(1);
    newRow->addWidget(add);
    (new QVBoxLayout(group))->addWidget(text);
    layout->addLayout(newRow);
    layout->addWidget(group);
    return add;
}

}  // namespace kv::odbc::dialogs
