// Dialog 129: the communication server's network browse control (1003) with OK (1) and
// Cancel (2); a selected device becomes the route text "server!driver b1 b2 ...". Also
// NVS_Address2, which shows it unless the ShowPaths setting asks for manual entry.
#pragma once

#include <cstdint>
#include <string>

class QDialog;
class QWidget;

class CBrowseDlg {
public:
    static constexpr const char* kDialogId = "129";

    // `route` receives the route of the last selection (at most 499 characters and the
    // terminator); it stays as it was when nothing is selected.
    CBrowseDlg(char* route, std::string caption) : route_(route), caption_(std::move(caption)) {}

    // The view, owned and run by the caller; null when the browse control is missing.
    QDialog* CreateView();
    // Event 1 of the control: a device was selected.
    void OnBrowseEvent();
    void OnBrowseSelection(const std::string& pathText);

    // The route text of a browse selection's path text; empty when the library cannot
    // convert it.
    static std::string PathFromBrowseSelection(const std::string& pathText);

private:
    char* route_;
    std::string caption_;
    QWidget* control_ = nullptr;
};

namespace kv::zmt {

// 0 when the dialog ended with OK, else 24.
std::uint32_t BrowseForDevice(char* route, const char* catalogName);

std::uint32_t address2(char** addressList, std::int32_t* addressListLength, std::uint8_t* showManualPaths,
                       const char* catalogName);

}  // namespace kv::zmt
