#include "window/windowshape.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QPair>
#include <QPointer>
#include <QScreen>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVector>
#include <QWidget>

#include <cmath>

namespace {

// A rectangle with its four corners rounded: a pixel belongs to it when its
// centre lies inside the rounded outline, as the picture's anti-aliased
// corners are drawn.
QRegion rounded_rect(const QRect &r, int radius)
{
    if (r.isEmpty())
        return QRegion();
    radius = qMin(radius, qMin(r.width(), r.height()) / 2);
    QRegion region(r.adjusted(0, radius, 0, -radius));
    for (int row = 0; row < radius; ++row) {
        const double dy = radius - (row + 0.5);
        const double half_chord = std::sqrt(double(radius) * radius - dy * dy);
        const int inset = int(std::ceil(radius - half_chord - 0.5));
        const int width = r.width() - 2 * inset;
        region += QRect(r.left() + inset, r.top() + row, width, 1);
        region += QRect(r.left() + inset, r.bottom() - row, width, 1);
    }
    return region;
}

const char kKeeperName[] = "window_shape_keeper";

// Sets the window's mask again whenever the background or a widget holding it
// is moved or resized, and when the window is resized or shown.
class ShapeKeeper : public QObject
{
public:
    ShapeKeeper(QWidget *window, QWidget *background) : QObject(window), window_(window), background_(background)
    {
        setObjectName(QLatin1String(kKeeperName));
        window->installEventFilter(this);
        for (QWidget *w = background; w && w != window; w = w->parentWidget())
            w->installEventFilter(this);
    }

    void apply()
    {
        if (!background_)
            return;
        const QRegion shape = window_shape(window_, background_);
        if (window_->mask() != shape)
            window_->setMask(shape);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
            apply();
            break;
        case QEvent::Move:
            // The window's own moves on the screen leave its shape alone.
            if (watched != window_)
                apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *window_;
    QPointer<QWidget> background_;
};

// Font sizes in points are meant for a screen of this many dots per inch.
constexpr qreal kReferenceDpi = 96;
constexpr int kApplicationFontPixels = 12;

int points_to_pixels(qreal points)
{
    return qRound(points * kReferenceDpi / 72);
}

} // namespace

QRegion window_shape(const QWidget *window, const QWidget *background)
{
    QRect shown(background->mapTo(window, QPoint(0, 0)), background->size());
    for (const QWidget *w = background->parentWidget(); w && w != window; w = w->parentWidget())
        shown &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    shown &= window->rect();
    // The picture's corners shrink with the window.
    return rounded_rect(shown, qRound(kWindowCornerRadius * widget_scale(window)));
}

namespace {

std::function<QSize(const QScreen *)> &screen_area_override()
{
    static std::function<QSize(const QScreen *)> area;
    return area;
}

} // namespace

QSize screen_area(const QScreen *screen)
{
    if (screen_area_override())
        return screen_area_override()(screen);
    return screen ? screen->availableGeometry().size() : QSize();
}

void set_screen_area(std::function<QSize(const QScreen *)> area)
{
    screen_area_override() = std::move(area);
}

void keep_window_shape(QWidget *window, QWidget *background)
{
    // One keeper per window: only it carries this name.
    QObject *found = window->findChild<QObject *>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly);
    ShapeKeeper *keeper = found ? static_cast<ShapeKeeper *>(found) : new ShapeKeeper(window, background);
    // The layout places the central widget when it is first activated: do it
    // now, so that the first shape is already the right one.
    if (window->layout())
        window->layout()->activate();
    keeper->apply();
}

void use_pixel_application_font()
{
    QFont font = QApplication::font();
    if (font.pixelSize() == kApplicationFontPixels)
        return;
    font.setPixelSize(kApplicationFontPixels);
    QApplication::setFont(font);
}

void use_pixel_fonts(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *w : widgets) {
        // Widgets without a font of their own take their parent's, once it is in pixels.
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = w->font();
        if (font.pointSizeF() <= 0)
            continue;
        font.setPixelSize(points_to_pixels(font.pointSizeF()));
        w->setFont(font);
    }
}

