// What the update wizard holds between its pages, without any widget: the catalog and
// revision arrays, the device's identify results (in the view's buffers), the chosen
// script, and the page flow: the button state of each page and where Back leads.
#pragma once

#include "app/Catalog.h"
#include "app/UpdateEngine.h"
#include "app/gui/GuiServices.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::app::gui {

// Page ids (the dialog ids of the pages); kStay keeps the current page.
enum PageId : int {
    kWelcomePage = 130,
    kScriptFilePage = 1537,
    kCatalogPage = 137,
    kConfigureNetPage = 134,
    kDevicePathPage = 132,
    kRevisionPage = 138,
    kSummaryPage = 1538,
};
inline constexpr int kStay = -1;

// Button bits of a page's state.
enum WizardButtons : unsigned { kBackButton = 1, kNextButton = 2, kFinishButton = 4 };

// The buttons a page enables when it becomes active.
unsigned pageButtons(int page, int catalogCount);

// The Back column of the flow table: the page, and whether the driver's recent path list
// is reloaded first.
struct BackStep {
    int page;
    bool reloadPaths;
};
BackStep backStep(int page, bool internalMode, bool showManualPaths);

inline constexpr int kMaxCatalogs = 1024;
inline constexpr int kMaxRevisions = 1024;

// The buffers of the view that the wizard and the engine fill; they outlive each wizard.
struct DeviceBuffers {
    AddressPathList paths;
    DeviceInfoList deviceInfo;
    MoreInfoList moreInfo;
};

class WizardModel {
public:
    WizardModel(CUpdateEngine& engine, DeviceBuffers& buffers, const GuiServices& services, int networkLatency);

    // Fills the catalog array from the catalog database; false only when the database
    // cannot be opened (#2000). Unreadable entries ask whether to go on (#2002, #2003).
    bool LoadCatalogList();
    // Rebuilds the revision array from the scripts ("*.nvs" then "*.ini", any case) of the
    // current catalog's folder under `base`.
    void FindRevisions(const std::filesystem::path& base);
    // The current catalog's folder under `base` ("base/VVVV/TTTT/CCCC/").
    std::filesystem::path revisionFolder(const std::filesystem::path& base) const;
    // True when `folder` holds a "*.nvs" file (any case).
    static bool hasScripts(const std::filesystem::path& folder);

    // The device of the last identify against the current catalog: true when it belongs
    // to it (or reported no key); false after the #2100 line was logged.
    bool deviceMatchesCatalog();
    // Reloads the driver's recent paths into the path buffers.
    void reloadRecentPaths();

    CatalogEntry& currentCatalog() { return catalogs[static_cast<std::size_t>(currentCatalogIndex)]; }
    RevisionEntry& currentRevision() { return revisions[static_cast<std::size_t>(currentRevisionIndex)]; }
    std::uint16_t deviceWord(int entry) const;

    CUpdateEngine& engine;
    DeviceBuffers& buffers;
    const GuiServices& services;
    const std::uint16_t networkLatency;

    std::uint32_t validateStatus = 0;
    std::vector<CatalogEntry> catalogs = std::vector<CatalogEntry>(1);
    int catalogCount = 0;
    int currentCatalogIndex = 0;
    std::vector<RevisionEntry> revisions = std::vector<RevisionEntry>(1);
    int revisionCount = 0;
    int currentRevisionIndex = 0;
    bool showManualPaths = false;
    std::filesystem::path revisionDirectory;
    std::string scriptPath;

private:
    bool checkRevisionFile(const std::filesystem::path& file);
};

}  // namespace kv::app::gui
