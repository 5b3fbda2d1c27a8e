// A canvas of fixed-width fonts (6 pixels a character, 7 in bold, lines 13 high) that
// keeps what is drawn, so that the detail layout's positions can be checked exactly.
#pragma once

#include "Diagnostics/viewer/frame/DetailCanvas.h"

#include <string>
#include <vector>

namespace kv::diagnostics::viewer::testing {

struct Drawn {
    QRect rect;
    std::u16string text;
    DetailFont font;
    int height;  // lines drawn times 13
};

class RecordingCanvas final : public DetailCanvas {
public:
    static constexpr int kLine = 13;

    int textWidth(std::u16string_view text, DetailFont font) const override
    {
        return int(text.size()) * (font == DetailFont::Bold ? 7 : 6);
    }
    int lineHeight(DetailFont) const override { return kLine; }
    void drawLine(const QRect& rect, std::u16string_view text, DetailFont font) override
    {
        drawn.push_back({rect, std::u16string(text), font, kLine});
    }
    // Breaks at blanks only: a word wider than the rectangle stands alone on its line.
    int drawWrapped(const QRect& rect, std::u16string_view text, DetailFont font) override
    {
        int lines = 1, used = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t blank = std::min(text.find(u' ', start), text.size());
            const int word = textWidth(text.substr(start, blank - start), font);
            const int space = used ? textWidth(u" ", font) : 0;
            if (used && used + space + word > rect.width()) {
                ++lines;
                used = word;
            } else {
                used += space + word;
            }
            start = blank + 1;
        }
        drawn.push_back({rect, std::u16string(text), font, lines * kLine});
        return lines * kLine;
    }

    const Drawn* find(std::u16string_view text) const
    {
        for (const Drawn& d : drawn)
            if (d.text == text)
                return &d;
        return nullptr;
    }

    std::vector<Drawn> drawn;
};

}  // namespace kv::diagnostics::viewer::testing