// ---- scaling -----------------------------------------------------------------------

namespace {

// What scale_widgets() keeps in a widget: its design values and what it left
// there itself, to see what the code changed since.
const char kScaleFactor[] = "_scale_factor";           // on the root: qreal
const char kSeen[] = "_scale_seen";                    // bool
const char kDesignRect[] = "_scale_design_rect";       // QRect, widgets placed by hand
const char kLeftRect[] = "_scale_left_rect";           // QRect
const char kDesignFontSize[] = "_scale_design_font";   // qreal: > 0 pixels, < 0 points; own fonts only
const char kFontByScale[] = "_scale_font_by_scale";    // bool: the font was set here, not by the code
const char kLeftFontSet[] = "_scale_left_font_set";    // bool: Qt::WA_SetFont as it was left
const char kLeftFontSize[] = "_scale_left_font_size";  // qreal, as kDesignFontSize
const char kDesignSheet[] = "_scale_design_sheet";     // QString
const char kLeftSheet[] = "_scale_left_sheet";         // QString

bool is_one(qreal factor)
{
    return qFuzzyCompare(factor, qreal(1));
}

// A font's size in one number: pixels as they are, points negative.
qreal font_size(const QFont &font)
{
    return font.pixelSize() > 0 ? qreal(font.pixelSize()) : -font.pointSizeF();
}

QFont with_scaled_size(QFont font, qreal design_size, qreal factor)
{
    if (design_size > 0)
        font.setPixelSize(qMax(1, qRound(design_size * factor)));
    else if (design_size < 0)
        font.setPointSizeF(qMax(qreal(1), -design_size * factor));
    return font;
}

bool managed_by(const QLayout *layout, const QWidget *widget)
{
    if (layout->menuBar() == widget)
        return true;
    // itemAt() up to the first null, as QLayout::indexOf() does: QMainWindow's
    // layout does not count its items.
    for (int i = 0; QLayoutItem *item = layout->itemAt(i); ++i) {
        if (item->widget() == widget)
            return true;
        if (item->layout() && managed_by(item->layout(), widget))
            return true;
    }
    return false;
}

// Whether the widget's place is given by hand (the form or the code) rather
// than by a layout or by the widget that holds it.
bool placed_by_hand(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || w->isWindow())
        return false;
    // Qt's own parts of a widget: viewports, scroll bar containers, the
    // extension buttons of tool and menu bars...
    if (w->objectName().startsWith(QLatin1String("qt_")))
        return false;
    // ...and the widgets that place their children themselves.
    if (qobject_cast<const QSplitter *>(parent) || qobject_cast<const QAbstractScrollArea *>(parent)
        || qobject_cast<const QAbstractSpinBox *>(parent) || qobject_cast<const QComboBox *>(parent)
        || qobject_cast<const QTabBar *>(parent) || qobject_cast<const QTabWidget *>(parent)
        || qobject_cast<const QToolBar *>(parent))
        return false;
    return !(parent->layout() && managed_by(parent->layout(), w));
}

// Where a widget's font comes from when it has none of its own: its parent's,
// unless a style sheet styles it or its parent (then the application's font
// for its class, as QWidget resolves it) or it is a window.
bool inherits_parent_font(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || w->isWindow())
        return false;
    if (QCoreApplication::testAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles))
        return true;
    return !w->testAttribute(Qt::WA_StyleSheet) && !parent->testAttribute(Qt::WA_StyleSheet);
}

// The widget's design geometry, with what the code changed since it was last
// placed here: a new position, a new size.
QRect current_design_rect(const QWidget *w)
{
    const QVariant design = w->property(kDesignRect);
    if (!design.isValid())
        return w->geometry();
    QRect rect = design.toRect();
    const QRect left = w->property(kLeftRect).toRect();
    const QRect now = w->geometry();
    if (now.topLeft() != left.topLeft())
        rect.moveTopLeft(now.topLeft());
    if (now.size() != left.size())
        rect.setSize(now.size());
    return rect;
}

