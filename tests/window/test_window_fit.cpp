// The window as it shows on a screen: its shape (the background picture, and
// nothing outside it takes a mouse press) and its texts at any display scaling
// (fonts in pixels). CTest runs it at the platform's font DPI and again at 120,
// 144 and 192 DPI, what Windows gives at 125, 150 and 200 % scaling.
//
// Every test builds the window from the sample settings (samples/ini) in a
// fresh temporary folder, in the language of its row.

#include "designscreen.h"
#include "mainwindow.h"
#include "window/progressscale.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "window/windowshape.h"
#include "utilities/configs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include "programfolder.h"

#include <memory>

namespace {

// Answers every notice with OK and keeps what it said; questions are shown.
NoticeRecorder &notice_recorder()
{
    static NoticeRecorder recorder;
    return recorder;
}

const QString kSamples = QStringLiteral(A4471_SAMPLES_DIR);

QWidget *background(MainWindow &w) { return w.findChild<QWidget *>(QStringLiteral("lb_background")); }

// What the widget itself paints, on a transparent ground (grab() would lay the
// palette's window colour under it).
QImage painted(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A text as the widget draws it, in window coordinates, with the area it must
// stay in (the widget's contents, in window coordinates).
struct DrawnText
{
    QString name;
    QString text;
    QRect area;
    QRect drawn;
};

QRect to_window(const QWidget *widget, const QRect &r, const QWidget *window)
{
    return r.translated(widget->mapTo(window, QPoint(0, 0)));
}

// Every text of a label or a button that the user can see.
QVector<DrawnText> drawn_texts(QWidget *window)
{
    QVector<DrawnText> out;
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (l->text().isEmpty() || !l->isVisibleTo(window))
            continue;
        const QFontMetrics fm = l->fontMetrics();
        const QRect area = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        const Qt::Alignment align = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
        // A wrapping label breaks its text into lines as wide as the label.
        const QSize size = l->wordWrap()
                               ? fm.boundingRect(area, int(align) | Qt::TextWordWrap, l->text()).size()
                               : QSize(fm.horizontalAdvance(l->text()), fm.height());
        const QRect drawn = QStyle::alignedRect(l->layoutDirection(), align, size, area);
        out.append({l->objectName(), l->text(), to_window(l, area, window), to_window(l, drawn, window)});
    }
    // The scale under the bar: each name within its own span.
    for (ProgressScale *scale : window->findChildren<ProgressScale *>()) {
        if (!scale->isVisibleTo(window))
            continue;
        for (int i = 0; i < scale->spans().size(); ++i) {
            const ProgressScale::Span &span = scale->spans().at(i);
            const int x0 = qRound(span.start * (scale->width() - 1)), x1 = qRound(span.end * (scale->width() - 1));
            const QRect area(x0, 0, x1 - x0 + 1, scale->height());
            out.append({scale->objectName(), span.label, to_window(scale, area, window),
                        to_window(scale, scale->label_rect(i).toAlignedRect(), window)});
        }
    }
    // The bar's figure, within the bar.
    for (BarFigure *figure : window->findChildren<BarFigure *>()) {
        const QFontMetrics fm(figure->font());
        const QSize size(fm.horizontalAdvance(figure->text()), fm.height());
        const QRect area = figure->rect().adjusted(2, 2, -2, -2);
        out.append({figure->objectName(), figure->text(), to_window(figure, area, window),
                    to_window(figure, QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area), window)});
    }
    for (QPushButton *b : window->findChildren<QPushButton *>()) {
        if (!b->isVisibleTo(window))
            continue;
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        // The contents less the style sheet's border and padding.
        const QRect area = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        const QFontMetrics fm = b->fontMetrics();
        const QSize size(fm.horizontalAdvance(b->text()), fm.height());
        const QRect drawn = QStyle::alignedRect(b->layoutDirection(), Qt::AlignCenter, size, area);
        out.append({b->objectName(), b->text(), to_window(b, area, window), to_window(b, drawn, window)});
    }
    return out;
}

QString describe(const DrawnText &t)
{
    QString s;
    QDebug(&s).nospace() << t.name << " \"" << t.text << "\" drawn " << t.drawn << " in " << t.area;
    return s;
}

bool inside(const QRegion &shape, const QRect &r)
{
    return (QRegion(r) - shape).isEmpty();
}

