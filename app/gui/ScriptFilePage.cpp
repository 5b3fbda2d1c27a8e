/*
 * Starts an update from a script file instead of a catalog choice. Next opens the script, puts a
 * single revision and a single catalog entry into the model and reads the driver's name from the
 * script. driverAndDevice then loads the driver, prepares and identifies the device and validates
 * the script, and each outcome selects the next page or stays. Texts are added to whichever recent
 * list was loaded last, so the script's name is added before the paths are loaded, and lastStep
 * loads the script list again when the page stays.
 */
#include "app/gui/UserProfile.h"
#include "app/gui/WizardPages.h"

#include "platform/profile/ProfileFile.h"
#include "platform/text/NoCase.h"
#include "platform/ui/DialogPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::app::gui {

namespace {

constexpr const char* kScriptSection = "Recent Script Files";

std::string profileValue(const std::string& file, const char* key)
{
    // A file that cannot be loaded and a key that is missing both give an empty text, so callers
    // cannot tell them apart.
    const auto profile = kv::profile::ProfileFile::load(file);
    if (!profile)
        return {};
    return profile->value("Device", key).value_or("");
}

int profileInt(const std::string& file, const char* key)
{
    const std::string text = profileValue(file, key);
    try {
        // stoi reads leading decimal digits, so "12abc" gives 12. A text without a number or one
        // out of range throws, and gives 0 like a missing value.
        return text.empty() ? 0 : std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

CScriptFilePage::CScriptFilePage(CWizard& wizard) : WizardPage(wizard, kScriptFilePage, "Script File")
{
    auto* grid = content();
    auto* prompt = new QLabel("Enter the name of the script file (*.nvs)  or press Browse to search for one:", this);
    prompt->setWordWrap(true);
    grid->addWidget(prompt, 0, 0, 1, 2);
    script_ = new QComboBox(this);
    script_->setObjectName("1006");
    script_->setEditable(true);
    // Pressing Enter on a typed name does not add it to the box; the entries come only from the
    // saved list, which OnWizardNext extends once a script has opened.
    script_->setInsertPolicy(QComboBox::NoInsert);
    script_->setMinimumWidth(260);
    grid->addWidget(script_, 1, 0);
    auto* browse = new QPushButton("B&rowse...", this);
    browse->setObjectName("1003");
    grid->addWidget(browse, 1, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

void CScriptFilePage::OnSetActive()
{
    wizard_.SetWizardButtons(kBackButton | kNextButton);
    std::vector<std::string> files;
    // This also makes the script list the current one, which AddToRecentList in OnWizardNext
    // relies on.
    services().recent.LoadRecentList(kScriptSection, "File%d", 6, 260, &files);
    script_->clear();
    for (const std::string& file : files)
        script_->addItem(QString::fromStdString(file));
    script_->setCurrentIndex(script_->count() > 0 ? 0 : -1);
}

void CScriptFilePage::OnBrowse()
{
    const QString text = script_->currentText();
    // Either kind of slash may end the folder, so the later one counts: "C:\fw\a.nvs" gives 5 and
    // the folder "C:\fw". Without a slash the folder is empty.
    const int slash = std::max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    const QString directory = slash >= 0 ? text.left(slash) : QString();
    const int filterIndex = GetProfileInt("Settings", "LastFilterIndex", 0);
    const QString extension = QString::fromStdString(GetProfileString("Settings", "LastFileExt", "nvs"));
    const QStringList filters{"Script files (*.nvs *.NVS)", "DNet Script files (*.ini *.INI)", "All files (*)"};

    QFileDialog dialog(nullptr, "File Open", directory);
    dialog.setObjectName("157");
    // Qt's own dialog is needed because the description box is inserted into its layout below; a
    // native dialog has none to extend.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    // The filter index counts from 1; 0 means the first.
    dialog.selectNameFilter(filters.value(filterIndex > 0 ? filterIndex - 1 : 0));
    dialog.setDefaultSuffix(extension);
    // The description of the script under the cursor, below the file list.
    auto* group = new QGroupBox("Description", &dialog);
    auto* description = new QLabel("Click a file to see its description", group);
    description->setObjectName("1016");
    description->setWordWrap(true);
    (new QVBoxLayout(group))->addWidget(description);
    // The box is placed in a new last row across all columns. If the layout is not a grid the cast
    // gives null and the dialog simply goes without that row.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(group, grid->rowCount(), 0, 1, grid->columnCount());
    // Each file that is highlighted is loaded for its description; one without a description
    // clears the text.
    connect(&dialog, &QFileDialog::currentChanged, description, [description](const QString& path) {
        description->setText(QString::fromStdString(profileValue(path.toStdString(), "Description")));
    });
    if (services().dialogs->exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().front();
    script_->setEditText(chosen);
    WriteProfileString("Settings", "LastFileExt", QFileInfo(chosen).suffix().toStdString());
    // Stored counting from 1, to match the reading above: the second filter has index 1, is saved
    // as 2 and read back as 1. A filter that is not found gives -1 + 1 = 0, which selects the
    // first.
    WriteProfileInt("Settings", "LastFilterIndex",
                    static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
}

int CScriptFilePage::OnWizardNext()
{
    const std::string text = script_->currentText().toStdString();
    WizardModel& m = model();
    CUpdateEngine& e = engine();
    e.SetEventMask(0);
    if (!e.OpenScript(text, false)) {
        services().warning(kScriptFileError);
        return kStay;
    }
    // Only a name that could be opened is remembered. It has to happen here, while the script list
    // is still the current one.
    services().recent.AddToRecentList(text);
    m.scriptPath = e.GetScriptFilePath();
    m.currentRevisionIndex = 0;
    // The model normally holds search results. One entry at index 0 lets the later pages read the
    // current revision and catalog in the same way for a script file.
    m.revisions.assign(1, {});
    m.revisionCount = 1;
    RevisionEntry& revision = m.revisions[0];
    revision.newRevision = e.GetNewRevision();
    revision.displayRevision = e.GetDialogNewRevision().empty() ? e.GetNewRevision() : e.GetDialogNewRevision();
    CatalogEntry& key = e.catalogEntry();
    // Clears what an earlier catalog choice may have left in the engine's key. driverAndDevice
    // fills in the vendor, product type and product code again when the device supplies them.
    key.VendorId = key.VendorIdMask = key.ProductType = key.ProductTypeMask = key.ProductCode = key.ProductCodeMask = 0;
    m.currentCatalogIndex = 0;
    m.catalogs.assign(1, {});
    INVSScript2* script = e.GetScript();
    kv::com::Bstr value;
    if (!script || FAILED(script->get_ScriptFilePathName(value.out())))
        return kStay;
    const std::string pathName = value.utf8();
    // Both values come from the Device section of the script file itself; a missing or unreadable
    // one counts as 0.
    m.catalogs[0].DeviceInstance = static_cast<std::uint16_t>(profileInt(pathName, "DeviceInstance"));
    m.catalogs[0].DisableSubminor = static_cast<std::uint32_t>(profileInt(pathName, "DisableSubminor"));
    if (FAILED(script->get_DriverShortName(value.out())))
        return kStay;
    std::string driverName = value.utf8();
    // A script that names no driver gets this one.
    if (driverName.empty())
        driverName = "TK_ZMT";
    return driverAndDevice(driverName);
}

int CScriptFilePage::driverAndDevice(const std::string& driverName)
{
    WizardModel& m = model();
    CUpdateEngine& e = engine();
    if (kv::text::equalsNoCase(driverName, "Nimbrel"))
        pinToFirstProcessor(services());
    // A different driver is dropped first, so that the next step loads the right one. If the same
    // one is already loaded it is kept and LoadDevice is skipped.
    if (e.IsDriverLoaded() && e.GetDriverName() != driverName)
        e.ClearDriverLoaded();
    // Only 1 counts as loaded. With an empty error text the page stays without a message, as in
    // the other failure branches here.
    if (!e.IsDriverLoaded() && e.LoadDevice(driverName, m.networkLatency) != 1) {
        bringToFront();
        if (!e.GetErrorText().empty())
            services().warning(kLoadDriverError);
        return kStay;
    }
    m.reloadRecentPaths();
    const int prepared = e.PrepareDevice(m.buffers.paths, m.showManualPaths, e.GetCatalogRevision());
    if (!prepared) {
        bringToFront();
        if (!e.GetErrorText().empty())
            services().warning(kAddressError);
        return lastStep();
    }
    bringToFront();
    // The user still has to give the path, so there is no identified device yet and the catalog
    // reads "N/A". Identification is not attempted on this way out.
    if (m.showManualPaths) {
        m.catalogs[0].Catalog = "N/A";
        return kDevicePathPage;
    }
    // Without manual paths the first prepared path is the one used.
    const std::string route = m.buffers.paths.entries[0].data();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int identified = e.IdentifyDevice(route, m.buffers.deviceInfo, m.buffers.moreInfo, m.validateStatus);
    QApplication::restoreOverrideCursor();
    bringToFront();
    if (!identified) {
        if (!e.GetErrorText().empty())
            services().warning(kIdentifyError);
        return lastStep();
    }
    // A route is remembered only after a device has answered on it, so failed ones do not fill the
    // list.
    services().recent.AddToRecentList(route);
    const std::int32_t r = e.ValidateScript(m.buffers.deviceInfo, m.validateStatus);
    bringToFront();
    m.catalogs[0].Catalog = e.GetCatalogRevision();
    e.SetCatalogNumber(e.GetCatalogRevision());
    if (r == 0) {
        // The key is taken from the device only when this bit is set; otherwise it keeps the zeros
        // from OnWizardNext.
        if (m.validateStatus & kStatusKey) {
            CatalogEntry& key = e.catalogEntry();
            key.VendorId = m.deviceWord(0);
            key.ProductType = m.deviceWord(1);
            key.ProductCode = m.deviceWord(2);
        }
        wizard_.setCatalogTitle(e.GetCatalogNumber());
        return kSummaryPage;
    }
    if (!e.GetErrorText().empty()) {
        services().warning(validationMessage(e.GetMessageId()));
        // The second button, Cancel, is the default, so pressing Enter does not continue by
        // accident. Only OK goes on to the summary page after a failed validation; the catalog
        // title is not set on this way.
        if (services().box(kContinueAnyway, kBoxOkCancel | kIconQuestion | kBoxDefault2) == kAnswerOk)
            return kSummaryPage;
    }
    return lastStep();
}

int CScriptFilePage::lastStep()
{
    // No output list is passed, because the box still shows its entries. The call only makes the
    // script list current again, so the next attempt adds its file name there and not to the
    // paths.
    services().recent.LoadRecentList(kScriptSection, "File%d", 6, 260);
    return kStay;
}

}  // namespace kv::app::gui
