/*
 * Holds the data the wizard pages share and the rules for moving between them. LoadCatalogList
 * fills the catalogs, and FindRevisions then scans the folder of the current catalog, opening and
 * validating each script through the engine. A search that finds nothing leaves one blank entry in
 * its list but a count of 0, so catalogCount and revisionCount, not the vector sizes, tell whether
 * there is something to choose.
 */
#include "app/gui/WizardModel.h"

#include "platform/text/NoCase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv::app::gui {

unsigned pageButtons(int page, int catalogCount)
{
    switch (page) {
    case kWelcomePage:
        return kNextButton;
    case kCatalogPage:
        // Next needs a catalog to go on with; the blank entry of an empty list doesn't count.
        return catalogCount > 0 ? kBackButton | kNextButton : kBackButton;
    case kSummaryPage:
        return kBackButton | kFinishButton;
    default:
        return kBackButton | kNextButton;
    }
}

BackStep backStep(int page, bool internalMode, bool showManualPaths)
{
    switch (page) {
    case kScriptFilePage:
    case kCatalogPage:
        return {kWelcomePage, false};
    case kDevicePathPage:
        return {internalMode ? kScriptFilePage : kCatalogPage, false};
    case kRevisionPage:
        // The true asks WizardPage::OnWizardBack to reload the recent paths, which is done only
        // when going back to the device path page from a later one.
        return showManualPaths ? BackStep{kDevicePathPage, true} : BackStep{kCatalogPage, false};
    case kSummaryPage:
        if (!internalMode)
            return {kRevisionPage, false};
        // In internal mode the revision page is skipped: without manual paths, Back from the
        // summary leads straight to the script file page.
        return showManualPaths ? BackStep{kDevicePathPage, true} : BackStep{kScriptFilePage, false};
    default:
        return {kStay, false};
    }
}

WizardModel::WizardModel(CUpdateEngine& engine, DeviceBuffers& buffers, const GuiServices& services,
                         int networkLatency)
    : engine(engine), buffers(buffers), services(services), networkLatency(static_cast<std::uint16_t>(networkLatency))
{
}

bool WizardModel::LoadCatalogList()
{
    const ErrorLine logError = [this](const std::string& text) { services.logError(text); };
    kv::registry::Key database;
    // Failure returns before catalogs or catalogCount is touched, so an earlier list stays as it
    // was.
    if (!OpenCatalogDatabase(database, logError)) {
        services.warning(kCatalogRegistryError);
        return false;
    }
    catalogCount = 0;
    std::vector<CatalogEntry> found;
    for (const std::string& name : database.subKeyNames()) {
        // Tested before the next name is read, so the box appears only if there are more names
        // than fit. The entries found so far are kept.
        if (static_cast<int>(found.size()) == kMaxCatalogs) {
            services.box(kTooManyCatalogs, kIconWarning);
            break;
        }
        // The callback's flag decides whether the item counts as read; the entry is used only if
        // no error was reported.
        bool failed = false;
        auto entry = ReadCatalogItem(database, name, [&](const std::string& text) {
            failed = true;
            services.logError(text);
        });
        if (failed) {
            services.warning(kCatalogRegistryError);
            // No ends the search but keeps what was found; any other answer skips this item and
            // goes on.
            if (services.box(kContinueSearching, kBoxYesNo | kIconQuestion) == kAnswerNo)
                break;
            continue;
        }
        found.push_back(std::move(*entry));
    }
    if (found.empty()) {
        services.logError(NoCatalogsText());
        // Gives index 0 something to refer to, while catalogCount stays 0.
        found.resize(1);
    } else {
        catalogCount = static_cast<int>(found.size());
    }
    catalogs = std::move(found);
    return true;
}

std::filesystem::path WizardModel::revisionFolder(const std::filesystem::path& base) const
{
    // The index is not checked, so it must lie within catalogs.
    const CatalogEntry& entry = catalogs[static_cast<std::size_t>(currentCatalogIndex)];
    // Joining with an empty name adds a trailing separator: "a/b" becomes "a/b/".
    return catalogFolder(base, entry) / "";
}

