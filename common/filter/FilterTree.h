// A filter text as an expression: the conditions are the leaves; connectors, parentheses
// and negations join them, And before Or. Readers evaluate the tree against their items.
#pragma once

#include "common/filter/FilterCondition.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::filter {

struct FilterNode {
    enum class Kind { Condition, And, Or, Not };
    Kind kind = Kind::Condition;
    std::size_t condition = 0;  // index into FilterTree::conditions for a Condition
    std::vector<FilterNode> children;
};

struct FilterTree {
    std::vector<FilterCondition> conditions;
    std::optional<FilterNode> root;  // none: the text is empty, everything passes

    // True when the item passes; `test` decides one condition.
    bool evaluate(const std::function<bool(const FilterCondition&)>& test) const;
};

// False with a reason when the parentheses do not pair up.
bool parseFilter(std::u16string_view text, FilterTree& out, std::string& error);

// The tree in prefix form, e.g. "Or(And(#0,Not(#1)),#2)", for tests and traces.
std::string describe(const FilterNode& node);

}  // namespace kv::filter
