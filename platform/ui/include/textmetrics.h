// How much room a text takes where a view draws it. The model draws nothing and so cannot know:
// the view that shows the controls knows its fonts and its widgets' borders and installs a
// provider, and whatever lays controls out for their texts (or checks that they fit) asks it.
// Without an installed provider nothing is measured: CurrentTextMetrics answers null.
#pragma once
#include <memory>
#include <string_view>
#include "control.h"
#include "provider.h"

namespace plat::ui {

// Twips.
struct TextRoom {
    int width = 0;
    int height = 0;
    bool operator==(const TextRoom&) const = default;
};

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    // The room `text` takes in `font`: its widest line (lines end with CR LF or LF) and the height
    // of all its lines. A caption's access-key marks take no room.
    virtual TextRoom Measure(const Font& font, std::u16string_view text) const = 0;
    // The same with the lines broken at blanks, as a label breaks them, so that no line is wider
    // than `width` where the words allow it (a longer word stays whole and wider).
    virtual TextRoom MeasureWrapped(const Font& font, std::u16string_view text, int width) const = 0;
    // What the widget of `control` draws around a text of its own, left and right together and
    // above and below together: a button's border, a check box's mark, a frame's inset, a text
    // box's frame, a list's or a tree's cell margins (`header`: a list's column head), a status
    // panel's border and picture.
    virtual TextRoom Chrome(const Control& control, bool header = false) const = 0;
};

std::shared_ptr<TextMetrics> CurrentTextMetrics();
// Null removes the provider. Returns the previous one.
std::shared_ptr<TextMetrics> SetTextMetrics(std::shared_ptr<TextMetrics> metrics);
using ScopedTextMetrics = ScopedProvider<TextMetrics, &SetTextMetrics>;

} // namespace plat::ui
