/*
 * Lays out one event as a message, a set of visible fields and a set of additional ones, and
 * returns the size used. LayoutDetails first collects both sets as label and value texts through
 * DetailFields, then measures them together, derives the column edges from the pane width and
 * draws from top to bottom, each step passing on the next free y. Every text goes through the
 * canvas, so the same run serves for measuring and for painting. WrapText cuts texts too wide for
 * their column before the canvas breaks them into lines.
 */
#include "Diagnostics/viewer/frame/DetailLayout.h"

#include "Diagnostics/viewer/document/ViewerStrings.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "platform/com/OleDate.h"
#include "platform/text/NoCase.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace kv::diagnostics::viewer {

using kv::text::equalsNoCase;

namespace {

struct BitName {
    LONG bit;
    std::uint32_t textId;
};

// The order in which several set bits are named.
constexpr std::array<BitName, 4> kSeverityNames{{
    {1, kIdsSeverityError},
    {2, kIdsSeverityWarning},
    {8, kIdsSeverityAudit},
    {4, kIdsSeverityInformation},
}};
constexpr std::array<BitName, 4> kAudienceNames{{
    {8, kIdsAudienceOperator},
    {4, kIdsAudienceEngineer},
    {2, kIdsAudienceDeveloper},
    {1, kIdsAudienceSecured},
}};

// Joins the names of the set bits in table order, not in bit order: severity 12 (8 + 4) gives the
// audit name, the joiner, then the information name. Bits outside the table are passed over, so 0
// or only unknown bits give an empty text.
std::u16string bitNames(LONG value, const std::array<BitName, 4>& names)
{
    std::u16string text;
    for (const BitName& name : names) {
        if (!(value & name.bit))
            continue;
        if (!text.empty())
            text += viewerString(kIdsNameJoiner);
        text += viewerString(name.textId);
    }
    return text;
}

// The event's time (UTC) as local time in the automation date form.
std::u16string localTimeText(DATE utc)
{
    DATE local = 0;
    if (!kv::com::utcDateToLocal(utc, &local))
        return {};
    kv::com::Variant date;
    date.vt = VT_DATE;
    date.date = local;
    kv::com::Variant text;
    if (FAILED(VariantChangeType(&text, &date, 0, VT_BSTR)))
        return {};
    return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

// Gives nullopt for a name that is no base field, which sends FormatBaseFields on to the extended
// fields. An empty text is a different answer: the field exists but has nothing to show, as when
// the time cannot be converted.
std::optional<std::u16string> baseFieldText(const CEventRecord& event, std::u16string_view name)
{
    if (equalsNoCase(name, u"datetime"))
        return localTimeText(event.dateTime);
    if (equalsNoCase(name, u"location"))
        return event.location;
    if (equalsNoCase(name, u"provider"))
        return event.provider;
    if (equalsNoCase(name, u"username"))
        return event.userName;
    if (equalsNoCase(name, u"audience"))
        return bitNames(event.audience, kAudienceNames);
    if (equalsNoCase(name, u"severity"))
        return bitNames(event.severity, kSeverityNames);
    if (equalsNoCase(name, u"verbosity")) {
        // Shown unsigned: a verbosity of -1 reads 4294967295.
        const std::string digits = std::to_string(std::uint32_t(event.verbosity));
        return std::u16string(digits.begin(), digits.end());
    }
    if (equalsNoCase(name, u"userdescription"))
        return event.userDescription;
    return std::nullopt;
}

// The field name is not drawn; it is kept so that containsName can tell which extended fields a
// column already covers.
struct Entry {
    std::u16string label;
    std::u16string value;
    std::u16string fieldName;
};

// A set of entries in two columns: row i holds entry i and, when there is one, entry i + rows.
struct PairColumns {
    const std::vector<Entry>& entries;
    // Rounded up, so an odd entry goes to the left: 5 entries make 3 rows, holding 0 and 3, 1 and
    // 4, then 2 alone.
    std::size_t rows() const { return (entries.size() + 1) / 2; }
    const Entry* right(std::size_t row) const
    {
        return row + rows() < entries.size() ? &entries[row + rows()] : nullptr;
    }
};

struct Widths {
    int leftLabel = 0;
    int leftValue = 0;
    int rightLabel = 0;
    int rightValue = 0;
};

// Only raises the widths it is given, so calling it for one set after the other yields columns
// wide enough for both. The two blanks added to each text leave some air before the next column.
void measure(DetailCanvas& canvas, const std::vector<Entry>& set, Widths& widths)
{
    const PairColumns pairs{set};
    for (std::size_t i = 0; i < set.size(); ++i) {
        const bool left = i < pairs.rows();
        const int label = canvas.textWidth(set[i].label + u"  ", DetailFont::Bold);
        const int value = canvas.textWidth(set[i].value + u"  ", DetailFont::Normal);
        (left ? widths.leftLabel : widths.rightLabel) = std::max(left ? widths.leftLabel : widths.rightLabel, label);
        (left ? widths.leftValue : widths.rightValue) = std::max(left ? widths.leftValue : widths.rightValue, value);
    }
}

struct Edges {
    // Each name but valueLeft is a right edge: labelLeft ends the left labels, valueRight the left
    // values, labelRight the right labels and right the pane. Columns on the right start
    // kDetailGap after the edge before them.
    int labelLeft, valueLeft, valueRight, labelRight, right;  // L, L + 5, V, R, W
};

// Returns the y below the last row, or `y` itself for an empty set.
int drawSet(DetailCanvas& canvas, const std::vector<Entry>& set, const Edges& e, int lineHeight, int y)
{
    const PairColumns pairs{set};
    for (std::size_t row = 0; row < pairs.rows(); ++row) {
        const Entry& left = set[row];
        int tallest = WrapText(canvas, left.label, QRect(0, y, e.labelLeft, lineHeight), DetailFont::Bold);
        tallest = std::max(tallest, WrapText(canvas, left.value, QRect(e.valueLeft, y, e.valueRight - e.valueLeft,
                                                                       lineHeight),
                                             DetailFont::Normal));
        if (const Entry* right = pairs.right(row); right && !right->label.empty()) {
            const int labelX = e.valueRight + kDetailGap;
            const int valueX = e.labelRight + kDetailGap;
            tallest = std::max(tallest, WrapText(canvas, right->label, QRect(labelX, y, e.labelRight - labelX, lineHeight),
                                                 DetailFont::Bold));
            tallest = std::max(tallest, WrapText(canvas, right->value, QRect(valueX, y, e.right - valueX, lineHeight),
                                                 DetailFont::Normal));
        }
        // The tallest of the row's texts sets the step, so a wrapped value pushes down both halves
        // of the next row and pairs stay level.
        y += tallest;
    }
    return y;
}

// Compares with case, as the extended fields are looked up.
bool containsName(const std::vector<Entry>& set, std::u16string_view name)
{
    return std::any_of(set.begin(), set.end(), [&](const Entry& e) { return e.fieldName == name; });
}

// One UTF-16 character: a surrogate pair counts as one.
std::size_t nextCharacter(std::u16string_view text, std::size_t at)
{
    const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] < 0xDC00 && text[at + 1] >= 0xDC00 &&
                      text[at + 1] < 0xE000;
    return at + (pair ? 2 : 1);
}

}  // namespace

