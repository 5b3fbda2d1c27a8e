/*
 * Holds one condition in the form of the shared filter grammar and leaves everything that depends
 * on the field's type to the editor its type word selects. Editing and display each ask for a
 * fresh editor and hand it the field, title, clause and enumeration map. The three text methods
 * all end in termText, so connector, negation and parentheses come out alike and only the field
 * and clause texts differ.
 */
#include "Diagnostics/viewer/filter/FilterCondition.h"

namespace kv::diagnostics::viewer {

// Only the pointer to the table is kept, and it may be null; the condition then has no title.
CFilterCondition::CFilterCondition(const DisplayNameTable* names, std::u16string fieldName, std::u16string typeWord,
                                   std::u16string enumSchema)
    : names_(names), typeWord_(std::move(typeWord)), enumSchema_(std::move(enumSchema))
{
    line_.fieldName = std::move(fieldName);
}

std::unique_ptr<CFilterCondition> CFilterCondition::Create(EditorContext& context, const DisplayNameTable* names,
                                                           std::u16string fieldName, std::u16string typeWord,
                                                           std::u16string enumSchema)
{
    auto condition = std::make_unique<CFilterCondition>(names, std::move(fieldName), std::move(typeWord),
                                                        std::move(enumSchema));
    // A cancelled dialog destroys the new condition, so the caller never gets one without a
    // confirmed clause.
    if (!condition->Edit(context))
        return nullptr;
    return condition;
}

bool CFilterCondition::Edit(EditorContext& context)
{
    // The members of the request are all strings, so a changed order would still compile. The
    // temporary editor lives until the end of this statement, which covers the whole run of the
    // dialog.
    const auto clause = EditorFor(typeWord_)->Edit({line_.fieldName, DisplayName(), line_.clause, enumSchema_}, context);
    if (!clause)
        return false;
    line_.clause = *clause;
    return true;
}

std::u16string CFilterCondition::FormatPrefix(bool first) const
{
    // Working on a copy keeps the connector, negation and counts while the placeholders stay out
    // of the stored condition.
    kv::filter::FilterCondition pattern = line_;
    pattern.fieldName = u"%s";
    pattern.clause = u"%s";
    return kv::filter::termText(pattern, first);
}

std::u16string CFilterCondition::GetFilterText(bool first) const
{
    return kv::filter::termText(line_, first);
}

std::u16string CFilterCondition::GetDisplayText(bool first) const
{
    kv::filter::FilterCondition shown = line_;
    shown.fieldName = DisplayName();
    // The editor is given the stored field name and clause, and its answer goes into the copy
    // only, because the filter text needs the stored form.
    shown.clause = EditorFor(typeWord_)->DisplayClause({line_.fieldName, shown.fieldName, line_.clause, enumSchema_});
    return kv::filter::termText(shown, first);
}

std::u16string CFilterCondition::DisplayName() const
{
    if (!names_)
        return {};
    // A lookup with find does not add an entry to the page's table.
    const auto found = names_->find(line_.fieldName);
    return found == names_->end() ? std::u16string() : found->second;
}

}  // namespace kv::diagnostics::viewer
