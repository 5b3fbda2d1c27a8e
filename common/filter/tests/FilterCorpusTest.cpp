#include "common/filter/tests/FilterCorpus.h"

#include "common/filter/FilterTree.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::filter {
namespace {

std::string u8(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

std::string trimmed(std::u16string_view s)
{
    const auto first = s.find_first_not_of(u' ');
    const auto last = s.find_last_not_of(u' ');
    return first == std::u16string_view::npos ? "" : u8(s.substr(first, last - first + 1));
}

// "connector|negated|open|close|field|clause", the clause without the spaces around it
// (reading trims them).
std::string show(const FilterCondition& c)
{
    return std::to_string(c.connector) + "|" + std::to_string(c.negated) + "|" + std::to_string(c.openParens) + "|"
        + std::to_string(c.closeParens) + "|" + u8(c.fieldName) + "|" + trimmed(c.clause);
}

std::vector<std::string> shown(const std::vector<FilterCondition>& conditions)
{
    std::vector<std::string> out;
    for (const auto& c : conditions)
        out.push_back(show(c));
    return out;
}

// Lines written to text, the text's expression, and the text read back into the lines.
TEST(FilterCorpusTest, LinesWriteParseAndReadBack)
{
    for (const auto& row : corpus::cases()) {
        SCOPED_TRACE(row.name);
        std::vector<FilterCondition> lines;
        for (const auto& line : row.lines)
            lines.push_back(corpus::conditionOf(line));
        EXPECT_EQ(u8(writeFilterText(lines)), u8(row.text));

        FilterTree tree;
        std::string error;
        ASSERT_TRUE(parseFilter(row.text, tree, error)) << error;
        EXPECT_EQ(tree.root ? describe(*tree.root) : "", row.tree);

        const auto read = readFilterText(row.text);
        EXPECT_EQ(shown(read), shown(lines));
        // Written again, the text reads to the same lines once more.
        EXPECT_EQ(shown(readFilterText(writeFilterText(read))), shown(lines));
        if (!row.spelled.empty()) {
            EXPECT_EQ(shown(readFilterText(row.spelled)), shown(lines)) << u8(row.spelled);
        }
    }
}

}  // namespace
}  // namespace kv::filter
