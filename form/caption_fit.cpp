#include "caption_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qbx::form {
namespace {

// How far below the proportional stretch a guess goes. Text narrows less than the stretch: widths are
// whole pixels, rounded up, and a condensed face that takes over keeps wider letters (DejaVu Sans
// Condensed keeps about 2% more than its stretch). A guess at the proportional stretch then overflows
// by a pixel or two and costs a second font; two points below it fits at once, and each font costs
// about a third of a millisecond before the window's first frame.
constexpr int kGuessMargin = 2;

// The largest text width over its room, 1 when every caption fits. A caption with no room at all
// counts as one pixel of room, so it never fits and is narrowed as far as the rule goes.
double Need(std::span<const Caption> captions, std::span<const int> widths) {
    double need = 1;
    for (std::size_t i = 0; i < captions.size() && i < widths.size(); ++i) {
        need = std::max(need, static_cast<double>(widths[i]) / std::max(1, captions[i].room));
    }
    return need;
}

}  // namespace

int FitStretch(std::span<const Caption> captions, const WidthsAt& widths_at) {
    std::vector<int> widths;
    widths.reserve(captions.size());
    for (const Caption& c : captions) widths.push_back(c.width);

    int stretch = kFullStretch;
    for (double need = Need(captions, widths); need > 1 && stretch > kNarrowestStretch;) {
        const int guess = static_cast<int>(std::floor(stretch / need)) - kGuessMargin;
        stretch = std::max(kNarrowestStretch, std::min(stretch - 1, guess));
        need = Need(captions, widths_at(stretch));
    }
    return stretch;
}

}  // namespace qbx::form
