// Draws the window background, the logo and the program icons of a4471_upgrader.
//
//   a4471_imagegen <output folder>
//
// writes single_test_bg.png (and background_1200x805.png, the same stretched to the
// window's design size, which the window shows), logo_icon.png, icon.ico and
// Icon.icns. Everything is drawn with QPainter; the output depends only on this
// file and the fonts found (DejaVu Sans). The picture holds no words of any language: the window writes
// its texts over it, in the interface language.
//
// The background is shown by a label at (-10, 0) of the central widget, 1200 x 805
// pixels, stretched from the 1366 x 768 image. All of it is drawn in the central
// widget's own coordinates through a transform, so that after Qt stretches it back
// every shape and text has its intended proportions. The central widget is as
// wide as the window, so what shows is x 0..1170, y 0..805: the picture is opaque
// over all of it but its rounded corners, and the window's mask
// (a4471_upgrader/window/windowshape.cpp, same corner radius) cuts the window to it.

#include <QByteArray>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVector>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Image size, and the label rectangle it is stretched over (central widget coordinates).
const int BG_W = 1366;
const int BG_H = 768;
const qreal LABEL_X = -10;
const qreal LABEL_W = 1200;
const qreal LABEL_H = 805;
const qreal SX = BG_W / LABEL_W;
const qreal SY = BG_H / LABEL_H;

// Layout, in central widget coordinates. The widgets' places come from the
// form: the tool's version at 880,10 (101 x 27, white, right-aligned); version
// rows at x 171..451, y 79..239; refresh button at 490,70; the upgrade version
// at 481..781, y 139..189; the page of the stacked widget from 140,260, holding
// the upgrade panel's head at y 300 (the form's strip at y 290..310 is hidden), the progress bar at
// 190..977, y 410..448, the upgrade button from 960,470 (41 high, 171 to 174
// wide: its sheet's 10em on the 12-pixel default font); a status
// line goes at 190..977, y 330..362 and the found file's name right of the file
// icon (FILE_HINT).
const qreal WIN_W = 1170;
const qreal WIN_H = 805;
const qreal WIN_R = 14; // kWindowCornerRadius in a4471_upgrader/window/windowshape.h
const qreal BLEED = 3;
const qreal HEADER_H = 52;
const qreal BAR_Y = 290;
const qreal BAR_H = 20;
const QRectF INFO_CARD(84, 59, 722, 195);
const QRectF FILE_HINT(502, 206, 292, 24);
// The three devices of the sketch, each drawn with its caption inside its box.
const QRectF RX_BOX(848, 133, 110, 80);
const QRectF TX1_BOX(1032, 79, 110, 80);
const QRectF TX2_BOX(1032, 187, 110, 80);

const QColor INK(0x14, 0x20, 0x2e);
const QColor ACCENT(0x00, 0x79, 0xfe);
const QColor GLYPH(0x16, 0x68, 0xd8);
const QColor MUTED(0x7b, 0x8a, 0x9c);
const QColor HAIRLINE(0xe3, 0xe8, 0xee);

QString sans() { return QStringLiteral("DejaVu Sans"); }

