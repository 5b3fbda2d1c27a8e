// A parent that answers the list's requests from a small table and records what it was
// asked and told.
#pragma once

#include "Diagnostics/viewer/reportctrl/ReportModel.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace report::testing {

class RecordingParent : public ReportParent {
public:
    long onItemRequest(ReportItem& it) override
    {
        requests.emplace_back(it.item, it.subitem);
        if (silent) {
            it.mask = 0;
            return 0;
        }
        if (it.subitem >= 0 && it.text) {
            auto found = texts.find({it.item, it.subitem});
            std::u16string s = found != texts.end() ? found->second
                                                    : u"r" + num(it.item) + u"c" + num(it.subitem);
            std::copy(s.begin(), s.end(), it.text);
        }
        it.mask = ItemText | ItemState | ItemPreviewHeight;
        it.previewHeight = previews.count(it.item) ? previews.at(it.item) : 0;
        it.state = selected.count(it.item) ? uint32_t(ItemStateSelected) : 0u;
        return 0;
    }
    long onNotify(ReportNotification code, ReportNotify& n) override
    {
        notes.emplace_back(code, n.item);
        if (code == ItemStateChanging && vetoStateChange) return 1;
        if (code == ItemStateChanged) {
            if (n.state & ItemStateSelected) selected.insert(n.item);
            else selected.erase(n.item);
        }
        if (code == Click && vetoClick) return 1;
        return 0;
    }
    int count(ReportNotification code) const
    {
        int c = 0;
        for (auto& [k, item] : notes) c += k == code;
        return c;
    }
    static std::u16string num(int v)
    {
        std::string s = std::to_string(v);
        return {s.begin(), s.end()};
    }

    std::vector<std::pair<int, int>> requests;
    std::vector<std::pair<ReportNotification, int>> notes;
    std::map<std::pair<int, int>, std::u16string> texts;
    std::map<int, int> previews;
    std::set<int> selected;  // the parent's own record of selected rows
    bool silent = false;
    bool vetoStateChange = false;
    bool vetoClick = false;
};

// A list of `rows` rows of height 20 under a 100-pixel rows area, with three columns of 50.
struct ReportFixture {
    explicit ReportFixture(int rows = 1000, uint32_t styles = ReportStyleVirtual)
        : model(styles)
    {
        model.setParent(&parent);
        model.rowHeight = 20;
        model.setRowsArea({0, 20, 300, 120});
        for (int i = 0; i < 3; ++i) {
            ReportSubItem def;
            def.width = 50;
            def.caption = u"C" + RecordingParent::num(i);
            model.defineSubItem(i, def);
            model.insertColumn(i, i);
        }
        model.setItemCount(rows);
    }
    RecordingParent parent;
    ReportModel model;
};

}  // namespace report::testing
