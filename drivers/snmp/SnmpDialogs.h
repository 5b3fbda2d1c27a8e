// The SNMP driver's dialogs: 129 (hardware address for BOOTP, also to burn), 130 (BOOTP
// server running), 134 (module address with a preview of its identification) and 135
// (this computer's address toward the module). Each class holds plain data that the
// caller presets and reads back; DoModal runs the Qt view on the GUI thread through the
// process's dialog host (drivers/common/DialogHost), so a dialog without a host counts as
// cancelled. Every widget's objectName is its control id.
#pragma once

#include "drivers/snmp/BootpServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;

namespace kv::ui {
class PromptService;
}

namespace kv::snmpdrv {

inline constexpr int kBootpCancelledResult = -11;
// Help contexts of dialogs 129 and 134.
inline constexpr std::uint32_t kHelpBootpAddress = 0x20081;
inline constexpr std::uint32_t kHelpEnterAddress = 0x20084;

// Where the validation boxes of the dialogs go (the process's GUI prompt service when
// none is set). Help shows the driver's help file through the process's help service.
void setDialogPrompts(std::shared_ptr<ui::PromptService> prompts);

class CBootpAddressDlg {
public:
    static constexpr const char* kDialogId = "129";
    virtual ~CBootpAddressDlg() = default;
    int DoModal();  // 1 OK, 2 Cancel
    QDialog* CreateView();

    std::string hardwareAddress = "0000BCxxxxxx";

protected:
    std::string caption_;  // empty: the resource's
    std::string text_;
};

class CBurnAddressDlg : public CBootpAddressDlg {
public:
    CBurnAddressDlg(std::string caption, std::string text)
    {
        caption_ = std::move(caption);
        text_ = std::move(text);
    }
};

class CBootpServerDlg {
public:
    static constexpr const char* kDialogId = "130";
    // Starts `server` for the host and hardware address when it opens; closes by itself
    // when the server reports.
    CBootpServerDlg(snmp::BootpServer& server, snmp::BootpSettings settings, std::string host,
                    std::string hardwareAddress);
    int DoModal();
    QDialog* CreateView();

    int result = kBootpCancelledResult;

private:
    void start(std::function<void(int)> report);
    snmp::BootpServer& server_;
    snmp::BootpSettings settings_;
    std::string host_;
    std::string hardwareAddress_;
};

class CEnterAddressDlg {
public:
    static constexpr const char* kDialogId = "134";
    // Identifies the module at a route into more-information lines; the driver's result.
    using Identify = std::function<std::uint32_t(const std::string& route, std::vector<std::string>& lines)>;
    CEnterAddressDlg(std::vector<std::string> addresses, Identify identify);
    int DoModal();
    QDialog* CreateView();

    std::string address;  // at most 50 characters

private:
    std::vector<std::string> addresses_;
    Identify identify_;
};

class CSelectInterfaceDlg {
public:
    static constexpr const char* kDialogId = "135";
    explicit CSelectInterfaceDlg(std::vector<std::string> addresses);
    int DoModal();
    QDialog* CreateView();

    std::string address;  // preset to the first entry

private:
    std::vector<std::string> addresses_;
};

}  // namespace kv::snmpdrv
