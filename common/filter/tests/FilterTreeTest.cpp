/*
 * Checks how filter texts become trees, using the prefix form to compare structure, and covers two
 * extremes: a text without conditions and one with extreme nesting.
 */
#include "common/filter/FilterTree.h"

#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::filter {
namespace {

TEST(FilterTreeTest, ConnectorsParenthesesAndNegation)
{
    // The same three conditions appear with and without parentheses to show that And binds first
    // and that parentheses override it. Redundant parentheses leave no trace in the tree.
    const struct {
        std::u16string text;
        std::string tree;  // "" when the text does not parse
    } rows[] = {
        {u"a =1 ", "#0"},
        {u"a =1 And b =2 Or c =3 ", "Or(And(#0,#1),#2)"},
        {u"a =1 Or b =2 And c =3 ", "Or(#0,And(#1,#2))"},
        {u"(a =1 Or b =2) And c =3 ", "And(Or(#0,#1),#2)"},
        {u"Not (a =1) And b =2 ", "And(Not(#0),#1)"},
        {u"(Not (a =1)) Or b =2 ", "Or(Not(#0),#1)"},
        {u"Not (a =1 Or b =2) ", "Not(Or(#0,#1))"},
        {u"((a =1) Or b =2) ", "Or(#0,#1)"},
        {u"(a =1 ", ""},
        {u"a =1) ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.text));
        FilterTree tree;
        std::string error;
        const bool ok = parseFilter(row.text, tree, error);
        EXPECT_EQ(ok, !row.tree.empty()) << error;
        if (ok) {
            // Checked first because the next line dereferences root.
            ASSERT_TRUE(tree.root);
            EXPECT_EQ(describe(*tree.root), row.tree);
        } else {
            EXPECT_NE(error.find("parentheses"), std::string::npos);
        }
    }
}

TEST(FilterTreeTest, EmptyTextPassesEverything)
{
    FilterTree tree;
    std::string error;
    ASSERT_TRUE(parseFilter(u"  ", tree, error));
    EXPECT_FALSE(tree.root);
    // The test function refuses every condition, so a true result shows that an empty tree passes
    // without it.
    EXPECT_TRUE(tree.evaluate([](const FilterCondition&) { return false; }));
}

TEST(FilterTreeTest, DeepNestingIsRefusedNotOverflowed)
{
    // The parser recurses for each "(" it meets, so parseFilter has to return false here before
    // the stack runs out.
    std::u16string text(100000, u'(');
    text += u"a =1 ";
    FilterTree tree;
    std::string error;
    EXPECT_FALSE(parseFilter(text, tree, error));
}

}  // namespace
}  // namespace kv::filter
