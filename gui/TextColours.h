// The colours of the window program's own coloured texts (the links, the status labels), chosen
// for the background they stand on: on a light background the designed colours (navy links,
// black and pure red status texts); on a dark one (a dark desktop theme) colours of the same
// meaning that read well there: the palette's link colour, its text colour and a brighter red,
// each made light enough for a contrast of at least kReadableContrast.
//
// Thread safety: main (GUI) thread only, like the palettes and widgets.
#pragma once

#include <QColor>

class QLabel;
class QPalette;
class QWidget;

namespace qm {

// The contrast that every text on a dark background reaches at least.
inline constexpr double kReadableContrast = 4.5;

// The contrast ratio of two colours by their relative luminance, from 1 (same) to 21 (black on
// white); the order does not matter.
double ContrastRatio(const QColor& a, const QColor& b);

// Returns true iff white text would stand out more on `background` than black text.
bool IsDarkBackground(const QColor& background);

// The widget whose background and palette `widget`'s text stands on: its parent, or itself for
// a window.
const QWidget* Under(const QWidget* widget);

// The colour that `widget`'s own text stands on: the background of its parent (or of itself
// for a window), as its palette gives it.
QColor BackgroundOf(const QWidget* widget);

// `colour` itself when it reaches kReadableContrast, with a margin for antialiased strokes, on
// `background`; otherwise `colour` mixed, in steps, with white (dark background) or black
// (light one) until it does.
QColor ReadableOn(const QColor& colour, const QColor& background);

// On a dark background the colours below are made readable on the lightest of `background`
// and the palette's button and midlight colours, on which styles draw panes.

// The colour of a link label standing on `background` in `palette` (the palette of what it
// stands on, whose link colour is used).
QColor LinkColour(const QPalette& palette, const QColor& background);

// The colour of a status text standing on `background` in `palette` (the palette of what it
// stands on): the red of a finding when `alert`, else the palette's text colour.
QColor StatusColour(const QPalette& palette, const QColor& background, bool alert);

// Sets `label`'s text colour to StatusColour for its background and palette. The alert flag is
// kept with the label, and from the first call on the label takes its colour again by
// ApplyStatusColour whenever its palette changes (the desktop's theme changed).
void SetStatusColour(QLabel* label, bool alert);
void ApplyStatusColour(QLabel* label);

}  // namespace qm