// Every text drawn outside its widget or the window's shape, and every two
// texts that overlap.
QStringList text_faults(const QVector<DrawnText> &texts, const QRegion &shape)
{
    QStringList faults;
    for (const DrawnText &t : texts) {
        if (!t.area.contains(t.drawn))
            faults << QStringLiteral("outside its widget: ") + describe(t);
        if (!inside(shape, t.drawn))
            faults << QStringLiteral("outside the shape: ") + describe(t);
    }
    for (int i = 0; i < texts.size(); ++i)
        for (int j = i + 1; j < texts.size(); ++j)
            if (texts[i].drawn.intersects(texts[j].drawn))
                faults << describe(texts[i]) + QStringLiteral(" overlaps ") + describe(texts[j]);
    return faults;
}

// What the window shows while a job runs: versions in every row, the
// button's text while upgrading, the bar part way.
void show_as_upgrading(MainWindow &w)
{
    for (const char *name : {"lb_dev_cur_rx_ver_status", "lb_dev_cur_tx1_ver_status", "lb_dev_cur_tx2_ver_status"})
        w.findChild<QLabel *>(QLatin1String(name))->setText(QStringLiteral("V1.0.0.3"));
    w.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"))->setText(TestAccess::texts(w).btn_txt_btn_new_start_upg_ing);
    w.findChild<QProgressBar *>(QStringLiteral("pb_dev_upg_progress"))->setValue(58);
}

} // namespace

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shape_data();
    void shape();
    void shape_follows_layout();
    void picture_fills_shape();

    void texts_fit_data();
    void texts_fit();
    void one_language_data();
    void one_language();
    void fits_the_screen_data();
    void fits_the_screen();
    void follows_the_screen();
    void fonts_in_pixels();

private:
    // A fresh folder as current directory, holding the sample settings in the
    // given language and the sample firmware file.
    void enter_folder(int language);
    // The window as MainWindow's constructor sets it up: fonts in pixels, the
    // mask cut to the background. (Both calls change nothing when repeated.)
    std::unique_ptr<MainWindow> make_window();

    std::unique_ptr<QTemporaryDir> folder;
    QString previous_dir;
};

void TestWindowFit::initTestCase()
{
    previous_dir = QDir::currentPath();
    notice_recorder().clear();
    qInfo("font DPI %.0f", QGuiApplication::primaryScreen()->logicalDotsPerInchY());
}

void TestWindowFit::init()
{
    folder.reset(new QTemporaryDir);
    QVERIFY(folder->isValid());
}

void TestWindowFit::cleanup()
{
    screens_hold_the_window();
    QDir::setCurrent(previous_dir);
    delete TestAccess::replace_configs(nullptr);
    folder.reset();
    notice_recorder().clear();
}