// Base names are tried first, so an extended field of the same name is not reached through here.
bool DetailFields::FormatBaseFields(const CEventRecord& event, std::u16string_view name, std::u16string& text) const
{
    std::optional<std::u16string> found = baseFieldText(event, name);
    if (!found) {
        std::vector<std::u16string> names, values;
        event.GetExtendedFields(names, values);
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end())
            return false;
        std::u16string value = values[std::size_t(at - names.begin())];
        // The field's type in the field table makes a boolean or enumeration text of it.
        table_.FormatFieldValue([&](std::u16string_view) { return std::optional<std::u16string>(value); }, -1, value,
                                name);
        found = std::move(value);
    }
    // Hence a field that was found never gives an empty text.
    text = found->empty() ? std::u16string(u" ") : std::move(*found);
    return true;
}

std::u16string DetailFields::columnName(std::u16string_view name) const
{
    std::u16string displayName, column, type, width;
    if (table_.FindFieldDefinition(name, displayName, column, type, width))
        return column;
    return std::u16string(name);
}

// Cuts a wide text into pieces that fit and joins them with blanks, where drawWrapped can then
// break. With characters 10 wide and a column of 50, a word of 12 characters becomes three pieces
// of 4, as a fifth would reach 50. The next character would already fill the column, so a blank
// and the next piece cannot join the same line.
int WrapText(DetailCanvas& canvas, std::u16string_view text, const QRect& rect, DetailFont font)
{
    if (canvas.textWidth(text, font) <= rect.width())
        return canvas.drawWrapped(rect, text, font);
    std::u16string pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        // Taking one character without measuring keeps the loop moving forward even when the
        // column is narrower than that character.
        std::size_t end = nextCharacter(text, start);  // at least one character
        for (std::size_t next = end; next < text.size();) {
            next = nextCharacter(text, next);
            if (canvas.textWidth(text.substr(start, next - start), font) >= rect.width())
                break;
            end = next;
        }
        if (!pieces.empty())
            pieces += u' ';
        pieces += text.substr(start, end - start);
        start = end;
    }
    return canvas.drawWrapped(rect, pieces, font);
}