// ---- one widget, in three steps: fonts, style sheets, places -----------------------

// Gives the widget its font at `factor`. `outside_parent`: the widget's
// parent is not scaled with it (the root of scale_widgets()).
void scale_font(QWidget *w, qreal factor, bool outside_parent)
{
    const bool has_font = w->testAttribute(Qt::WA_SetFont);
    const qreal size = font_size(w->font());
    if (!w->property(kSeen).toBool()) {
        if (has_font)
            w->setProperty(kDesignFontSize, size);
    } else if (has_font != w->property(kLeftFontSet).toBool() || size != w->property(kLeftFontSize).toReal()) {
        // The code gave the widget a font (in design sizes) or took its own
        // away. (A widget that takes its parent's font comes here too when the
        // parent's changed: it still has none of its own.)
        w->setProperty(kFontByScale, false);
        w->setProperty(kDesignFontSize, has_font ? QVariant(size) : QVariant());
    }

    const QVariant own = w->property(kDesignFontSize);
    const bool from_parent = inherits_parent_font(w) && !outside_parent;
    if (own.isValid()) {
        w->setFont(with_scaled_size(w->font(), own.toReal(), factor));
    } else if (!is_one(factor) && !from_parent) {
        // What the widget would take without a font of its own, scaled.
        const QFont natural = inherits_parent_font(w) ? w->parentWidget()->font() : QApplication::font(w);
        w->setFont(with_scaled_size(natural, font_size(natural), factor));
        w->setProperty(kFontByScale, true);
    } else if (w->property(kFontByScale).toBool()) {
        w->setFont(QFont());
        w->setProperty(kFontByScale, false);
    }
}

void scale_sheet(QWidget *w, qreal factor)
{
    const QString now = w->styleSheet();
    QString design = now;
    if (w->property(kSeen).toBool() && now == w->property(kLeftSheet).toString())
        design = w->property(kDesignSheet).toString();
    w->setProperty(kDesignSheet, design);
    const QString scaled = scaled_style_sheet(design, factor);
    if (scaled != now)
        w->setStyleSheet(scaled);
}

void scale_place(QWidget *w, qreal factor, const QRect &design)
{
    w->setProperty(kDesignRect, design);
    w->setGeometry(scaled_rect(design, factor));
}

void remember_left(QWidget *w)
{
    w->setProperty(kSeen, true);
    w->setProperty(kLeftFontSet, w->testAttribute(Qt::WA_SetFont));
    w->setProperty(kLeftFontSize, font_size(w->font()));
    w->setProperty(kLeftSheet, w->styleSheet());
    if (w->property(kDesignRect).isValid())
        w->setProperty(kLeftRect, w->geometry());
}

// `root` and the widgets below it, in the order parents first; other windows
// and what they hold are left out.
QList<QWidget *> tree(QWidget *root)
{
    QList<QWidget *> out{root};
    for (int i = 0; i < out.size(); ++i)
        for (QObject *child : out[i]->children())
            if (child->isWidgetType() && !static_cast<QWidget *>(child)->isWindow())
                out.append(static_cast<QWidget *>(child));
    return out;
}

void scale_tree(QWidget *root, qreal factor, const QRect *root_design)
{
    // Style sheets set their fonts and sizes when a widget is polished: let
    // that happen first, so that it is part of the design. (A widget polished
    // before its children were added does not polish them.)
    const QList<QWidget *> widgets = tree(root);
    for (QWidget *w : widgets)
        w->ensurePolished();
    // The places first: new sheets change minimum sizes, which resize widgets,
    // and that is no change by the code.
    QVector<QPair<QWidget *, QRect>> places;
    if (root_design)
        places.append({root, *root_design});
    for (QWidget *w : widgets)
        if (w != root && placed_by_hand(w))
            places.append({w, current_design_rect(w)});

    for (QWidget *w : widgets)
        scale_font(w, factor, w == root && !root_design);
    for (QWidget *w : widgets)
        scale_sheet(w, factor);
    for (const auto &place : places)
        scale_place(place.first, factor, place.second);
    for (QWidget *w : widgets)
        remember_left(w);
}