namespace {

// The regular files of `folder` whose names end in `extension` (any case), in the file
// system's order.
std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& folder, std::string_view extension)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code forms don't throw: a missing folder gives an empty list, and an error on the
    // way ends the list with the files found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // A file named just ".nvs" is left out, as the name must be longer than the extension.
        if (name.size() > extension.size() && kv::text::endsWithNoCase(name, extension) &&
            it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    return files;
}

}  // namespace

bool WizardModel::hasScripts(const std::filesystem::path& folder)
{
    return !filesEndingIn(folder, ".nvs").empty();
}

void WizardModel::FindRevisions(const std::filesystem::path& base)
{
    revisionDirectory = revisionFolder(base);
    // Stays off while files are opened just to be listed. The loops below leave by break, not
    // return, so the call that turns it on again is reached.
    engine.SetValidationEvent(false);
    revisionCount = 0;
    revisions.clear();
    bool more = true;
    // All .nvs files come before the .ini files in the list.
    for (const std::string_view extension : {".nvs", ".ini"}) {
        for (const auto& file : filesEndingIn(revisionDirectory, extension)) {
            // The break leaves only the inner loop. Because more stays false, the .ini pass stops
            // at its first file without a second warning.
            if (!more || !(more = checkRevisionFile(file)))
                break;
        }
    }
    if (revisions.empty())
        revisions.resize(1);
    engine.SetValidationEvent(true);
}

bool WizardModel::checkRevisionFile(const std::filesystem::path& file)
{
    if (revisionCount == kMaxRevisions) {
        services.box(kTooManyRevisions, kIconWarning);
        return false;
    }
    RevisionEntry entry;
    entry.fileName = file.filename().string();
    // True means go on with the next file, not that this one was added; a file that doesn't open
    // is skipped.
    if (!engine.OpenScript((revisionDirectory / entry.fileName).string(), true))
        return true;
    INVSScript2* script = engine.GetScript();
    kv::com::Bstr text;
    script->get_NewRevision(text.out());
    entry.newRevision = text.utf8();
    script->get_DialogNewRevision(text.out());
    const std::string dialog = text.utf8();
    entry.displayRevision = dialog.empty() ? entry.newRevision : dialog;
    // An incompatible script stays in the list and is only marked.
    entry.compatible = engine.ValidateScript(buffers.deviceInfo, validateStatus) == 0;
    revisions.push_back(std::move(entry));
    ++revisionCount;
    return true;
}

std::uint16_t WizardModel::deviceWord(int entry) const
{
    std::uint16_t value;
    // Copies two bytes in the machine's byte order without needing alignment: 0C 00 gives 12 on a
    // little-endian machine. The entry must hold at least two bytes.
    std::memcpy(&value, buffers.deviceInfo.entries[static_cast<std::size_t>(entry)].data(), sizeof value);
    return value;
}

bool WizardModel::deviceMatchesCatalog()
{
    // Without this status bit the ids are not compared and the device counts as matching.
    if (!(validateStatus & kStatusKey))
        return true;
    const CatalogEntry& entry = currentCatalog();
    const std::uint16_t vid = deviceWord(0), pt = deviceWord(1), pc = deviceWord(2);
    // Only the device's side is masked, so a catalog value with bits outside its mask can't match.
    // With mask 0xFF00, device value 0x0A12 becomes 0x0A00 and matches an entry of 0x0A00.
    if (entry.VendorId == (vid & entry.VendorIdMask) && entry.ProductType == (pt & entry.ProductTypeMask) &&
        entry.ProductCode == (pc & entry.ProductCodeMask))
        return true;
    services.warning(kInvalidCatalog);
    char text[256];
    // The device's ids are logged unmasked, as it reported them.
    std::snprintf(text, sizeof text, std::string(kCatalogMismatch).c_str(), entry.VendorId, entry.ProductType,
                  entry.ProductCode, vid, pt, pc);
    services.logError(text);
    return false;
}

void WizardModel::reloadRecentPaths()
{
    // The engine's driver name at the time of the call selects which recent paths are loaded.
    services.recent.LoadRecentPaths(engine.GetDriverName(), buffers.paths);
}

}  // namespace kv::app::gui
