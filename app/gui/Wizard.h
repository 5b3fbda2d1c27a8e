// CWizard: the modeless update wizard. A dialog with a page stack and the buttons Back,
// Next, Finish and Cancel; each page answers Next and Back with the id of the page to
// show, or kStay. The pages enable the buttons themselves when they become active.
#pragma once

#include "app/gui/WizardModel.h"

#include <QDialog>
#include <QWidget>

#include <map>

class QGridLayout;
class QPushButton;
class QStackedWidget;

namespace kv::app::gui {

// What the wizard asks of its owner, the view.
class WizardOwner {
public:
    virtual ~WizardOwner() = default;
    virtual void postStartUpdate() = 0;  // Finish confirmed
    virtual void postExit() = 0;         // Cancel confirmed
    virtual void viewLog() = 0;
    virtual void setMainTitle(const QString& title) = 0;
};

// Button ids of the sheet (their objectNames).
inline constexpr int kBackId = 12323, kNextId = 12324, kFinishId = 12325, kCancelId = 2;

class CWizard;

// The side picture of every page (and of the About box): a drawn picture of 121 by 286
// pixels, stretched onto the control.
class CWizardBitmap : public QWidget {
public:
    explicit CWizardBitmap(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {121, 286}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WizardPage : public QWidget {
public:
    WizardPage(CWizard& wizard, int id, const char* caption);
    int id() const { return id_; }
    QString caption() const { return caption_; }

    // Each activation: the page enables its buttons and fills its controls.
    virtual void OnSetActive() = 0;
    virtual int OnWizardNext() { return kStay; }
    // The Back column of the flow table (with the reload of the recent paths).
    virtual int OnWizardBack();
    // Leaving the page by Back or Next.
    virtual void OnKillActive() {}
    // A button of the page that takes Enter after activation (none: the sheet's default).
    virtual QWidget* defaultFocus() { return nullptr; }

protected:
    // The grid to the right of the picture.
    QGridLayout* content() const { return content_; }
    CWizard& wizard_;
    WizardModel& model() const;
    CUpdateEngine& engine() const;
    const GuiServices& services() const;
    // Focus and foreground after a long call.
    void bringToFront();

private:
    int id_;
    QString caption_;
    QGridLayout* content_;
};

class CWizard : public QDialog {
public:
    CWizard(WizardOwner& owner, CUpdateEngine& engine, DeviceBuffers& buffers, const GuiServices& services,
            int networkLatency, QWidget* parent);

    WizardModel& model() { return model_; }
    WizardOwner& owner() { return owner_; }
    const GuiServices& services() const { return services_; }

    // The buttons that a page enables (kBackButton, kNextButton, kFinishButton).
    void SetWizardButtons(unsigned buttons);
    // Shows the page (activates it); the first page on construction.
    void SetActivePage(int id);
    int activePageId() const;
    WizardPage* page(int id) const;
    // The sheet's buttons, as the user presses them.
    void PressBack();
    void PressNext();
    void PressFinish();
    void PressCancel();

    // The main window's title, "<title> - <catalog>".
    void setCatalogTitle(const std::string& catalog);

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnWizardFinish();
    void OnCancel();
    void destroySheet();

    WizardOwner& owner_;
    const GuiServices& services_;
    WizardModel model_;
    QStackedWidget* stack_;
    std::map<int, WizardPage*> pages_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* finish_;
    QPushButton* cancel_;
    QPushButton* help_;
    bool destroyed_ = false;
};

}  // namespace kv::app::gui