// ---- style sheets --------------------------------------------------------------------

bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// The font a rule's lengths in em and ex are measured on: the application's
// (QFont()), with the size and weight the rule's own declarations give it.
QFont rule_font(const QStringRef &rule)
{
    QFont font;
    static const QRegularExpression size(
        QStringLiteral("\\bfont(?:-size)?\\s*:[^;}]*?(\\d+(?:\\.\\d+)?|\\.\\d+)(px|pt)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bold(QStringLiteral("\\bfont(?:-weight)?\\s*:[^;}]*\\bbold\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString text = rule.toString();
    const QRegularExpressionMatch m = size.match(text);
    if (m.hasMatch()) {
        const qreal value = m.captured(1).toDouble();
        if (m.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0)
            font.setPixelSize(qMax(1, qRound(value)));
        else
            font.setPointSizeF(qMax(qreal(1), value));
    }
    if (bold.match(text).hasMatch())
        font.setBold(true);
    return font;
}

// Where the rule holding position `at` begins and ends: its braces, or the
// whole sheet when it has none (a widget's sheet of bare declarations).
QStringRef rule_around(const QString &sheet, int at)
{
    const int open = sheet.lastIndexOf(QLatin1Char('{'), at);
    if (open < 0 || open < sheet.lastIndexOf(QLatin1Char('}'), at))
        return QStringRef(&sheet, 0, sheet.size());
    int end = sheet.indexOf(QLatin1Char('}'), at);
    if (end < 0)
        end = sheet.size();
    return QStringRef(&sheet, open + 1, end - open - 1);
}

// The name of the property whose value holds position `at` of `sheet`
// ("border-radius" in "border-radius: 20px"), lower case; empty outside a
// declaration.
QString property_at(const QString &sheet, int at)
{
    int colon = -1;
    for (int k = at - 1; k >= 0; --k) {
        const QChar c = sheet.at(k);
        if (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}'))
            break;
        if (c == QLatin1Char(':'))
            colon = k;
    }
    if (colon < 0)
        return QString();
    int start = colon;
    while (start > 0 && (is_name_char(sheet.at(start - 1)) || sheet.at(start - 1).isSpace()))
        --start;
    return sheet.mid(start, colon - start).trimmed().toLower();
}

// Pixels scaled: rounded, or for a corner's radius rounded down, so that a
// radius of half a widget's side (a round button) stays no more than half
// of the shrunk side and the corner is still drawn round.
QString scaled_length(qreal value, const QString &unit, qreal factor, bool round_down = false)
{
    const qreal scaled = value * factor;
    if (round_down && unit == QLatin1String("px"))
        return QString::number(value == 0 ? 0 : qMax(1, int(std::floor(scaled)))) + QStringLiteral("px");
    if (unit == QLatin1String("pt")) {
        const qreal tenths = qRound(scaled * 10) / qreal(10);
        return QString::number(value == 0 ? 0 : qMax(qreal(1), tenths)) + unit;
    }
    return QString::number(value == 0 ? 0 : qMax(1, qRound(scaled))) + QStringLiteral("px");
}

} // namespace

qreal fit_scale(const QSize &design, const QSize &available)
{
    if (design.isEmpty() || available.isEmpty())
        return 1;
    const qreal factor = qMin(qreal(available.width()) / design.width(), qreal(available.height()) / design.height());
    if (factor >= 1)
        return 1;
    return qMax(kMinimumWindowScale, factor);
}

QRect scaled_rect(const QRect &design, qreal factor)
{
    const int left = qRound(design.x() * factor);
    const int top = qRound(design.y() * factor);
    int width = qRound((design.x() + design.width()) * factor) - left;
    int height = qRound((design.y() + design.height()) * factor) - top;
    if (design.width() > 0)
        width = qMax(1, width);
    if (design.height() > 0)
        height = qMax(1, height);
    return QRect(left, top, width, height);
}