QFont font_px(qreal px, int weight = QFont::Normal)
{
    QFont f(sans());
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void set_central_transform(QPainter &p)
{
    p.resetTransform();
    p.scale(SX, SY);
    p.translate(-LABEL_X, 0);
}

QPainterPath rounded_path(const QRectF &r, qreal tl, qreal tr, qreal br, qreal bl)
{
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

// Separable box blur (three passes, close to a Gaussian) of an alpha mask.
void blur_alpha(std::vector<float> &a, int w, int h, qreal rx, qreal ry)
{
    auto pass = [&](bool horizontal, int radius) {
        if (radius < 1)
            return;
        const int len = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        std::vector<float> line(static_cast<size_t>(len));
        std::vector<float> out(static_cast<size_t>(len));
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < len; ++i)
                line[size_t(i)] = horizontal ? a[size_t(l * w + i)] : a[size_t(i * w + l)];
            double sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += line[size_t(qBound(0, i, len - 1))];
            for (int i = 0; i < len; ++i) {
                out[size_t(i)] = float(sum / (2 * radius + 1));
                sum += line[size_t(qBound(0, i + radius + 1, len - 1))];
                sum -= line[size_t(qBound(0, i - radius, len - 1))];
            }
            for (int i = 0; i < len; ++i) {
                if (horizontal)
                    a[size_t(l * w + i)] = out[size_t(i)];
                else
                    a[size_t(i * w + l)] = out[size_t(i)];
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true, qRound(rx / 3));
        pass(false, qRound(ry / 3));
    }
}

// Paints a soft shadow of `shape` (central coordinates) offset by dy, blurred by
// `radius` pixels as seen on screen, with the given opacity.
void draw_shadow(QImage &target, const QPainterPath &shape, qreal dy, qreal radius, qreal opacity)
{
    QImage mask(target.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        set_central_transform(m);
        m.translate(0, dy);
        m.fillPath(shape, Qt::black);
    }
    const int w = mask.width(), h = mask.height();
    std::vector<float> a(size_t(w * h));
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y * w + x)] = qAlpha(row[x]) / 255.0f;
    }
    blur_alpha(a, w, h, radius * SX, radius * SY);
    QImage shadow(target.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int alpha = qBound(0, int(std::lround(a[size_t(y * w + x)] * opacity * 255)), 255);
            row[x] = qPremultiply(qRgba(0x0a, 0x14, 0x22, alpha));
        }
    }
    QPainter p(&target);
    p.drawImage(0, 0, shadow);
}

// ---- glyphs, drawn around (0, 0) -------------------------------------------------

QPen glyph_pen(const QColor &c, qreal width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A USB receiver: plug on the left, body, two radio arcs on the right.
void glyph_receiver(QPainter &p, qreal s, const QColor &c)
{
    p.save();
    p.scale(s, s);
    p.setPen(glyph_pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-8, -5.5, 13, 11), 2.5, 2.5);
    p.drawRect(QRectF(-12.5, -3.2, 4.5, 6.4));
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(1.5, 0), 1.4, 1.4);
    p.setBrush(Qt::NoBrush);
    p.setPen(glyph_pen(c, 1.6));
    p.drawArc(QRectF(3, -4.5, 9, 9), -50 * 16, 100 * 16);
    p.drawArc(QRectF(1, -8, 16, 16), -45 * 16, 90 * 16);
    p.restore();
}

// A pocket transmitter with its antenna and a number.
void glyph_transmitter(QPainter &p, qreal s, const QColor &c, const QString &number)
{
    p.save();
    p.scale(s, s);
    p.setPen(glyph_pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-6.5, -5, 13, 15), 2.5, 2.5);
    p.drawLine(QPointF(3.5, -5), QPointF(3.5, -11));
    p.setPen(glyph_pen(c, 1.3));
    p.drawLine(QPointF(-3, 0), QPointF(3, 0));
    p.drawLine(QPointF(-3, 3.5), QPointF(3, 3.5));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(3.5, -11.5), 1.5, 1.5);
    // number tag
    p.setBrush(ACCENT);
    p.drawEllipse(QPointF(9, 8.5), 5.2, 5.2);
    p.setPen(Qt::white);
    p.setFont(font_px(7.5, QFont::Bold));
    p.drawText(QRectF(3.8, 3.3, 10.4, 10.4), Qt::AlignCenter, number);
    p.restore();
}

