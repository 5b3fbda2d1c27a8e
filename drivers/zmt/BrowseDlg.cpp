/*
 * Lets the user pick a device in a network browse control and turns the choice into route text.
 * address2 decides between manual entry and the dialog; BrowseForDevice runs the dialog, whose
 * control reports a selection through onBrowseEvent. The selection is converted and copied
 * straight into the caller's route buffer, so the buffer changes while the dialog is still open,
 * not when OK is pressed. The control's library is loaded on first need and shared by later
 * dialogs.
 */
#include "drivers/zmt/BrowseDlg.h"

#include "drivers/common/DialogHost.h"
#include "drivers/common/NvsDriver.h"
#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/InstanceData.h"
#include "drivers/zmt/ZMT.h"
#include "drivers/zmt/ZmtStrings.h"
#include "platform/dtl32/BrowseControl.h"
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr std::uint32_t kDialogCancelled = 24;
constexpr const char* kSettingsKey = "Software\\Tessmark\\TK_ZMT\\Settings";

QString text(std::uint32_t id)
{
    return QString::fromStdString(kv::zmt::message(id));
}

// The server's browse control, loaded once from the driver's folder and kept.
struct BrowseControl {
    DTL_CreateBrowseControl_fn* create = nullptr;
    DTL_BrowseSelectedPath_fn* selectedPath = nullptr;
};

const BrowseControl* browseControl()
{
    static std::mutex mutex;
    static kv::dynlib::Library library;
    static BrowseControl control;
    std::lock_guard lock(mutex);
    // create doubles as the loaded flag: while it is null, a later call tries to load again. The
    // lock keeps two threads from loading and binding at once.
    if (!control.create && library.loadByName(kv::zmt::driverFolder(), "DTL32Browse.DLL")) {
        control.create = library.symbol<DTL_CreateBrowseControl_fn*>("DTL_CreateBrowseControl");
        control.selectedPath = library.symbol<DTL_BrowseSelectedPath_fn*>("DTL_BrowseSelectedPath");
        // Both entry points count or neither does, so callers need not check selectedPath
        // separately.
        if (!control.selectedPath)
            control.create = nullptr;
    }
    return control.create ? &control : nullptr;
}

// The context is the CBrowseDlg that CreateView passed to the control, so that object must outlive
// the view.
void onBrowseEvent(std::uintptr_t context, std::int32_t event)
{
    auto* browse = reinterpret_cast<CBrowseDlg*>(context);
    if (event == DTL_BROWSE_EVENT_SELECTED)
        browse->OnBrowseEvent();
}

}  // namespace

QDialog* CBrowseDlg::CreateView()
{
    // Checked before the dialog is built, so a missing control leaves nothing to free.
    const BrowseControl* control = browseControl();
    if (!control)
        return nullptr;
    auto* dialog = new QDialog;
    dialog->setObjectName(kDialogId);
    dialog->setWindowTitle(QString::fromStdString(caption_));
    auto* layout = new QVBoxLayout(dialog);
    // The instruction inside the dialog too: a title bar may be cut short, or missing
    // where no window manager draws one.
    auto* instruction = new QLabel(QString::fromStdString(caption_), dialog);
    instruction->setObjectName("instruction");
    instruction->setWordWrap(true);
    layout->addWidget(instruction);
    control_ = control->create(dialog, &onBrowseEvent, reinterpret_cast<std::uintptr_t>(this));
    control_->setObjectName("1003");
    layout->addWidget(control_);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(text(kv::zmt::kTextOk), QDialogButtonBox::AcceptRole)->setObjectName("1");
    buttons->addButton(text(kv::zmt::kTextCancel), QDialogButtonBox::RejectRole)->setObjectName("2");
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return dialog;
}

void CBrowseDlg::OnBrowseEvent()
{
    char path[DTL32_MAX_ROUTE];
    if (const BrowseControl* control = browseControl()) {
        control->selectedPath(control_, path, sizeof path);
        OnBrowseSelection(path);
    }
}

