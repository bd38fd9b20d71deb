#ifndef WINDOWSHAPE_H
#define WINDOWSHAPE_H

#include <QRect>
#include <QRegion>
#include <QSize>

#include <functional>
#include <QSize>
#include <QString>

class QScreen;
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
// window shrunk by one factor: every widget placed by hand, every font and
// every length of the style sheets. The top-level window itself is resized by
// its owner; its layout then places the central widget and the bars, whose
// heights follow the style and their contents rather than the factor.
//
// The values the form (or the code) gave a widget are its design values;
// scale_widgets() keeps them in dynamic properties of the widget and always
// starts from them, so that scaling again by another factor (the window moved
// to another screen) does not pile up rounding, and the factor 1 gives the
// design back exactly. What scale_widgets() finds changed since it last set it
// -- a widget created since, a widget moved or resized, a new font size, a new
// style sheet -- is taken as design: code speaks in design pixels.
// place_scaled() moves a widget in design pixels at once.
//
// Pictures: a QLabel's pixmap with scaledContents is smoothed as it shrinks;
// a style sheet's border-image is stretched without smoothing.

// The smallest factor fit_scale() gives, for screens that are far too small.
constexpr qreal kMinimumWindowScale = 0.3;

// The factor by which `design` shrinks to fit into `available`: the smaller of
// the two ratios, exactly 1 when it fits already (a window never grows), and
// never below kMinimumWindowScale. An empty `available` (no screen known) or
// an empty `design` gives 1.
qreal fit_scale(const QSize &design, const QSize &available);

// `design` scaled by `factor` as scale_widgets() places widgets: each edge is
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

// Scales `root` and the widgets below it (not other windows) by `factor` from
// their design values:
//   - the geometry of every widget placed by hand: not `root` itself, nor a
//     widget managed by a layout (the central widget and the bars of a
//     QMainWindow, the pages of a QStackedWidget), nor Qt's own parts of a
//     widget (scroll bars, splitter handles, line edits of spin boxes);
//   - the font's size of every widget with a font of its own (the rest of
//     the font stays as it is), and of every widget without one that would
//     not take its parent's: `root`, and a widget that a style sheet styles,
//     or whose parent a style sheet styles (Qt gives those the application's
//     font); these hold the scaled font until the factor is 1 again. The
//     others take their parent's scaled font;
//   - every style sheet, by scaled_style_sheet().
// Widgets are polished first, so that what their sheets set is part of the
// design. `root` keeps the factor: widget_scale() and place_scaled() read it.
void scale_widgets(QWidget *root, qreal factor);

// The factor last given to scale_widgets() for `widget` or the nearest widget
// above it, 1 if none.
qreal widget_scale(const QWidget *widget);

// Places `widget` at `design` (in design pixels of its parent) scaled by
// widget_scale(widget), and keeps `design` as its design geometry; a widget
// created since the last scale_widgets() gets its fonts and style sheets
// scaled here too, with the widgets below it.
void place_scaled(QWidget *widget, const QRect &design);

// The design geometry of `widget`: where the form or place_scaled() put it,
// or, for a widget scale_widgets() has not placed, where it is.
QRect design_geometry(const QWidget *widget);

// The free area of `screen` that a window is fitted to: the screen's
// available geometry (less the task bar), in the window's pixels.
QSize screen_area(const QScreen *screen);

// Puts `area` in place of every screen's own free area (tests: the offscreen
// platform's one screen is smaller than the window); an empty function gives
// the screens their own again.
void set_screen_area(std::function<QSize(const QScreen *)> area);

#endif // WINDOWSHAPE_H
