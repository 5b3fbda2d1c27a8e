// Where the detail pane measures and draws its texts: two fonts (normal and bold) and the
// two ways the pane draws a text. The pane's layout runs once to measure (no painter) and
// once to paint, over the same canvas type.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

#include <string>

class QPainter;

namespace kv::diagnostics::viewer {

enum class DetailFont { Normal, Bold };

class DetailCanvas {
public:
    virtual ~DetailCanvas() = default;
    virtual int textWidth(std::u16string_view text, DetailFont font) const = 0;
    virtual int lineHeight(DetailFont font) const = 0;
    // One line at the rectangle's top left, cut with "..." to the rectangle's width.
    virtual void drawLine(const QRect& rect, std::u16string_view text, DetailFont font) = 0;
    // Broken at blanks into lines of the rectangle's width, tabs expanded, not clipped
    // below the rectangle; returns the height drawn (one line at least).
    virtual int drawWrapped(const QRect& rect, std::u16string_view text, DetailFont font) = 0;
};

// A canvas of two Qt fonts; draws with `painter`, or only measures without one.
class PainterCanvas final : public DetailCanvas {
public:
    PainterCanvas(const QFont& normal, const QFont& bold, QPainter* painter = nullptr);

    int textWidth(std::u16string_view text, DetailFont font) const override;
    int lineHeight(DetailFont font) const override;
    void drawLine(const QRect& rect, std::u16string_view text, DetailFont font) override;
    int drawWrapped(const QRect& rect, std::u16string_view text, DetailFont font) override;

private:
    const QFont& font(DetailFont which) const { return which == DetailFont::Bold ? bold_ : normal_; }
    const QFontMetrics& metrics(DetailFont which) const { return which == DetailFont::Bold ? boldMetrics_ : normalMetrics_; }

    QFont normal_;
    QFont bold_;
    QFontMetrics normalMetrics_;
    QFontMetrics boldMetrics_;
    QPainter* painter_;
};

}  // namespace kv::diagnostics::viewer
