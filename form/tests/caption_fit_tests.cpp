#include "caption_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace qbx::form {
namespace {

// A face whose captions narrow with the stretch as `narrow` says, from their width at full stretch.
using Narrowing = std::function<int(int width, int stretch)>;

int Proportional(int width, int stretch) {
    return static_cast<int>(std::ceil(width * stretch / 100.0));
}

// As Windows narrows a font: by whole pixels of its average character width (5 here), so the widths
// stay as they are until the stretch reaches the next pixel and then drop by a fifth at once.
int ByAverageWidth(int width, int stretch) {
    const int average = static_cast<int>(std::lround(5 * stretch / 100.0));
    return static_cast<int>(std::ceil(width * average / 5.0));
}

// A condensed face taking over, as DejaVu Sans Condensed does for DejaVu Sans: its letters keep about
// two points more than the stretch asks.
int Condensed(int width, int stretch) {
    return static_cast<int>(std::ceil(width * (stretch + 2) / 100.0));
}

// Narrowing that stops short: a condensed face that a font system takes no narrower than 90%.
int NoNarrowerThan90(int width, int stretch) {
    return Proportional(width, std::max(stretch, 90));
}

TEST(FitStretch, Cases) {
    struct Row {
        const char* name;
        std::vector<Caption> captions;
        Narrowing narrow;
        int stretch;       // -1: any stretch at which every caption fits
        size_t fonts = 0;  // when not 0, at most this many narrowed fonts made on the way
    };
    const Row rows[] = {
        {"every caption fits: the font as designed", {{149, 149}, {85, 80}}, Proportional, kFullStretch},
        {"a sixth too wide, as DejaVu Sans for Tahoma", {{149, 174}, {124, 120}}, Proportional, -1},
        {"the window's captions in DejaVu Sans, its condensed face taking over: one font made",
         {{85, 96}, {145, 150}, {124, 144}, {145, 146}, {145, 154}, {97, 115}, {145, 140}},
         Condensed,
         -1,
         1},
        {"the widest caption decides", {{149, 150}, {85, 99}, {124, 100}}, Proportional, -1},
        {"whole pixels: a first guess that still overflows", {{100, 111}}, Proportional, -1},
        {"a coarse font: the width falls only at the next pixel", {{149, 160}}, ByAverageWidth, -1},
        {"more than the narrowest stretch gives: cut, not squeezed",
         {{100, 200}},
         Proportional,
         kNarrowestStretch},
        {"the face narrows no further", {{100, 120}}, NoNarrowerThan90, kNarrowestStretch},
        {"a control with no room", {{0, 10}, {149, 100}}, Proportional, kNarrowestStretch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int> tried;
        const auto widths_at = [&](int stretch) {
            tried.push_back(stretch);
            std::vector<int> widths;
            for (const Caption& c : row.captions) widths.push_back(row.narrow(c.width, stretch));
            return widths;
        };
        const int stretch = FitStretch(row.captions, widths_at);
        if (row.stretch >= 0) {
            EXPECT_EQ(stretch, row.stretch);
        } else {
            ASSERT_LT(stretch, kFullStretch);
            for (const Caption& c : row.captions) EXPECT_LE(row.narrow(c.width, stretch), c.room);
        }
        EXPECT_GE(stretch, kNarrowestStretch);
        if (row.fonts > 0) {
            EXPECT_LE(tried.size(), row.fonts) << "each narrowed font delays the first frame";
        }
        if (stretch == kFullStretch) {
            EXPECT_TRUE(tried.empty()) << "a font made for captions that fit";
        }
        // Each guess is narrower than the one before, so the search ends.
        for (size_t i = 1; i < tried.size(); ++i) EXPECT_LT(tried[i], tried[i - 1]);
    }
}

}  // namespace
}  // namespace qbx::form
