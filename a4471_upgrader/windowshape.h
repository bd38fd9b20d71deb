#ifndef WINDOWSHAPE_H
#define WINDOWSHAPE_H

#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

class QWidget;

// ---- the window's shape ----------------------------------------------------------
//
// The main window is frameless and translucent: what the user sees of it is its
// background picture, a card with rounded corners (scripts/imagegen draws it
// with the same radius). The rest of the window -- the strips of the empty tool
// and status bars, the corners -- is transparent and must not take mouse presses,
// so the window's mask is cut to the picture.

// Corner radius of the background picture, in pixels.
constexpr int kWindowCornerRadius = 14;

// What shows of `background` in `window` (clipped by every widget that
// holds it), in window coordinates, with rounded corners.
QRegion window_shape(const QWidget *window, const QWidget *background);

// Masks `window` to window_shape() and keeps the mask in step when the layout
// moves or resizes the background or the widgets that hold it (the central
// widget sits below the tool bar, whose height follows the style and the DPI).
void keep_window_shape(QWidget *window, QWidget *background);

// ---- fonts in pixels -------------------------------------------------------------
//
// The form is laid out in pixels on a 1170 x 846 window, but its fonts are in
// points, which grow with the screen's DPI (a Windows display at 150 % gives
// 144 DPI): texts would outgrow their widgets. The window is kept at its size in
// device pixels and every font is given in pixels, at the size its points have
// on a 96-DPI screen (Windows at 100 %).

// Sets the application's default font to 12 pixels (9 points at 96 DPI, the
// Windows default). Style sheets measure "em" on this font (the white buttons'
// "min-width: 10em"), so it must be set before the form's style sheets are
// applied, that is before the form is set up.
void use_pixel_application_font();

// Gives every font set on `window` or a widget below it in points the same size
// in pixels, as at 96 DPI. Calling it again changes nothing.
void use_pixel_fonts(QWidget *window);

// ---- scaling the window to the screen --------------------------------------------
//
// The form is drawn for 1170 x 846 pixels; a smaller screen gets the whole
// window shrunk by one factor. Here: the factor for a screen, and a place and
// a style sheet at a factor.

// The smallest factor fit_scale() gives, for screens that are far too small.
constexpr qreal kMinimumWindowScale = 0.3;

// The factor by which `design` shrinks to fit into `available`: the smaller of
// the two ratios, exactly 1 when it fits already (a window never grows), and
// never below kMinimumWindowScale. An empty `available` (no screen known) or
// an empty `design` gives 1.
qreal fit_scale(const QSize &design, const QSize &available);

// `design` scaled by `factor`: each edge is
// rounded on its own, so that widgets which touch keep touching, and a
// rectangle that is not empty stays at least 1 pixel wide and high.
QRect scaled_rect(const QRect &design, qreal factor);

// `sheet` with every length in pixels and points multiplied by `factor` and
// rounded (px to whole pixels, pt to tenths), a length that is not zero never
// below 1; lengths in em and ex become pixels, measured as Qt measures them
// (on the application's font, or on the font the same rule sets), scaled.
// Names, colours, url(...), strings and comments are left as they are.
// The factor 1 gives `sheet` unchanged.
QString scaled_style_sheet(const QString &sheet, qreal factor);

#endif // WINDOWSHAPE_H
