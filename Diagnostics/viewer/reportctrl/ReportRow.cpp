/*
 * Keeps a row's cells in one flat string and reaches a cell by counting separators from the front,
 * so each access scans the row. reset lays down unset segments first; setCell and removeSegment
 * then find a segment and replace or erase it together with its separator. Texts must go through
 * storedText before they reach setCell, because a raw bar would shift the segments after it.
 */
#include "ReportRow.h"

#include <cstdio>

namespace report {
namespace {

const std::u16string kUnset = u"(-1,-1,-1,-1,-1)|";

std::u16string formatSegment(const ReportCell& c)
{
    // Five ints of at most 11 characters each, with parentheses, commas and terminator, need 62
    // characters at the longest.
    char head[80];
    std::snprintf(head, sizeof head, "(%d,%d,%d,%d,%d)", c.image, c.overlay, c.check, c.textColor,
                  c.textLength);
    std::u16string s(head, head + std::char_traits<char>::length(head));
    return s + c.text + ReportRow::Separator;
}

}  // namespace

const std::u16string& ReportRow::placeholder()
{
    static const std::u16string p = u"g_separator";
    return p;
}

void ReportRow::reset(int subitems)
{
    cells_.clear();
    for (int i = 0; i < subitems; ++i) cells_ += kUnset;
}

size_t ReportRow::segmentStart(int subitem) const
{
    size_t pos = 0;
    for (int i = 0; i < subitem; ++i) {
        pos = cells_.find(Separator, pos);
        if (pos == std::u16string::npos) return pos;
        ++pos;
    }
    // After the last separator the position equals the string's length, so asking for segment 3 of
    // three gives npos too.
    return pos < cells_.size() ? pos : std::u16string::npos;
}

ReportCell ReportRow::cell(int subitem) const
{
    ReportCell c;
    // segmentStart takes a negative number for 0, so it is turned away here and yields an unset
    // cell.
    size_t start = subitem < 0 ? std::u16string::npos : segmentStart(subitem);
    if (start == std::u16string::npos) return c;
    size_t end = cells_.find(Separator, start);
    // The head holds only digits, signs and commas, so the first parenthesis closes it even when
    // the text has some of its own.
    size_t close = cells_.find(u')', start);
    if (end == std::u16string::npos || close == std::u16string::npos || close > end) return c;
    int* fields[] = {&c.image, &c.overlay, &c.check, &c.textColor, &c.textLength};
    size_t p = start + 1;
    for (int* f : fields) {
        bool neg = p < close && cells_[p] == u'-';
        if (neg) ++p;
        long v = 0;
        while (p < close && cells_[p] >= u'0' && cells_[p] <= u'9') v = v * 10 + (cells_[p++] - u'0');
        *f = static_cast<int>(neg ? -v : v);
        if (p < close && cells_[p] == u',') ++p;
    }
    c.text = cells_.substr(close + 1, end - close - 1);
    return c;
}

void ReportRow::setCell(int subitem, const ReportCell& c)
{
    size_t start = segmentStart(subitem);
    if (start == std::u16string::npos) return;
    size_t end = cells_.find(Separator, start);
    cells_.replace(start, end - start + 1, formatSegment(c));
}

void ReportRow::insertSegment(int position)
{
    size_t start = segmentStart(position);
    // A position past the last segment appends instead of being ignored.
    cells_.insert(start == std::u16string::npos ? cells_.size() : start, kUnset);
}

void ReportRow::removeSegment(int position)
{
    size_t start = segmentStart(position);
    if (start == std::u16string::npos) return;
    size_t end = cells_.find(Separator, start);
    cells_.erase(start, end - start + 1);
}

std::u16string ReportRow::storedText(std::u16string_view text)
{
    std::u16string out;
    for (char16_t ch : text) {
        if (ch == Separator) out += placeholder();
        else out += ch;
    }
    return out;
}

std::u16string ReportRow::shownText(std::u16string_view stored)
{
    std::u16string out;
    const std::u16string& p = placeholder();
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored.substr(i, p.size()) == p) {
            out += Separator;
            // The loop's own step skips the eleventh character of the placeholder.
            i += p.size() - 1;
        } else if (stored[i] == u'\r' || stored[i] == u'\n') {
            out += u' ';
        } else {
            out += stored[i];
        }
    }
    return out;
}

}  // namespace report