QString scaled_style_sheet(const QString &sheet, qreal factor)
{
    if (is_one(factor))
        return sheet;
    QString out;
    out.reserve(sheet.size());
    const int n = sheet.size();
    int i = 0;
    auto copy_to = [&](int end) {
        out += sheet.midRef(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = sheet.at(i);
        // Comments, strings and url(...) are copied as they are.
        if (c == QLatin1Char('/') && i + 1 < n && sheet.at(i + 1) == QLatin1Char('*')) {
            const int end = sheet.indexOf(QLatin1String("*/"), i + 2);
            copy_to(end < 0 ? n : end + 2);
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = i + 1;
            while (end < n && sheet.at(end) != c)
                end += sheet.at(end) == QLatin1Char('\\') ? 2 : 1;
            copy_to(qMin(n, end + 1));
            continue;
        }
        if (sheet.midRef(i, 4).compare(QLatin1String("url("), Qt::CaseInsensitive) == 0
            && (i == 0 || !is_name_char(sheet.at(i - 1)))) {
            const int end = sheet.indexOf(QLatin1Char(')'), i);
            copy_to(end < 0 ? n : end + 1);
            continue;
        }
        // Names and colours (#1e88e5) are copied whole, digits and all.
        if (is_name_char(c) && !c.isDigit() && c != QLatin1Char('-')) {
            int end = i + 1;
            while (end < n && is_name_char(sheet.at(end)))
                ++end;
            copy_to(end);
            continue;
        }
        if (c == QLatin1Char('#')) {
            int end = i + 1;
            while (end < n && is_name_char(sheet.at(end)))
                ++end;
            copy_to(end);
            continue;
        }
        // A number, and its unit.
        const bool starts_number = c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && sheet.at(i + 1).isDigit());
        if (!starts_number) {
            copy_to(i + 1);
            continue;
        }
        int end = i;
        while (end < n && (sheet.at(end).isDigit() || sheet.at(end) == QLatin1Char('.')))
            ++end;
        int unit_end = end;
        while (unit_end < n && sheet.at(unit_end).isLetter())
            ++unit_end;
        const QString unit = sheet.mid(end, unit_end - end).toLower();
        if (unit_end < n && is_name_char(sheet.at(unit_end))) {
            copy_to(unit_end);
            continue;
        }
        bool ok = false;
        const qreal value = sheet.midRef(i, end - i).toDouble(&ok);
        if (!ok) {
            copy_to(unit_end);
            continue;
        }
        if (unit == QLatin1String("px") || unit == QLatin1String("pt")) {
            out += scaled_length(value, unit, factor, property_at(sheet, i).endsWith(QLatin1String("radius")));
        } else if (unit == QLatin1String("em") || unit == QLatin1String("ex")) {
            // Qt measures these on the application's font, not on the widget's,
            // so they would not shrink with it: they become pixels.
            const QFontMetrics metrics(rule_font(rule_around(sheet, i)));
            const int pixels = qRound((unit == QLatin1String("em") ? metrics.height() : metrics.xHeight()) * value);
            out += scaled_length(pixels, QStringLiteral("px"), factor);
        } else {
            out += sheet.midRef(i, unit_end - i);
        }
        i = unit_end;
    }
    return out;
}

void scale_widgets(QWidget *root, qreal factor)
{
    if (!root || !(factor > 0))
        return;
    root->setProperty(kScaleFactor, factor);
    scale_tree(root, factor, nullptr);
}

qreal widget_scale(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant factor = w->property(kScaleFactor);
        if (factor.isValid())
            return factor.toReal();
    }
    return 1;
}

void place_scaled(QWidget *widget, const QRect &design)
{
    if (!widget)
        return;
    scale_tree(widget, widget_scale(widget), &design);
}

QRect design_geometry(const QWidget *widget)
{
    return current_design_rect(widget);
}
