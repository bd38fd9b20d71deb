/*
 * Draws a row of labelled spans, and a percentage laid over a progress bar. Neither widget keeps a
 * drawn result: the setters and the bar's valueChanged signal only call update(), and paintEvent
 * works the positions out again from the current size, font and values. The percentage widget
 * follows the bar's geometry through an event filter and, once constructed, tests bar_alive before
 * it reads the bar.
 */
#include "window/progressscale.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QProgressBar>

namespace {

const QColor kLine(0xb4, 0xc0, 0xce);
const QColor kPauseLine(0xd0, 0xd8, 0xe2);
const QColor kLabel(0x7b, 0x8a, 0x9c);
const QColor kCurrent(0x00, 0x79, 0xfe);
const QColor kInk(0x14, 0x20, 0x2e);

// Room left and right of a label, between it and its span's line.
constexpr qreal kLabelGap = 6;
// Half the height of the ticks at a span's ends.
constexpr qreal kTick = 4;

} // namespace

ProgressScale::ProgressScale(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void ProgressScale::set_spans(const QVector<Span> &spans)
{
    shown = spans;
    // An index belongs to the list it was set for, so a new list starts with no current span and
    // set_current has to follow.
    now = -1;
    update();
}

void ProgressScale::set_current(int index)
{
    if (index == now)
        return;
    now = index;
    update();
}

double ProgressScale::share_for(const QString &label) const
{
    if (width() <= 0)
        return 0;
    const QFontMetricsF fm(font());
    // A 40 px label in a 500 px widget needs (40 + 12 + 4) / 500 = 0.112. The extra 4 is slack
    // over paintEvent's fit test, which measures spans on width() - 1: here about 55.9 px against
    // the 52 it asks for.
    return (fm.horizontalAdvance(label) + 2 * kLabelGap + 4) / width();
}

QRectF ProgressScale::label_rect(int index) const
{
    if (index < 0 || index >= shown.size())
        return QRectF();
    const Span &s = shown.at(index);
    const QFontMetricsF fm(font());
    const qreal x0 = s.start * (width() - 1);
    const qreal x1 = s.end * (width() - 1);
    const qreal w = fm.horizontalAdvance(s.label);
    return QRectF((x0 + x1 - w) / 2, (height() - fm.height()) / 2, w, fm.height());
}

void ProgressScale::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal mid = height() / 2.0;
    for (int i = 0; i < shown.size(); ++i) {
        const Span &s = shown.at(i);
        const bool current = i == now;
        // Spans are laid over width() - 1 so that the tick at end 1 stays inside, and the 0.5 puts
        // it on a pixel's centre: 200.5 in a widget 201 px wide.
        const qreal x0 = s.start * (width() - 1) + 0.5;
        const qreal x1 = s.end * (width() - 1) + 0.5;
        QPen pen(current ? kCurrent : s.pause ? kPauseLine : kLine, current ? 1.6 : 1.2);
        if (s.pause && !current)
            pen.setStyle(Qt::DashLine);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        const QRectF text = label_rect(i);
        const bool named = text.width() + 2 * kLabelGap <= x1 - x0;
        p.drawLine(QPointF(x0, mid - kTick), QPointF(x0, mid + kTick));
        p.drawLine(QPointF(x1, mid - kTick), QPointF(x1, mid + kTick));
        if (named) {
            p.drawLine(QPointF(x0 + 2, mid), QPointF(text.left() - kLabelGap, mid));
            p.drawLine(QPointF(text.right() + kLabelGap, mid), QPointF(x1 - 2, mid));
            QFont f = font();
            f.setBold(current || !s.pause);
            p.setFont(f);
            p.setPen(current ? kCurrent : kLabel);
            p.drawText(text, Qt::AlignCenter, s.label);
            p.setFont(font());
        } else {
            p.drawLine(QPointF(x0 + 2, mid), QPointF(x1 - 2, mid));
        }
    }
}

// The bar's parent is shared so that the bar's geometry can be used as it is.
BarFigure::BarFigure(QProgressBar *bar) : QWidget(bar->parentWidget()), bar(bar), bar_alive(bar)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(bar->geometry());
    bar->installEventFilter(this);
    connect(bar, &QProgressBar::valueChanged, this, [this] { update(); });
}

QString BarFigure::text() const
{
    if (!bar_alive || bar->maximum() <= bar->minimum())
        return QString();
    // A range of 0 to 200 at 51 gives 25.5, rounded to 26%.
    const int percent =
        qRound(100.0 * (bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()));
    return QString::number(percent) + QLatin1Char('%');
}

bool BarFigure::eventFilter(QObject *watched, QEvent *event)
{
    if (bar_alive && watched == static_cast<QObject *>(bar) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        setGeometry(bar->geometry());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void BarFigure::paintEvent(QPaintEvent *)
{
    if (!bar_alive)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    const QString figure = text();
    const int span = bar->maximum() - bar->minimum();
    const double filled = span > 0 ? double(bar->value() - bar->minimum()) / span : 0;
    // The bar's border is inside its rectangle: the fill starts within it.
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    // With a 204 px bar at half, inner runs from 2 to 202 and edge is 102. The same text is drawn
    // twice in the same rectangle, clipped to either side of edge, so a digit the fill crosses
    // changes colour part way.
    const qreal edge = inner.left() + inner.width() * filled;
    p.save();
    p.setClipRect(QRectF(edge, 0, width() - edge, height()));
    p.setPen(kInk);
    p.drawText(rect(), Qt::AlignCenter, figure);
    p.restore();
    p.setClipRect(QRectF(0, 0, edge, height()));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, figure);
}
