// Fitting a form's captions to the font it got. The form is laid out for Tahoma; where another face
// stands in for it (DejaVu Sans on most Linux desktops, whatever the system picks on a Windows or Wine
// without Tahoma), the stand-in may be wider and would cut captions off in their fixed rectangles. The
// stand-in is then narrowed just enough for every caption to fit; with Tahoma itself everything fits at
// once and the font stays as designed. Both windows follow this one rule, each measuring in its own
// toolkit.
#pragma once

#include <functional>
#include <span>
#include <vector>

namespace qbx::form {

// Font widths in percent of the face's own, as a stretch.
inline constexpr int kFullStretch = 100;
// The narrowest stretch FitStretch gives: past it a caption is cut rather than squeezed.
inline constexpr int kNarrowestStretch = 70;

struct Caption {
    int room;   // what the text may take: the control's width less what it draws around the text
    int width;  // what it takes in the form's font, at full stretch
};

// The captions' widths, in their order, in the form's font narrowed to `stretch` percent.
using WidthsAt = std::function<std::vector<int>(int stretch)>;

// The stretch at which every caption fits its room: kFullStretch when all fit already (widths_at is
// then never called), else the first stretch found down to kNarrowestStretch at which all fit. Text
// does not narrow in proportion to the stretch (widths are whole pixels, and a condensed face may take
// over), so each guess is checked on the narrowed font's own widths; every stretch tried costs a font,
// so each guess comes from the overflow just measured, a little below the proportional stretch, and
// usually fits at once.
int FitStretch(std::span<const Caption> captions, const WidthsAt& widths_at);

}  // namespace qbx::form
