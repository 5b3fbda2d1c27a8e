// Dialog 133, "Multiple Assemblies Found": the user picks one of the assemblies of a
// device. The entries and the selection are plain data; DoModal runs the Qt view on the
// GUI thread through the process's dialog host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QDialog;

class CMultipleAssembliesDlg {
public:
    static constexpr const char* kDialogId = "133";
    static constexpr std::size_t kMaxEntries = 50;

    struct Entry {
        std::uint16_t instance;
        std::int32_t firstNvsInstance;
        std::string name;
    };

    // OK (1) or Cancel (2); after OK `selected` names the chosen entry.
    int DoModal();

    // The view: list box 1002 with the names, the first selected; OK keeps the selection.
    // The caller runs it and owns it.
    QDialog* CreateView();

    std::vector<Entry> entries;
    std::size_t selected = 0;
};