QSize LayoutDetails(DetailCanvas& canvas, int width, const CEventRecord& event,
                    const std::vector<DetailColumn>& columns, const DetailFields& fields)
{
    std::vector<Entry> visible, additional;
    // Walks the positions in ascending order and looks for the columns at each one. A column whose
    // position is outside 0 to size - 1 is not listed; columns sharing a position appear in array
    // order.
    for (long p = 0; p < long(columns.size()); ++p) {
        for (const DetailColumn& column : columns) {
            if (column.position != p || equalsNoCase(column.fieldName, u"chain") ||
                equalsNoCase(column.fieldName, u"msgtext"))
                continue;
            std::u16string value;
            const bool found = fields.FormatBaseFields(event, column.fieldName, value);
            // A visible column is listed even when the event lacks its field, then with an empty
            // value; a hidden one only when the field was found.
            if (column.visible)
                visible.push_back({column.headerText + u":", std::move(value), column.fieldName});
            else if (found)
                additional.push_back({column.headerText + u":", std::move(value), column.fieldName});
        }
    }
    std::vector<std::u16string> names, values;
    event.GetExtendedFields(names, values);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (containsName(visible, names[i]) || containsName(additional, names[i]))
            continue;
        additional.push_back({fields.columnName(names[i]) + u":", values[i], names[i]});
    }

    Widths widths;
    // Both sets are measured before anything is drawn below the message, because the edges they
    // share depend on the widest entry of either.
    measure(canvas, visible, widths);
    measure(canvas, additional, widths);

    const std::u16string messageLabel = viewerString(kIdsMessageLabel);
    const int lineHeight = canvas.lineHeight(DetailFont::Bold);
    canvas.drawLine(QRect(0, 0, canvas.textWidth(messageLabel, DetailFont::Bold), lineHeight), messageLabel,
                    DetailFont::Bold);
    Edges e{};
    e.right = width;
    // Labels on the left get at most a quarter of the pane, and the limits below keep the left
    // half and the last quarter in place. With width 400, left label 80, left value 150 and right
    // label 60, the edges are labelLeft 80, valueLeft 85, valueRight 200 (capped from 235) and
    // labelRight 265, so the right values run from 270 to 400.
    e.labelLeft = std::min(widths.leftLabel, width / 4);
    e.valueLeft = e.labelLeft + kDetailGap;
    // The message starts beside its label, in the column of the left values, and its height
    // decides where the first row begins.
    int y = canvas.drawWrapped(QRect(e.valueLeft, 0, std::max(width - e.valueLeft, 0), lineHeight), event.message,
                               DetailFont::Normal);
    e.valueRight = std::min(e.valueLeft + widths.leftValue, width / 2);
    e.labelRight = std::min(e.valueRight + kDetailGap + widths.rightLabel, width - width / 4);

    y = drawSet(canvas, visible, e, lineHeight, y);
    // One empty line sets the heading apart. The heading is drawn even when no additional fields
    // follow.
    y += lineHeight;
    const std::u16string heading = viewerString(kIdsAdditionalFields);
    canvas.drawWrapped(QRect(0, y, canvas.textWidth(heading, DetailFont::Bold), lineHeight), heading, DetailFont::Bold);
    y += lineHeight;
    y = drawSet(canvas, additional, e, lineHeight, y);
    return QSize(width, y);
}

}  // namespace kv::diagnostics::viewer