// A chip with an arrow going up into it.
void glyph_firmware(QPainter &p, qreal s, const QColor &c)
{
    p.save();
    p.scale(s, s);
    p.setPen(glyph_pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-8.5, -8.5, 17, 17), 3, 3);
    p.setPen(glyph_pen(c, 1.4));
    for (int i = -1; i <= 1; ++i) {
        const qreal k = i * 4.5;
        p.drawLine(QPointF(k, -8.5), QPointF(k, -11.5));
        p.drawLine(QPointF(k, 8.5), QPointF(k, 11.5));
        p.drawLine(QPointF(-8.5, k), QPointF(-11.5, k));
        p.drawLine(QPointF(8.5, k), QPointF(11.5, k));
    }
    p.setPen(glyph_pen(c, 1.8));
    p.drawLine(QPointF(0, 4.5), QPointF(0, -4));
    p.drawLine(QPointF(-3.5, -0.8), QPointF(0, -4.3));
    p.drawLine(QPointF(3.5, -0.8), QPointF(0, -4.3));
    p.restore();
}

void badge(QPainter &p, const QPointF &center, qreal radius)
{
    QRadialGradient g(center + QPointF(-radius * 0.3, -radius * 0.4), radius * 1.6);
    g.setColorAt(0, QColor(0xf1, 0xf7, 0xff));
    g.setColorAt(1, QColor(0xdf, 0xec, 0xfd));
    p.setBrush(g);
    p.setPen(QPen(QColor(0xc9, 0xdc, 0xf6), 1));
    p.drawEllipse(center, radius, radius);
}

// ---- the logo ---------------------------------------------------------------------

// The program's mark: a blue tile with an arrow rising between radio waves.
QImage draw_logo(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(w / 216.0, h / 216.0);

    const QRectF tile(6, 6, 204, 204);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, QColor(0x3a, 0xa2, 0xff));
    g.setColorAt(1, QColor(0x00, 0x58, 0xd0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, 46, 46);

    // a soft sheen on the upper half
    QLinearGradient sheen(QPointF(0, 6), QPointF(0, 120));
    sheen.setColorAt(0, QColor(255, 255, 255, 60));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(sheen);
    p.drawRoundedRect(tile, 46, 46);

    const QPointF c(108, 116);
    QPen pen(Qt::white, 14);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // arrow
    p.drawLine(QPointF(c.x(), c.y() + 46), QPointF(c.x(), c.y() - 46));
    p.drawLine(QPointF(c.x() - 26, c.y() - 20), QPointF(c.x(), c.y() - 46));
    p.drawLine(QPointF(c.x() + 26, c.y() - 20), QPointF(c.x(), c.y() - 46));
    // waves on both sides
    pen.setWidthF(12);
    p.setPen(pen);
    for (qreal r : {50.0, 76.0}) {
        const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
        p.drawArc(arc, -32 * 16, 64 * 16);
        p.drawArc(arc, (180 - 32) * 16, 64 * 16);
    }
    return img;
}

// ---- the background -----------------------------------------------------------------

void draw_text(QPainter &p, const QPointF &baseline, const QFont &f, const QColor &c, const QString &text)
{
    p.setFont(f);
    p.setPen(c);
    p.drawText(baseline, text);
}

// Text centred on x, on the given baseline.
void draw_centred(QPainter &p, qreal x, qreal baseline, const QFont &f, const QColor &c, const QString &text)
{
    draw_text(p, QPointF(x - QFontMetricsF(f).horizontalAdvance(text) / 2, baseline), f, c, text);
}

const QColor SKETCH_LINE(0x9d, 0xb4, 0xce);
const QColor SKETCH_FILL(0xfb, 0xfd, 0xff);
const QColor SKETCH_SOFT(0xd7, 0xe4, 0xf2);
const QColor SKETCH_LINK(0x8c, 0xb8, 0xec);

