/*
 * Turns the flat condition list of a filter text into an expression tree and evaluates it. The
 * conditions are first spread into tokens, which a recursive descent parser consumes from left to
 * right. Leaves hold only an index, so a tree's conditions have to stay as they were when its root
 * was built. Evaluation and the prefix form both walk the finished nodes recursively.
 */
#include "common/filter/FilterTree.h"

namespace kv::filter {

namespace {

struct Token {
    enum class Kind { And, Or, Not, Open, Close, Condition } kind;
    std::size_t condition = 0;
};

// The order within a condition is connector, own "(", Not with its "(", the condition, then the
// closings. For example, "a =1 Or Not (b =2)" gives Condition 0, Or, Not, Open, Condition 1,
// Close.
std::vector<Token> tokens(const std::vector<FilterCondition>& conditions)
{
    using K = Token::Kind;
    std::vector<Token> out;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const auto& c = conditions[i];
        if (i > 0)
            out.push_back({c.connector == 0 ? K::And : K::Or});
        for (int n = 0; n < c.openParens; ++n)
            out.push_back({K::Open});
        if (c.negated)
            out.push_back({K::Not}), out.push_back({K::Open});
        out.push_back({K::Condition, i});
        // The negation's ")" is not in closeParens, so it is added here: "(Not (a =1))" has a
        // count of 1 and yields two Close tokens.
        for (int n = 0; n < c.closeParens + (c.negated ? 1 : 0); ++n)
            out.push_back({K::Close});
    }
    return out;
}

// expression := and ("Or" and)*; and := unary ("And" unary)*;
// unary := "Not" unary | "(" expression ")" | condition
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    bool parse(FilterNode& out, std::string& error)
    {
        // An expression can end before the tokens do: "a =1) " parses as one condition and stops
        // at the Close, so the end position has to be checked too.
        if (!expression(out, 0) || pos_ != tokens_.size()) {
            error = pos_ < tokens_.size() && tokens_[pos_].kind == Token::Kind::Close
                ? "unbalanced parentheses: a ')' has no '('"
                : error_.empty() ? "unbalanced parentheses" : error_;
            return false;
        }
        return true;
    }

private:
    static constexpr int kMaxDepth = 200;

    // Reads one part, then more as long as the joiner follows. A lone part is handed up unchanged,
    // so "a =1" stays a leaf; parts with the same connector share one flat node, as in
    // Or(#0,#1,#2).
    bool joined(FilterNode& out, int depth, Token::Kind joiner, FilterNode::Kind kind,
                bool (Parser::*part)(FilterNode&, int))
    {
        FilterNode first;
        if (!(this->*part)(first, depth))
            return false;
        if (!at(joiner)) {
            out = std::move(first);
            return true;
        }
        out = FilterNode{kind, 0, {std::move(first)}};
        while (at(joiner)) {
            ++pos_;
            FilterNode next;
            if (!(this->*part)(next, depth))
                return false;
            out.children.push_back(std::move(next));
        }
        return true;
    }

    // The parts of an Or are whole conjunctions, which makes And bind tighter: "a =1 Or b =2 And c
    // =3" gives Or(#0,And(#1,#2)).
    bool expression(FilterNode& out, int depth)
    {
        return joined(out, depth, Token::Kind::Or, FilterNode::Kind::Or, &Parser::conjunction);
    }

    bool conjunction(FilterNode& out, int depth)
    {
        return joined(out, depth, Token::Kind::And, FilterNode::Kind::And, &Parser::unary);
    }

    bool unary(FilterNode& out, int depth)
    {
        // Not and "(" each add one level, so this limit bounds the recursion here and in the later
        // walks over the tree. Level 200 still passes, 201 is refused.
        if (depth > kMaxDepth) {
            error_ = "filter nested too deeply";
            return false;
        }
        // No reason is set here; parse() then falls back to its general one.
        if (pos_ >= tokens_.size())
            return false;
        const Token t = tokens_[pos_++];
        switch (t.kind) {
        case Token::Kind::Condition:
            out = FilterNode{FilterNode::Kind::Condition, t.condition, {}};
            return true;
        case Token::Kind::Not: {
            FilterNode inner;
            if (!unary(inner, depth + 1))
                return false;
            out = FilterNode{FilterNode::Kind::Not, 0, {}};
            out.children.push_back(std::move(inner));
            return true;
        }
        case Token::Kind::Open:
            // Parentheses leave no node of their own: the inner expression goes straight into out.
            if (!expression(out, depth + 1))
                return false;
            if (!at(Token::Kind::Close)) {
                error_ = "unbalanced parentheses: a '(' is not closed";
                return false;
            }
            ++pos_;
            return true;
        default:
            return false;
        }
    }

    bool at(Token::Kind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::string error_;
};

// And stops at the first child that fails, Or at the first that passes, so test may not be called
// for every condition.
bool evaluateNode(const FilterNode& node, const FilterTree& tree,
                  const std::function<bool(const FilterCondition&)>& test)
{
    switch (node.kind) {
    case FilterNode::Kind::Condition:
        return test(tree.conditions[node.condition]);
    case FilterNode::Kind::Not:
        return !evaluateNode(node.children.front(), tree, test);
    case FilterNode::Kind::And:
        for (const auto& child : node.children)
            if (!evaluateNode(child, tree, test))
                return false;
        return true;
    case FilterNode::Kind::Or:
        for (const auto& child : node.children)
            if (evaluateNode(child, tree, test))
                return true;
        return false;
    }
    return false;
}

}  // namespace

bool FilterTree::evaluate(const std::function<bool(const FilterCondition&)>& test) const
{
    return !root || evaluateNode(*root, *this, test);
}

// When the parentheses do not pair up, root stays empty, which evaluate() takes as "everything
// passes"; callers have to check the result before using the tree.
bool parseFilter(std::u16string_view text, FilterTree& out, std::string& error)
{
    out.conditions = readFilterText(text);
    out.root.reset();
    if (out.conditions.empty())
        return true;
    FilterNode root;
    if (!Parser(tokens(out.conditions)).parse(root, error))
        return false;
    out.root = std::move(root);
    return true;
}

std::string describe(const FilterNode& node)
{
    switch (node.kind) {
    case FilterNode::Kind::Condition:
        return "#" + std::to_string(node.condition);
    case FilterNode::Kind::Not:
        return "Not(" + describe(node.children.front()) + ")";
    default: {
        std::string text = node.kind == FilterNode::Kind::And ? "And(" : "Or(";
        for (std::size_t i = 0; i < node.children.size(); ++i)
            text += (i ? "," : "") + describe(node.children[i]);
        return text + ")";
    }
    }
}

}  // namespace kv::filter
