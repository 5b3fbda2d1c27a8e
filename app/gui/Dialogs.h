// The application's smaller windows: the progress of a GUI update, the Update Status
// after it, More Info, Options (network latency), the license viewer and the About box.
#pragma once

#include "app/UpdateEngine.h"
#include "app/gui/UpdateOutcome.h"

#include <QColor>
#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace kv::app::gui {

// Update Status ends with this when Repeat was pressed.
inline constexpr int kRepeatResult = 200;

class CProgressDlg : public QDialog {
public:
    // `onCancel`: the Cancel button's request to the engine (which cannot stop the update).
    CProgressDlg(QWidget* parent, std::function<void()> onCancel);
    void setTexts(const std::string& catalog, const std::string& currentRevision, const std::string& newRevision,
                  const std::string& serialNumber);
    void showCancel(bool show);
    // A progress report; a null text empties the status text.
    void OnSetProgress(int percent, const char* text);

protected:
    void reject() override;

private:
    std::function<void()> onCancel_;
    QPushButton* cancel_;
    QProgressBar* bar_;
    QLabel* status_;
    QLabel* values_[4];
    bool firstReport_ = true;
};

class CUpdateStatusDlg : public QDialog {
public:
    // `onViewLog`: View Log; `onRepeat`: Repeat (internal mode), before the dialog ends.
    CUpdateStatusDlg(QWidget* parent, std::function<void()> onViewLog, std::function<void()> onRepeat,
                     std::function<void()> onHelp, bool internalMode);
    void setOutcome(const UpdateOutcome& outcome);
    QColor statusColour() const { return colour_; }

private:
    QLineEdit* catalog_;
    QLabel* values_[3];
    QLabel* status_;
    QColor colour_{255, 0, 0};
};

class CMoreInfoDlg : public QDialog {
public:
    CMoreInfoDlg(const MoreInfoList& moreInfo, QWidget* parent);
};

class COptionsDlg : public QDialog {
public:
    COptionsDlg(int latency, QWidget* parent);
    int latency() const { return latency_; }

    // Shown when the entry is not an integer from 1 to 120; the dialog stays open.
    std::function<void(const std::string& text)> rangeError;

protected:
    void accept() override;

private:
    QLineEdit* edit_;
    int latency_;
};

class CLicenseAgreementDlg : public QDialog {
public:
    // `fileError` shows the error when the file cannot be opened.
    CLicenseAgreementDlg(const std::filesystem::path& file, const std::function<void(const std::string&)>& fileError,
                         QWidget* parent);
};

// One installed driver of the About box.
struct DriverRow {
    std::string name;
    std::string version;
    std::string description;
};

class CAboutDlg : public QDialog {
public:
    CAboutDlg(const std::string& versionText, const std::vector<DriverRow>& drivers, QWidget* parent);
};

// The About box's contents: "Version <v>" (with " [Internal Mode]"), and the drivers of
// the Driver key that lie beside the control with a version text (internal mode: the ZMT
// driver only).
std::string aboutVersionText(bool internalMode);
std::vector<DriverRow> installedDrivers(bool internalMode);

}  // namespace kv::app::gui