// A USB receiver, plug on the left, with its caption below; centred in `box`.
void sketch_receiver(QPainter &p, const QRectF &box)
{
    const qreal cx = box.center().x();
    const qreal top = box.top() + 15;
    p.setPen(QPen(SKETCH_LINE, 2));
    p.setBrush(SKETCH_FILL);
    p.drawRoundedRect(QRectF(cx - 45, top + 8, 14, 18), 2, 2); // plug
    p.setPen(Qt::NoPen);
    p.setBrush(SKETCH_LINE);
    p.drawRect(QRectF(cx - 41, top + 12, 5, 3.5));
    p.drawRect(QRectF(cx - 41, top + 18.5, 5, 3.5));
    p.setPen(QPen(SKETCH_LINE, 2));
    p.setBrush(SKETCH_FILL);
    p.drawRoundedRect(QRectF(cx - 31, top, 62, 34), 9, 9); // body
    p.setPen(Qt::NoPen);
    p.setBrush(SKETCH_SOFT);
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(cx - 21 + i * 11, top + 10, 6, 14), 2, 2);
    p.setBrush(ACCENT);
    p.drawEllipse(QPointF(cx + 19, top + 17), 3.5, 3.5);
    p.setPen(QPen(SKETCH_LINK, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (qreal r : {7.0, 13.0})
        p.drawArc(QRectF(cx + 31 - r, top + 17 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
    draw_centred(p, cx, box.bottom() - 10, font_px(12, QFont::DemiBold), MUTED, QStringLiteral("RX"));
}

// A pocket transmitter with its antenna, and its caption below; centred in `box`.
void sketch_transmitter(QPainter &p, const QRectF &box, const QString &caption)
{
    const qreal cx = box.center().x();
    const qreal top = box.top() + 16;
    p.setPen(QPen(SKETCH_LINE, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx + 10, top), QPointF(cx + 10, top - 9));
    p.setBrush(SKETCH_FILL);
    p.drawRoundedRect(QRectF(cx - 20, top, 40, 46), 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(SKETCH_LINE);
    p.drawEllipse(QPointF(cx + 10, top - 10.5), 2.8, 2.8);
    p.setBrush(SKETCH_SOFT);
    p.drawRoundedRect(QRectF(cx - 12, top + 8, 24, 12), 3, 3);
    p.setBrush(ACCENT);
    p.drawEllipse(QPointF(cx - 9, top + 35), 3, 3);
    draw_centred(p, cx, box.bottom() - 6, font_px(12, QFont::DemiBold), MUTED, caption);
}

// The receiver talking to the two transmitters, right of the info card.
void draw_system_sketch(QPainter &p)
{
    QPen dash(SKETCH_LINK, 1.6, Qt::DashLine);
    dash.setDashPattern({4, 4});
    dash.setCapStyle(Qt::RoundCap);
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    const QPointF from(RX_BOX.center().x() + 48, RX_BOX.top() + 32);
    for (const QRectF &tx : {TX1_BOX, TX2_BOX}) {
        const QPointF to(tx.center().x() - 24, tx.top() + 39);
        QPainterPath link;
        link.moveTo(from);
        link.cubicTo(from + QPointF(40, 0), to + QPointF(-50, 0), to);
        p.drawPath(link);
    }
    sketch_receiver(p, RX_BOX);
    sketch_transmitter(p, TX1_BOX, QStringLiteral("TX1"));
    sketch_transmitter(p, TX2_BOX, QStringLiteral("TX2"));
}

// The numbered circle of one step of the guide at the bottom.
void guide_step(QPainter &p, const QPointF &at, int number)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe6, 0xf0, 0xfd));
    p.drawEllipse(at, 16, 16);
    draw_centred(p, at.x(), at.y() + 5.5, font_px(15, QFont::Bold), ACCENT, QString::number(number));
}

// A warning sign: a rounded triangle with an exclamation mark.
void warning_sign(QPainter &p, const QPointF &c, const QColor &color)
{
    QPainterPath tri;
    tri.moveTo(c + QPointF(0, -10));
    tri.lineTo(c + QPointF(11, 9));
    tri.lineTo(c + QPointF(-11, 9));
    tri.closeSubpath();
    QPen pen(color, 2.2);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tri);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 2.5));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c + QPointF(0, 6), 1.4, 1.4);
}

