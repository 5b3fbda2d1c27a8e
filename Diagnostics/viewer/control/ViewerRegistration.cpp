/*
 * Builds the list of registry entries by which COM finds the viewer's classes; it only makes data
 * and writes nothing to the registry. A constant table holds one row for each class. The function
 * turns the rows into class registrations, adds the keys that only the control needs, has
 * classScript() expand them, and marks the resulting class keys with the application identifier.
 * The application's own entry comes first in the returned script.
 */
#include "Diagnostics/viewer/control/ViewerRegistration.h"

#include "Diagnostics/viewer/control/ViewerInterfaces.h"

namespace kv::diagnostics::viewer {

using kv::com::RegistryEntry;

namespace {

struct ViewerClass {
    const CLSID& clsid;
    const char* progId;  // version-dependent
    const char* versionIndependentProgId;
    const char* description;
    // Adds the Programmable subkey; false for the three property pages alone.
    bool programmable;
};

// The two cut ProgIDs are exactly 39 characters long, COM's limit: with its last letter,
// EventsEnumVariant.1 would make 40. The version-independent names are kept whole.
const ViewerClass kViewerClasses[] = {
    {CLSID_DiagnosticViewer, "ObDiagnosticsViewer.ObDiagnosticsViewer.1", "ObDiagnosticsViewer.ObDiagnosticsViewer",
     "ObDiagnosticsViewer Class", true},
    {CLSID_OptionsPPG, "ObDiagnosticsViewer.OptionsPPG.1", "ObDiagnosticsViewer.OptionsPPG", "OptionsPPG Class", false},
    {CLSID_LayoutPPG, "ObDiagnosticsViewer.LayoutPPG.1", "ObDiagnosticsViewer.LayoutPPG", "LayoutPPG Class", false},
    {CLSID_Columns, "ObDiagnosticsViewer.Columns.1", "ObDiagnosticsViewer.Columns", "Columns Class", true},
    {CLSID_Column, "ObDiagnosticsViewer.Column.1", "ObDiagnosticsViewer.Column", "Column Class", true},
    {CLSID_FiltersPPG, "QVXDiagnosticsViewer.FiltersPPG.1", "QVXDiagnosticsViewer.FiltersPPG", "FiltersPPG Class",
     false},
    {CLSID_FieldGroup, "QVXDiagnosticsViewer.FieldGroup.1", "QVXDiagnosticsViewer.FieldGroup", "FieldGroup Class",
     true},
    {CLSID_FieldGroups, "QVXDiagnosticsViewer.FieldGroups.1", "QVXDiagnosticsViewer.FieldGroups",
     "FieldGroups Class", true},
    {CLSID_EventItem, "QVXDiagnosticsViewer.EventItem.1", "QVXDiagnosticsViewer.EventItem", "EventItem Class", true},
    {CLSID_EventItems, "QVXDiagnosticsViewer.EventItems.1", "QVXDiagnosticsViewer.EventItems", "EventItems Class",
     true},
    {CLSID_EnumVariant, "QVXDiagnosticsViewer.EnumVariant.1", "QVXDiagnosticsViewer.EnumVariant",
     "EnumVariant Class", true},
    {CLSID_EventsEnumVariant, "QVXDiagnosticsViewer.EventsEnumVarian.1", "QVXDiagnosticsViewer.EventsEnumVariant",
     "EventsEnumVariant Class", true},
    {CLSID_ColumnsEnumVariant, "QVXDiagnosticsViewer.ColumnsEnumVaria.1", "QVXDiagnosticsViewer.ColumnsEnumVariant",
     "ColumnsEnumVariant Class", true},
};

}  // namespace

kv::com::RegistrationScript viewerRegistrationScript()
{
    const std::string appId = kv::com::toRegistryForm(APPID_ObDiagnosticsViewer);
    const std::string typeLib = kv::com::toRegistryForm(LIBID_ObDiagnosticsViewerLib);

    std::vector<kv::com::ClassRegistration> classes;
    for (const ViewerClass& c : kViewerClasses) {
        kv::com::ClassRegistration r;
        r.clsid = c.clsid;
        r.description = c.description;
        r.progId = c.progId;
        r.versionIndependentProgId = c.versionIndependentProgId;
        if (c.programmable)
            r.classSubKeys.push_back(RegistryEntry("Programmable"));
        r.classSubKeys.push_back(RegistryEntry("TypeLib", typeLib));
        if (c.clsid == CLSID_DiagnosticViewer) {
            r.classSubKeys.push_back(RegistryEntry("ToolboxBitmap32", "%MODULE%, 103"));
            // The subkey 1 stands for the content aspect and holds its OLEMISC bits as a decimal
            // sum; the 0 is the default for other aspects.
            r.classSubKeys.push_back(RegistryEntry("MiscStatus", "0").subKey(RegistryEntry("1", "131473")));
            r.classSubKeys.push_back(RegistryEntry("Version", "1.0"));
        }
        classes.push_back(std::move(r));
    }

    kv::com::RegistrationScript script;
    // noRemove() keeps unregistering from deleting the AppID key itself, which all COM
    // applications share. The second subkey leads from the module's file name to the identifier.
    script.push_back(RegistryEntry("AppID")
                         .noRemove()
                         .subKey(RegistryEntry(appId, "ObDiagnosticsViewer"))
                         .subKey(RegistryEntry("ObDiagnosticsViewer.dll").value("AppID", appId)));
    // The loop below takes the last entry of this script as the parent of the class keys, so it
    // depends on the order in which classScript() returns them.
    kv::com::RegistrationScript classKeys = kv::com::classScript(classes);
    // Every class key names the application identifier.
    for (RegistryEntry& key : classKeys.back().subKeys)
        key.value("AppID", appId);
    // This copies the entries, so the AppID values must be set before it; later changes to
    // classKeys would not reach the result.
    script.insert(script.end(), classKeys.begin(), classKeys.end());
    return script;
}

}  // namespace kv::diagnostics::viewer
