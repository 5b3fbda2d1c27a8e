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

// Plays the list's owner in tests: it answers item requests from maps the test fills and logs each
// request and notification before deciding on a veto. The two directions are linked, because a
// reported selection change is stored in `selected` and later requests take the selected bit from
// there. The fixture joins such a parent to a model of fixed geometry, and the free helpers fill
// and read a model through its public calls.
class RecordingParent : public ReportParent {
public:
    long onItemRequest(ReportItem& it) override
    {
        requests.emplace_back(it.item, it.subitem);
        if (silent) {
            it.mask = 0;
            return 0;
        }
        // A request with subitem -1 or a null text gets row data only. A cell with no entry in
        // `texts` gets a generated text, so item 3, subitem 1 reads "r3c1".
        if (it.subitem >= 0 && it.text) {
            auto found = texts.find({it.item, it.subitem});
            std::u16string s = found != texts.end() ? found->second
                                                    : u"r" + num(it.item) + u"c" + num(it.subitem);
            std::copy(s.begin(), s.end(), it.text);
        }
        // The incoming mask is replaced, not extended. The image bit is added only when `images`
        // has an entry for this exact cell.
        it.mask = ItemText | ItemState | ItemPreviewHeight;
        it.previewHeight = previews.count(it.item) ? previews.at(it.item) : 0;
        it.state = selected.count(it.item) ? uint32_t(ItemStateSelected) : 0u;
        if (states.count(it.item)) it.state |= states.at(it.item);
        if (auto image = images.find({it.item, it.subitem}); image != images.end()) {
            it.mask |= ItemImage;
            it.image = image->second;
        }
        return 0;
    }
    long onNotify(ReportNotification code, ReportNotify& n) override
    {
        // Logged ahead of the vetoes, so count() includes notifications that were refused.
        notes.emplace_back(code, n.item);
        if (code == ItemDeleted) deletedData.push_back(n.data);
        if (code == ItemExpanding && vetoExpanding) return 1;
        // Returns before `selected` is touched; that set changes only on ItemStateChanged.
        if (code == ItemStateChanging && vetoStateChange) return 1;
        if (code == ItemStateChanged) {
            if (n.state & ItemStateSelected) selected.insert(n.item);
            else selected.erase(n.item);
        }
        if (code == Click && vetoClick) return 1;
        return 0;
    }
    long onColumnNotify(ReportNotification code, int subitem) override
    {
        columnNotes.emplace_back(code, subitem);
        return vetoColumn ? 1 : 0;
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
    std::map<std::pair<int, int>, int> images;
    std::map<int, uint32_t> states;  // further state bits of a row
    std::vector<std::pair<ReportNotification, int>> columnNotes;
    std::vector<uint32_t> deletedData;
    std::set<int> selected;  // the parent's own record of selected rows
    bool silent = false;
    bool vetoStateChange = false;
    bool vetoClick = false;
    bool vetoExpanding = false;
    bool vetoColumn = false;
};

// A list of `rows` rows of height 20 under a 100-pixel rows area, with three columns of 50.
struct ReportFixture {
    explicit ReportFixture(int rows = 1000, uint32_t styles = ReportStyleVirtual)
        : model(styles)
    {
        // `parent` is declared before `model`, so it is destroyed after it and the pointer stays
        // valid for the model's whole life.
        model.setParent(&parent);
        model.rowHeight = 20;
        model.setRowsArea({0, 20, 300, 120});
        // Subitem i is shown in column i, so tests can use one number for both.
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

// Item-array mode: appends an item with the texts of its first cells.
inline int addItem(ReportModel& model, std::vector<std::u16string> texts, int parentItem = -1, uint32_t data = 0)
{
    // Subitem -1 makes this a record of the row rather than of a cell; the texts follow one by one
    // under the index insertItem returns. The results of setCellText are not checked here.
    ReportItem r;
    r.mask = ItemData;
    r.subitem = -1;
    r.data = data;
    int item = model.insertItem(r, parentItem);
    for (size_t i = 0; i < texts.size(); ++i) model.setCellText(item, int(i), texts[i]);
    return item;
}

inline std::u16string cellText(ReportModel& model, int item, int subitem)
{
    // Zero-filled, so a buffer that getItem leaves untouched reads as an empty string.
    char16_t buf[300] = {};
    ReportItem it;
    it.item = item;
    it.subitem = subitem;
    it.mask = ItemText;
    it.text = buf;
    it.textLength = 300;
    model.getItem(it);
    return buf;
}

// The items of the rows, top to bottom.
inline std::vector<int> rowItems(ReportModel& model)
{
    // In a tree, itemCount() covers the shown rows only: five items with all nodes collapsed give
    // two entries here.
    std::vector<int> items;
    for (int row = 0; row < model.itemCount(); ++row) items.push_back(model.rowToItem(row));
    return items;
}

}  // namespace report::testing