void TestWindowFit::enter_folder(int language)
{
    const QDir dir(folder->path());
    QVERIFY(dir.mkpath(QStringLiteral("ini")));
    QVERIFY(write_sample_settings(kSamples, dir.filePath(QStringLiteral("ini/4471_upgrader.ini")), language));
    QVERIFY(QFile::copy(kSamples + QStringLiteral("/V1.0.0.4_app.bin"), dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"))));
    QVERIFY(QDir::setCurrent(folder->path()));
    delete TestAccess::replace_configs(nullptr);
}

std::unique_ptr<MainWindow> TestWindowFit::make_window()
{
    // The window applies the pixel fonts and its shape itself.
    return std::unique_ptr<MainWindow>(new MainWindow);
}

// ---- the shape -----------------------------------------------------------------------

void TestWindowFit::shape_data()
{
    QTest::addColumn<QPoint>("point"); // central widget coordinates
    QTest::addColumn<bool>("inside");

    QTest::newRow("header") << QPoint(300, 20) << true;
    QTest::newRow("info card") << QPoint(200, 150) << true;
    QTest::newRow("device picture") << QPoint(1087, 227) << true;
    QTest::newRow("black bar at the right edge") << QPoint(1169, 300) << true;
    QTest::newRow("upgrade button") << QPoint(1130, 510) << true;
    QTest::newRow("lower panel, left edge") << QPoint(0, 600) << true;
    QTest::newRow("last row of the picture") << QPoint(585, 804) << true;
    QTest::newRow("first row below the picture") << QPoint(585, 805) << false;
    QTest::newRow("strip of the status bar") << QPoint(585, 825) << false;
    QTest::newRow("strip of the tool bar") << QPoint(585, -1) << false;
    QTest::newRow("top left corner") << QPoint(1, 1) << false;
    QTest::newRow("top edge, where the corner ends") << QPoint(14, 0) << true;
    QTest::newRow("top right corner") << QPoint(1168, 2) << false;
    QTest::newRow("bottom left corner") << QPoint(2, 803) << false;
    QTest::newRow("bottom right corner") << QPoint(1169, 804) << false;
    QTest::newRow("inside the bottom right rounding") << QPoint(1160, 798) << true;
}

void TestWindowFit::shape()
{
    QFETCH(QPoint, point);
    QFETCH(bool, inside);

    enter_folder(0);
    auto w = make_window();
    const QRegion shape = window_shape(w.get(), background(*w));
    QCOMPARE(w->mask(), shape);
    // The shape stays within the central widget's 1170 x 805 of picture.
    QCOMPARE(shape.boundingRect(), QRect(w->centralWidget()->pos(), QSize(1170, 805)));
    QCOMPARE(shape.contains(w->centralWidget()->mapTo(w.get(), point)), inside);
}

// The central widget sits below the tool bar, whose height follows the style and
// the DPI; the mask follows wherever the layout puts it.
void TestWindowFit::shape_follows_layout()
{
    enter_folder(0);
    auto w = make_window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QWidget *central = w->centralWidget();
    QCOMPARE(w->mask(), window_shape(w.get(), background(*w)));

    QToolBar *tools = w->findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    QVERIFY(tools);
    const int top = central->y();
    tools->setFixedHeight(tools->height() + 30);
    QTRY_COMPARE(central->y(), top + 30);
    QCOMPARE(w->mask().boundingRect().top(), top + 30);
    QCOMPARE(w->mask(), window_shape(w.get(), background(*w)));

    // The picture's bottom goes with the central widget's, and a narrower window
    // cuts it at its right edge; the corners go with them.
    w->setFixedSize(900, w->height());
    QTRY_COMPARE(central->width(), 900);
    QCOMPARE(w->mask().boundingRect(), QRect(0, top + 30, 900, qMin(805, central->height())));
    QVERIFY(!w->mask().contains(QPoint(899, top + 30)));
    QCOMPARE(w->mask(), window_shape(w.get(), background(*w)));
}

// The picture is opaque wherever the window shows it, to its very edges, and
// transparent in the corners the mask cuts off: picture and mask have the same
// outline. Pixels closer than two pixels to a rounded corner's outline may be
// anything between (anti-aliasing, stretching).
void TestWindowFit::picture_fills_shape()
{
    enter_folder(0);
    auto w = make_window();
    QWidget *bg = background(*w);
    const QImage shot = painted(bg);
    const QRegion shape = window_shape(w.get(), bg).translated(-bg->mapTo(w.get(), QPoint(0, 0)));
    const QRect shown = shape.boundingRect();
    QCOMPARE(shown.size(), QSize(1170, 805));

    QVector<bool> in(shown.width() * shown.height(), false);
    for (const QRect &r : shape)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                in[(y - shown.top()) * shown.width() + (x - shown.left())] = true;
    // Whether the pixel and those two pixels around it are all inside, or all
    // outside, the shape. Along the straight edges the shown rectangle's own
    // edge counts as no outline (the picture must be opaque up to it); in the
    // rounded corners it does.
    const int corner = kWindowCornerRadius + 2;
    auto all = [&](int x, int y, bool inside) {
        const bool in_corner = (x < corner || x >= shown.width() - corner) && (y < corner || y >= shown.height() - corner);
        for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2) {
                int nx = x + dx, ny = y + dy;
                const bool off = nx < 0 || ny < 0 || nx >= shown.width() || ny >= shown.height();
                if (off && in_corner) {
                    if (inside)
                        return false;
                    continue;
                }
                nx = qBound(0, nx, shown.width() - 1);
                ny = qBound(0, ny, shown.height() - 1);
                if (in[ny * shown.width() + nx] != inside)
                    return false;
            }
        return true;
    };

    int opaque = 0, transparent = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(shot.constScanLine(y + shown.top())) + shown.left();
        for (int x = 0; x < shown.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            if (all(x, y, true)) {
                if (alpha != 255)
                    QFAIL(qPrintable(QStringLiteral("alpha %1 inside the shape at %2,%3").arg(alpha).arg(x).arg(y)));
                ++opaque;
            } else if (all(x, y, false)) {
                if (alpha != 0)
                    QFAIL(qPrintable(QStringLiteral("alpha %1 outside the shape at %2,%3").arg(alpha).arg(x).arg(y)));
                ++transparent;
            }
        }
    }
    QVERIFY(opaque > 1170 * 805 - 4 * 14 * 14);
    // Each of the four corners has pixels well outside.
    QVERIFY(transparent >= 4 * 6);
}