QImage draw_background(const QImage &logo)
{
    Q_UNUSED(logo);
    QImage img(BG_W, BG_H, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);

    // The window's outline, and a few pixels beyond its left and right edges
    // (hidden by the central widget's edges): the stretched picture stays opaque
    // up to the window's edge pixels, which lie between the image's pixels.
    const QPainterPath window_path = rounded_path(QRectF(0, 0, WIN_W, WIN_H), WIN_R, WIN_R, WIN_R, WIN_R);
    QPainterPath bleed;
    bleed.addRect(QRectF(-BLEED, WIN_R, WIN_W + 2 * BLEED, WIN_H - 2 * WIN_R));
    const QPainterPath body_path = window_path.united(bleed);
    const qreal x0 = -BLEED, full_w = WIN_W + 2 * BLEED;
    const QPainterPath info_path = rounded_path(INFO_CARD, 12, 12, 12, 12);

    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        set_central_transform(p);

        // The window's body; everything else is drawn inside it.
        QLinearGradient body(QPointF(0, HEADER_H), QPointF(0, BAR_Y));
        body.setColorAt(0, QColor(0xf4, 0xf6, 0xf9));
        body.setColorAt(1, QColor(0xe9, 0xed, 0xf2));
        p.fillPath(body_path, body);
        p.setClipPath(body_path);

        // header band
        QLinearGradient head(QPointF(0, 0), QPointF(WIN_W, 0));
        head.setColorAt(0, QColor(0x12, 0x1c, 0x29));
        head.setColorAt(0.55, QColor(0x1b, 0x2b, 0x40));
        head.setColorAt(1, QColor(0x14, 0x21, 0x32));
        p.fillRect(QRectF(x0, 0, full_w, HEADER_H), head);
        QLinearGradient gloss(QPointF(0, 0), QPointF(0, HEADER_H));
        gloss.setColorAt(0, QColor(255, 255, 255, 22));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(QRectF(x0, 0, full_w, HEADER_H * 0.5), gloss);
        QLinearGradient accent(QPointF(0, 0), QPointF(WIN_W, 0));
        accent.setColorAt(0, ACCENT);
        accent.setColorAt(0.6, QColor(0x3d, 0xa5, 0xff));
        accent.setColorAt(1, QColor(0x00, 0x79, 0xfe, 60));
        p.fillRect(QRectF(x0, HEADER_H, full_w, 3), accent);

        // The window writes its name right of the logo (x 94), in its own language.

        // The badge holds the tool's own version (white text, right-aligned at x 981);
        // the window writes its caption left of it.
        p.setPen(QPen(QColor(255, 255, 255, 45), 1));
        p.setBrush(QColor(255, 255, 255, 16));
        p.drawRoundedRect(QRectF(886, 10.5, 107, 26), 13, 13);

        // Below the card the window is the upgrade panel, white, its head a
        // hairline with the accent running from the download mark to the right.
        const qreal panel_top = BAR_Y + BAR_H / 2;
        p.fillRect(QRectF(x0, panel_top, full_w, WIN_H - panel_top), Qt::white);
        QLinearGradient lift(QPointF(0, panel_top - 10), QPointF(0, panel_top));
        lift.setColorAt(0, QColor(0x0a, 0x14, 0x22, 0));
        lift.setColorAt(1, QColor(0x0a, 0x14, 0x22, 14));
        p.fillRect(QRectF(x0, panel_top - 10, full_w, 10), lift);
        p.fillRect(QRectF(x0, panel_top - 0.5, full_w, 1), QColor(0xd6, 0xde, 0xe8));
        QLinearGradient run(QPointF(117, 0), QPointF(WIN_W - 40, 0));
        run.setColorAt(0, ACCENT);
        run.setColorAt(0.55, QColor(0x3d, 0xa5, 0xff, 150));
        run.setColorAt(1, QColor(0x3d, 0xa5, 0xff, 0));
        p.fillRect(QRectF(117, panel_top - 1.25, WIN_W - 40 - 117, 2.5), run);
    }

    draw_shadow(img, info_path, 2, 7, 0.16);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    set_central_transform(p);
    p.setClipPath(body_path);

    // ---- info card: device versions on the left, the upgrade file on the right
    p.setPen(QPen(QColor(0xdc, 0xe2, 0xea), 1));
    p.setBrush(Qt::white);
    p.drawPath(info_path);

    p.setPen(QPen(QColor(0xee, 0xf1, 0xf5), 1));
    p.drawLine(QPointF(98, 134), QPointF(456, 134));
    p.drawLine(QPointF(98, 189), QPointF(456, 189));
    p.setPen(QPen(HAIRLINE, 1));
    p.drawLine(QPointF(468, 78), QPointF(468, 238));

    const QPointF rx_badge(118, 104), tx1_badge(118, 162), tx2_badge(118, 214);
    for (const QPointF &c : {rx_badge, tx1_badge, tx2_badge})
        badge(p, c, 18);
    p.save();
    p.translate(rx_badge + QPointF(-1, 0));
    glyph_receiver(p, 1.05, GLYPH);
    p.restore();
    p.save();
    p.translate(tx1_badge + QPointF(-1.5, 0));
    glyph_transmitter(p, 1.05, GLYPH, QStringLiteral("1"));
    p.restore();
    p.save();
    p.translate(tx2_badge + QPointF(-1.5, 0));
    glyph_transmitter(p, 1.05, GLYPH, QStringLiteral("2"));
    p.restore();

    // A file icon; the window writes the found file's name (or that none was
    // found) right of it, in FILE_HINT.
    {
        const QPointF at(483, FILE_HINT.center().y() + 4);
        p.setPen(QPen(MUTED, 1.2));
        p.setBrush(Qt::NoBrush);
        QPainterPath doc;
        doc.moveTo(at + QPointF(0, -11));
        doc.lineTo(at + QPointF(7, -11));
        doc.lineTo(at + QPointF(11, -7));
        doc.lineTo(at + QPointF(11, 3));
        doc.lineTo(at + QPointF(0, 3));
        doc.closeSubpath();
        p.drawPath(doc);
    }

    draw_system_sketch(p);

    // ---- upgrade panel
    // A node at the head of the bar carries the download mark.
    {
        const QPointF c(117, BAR_Y + BAR_H / 2);
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(ACCENT);
        p.drawEllipse(c, 15, 15);
        QPen pen(Qt::white, 2.2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.drawLine(c + QPointF(0, -7), c + QPointF(0, 3));
        p.drawLine(c + QPointF(-4.5, -1.5), c + QPointF(0, 3));
        p.drawLine(c + QPointF(4.5, -1.5), c + QPointF(0, 3));
        p.drawLine(c + QPointF(-6.5, 7.5), c + QPointF(6.5, 7.5));
    }

    const QPointF fw_badge(137, 429);
    badge(p, fw_badge, 22);
    p.save();
    p.translate(fw_badge);
    glyph_firmware(p, 1.15, GLYPH);
    p.restore();

    // The window draws the scale under the bar: what the job spends its time on.

    // ---- below the upgrade: how to go about it, and what not to do meanwhile
    p.setPen(QPen(HAIRLINE, 1));
    p.drawLine(QPointF(60, 548.5), QPointF(WIN_W - 60, 548.5));
    // The steps' numbers; the window writes each step right of its number.
    for (int i = 0; i < 3; ++i)
        guide_step(p, QPointF(118 + 345 * i, 598), i + 1);
    {
        const QColor chevron(0xc3, 0xcd, 0xd9);
        QPen pen(chevron, 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        for (qreal x : {418.0, 763.0}) {
            QPainterPath v;
            v.moveTo(x - 4, 590);
            v.lineTo(x + 4, 598);
            v.lineTo(x - 4, 606);
            p.drawPath(v);
        }
    }
    {
        const QRectF note(100, 660, WIN_W - 200, 58);
        p.setPen(QPen(QColor(0xf1, 0xd3, 0x9b), 1));
        p.setBrush(QColor(0xff, 0xf8, 0xe8));
        p.drawRoundedRect(note, 10, 10);
        const QColor amber(0xc9, 0x7a, 0x00);
        // The window writes the warning right of the sign (from x 158).
        warning_sign(p, QPointF(note.left() + 30, note.center().y()), amber);
    }
    return img;
}

// ---- icon files -----------------------------------------------------------------------

QByteArray png_bytes(const QImage &img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray &b, quint16 v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

void put32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

void put32be(QByteArray &b, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// A Windows icon with one 32-bit image (BGRA rows bottom-up, then the AND mask).
QByteArray ico_bytes(const QImage &source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray dib;
    put32(dib, 40);
    put32(dib, quint32(w));
    put32(dib, quint32(2 * h));
    put16(dib, 1);
    put16(dib, 32);
    put32(dib, 0);
    put32(dib, quint32(w * h * 4 + mask_stride * h));
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            dib.append(char(qBlue(row[x])));
            dib.append(char(qGreen(row[x])));
            dib.append(char(qRed(row[x])));
            dib.append(char(qAlpha(row[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        QByteArray bits(mask_stride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        dib.append(bits);
    }

    QByteArray ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, 1);
    ico.append(char(w >= 256 ? 0 : w));
    ico.append(char(h >= 256 ? 0 : h));
    ico.append(char(0));
    ico.append(char(0));
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, quint32(dib.size()));
    put32(ico, 6 + 16);
    ico.append(dib);
    return ico;
}

// An Apple icon family with PNG entries of 128 (ic07) and 256 (ic08) pixels.
QByteArray icns_bytes()
{
    QByteArray entries;
    const struct
    {
        const char *type;
        int size;
    } kinds[] = {{"ic07", 128}, {"ic08", 256}};
    for (const auto &k : kinds) {
        const QByteArray png = png_bytes(draw_logo(k.size, k.size));
        entries.append(k.type, 4);
        put32be(entries, quint32(8 + png.size()));
        entries.append(png);
    }
    QByteArray icns("icns", 4);
    put32be(icns, quint32(8 + entries.size()));
    icns.append(entries);
    return icns;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts need a GUI application; no window is ever shown.
    QVector<char *> args;
    for (int i = 0; i < argc; ++i)
        args.append(argv[i]);
    char platform_opt[] = "-platform";
    char platform_name[] = "offscreen";
    args.append(platform_opt);
    args.append(platform_name);
    int gui_argc = args.size();
    QGuiApplication app(gui_argc, args.data());

    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    const QImage logo = draw_logo(215, 213);
    bool ok = true;
    ok = write_file(out.filePath(QStringLiteral("logo_icon.png")), png_bytes(logo)) && ok;
    const QByteArray background = png_bytes(draw_background(logo));
    ok = write_file(out.filePath(QStringLiteral("single_test_bg.png")), background) && ok;
    // The same picture as the window shows it at its design size: read back
    // from its file and stretched smoothly over the label, as the window
    // would do it at every start.
    const QImage stretched = QImage::fromData(background, "PNG")
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(1200, 805, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ok = write_file(out.filePath(QStringLiteral("background_1200x805.png")), png_bytes(stretched)) && ok;
    ok = write_file(out.filePath(QStringLiteral("icon.ico")), ico_bytes(draw_logo(48, 48))) && ok;
    ok = write_file(out.filePath(QStringLiteral("Icon.icns")), icns_bytes()) && ok;
    return ok ? 0 : 1;
}
