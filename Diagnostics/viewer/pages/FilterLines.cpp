#include "Diagnostics/viewer/pages/FilterLines.h"

#include <algorithm>

namespace kv::diagnostics::viewer {

void FilterLines::clear()
{
    conditions_.clear();
    selected_ = -1;
}

void FilterLines::read(std::u16string_view text, const DisplayNameTable& names,
                       const std::function<std::pair<std::u16string, std::u16string>(const std::u16string&)>& typeOf)
{
    for (kv::filter::FilterCondition& raw : kv::filter::readFilterText(text)) {
        // A field without a title, or with an empty one, drops its condition here, so the names
        // must be filled before the call.
        const auto found = names.find(raw.fieldName);
        if (found == names.end() || found->second.empty())
            continue;
        auto [typeWord, schema] = typeOf(raw.fieldName);
        auto condition = std::make_unique<CFilterCondition>(&names, raw.fieldName, std::move(typeWord), std::move(schema));
        // raw is moved last, after its field name has served for the type lookup and the
        // constructor.
        condition->Line() = std::move(raw);
        conditions_.push_back(std::move(condition));
    }
}

std::u16string FilterLines::displayText(int line) const
{
    if (line <= 0 || line >= count())
        return {};
    return conditions_[std::size_t(line - 1)]->GetDisplayText(line == 1);
}

FilterButtons FilterLines::buttons(bool fieldSelected) const
{
    return {fieldSelected, selected_ > 0, selected_ > 1};
}

int FilterLines::insert(std::unique_ptr<CFilterCondition> condition)
{
    int line = 0;
    if ((selected_ == -1 && count() == 1) || selected_ == 0)
        line = 1;
    else if (selected_ == -1)
        line = count();
    else
        line = selected_ + 1;
    conditions_.insert(conditions_.begin() + (line - 1), std::move(condition));
    selected_ = line;
    return line;
}

bool FilterLines::setConnector(std::int32_t connector)
{
    if (!changeable() || selected_ < 2)
        return false;
    at(selected_).Line().connector = connector;
    return true;
}

bool FilterLines::toggleOpen()
{
    if (!changeable())
        return false;
    auto& count = at(selected_).Line().openParens;
    count = count ? 0 : 1;
    return true;
}

bool FilterLines::toggleClose()
{
    if (!changeable())
        return false;
    auto& count = at(selected_).Line().closeParens;
    count = count ? 0 : 1;
    return true;
}

bool FilterLines::toggleNot()
{
    if (!changeable())
        return false;
    auto& negated = at(selected_).Line().negated;
    negated = negated ? 0 : 1;
    return true;
}

bool FilterLines::remove()
{
    if (!changeable())
        return false;
    conditions_.erase(conditions_.begin() + (selected_ - 1));
    if (count() < 2)
        selected_ = -1;
    else
        selected_ = std::min(selected_, count() - 1);
    return true;
}

std::u16string FilterLines::filterText() const
{
    std::u16string text;
    for (std::size_t i = 0; i < conditions_.size(); ++i)
        text += conditions_[i]->GetFilterText(i == 0) + u" ";
    return text;
}

bool parenthesesMatch(std::u16string_view text)
{
    return std::count(text.begin(), text.end(), u'(') == std::count(text.begin(), text.end(), u')');
}

}  // namespace kv::diagnostics::viewer