// ---- texts ---------------------------------------------------------------------------

void TestWindowFit::texts_fit_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("upgrading");

    QTest::newRow("Chinese, after start") << 0 << false;
    QTest::newRow("Chinese, during an upgrade") << 0 << true;
    QTest::newRow("English, after start") << 1 << false;
    QTest::newRow("English, during an upgrade") << 1 << true;
}

// Every text of a label or a button stays in its widget and in the window's
// shape, and no two texts overlap; the buttons and the bar lie wholly in the
// shape.
void TestWindowFit::texts_fit()
{
    QFETCH(int, language);
    QFETCH(bool, upgrading);

    enter_folder(language);
    auto w = make_window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (upgrading)
        show_as_upgrading(*w);
    const QRegion shape = w->mask();
    QVERIFY(!shape.isEmpty());

    const QVector<DrawnText> texts = drawn_texts(w.get());
    QVERIFY(texts.size() >= 13);
    const QStringList faults = text_faults(texts, shape);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    QList<QWidget *> boxes;
    for (QPushButton *b : w->findChildren<QPushButton *>())
        boxes << b;
    boxes << w->findChild<QProgressBar *>(QStringLiteral("pb_dev_upg_progress"));
    for (QWidget *b : boxes) {
        QVERIFY(b && b->isVisible());
        const QRect r = to_window(b, b->rect(), w.get());
        QVERIFY2(inside(shape, r), qPrintable(b->objectName()));
    }
}

void TestWindowFit::one_language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("old_settings");
    QTest::addColumn<QStringList>("expected");  // title, caption, three steps, warning

    const QStringList chinese{"A4471 固件升级工具", "工具版本", "固件文件放入 ini 文件夹",
                              "插好接收器，打开 TX1 / TX2", "读取版本，再开始升级",
                              "升级过程中请勿拔出接收器，也不要关闭发射器"};
    const QStringList english{"A4471 Firmware Upgrader", "Tool version", "Put the firmware file in the ini folder",
                              "Plug in the receiver, turn on TX1/TX2", "Read the versions, then upgrade",
                              "Keep the receiver plugged in and the transmitters on until the upgrade has finished."};
    QTest::newRow("Chinese") << 0 << false << chinese;
    QTest::newRow("English") << 1 << false << english;
    // A settings file from before these texts: the built-in texts of the language.
    QTest::newRow("Chinese, older settings file") << 0 << true << chinese;
    QTest::newRow("English, older settings file") << 1 << true << english;
}

