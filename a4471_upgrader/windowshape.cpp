#include "windowshape.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLayout>
#include <QPointer>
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
    return rounded_rect(shown, kWindowCornerRadius);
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
