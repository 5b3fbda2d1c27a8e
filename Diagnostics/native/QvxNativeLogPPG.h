// CQvxNativeLogPPG (coclass QvxNativeLogPPG): the adaptor's settings page (dialog 105). It
// edits the settings of the event log ObDiag under its key (log file, maximum size,
// retention), clears the log with an optional backup, and records each change that took
// effect as an audit item.
#pragma once

#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "platform/com/ComObject.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyPageImpl.h"

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kv::diagnostics::native {

class CQvxNativeLogPPG
    : public kv::com::ComObject<CQvxNativeLogPPG, kv::com::Entry<IPropertyPage, IPropertyPage2>,
                                kv::com::Entry<IPropertyPage2>, kv::com::Entry<IQvxDiagnosticNativePPG>>,
      public kv::ui::PropertyPageImpl,
      public IQvxDiagnosticNativePPG {
public:
    static constexpr const char* kDialogId = "105";
    static constexpr DWORD kHelpContext = 6;
    static constexpr DWORD kCeHelpContext = 4;

    CQvxNativeLogPPG();

    // IPropertyPage
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR pszHelpDir) override;

    // IQvxDiagnosticNativePPG
    HRESULT SetCELogName(BSTR LogName) override;

    // Where the audit items go: the log manager, unless replaced (tests record them).
    using AuditSink = std::function<void(std::u16string_view)>;
    void setAuditSink(AuditSink sink) { audit_ = std::move(sink); }

    // The page's actions, as its buttons and the maximum size's up-down run them.
    void browseLogFile();
    void clearLogWithBackup();
    // `step` 1 makes the size smaller, -1 larger.
    void onMaxSizeChanged(int step);

protected:
    QWidget* createPage(QWidget* parent) override;
    void pageClosing() override;

private:
    void loadLogSettings();
    void updateDaysEnabling();
    // The log name without its leading backslash.
    std::u16string bareLogName() const;
    // A box with the page's caption and an OK button (or `style`); its answer.
    int message(const std::u16string& text, UINT style = 0) const;

    std::u16string logName_;  // with a leading backslash; empty means "\ObDiag"
    std::u16string title_;
    kv::registry::Key key_;
    std::u16string loadedFile_;
    std::uint32_t storedMaxSize_ = 0;  // bytes
    bool loaded_ = false;
    AuditSink audit_;

    QLineEdit* file_ = nullptr;
    QLineEdit* maxSize_ = nullptr;
    QLineEdit* days_ = nullptr;
    QRadioButton* asNeeded_ = nullptr;
    QRadioButton* olderThan_ = nullptr;
    QRadioButton* never_ = nullptr;
    QWidget* daysSpin_ = nullptr;
};

}  // namespace kv::diagnostics::native
