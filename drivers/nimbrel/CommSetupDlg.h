// Dialog 129 "Communications Setup": the COM port (1 to 4) and the download speed. The
// selection is plain data; DoModal runs the Qt view on the GUI thread through the
// process's dialog host.
#pragma once

class QDialog;

class CCommSetupDlg {
public:
    static constexpr const char* kDialogId = "129";

    // Selects position port - 1 and the speed index when it is 1 or 2 (else 19200).
    void SetSelection(int port, int speedIndex);
    // Position + 1 as the port, the speed position as the speed index.
    void GetSelection(int& port, int& speedIndex) const;

    // "&Next >" (1, OK) or "< &Back" (2, Cancel).
    int DoModal();

    // The view: radio groups "Com Port" (1000, 1002, 1001, 1003) and "Download Speed"
    // (1005, 1006, 1007), buttons 1 to 4, the picture 132. The caller runs and owns it.
    QDialog* CreateView();

private:
    int portPosition_ = 0;
    int speedPosition_ = 1;
};
