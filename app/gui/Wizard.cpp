/*
 * Runs the wizard sheet and draws its side picture. Next and Back ask the active page for a target
 * id; kStay changes nothing, while another id first calls OnKillActive on the old page and then
 * SetActivePage, which shows the new page and calls its OnSetActive. Finish and Cancel ask the
 * user first, then post the request to the owner, and destroySheet closes the sheet. The pages
 * share the sheet's one WizardModel, and the owner, engine, buffers and services are held by
 * reference, so they must outlive the sheet.
 */
#include "app/gui/Wizard.h"

#include "app/gui/WizardPages.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace kv::app::gui {

CWizardBitmap::CWizardBitmap(QWidget* parent) : QWidget(parent)
{
    setObjectName("1049");
    setFixedSize(121, 286);
}

void CWizardBitmap::paintEvent(QPaintEvent*)
{
    // A circuit board under a blue sky: drawn, so the program carries no image files.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0, 40, 140));
    sky.setColorAt(1, QColor(0, 0, 30));
    p.fillRect(r, sky);
    // The sky above is filled in widget pixels; from here on the coordinates are those of a 121 by
    // 286 picture. At the fixed size both factors are 1.
    const double sx = r.width() / 121.0, sy = r.height() / 286.0;
    p.scale(sx, sy);
    p.setPen(QPen(QColor(220, 180, 60), 2));
    // Ten traces, starting at y 60, 82 and so on to 258; each drops 11 units between x 50 and x
    // 62.
    for (int y = 60; y < 270; y += 22) {
        p.drawLine(8, y, 50, y);
        p.drawLine(50, y, 62, y + 11);
        p.drawLine(62, y + 11, 112, y + 11);
    }
    p.setPen(QPen(QColor(200, 200, 210), 1));
    p.setBrush(QColor(30, 30, 36));
    // Drawn after the traces, so its filled body covers the part of them that runs beneath it.
    p.drawRoundedRect(QRectF(30, 120, 60, 60), 4, 4);
    p.setPen(QPen(QColor(200, 200, 210), 2));
    // Five pins at x 36, 48, 60, 72 and 84, on the upper edge (y 120) and the lower edge (y 180)
    // of the chip.
    for (int i = 0; i < 5; ++i) {
        p.drawLine(36 + i * 12, 112, 36 + i * 12, 120);
        p.drawLine(36 + i * 12, 180, 36 + i * 12, 188);
    }
    p.setPen(QColor(120, 220, 255));
    QFont font = p.font();
    font.setBold(true);
    font.setPointSize(9);
    p.setFont(font);
    p.drawText(QRectF(30, 120, 60, 60), Qt::AlignCenter, "NVS");
}

WizardPage::WizardPage(CWizard& wizard, int id, const char* caption)
    : QWidget(nullptr), wizard_(wizard), id_(id), caption_(caption)
{
    setObjectName(QString::number(id));
    auto* row = new QHBoxLayout(this);
    row->addWidget(new CWizardBitmap(this), 0, Qt::AlignTop);
    content_ = new QGridLayout;
    row->addLayout(content_, 1);
}

int WizardPage::OnWizardBack()
{
    // The reload is done before the target id is returned, so the recent paths are loaded by the
    // time the target page's OnSetActive runs.
    const BackStep step = backStep(id_, services().internalMode, model().showManualPaths);
    if (step.reloadPaths)
        model().reloadRecentPaths();
    return step.page;
}

WizardModel& WizardPage::model() const
{
    return wizard_.model();
}

CUpdateEngine& WizardPage::engine() const
{
    return wizard_.model().engine;
}

const GuiServices& WizardPage::services() const
{
    return wizard_.services();
}

void WizardPage::bringToFront()
{
    wizard_.raise();
    wizard_.activateWindow();
}