// The header, the caption of the tool's version, the guide's steps and the
// warning strip are the window's own texts, in the interface language; the
// title is the header's text. In English no text of the window is Chinese.
void TestWindowFit::one_language()
{
    QFETCH(int, language);
    QFETCH(bool, old_settings);
    QFETCH(QStringList, expected);

    enter_folder(language);
    if (old_settings) {
        QFile ini(QStringLiteral("ini/4471_upgrader.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QList<QByteArray> kept;
        for (const QByteArray &line : ini.readAll().split('\n'))
            if (!line.startsWith("window_title=") && !line.startsWith("lb_tool_version=") &&
                !line.startsWith("lb_step_") && !line.startsWith("lb_warning=") && !line.startsWith("scale_") &&
                !line.startsWith("status_ready"))
                kept << line;
        ini.close();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(kept.join('\n'));
        ini.close();
        delete TestAccess::replace_configs(nullptr);
    }
    auto w = make_window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const auto text = [&](const char *name) {
        QLabel *l = w->findChild<QLabel *>(QLatin1String(name));
        return l && l->isVisibleTo(w.get()) ? l->text() : QStringLiteral("(missing)");
    };
    QCOMPARE(w->windowTitle(), expected.at(0));
    QCOMPARE(text("lb_header"), expected.at(0));
    QCOMPARE(text("lb_tool_version_caption"), expected.at(1));
    QCOMPARE(text("lb_step_1"), expected.at(2));
    QCOMPARE(text("lb_step_2"), expected.at(3));
    QCOMPARE(text("lb_step_3"), expected.at(4));
    QCOMPARE(text("lb_warning"), expected.at(5));

    if (language == 1) {
        const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
        for (const DrawnText &t : drawn_texts(w.get()))
            QVERIFY2(!t.text.contains(chinese), qPrintable(describe(t)));
    }
}

void TestWindowFit::fits_the_screen_data()
{
    QTest::addColumn<QSize>("area");  // the screen's free area, in the window's pixels
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("upgrading");

    // Laptop screens at 100 %, less a task bar of 40 pixels.
    QTest::newRow("1366 x 768, Chinese") << QSize(1366, 728) << 0 << false;
    QTest::newRow("1366 x 768, English, upgrading") << QSize(1366, 728) << 1 << true;
    QTest::newRow("1280 x 720, Chinese, upgrading") << QSize(1280, 680) << 0 << true;
    QTest::newRow("1280 x 720, English") << QSize(1280, 680) << 1 << false;
    // QT_SCALE_FACTOR 1.5 and 2 on 1920 x 1080: Qt gives the window the
    // screen in its own, larger pixels.
    QTest::newRow("1920 x 1080 at scale 1.5, English") << QSize(1280, 693) << 1 << false;
    QTest::newRow("1920 x 1080 at scale 2, Chinese") << QSize(960, 520) << 0 << true;
    QTest::newRow("1920 x 1080 at scale 2, English") << QSize(960, 520) << 1 << false;
    // Windows at 150 % with the program's fonts in pixels: the screen keeps
    // its 1920 x 1040 pixels, the window its design. Larger screens alike.
    QTest::newRow("1920 x 1080 at 150 %") << QSize(1920, 1040) << 0 << false;
    QTest::newRow("2560 x 1440") << QSize(2560, 1400) << 1 << true;
}

// On a screen smaller than the design the window shrinks by one factor to
// fit it, its picture whole and its texts in their widgets, in either
// language; on a larger one it keeps its design size.
void TestWindowFit::fits_the_screen()
{
    QFETCH(QSize, area);
    QFETCH(int, language);
    QFETCH(bool, upgrading);

    enter_folder(language);
    set_screen_area([area](const QScreen *) { return area; });
    auto w = make_window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    if (upgrading)
        show_as_upgrading(*w);

    const qreal factor = qMin(1.0, qMin(area.width() / 1170.0, area.height() / 846.0));
    QCOMPARE(w->width(), qRound(1170 * factor));
    QCOMPARE(w->height(), qRound(846 * factor));
    QVERIFY(w->width() <= area.width() && w->height() <= area.height());
    QCOMPARE(widget_scale(w.get()), factor);

    // The picture is whole: the central widget holds it, the mask is its outline.
    QWidget *bg = background(*w);
    QCOMPARE(bg->height(), qRound(805 * factor));
    // Drawn at the label's own size: never stretched again at a paint.
    const auto *picture = static_cast<QLabel *>(bg);
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), bg->size());
    QVERIFY(!picture->hasScaledContents());
    QVERIFY2(w->centralWidget()->height() >= bg->height(), qPrintable(QString::number(w->centralWidget()->height())));
    const QRegion shape = w->mask();
    QCOMPARE(shape.boundingRect(), QRect(w->centralWidget()->pos(), QSize(w->width(), bg->height())));
    QCOMPARE(shape, window_shape(w.get(), bg));

    // Texts in proportion: the version rows' 19 pixels, the close button's 20.
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lb_dev_cur_rx_ver"))->font().pixelSize(), qRound(19 * factor));
    QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("btn_close_window"))->font().pixelSize(),
             qRound(20 * factor));

    // The round close button stays round: its radius is no more than half its side.
    QPushButton *close = w->findChild<QPushButton *>(QStringLiteral("btn_close_window"));
    const QRegularExpressionMatch radius =
        QRegularExpression(QStringLiteral("border-radius:\\s*(\\d+)px")).match(close->styleSheet());
    QVERIFY(radius.hasMatch());
    QVERIFY2(2 * radius.captured(1).toInt() <= qMin(close->width(), close->height()),
             qPrintable(radius.captured(0) + QStringLiteral(" on %1 x %2").arg(close->width()).arg(close->height())));

    const QVector<DrawnText> texts = drawn_texts(w.get());
    QVERIFY(texts.size() >= 20);
    const QStringList faults = text_faults(texts, shape);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    for (QWidget *b : w->findChildren<QPushButton *>())
        QVERIFY2(inside(shape, to_window(b, b->rect(), w.get())), qPrintable(b->objectName()));
}