void CBrowseDlg::OnBrowseSelection(const std::string& pathText)
{
    // Cut first, so that the copy with its terminator stays within the route buffer. A selection
    // that cannot be converted gives an empty route, which replaces the one selected before.
    const std::string route = PathFromBrowseSelection(pathText).substr(0, kv::zmt::kMaxRouteText);
    std::memcpy(route_, route.c_str(), route.size() + 1);
}

std::string CBrowseDlg::PathFromBrowseSelection(const std::string& pathText)
{
    const auto& dtl = kv::zmt::dtl();
    if (!dtl.CreateTargetFromPathString)
        return {};  // the library is not bound
    std::int32_t error = 0;
    DTL32_TARGET* target = dtl.CreateTargetFromPathString(pathText.c_str(), &error, 1);
    if (!target)
        return {};
    std::string route;
    const char* server = nullptr;
    const char* driver = nullptr;
    // Both names start as null, and a name still null after these calls leaves the route empty.
    dtl.GetTargetSrvrNamePtr(target, &server);
    dtl.GetTargetDrvrNamePtr(target, &driver);
    if (DTL32_DTSA* dtsa = dtl.CreateDtsaFromTarget(target, &error)) {
        if (dtsa->kind == DTL32_TARGET_ROUTE && server && driver) {
            route = std::string(server) + "!" + driver;
            // The length is capped at DTL32_MAX_ROUTE and rounded down to even, so 5 route bytes
            // become 4. Server "S", driver "D" and bytes 1, 0 give "S!D 1 0".
            const std::uint32_t bytes = std::min<std::uint32_t>(dtsa->routeLength, DTL32_MAX_ROUTE) & ~1u;
            for (std::uint32_t i = 0; i < bytes; ++i)
                route += " " + std::to_string(dtsa->route[i]);
        }
        dtl.DestroyDtsa(dtsa);
    }
    // The names were copied into route above, so nothing obtained from the target is used after
    // this.
    dtl.DestroyTarget(target);
    return route;
}

namespace kv::zmt {

namespace {

// A key that cannot be opened gives an empty string, which address2 takes as no setting.
std::string settingsValue(registry::Hive hive)
{
    registry::Key key;
    std::string value;
    if (registry::Key::open(hive, kSettingsKey, key) == 0)
        key.getString("ShowPaths", value);
    return value;
}

}  // namespace

std::uint32_t BrowseForDevice(char* route, const char* catalogName)
{
    CBrowseDlg browse(route, message(500, {catalogName ? catalogName : ""}));
    const int button = drivers::runDialog(CBrowseDlg::kDialogId, [&] {
        std::unique_ptr<QDialog> dialog(browse.CreateView());
        // A view that could not be built ends like Cancel, so the caller gets 24 in both cases.
        // The view is deleted here while browse, whose address the control holds, still lives.
        return dialog && dialog->exec() == QDialog::Accepted ? NVS_IDOK : NVS_IDCANCEL;
    });
    return button == NVS_IDOK ? 0 : kDialogCancelled;
}

std::uint32_t address2(char** addressList, std::int32_t* addressListLength, std::uint8_t* showManualPaths,
                       const char* catalogName)
{
    if (!addressList || !addressList[0] || !addressListLength || !showManualPaths)
        return kvNVS_ERR_FAILURE;
    *showManualPaths = 0;
    // The user's own setting decides when it has one; only without it the machine's.
    const std::string user = settingsValue(registry::Hive::CurrentUser);
    // A user value of "0" therefore wins over a machine value of "1".
    if (user == "1" || (user.empty() && settingsValue(registry::Hive::LocalMachine) == "1")) {
        *showManualPaths = 1;
        // Returns with the address list and its length untouched.
        return kvNVS_SUCCESS;
    }
    *addressListLength = 1;
    return BrowseForDevice(addressList[0], catalogName) == 0 ? kvNVS_SUCCESS : kvNVS_ERR_FAILURE;
}

}  // namespace kv::zmt