CWizard::CWizard(WizardOwner& owner, CUpdateEngine& engine, DeviceBuffers& buffers, const GuiServices& services,
                 int networkLatency, QWidget* parent)
    : QDialog(parent), owner_(owner), services_(services), model_(engine, buffers, services, networkLatency)
{
    setObjectName("wizard");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    auto* buttons = new QHBoxLayout;
    auto makeButton = [&](const char* text, int id) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::number(id));
        // With auto-default on, a focused Back or Cancel would become the default button and take
        // Enter. SetWizardButtons alone chooses the default.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    buttons->addStretch(1);
    back_ = makeButton("< &Back", kBackId);
    next_ = makeButton("&Next >", kNextId);
    finish_ = makeButton("Finish", kFinishId);
    cancel_ = makeButton("Cancel", kCancelId);
    help_ = makeButton("Help", 9);
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { PressBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { PressNext(); });
    connect(finish_, &QPushButton::clicked, this, [this] { PressFinish(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { PressCancel(); });
    connect(help_, &QPushButton::clicked, this, [this] {
        // The help callback may be unset. The number passed is 0x20000 plus the active page's id,
        // so it differs from page to page.
        if (services_.help)
            services_.help(0x20000u + static_cast<unsigned>(activePageId()), {});
    });

    // The pages in the order the sheet holds them.
    for (WizardPage* page : std::initializer_list<WizardPage*>{
             new CWelcomePage(*this), new CScriptFilePage(*this), new CCatalogPage(*this),
             new CConfigureNetPage(*this), new CDevicePathPage(*this), new CRevisionPage(*this),
             new CSummaryPage(*this)}) {
        // The map only finds pages by id; addWidget makes the stack their parent, so they are
        // deleted with the sheet.
        pages_[page->id()] = page;
        stack_->addWidget(page);
    }
    // Must come after the buttons and the pages exist: SetActivePage ignores an id it can't find,
    // and the page's OnSetActive calls SetWizardButtons.
    SetActivePage(kWelcomePage);
}

void CWizard::SetWizardButtons(unsigned buttons)
{
    back_->setEnabled(buttons & kBackButton);
    // Finish replaces Next: exactly one of the two is shown, and that one also becomes the default
    // button.
    const bool finish = buttons & kFinishButton;
    next_->setVisible(!finish);
    finish_->setVisible(finish);
    next_->setEnabled(buttons & kNextButton);
    finish_->setEnabled(finish);
    QPushButton* def = finish ? finish_ : next_;
    def->setDefault(true);
}

WizardPage* CWizard::page(int id) const
{
    const auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second;
}

int CWizard::activePageId() const
{
    auto* page = static_cast<WizardPage*>(stack_->currentWidget());
    // The cast holds because only WizardPage objects are added to the stack.
    return page ? page->id() : kStay;
}

void CWizard::SetActivePage(int id)
{
    WizardPage* target = page(id);
    if (!target)
        return;
    // The page is made current before OnSetActive, so activePageId already names it during that
    // call. The focus is set last, after the page has prepared its controls.
    stack_->setCurrentWidget(target);
    setWindowTitle(target->caption());
    target->OnSetActive();
    if (QWidget* focus = target->defaultFocus())
        focus->setFocus();
}

void CWizard::PressBack()
{
    if (!back_->isEnabled())
        return;
    auto* current = page(activePageId());
    const int target = current->OnWizardBack();
    if (target == kStay)
        return;
    // Called only once it is certain that the page will be left; a page that answers kStay doesn't
    // get it.
    current->OnKillActive();
    SetActivePage(target);
}

void CWizard::PressNext()
{
    // Enter reaches this method without going through the button, so the button's state has to be
    // tested here.
    if (!next_->isEnabled() || !next_->isVisible())
        return;
    auto* current = page(activePageId());
    const int target = current->OnWizardNext();
    // A page's OnWizardNext can run for long, and the sheet may be closed meanwhile; destroyed_
    // then stops another page from being activated on it.
    if (target == kStay || destroyed_)
        return;
    current->OnKillActive();
    SetActivePage(target);
}

void CWizard::PressFinish()
{
    if (finish_->isEnabled() && finish_->isVisible())
        OnWizardFinish();
}

void CWizard::PressCancel()
{
    OnCancel();
}

void CWizard::setCatalogTitle(const std::string& catalog)
{
    owner_.setMainTitle(QString::fromUtf8(std::string(kAppTitle) + " - " + catalog));
}

void CWizard::OnWizardFinish()
{
    // Any answer but Yes leaves the sheet as it was, with the summary still open.
    if (services_.box(kConfirmFinish, kBoxYesNo | kIconQuestion | kBoxDefault2) != kAnswerYes)
        return;
    owner_.setMainTitle(QString::fromUtf8(std::string(kAppTitle) + " [run] - " + model_.currentCatalog().Catalog));
    // Finish bypasses PressNext, so the page gets its leaving call here, before the update is
    // requested.
    page(activePageId())->OnKillActive();
    owner_.postStartUpdate();
    destroySheet();
}

void CWizard::OnCancel()
{
    char text[256];
    // kConfirmCancel serves as the format and takes the program title. The text is cut at 255
    // characters plus the terminator.
    std::snprintf(text, sizeof text, std::string(kConfirmCancel).c_str(), std::string(kAppTitle).c_str());
    if (services_.box(text, kBoxYesNo | kIconQuestion) != kAnswerYes)
        return;
    owner_.postExit();
    destroySheet();
}

void CWizard::destroySheet()
{
    // This runs inside handlers of the sheet's own buttons, so the object is hidden now and
    // deleted later from the event loop; a direct delete would pull it from under its caller.
    destroyed_ = true;
    hide();
    deleteLater();
}

// QDialog::reject is not called, so the sheet stays open when the user answers No.
void CWizard::reject()
{
    // Escape and the window's close button ask as Cancel does.
    OnCancel();
}

void CWizard::keyPressEvent(QKeyEvent* event)
{
    // Handled here so that Enter follows the visible button, and does nothing if that button is
    // disabled. Other keys go to QDialog, which turns Escape into reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (finish_->isVisible())
            PressFinish();
        else
            PressNext();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kv::app::gui