// Fitted again when its screen's free area changes or it is given another
// screen: back to the design on a large one, with every widget where the
// form put it.
void TestWindowFit::follows_the_screen()
{
    enter_folder(0);
    auto w = make_window();
    // Shown, it follows its screen's free area.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->size(), QSize(1170, 846));
    QMap<QString, QRect> design;
    for (QWidget *widget : w->findChildren<QWidget *>())
        if (!widget->objectName().isEmpty())
            design.insert(widget->objectName(), widget->geometry());
    QScreen *screen = w->windowHandle()->screen();
    QVERIFY(screen);
    set_screen_area([](const QScreen *) { return QSize(1280, 680); });
    emit screen->availableGeometryChanged(screen->availableGeometry());
    QCOMPARE(w->size(), QSize(qRound(1170 * 680 / 846.0), 680));
    screens_hold_the_window();
    emit screen->availableGeometryChanged(screen->availableGeometry());
    QCOMPARE(w->size(), QSize(1170, 846));

    TestAccess::fit_to(*w, QSize(1024, 600));
    QVERIFY(w->height() <= 600);
    // The picture follows its label's size, smoothly scaled from the design's.
    auto *bg = static_cast<QLabel *>(background(*w));
    QCOMPARE(bg->pixmap(Qt::ReturnByValue).size(), bg->size());
    const QImage design_picture = QImage(QStringLiteral(":/pic/background_1200x805.png"))
                                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(bg->pixmap(Qt::ReturnByValue).toImage(),
             design_picture.scaled(bg->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("btn_upg_ok"))->geometry() != design.value("btn_upg_ok"));
    TestAccess::fit_to(*w, QSize(1366, 728));
    TestAccess::fit_to(*w, QSize(1920, 1040));
    QCOMPARE(w->size(), QSize(1170, 846));
    QCOMPARE(bg->pixmap(Qt::ReturnByValue).toImage(), design_picture);
    for (QWidget *widget : w->findChildren<QWidget *>())
        if (design.contains(widget->objectName()) && !widget->objectName().startsWith(QLatin1String("qt_")))
            QVERIFY2(widget->geometry() == design.value(widget->objectName()), qPrintable(widget->objectName()));
}

// No font of the window is left in points, whatever the DPI: the form's 14 pt
// are 19 px, the close button's sheet says 20 px, the rest takes the
// application's 12 px.
void TestWindowFit::fonts_in_pixels()
{
    enter_folder(0);
    auto w = make_window();
    QCOMPARE(QApplication::font().pixelSize(), 12);

    QMap<QString, int> sizes;
    QList<QWidget *> widgets = w->findChildren<QWidget *>();
    widgets.prepend(w.get());
    for (QWidget *widget : widgets) {
        QVERIFY2(widget->font().pixelSize() > 0, qPrintable(widget->objectName()));
        sizes.insert(widget->objectName(), widget->font().pixelSize());
    }
    QCOMPARE(sizes.value(QStringLiteral("lb_dev_cur_rx_ver")), 19);
    QCOMPARE(sizes.value(QStringLiteral("lb_top_pan_show_tool_ver")), 19);
    QCOMPARE(sizes.value(QStringLiteral("btn_upg_ok")), 19);
    QCOMPARE(sizes.value(QStringLiteral("btn_close_window")), 20);
    QCOMPARE(sizes.value(QStringLiteral("label_2")), 12);
    QVERIFY(w->findChild<QLabel *>(QStringLiteral("lb_dev_cur_tx1_ver"))->font().bold());

    // A second call changes nothing.
    use_pixel_fonts(w.get());
    for (QWidget *widget : widgets)
        QCOMPARE(widget->font().pixelSize(), sizes.value(widget->objectName()));
}

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
