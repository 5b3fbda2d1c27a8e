// One line of the viewer's Filter page: a condition of the filter text with what the page
// needs to edit and show it (the type word that picks its editor, the enumeration map of
// an enumeration field, the page's table of column titles). The filter text itself is the
// shared grammar of common/filter, so the viewer and the readers read one language.
#pragma once

#include "Diagnostics/viewer/filter/FilterEditor.h"
#include "common/filter/FilterCondition.h"

#include <map>
#include <memory>
#include <string>

namespace kv::diagnostics::viewer {

// The Filter page's column titles by field name (compared with case).
using DisplayNameTable = std::map<std::u16string, std::u16string>;

class CFilterCondition {
public:
    // An empty clause, connector And, not negated, no parentheses. `names` is the page's
    // and must outlive the condition.
    CFilterCondition(const DisplayNameTable* names, std::u16string fieldName, std::u16string typeWord,
                     std::u16string enumSchema);

    // A new condition edited in its editor; nothing when the editor was cancelled.
    static std::unique_ptr<CFilterCondition> Create(EditorContext& context, const DisplayNameTable* names,
                                                    std::u16string fieldName, std::u16string typeWord,
                                                    std::u16string enumSchema);

    // Runs the editor; true when the user confirmed a clause, which then replaces the
    // clause. On cancel nothing changes.
    bool Edit(EditorContext& context);

    // The term pattern with "%s %s" for field and clause: the connector word unless
    // `first`, then as many "(" as the opening count, "Not (" when negated, the pattern,
    // ")" when negated and as many ")" as the closing count.
    std::u16string FormatPrefix(bool first) const;
    // The term of the filter text: field name and clause.
    std::u16string GetFilterText(bool first) const;
    // The line of the page's list: column title and the editor's display clause.
    std::u16string GetDisplayText(bool first) const;

    // The column title of the field; empty when the page's table has none.
    std::u16string DisplayName() const;

    // The condition as the filter grammar sees it (clause, field, connector, negation and
    // parenthesis counts); the page sets connector, negation and counts here.
    kv::filter::FilterCondition& Line() { return line_; }
    const kv::filter::FilterCondition& Line() const { return line_; }
    const std::u16string& TypeWord() const { return typeWord_; }
    const std::u16string& EnumSchema() const { return enumSchema_; }

private:
    kv::filter::FilterCondition line_;
    const DisplayNameTable* names_;
    std::u16string typeWord_;
    std::u16string enumSchema_;
};

}  // namespace kv::diagnostics::viewer
