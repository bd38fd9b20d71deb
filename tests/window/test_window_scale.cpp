// The window shrunk by one factor to fit a small screen (window/windowshape.h): the
// factor for a screen, style sheets' lengths, and a small form of its own
// (labels and buttons placed by hand, pixel fonts, sheets in pixels, a
// container, a layout) scaled, scaled again and given back its design.

#include "window/windowshape.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <memory>

namespace {

const QSize kDesign(1170, 846);

// The close button's sheet, as the form has it.
const QString kCloseSheet = QStringLiteral("QPushButton{\n"
                                           "background-color: rgb(0, 0, 0);\n"
                                           "border-radius: 20px;\n"
                                           "border-style: outset;\n"
                                           "border-color: white;\n"
                                           "border-width: 2px;\n"
                                           "font: bold 20px;\n"
                                           "color: white\n"
                                           "}\n"
                                           "QPushButton:pressed{\n"
                                           "background-color: rgb(90, 90, 90);\n"
                                           "border-style: inset;\n"
                                           "}");

// The white buttons' sheet: its width in em.
const QString kWhiteSheet = QStringLiteral("QPushButton{\n"
                                           "background-color: rgb(255,255,255);\n"
                                           "border-style: outset;\n"
                                           "border-width: 1px;\n"
                                           "border-radius: 4px;\n"
                                           "border-color: rgb(0,0,0);\n"
                                           "min-width: 10em;\n"
                                           "padding: 6px;\n"
                                           "}");

QFont pixel_font(int pixels, bool bold = false)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

template<class T>
T *make(QWidget *parent, const char *name, const QRect &place)
{
    T *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(place);
    return w;
}

// A form laid out like the window's, in pixels:
//
//   root
//   |- title   171 x 50, bold 16 px of its own
//   |- value   151 x 27, 14 px of its own, touching the title
//   |- plain   no font, no sheet: the root's font
//   |- close   the close button, its font from its sheet
//   `- stack   a stacked widget
//      `- page (its layout's) with a sheet for its labels
//         |- refresh  19 px of its own, the white buttons' sheet
//         |- status   no font: under a sheet, the application's
//         `- boxed    a QHBoxLayout holding `laid`
struct Form
{
    std::unique_ptr<QWidget> root{new QWidget};
    QLabel *title, *value, *plain, *status, *laid;
    QPushButton *close, *refresh;
    QStackedWidget *stack;
    QWidget *page, *boxed;

    Form()
    {
        root->resize(600, 400);
        title = make<QLabel>(root.get(), "title", QRect(10, 10, 171, 50));
        title->setFont(pixel_font(16, true));
        title->setText(QStringLiteral("TX1版本号："));
        title->setStyleSheet(QStringLiteral("color: white;"));
        value = make<QLabel>(root.get(), "value", QRect(181, 21, 151, 27));
        value->setFont(pixel_font(14));
        value->setText(QStringLiteral("V1.0.0.3"));
        value->setStyleSheet(QStringLiteral("color: rgb(0, 0, 0);"));
        plain = make<QLabel>(root.get(), "plain", QRect(10, 70, 200, 20));
        plain->setText(QStringLiteral("固件文件"));
        close = make<QPushButton>(root.get(), "close", QRect(550, 5, 40, 40));
        close->setText(QStringLiteral("X"));
        close->setStyleSheet(kCloseSheet);

        stack = make<QStackedWidget>(root.get(), "stack", QRect(20, 100, 560, 280));
        page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        page->setStyleSheet(QStringLiteral("QLabel{ color: #2b3a4a; padding: 0px 4px; }"));
        stack->addWidget(page);
        refresh = make<QPushButton>(page, "refresh", QRect(300, 150, 171, 41));
        refresh->setFont(pixel_font(19));
        refresh->setText(QStringLiteral("刷新"));
        refresh->setStyleSheet(kWhiteSheet);
        status = make<QLabel>(page, "status", QRect(10, 10, 400, 20));
        status->setText(QStringLiteral("设备未连接"));
        boxed = make<QWidget>(page, "boxed", QRect(10, 60, 200, 60));
        laid = new QLabel(QStringLiteral("in a layout"));
        laid->setObjectName(QStringLiteral("laid"));
        (new QHBoxLayout(boxed))->addWidget(laid);
        // As shown: the sheets give their fonts and sizes when a widget is
        // polished.
        for (QWidget *w : all())
            w->ensurePolished();
    }

    // The widgets placed by hand.
    QList<QWidget *> placed() const { return {title, value, plain, close, stack, refresh, status, boxed}; }
    QList<QWidget *> all() const
    {
        QList<QWidget *> widgets = root->findChildren<QWidget *>();
        widgets.prepend(root.get());
        return widgets;
    }
};

// What a widget shows of its design.
struct State
{
    QString name;
    QRect geometry;
    QFont font;
    bool own_font;
    QString sheet;
    QSize minimum;
};

QVector<State> states(const QList<QWidget *> &widgets)
{
    QVector<State> out;
    for (QWidget *w : widgets)
        out.append({w->objectName(), w->geometry(), w->font(), w->testAttribute(Qt::WA_SetFont), w->styleSheet(),
                    w->minimumSize()});
    return out;
}

int scaled_pixels(int pixels, qreal factor)
{
    return qMax(1, qRound(pixels * factor));
}

// The room a button's style gives its text (the sheet's border and padding
// taken off).
QRect button_text_area(QPushButton *b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    return b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
}

} // namespace

class TestWindowScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fit_scale_data();
    void fit_scale();

    void sheet_lengths_data();
    void sheet_lengths();

    void touching_widgets_keep_touching_data();
    void touching_widgets_keep_touching();

    void rescaling_starts_from_design_data();
    void rescaling_starts_from_design();
    void fonts_and_sheets_scale();
    void widgets_placed_later();
    void changes_by_code_are_design();
    void layouts_left_alone();

    void texts_fit_data();
    void texts_fit();
};

void TestWindowScale::initTestCase()
{
    // As the program starts: the default font in pixels, before any sheet.
    use_pixel_application_font();
}

// ---- the factor ------------------------------------------------------------------------

void TestWindowScale::fit_scale_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<qreal>("factor");

    QTest::newRow("1366x768 less a 40 px task bar") << QSize(1366, 728) << 728.0 / 846;
    QTest::newRow("1366x768, whole") << QSize(1366, 768) << 768.0 / 846;
    QTest::newRow("1280x720") << QSize(1280, 720) << 720.0 / 846;
    QTest::newRow("1920x1080 fits") << QSize(1920, 1040) << 1.0;
    QTest::newRow("the design itself") << kDesign << 1.0;
    QTest::newRow("one pixel short") << QSize(1170, 845) << 845.0 / 846;
    QTest::newRow("1920x1080 at 150 %, logical 1280x720") << QSize(1280, 720) << 720.0 / 846;
    QTest::newRow("1920x1080 at 150 %, less the task bar") << QSize(1280, 688) << 688.0 / 846;
    QTest::newRow("1920x1080 at 200 %, logical 960x540") << QSize(960, 540) << 540.0 / 846;
    QTest::newRow("narrow and tall: the width decides") << QSize(800, 1200) << 800.0 / 1170;
    QTest::newRow("absurdly small") << QSize(200, 100) << kMinimumWindowScale;
    QTest::newRow("no screen known") << QSize(0, 0) << 1.0;
    QTest::newRow("invalid") << QSize(-1, -1) << 1.0;
}

void TestWindowScale::fit_scale()
{
    QFETCH(QSize, available);
    QFETCH(qreal, factor);

    const qreal got = ::fit_scale(kDesign, available);
    QVERIFY2(qAbs(got - factor) < 1e-9, qPrintable(QString::number(got, 'g', 12)));
    QVERIFY(got <= 1);
    // The window at that factor fits, and fills the side that decides.
    if (factor < 1 && factor > kMinimumWindowScale) {
        const QSize window = kDesign * got;
        QVERIFY2(available.width() >= window.width() && available.height() >= window.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
        QVERIFY(window.width() == available.width() || window.height() == available.height());
    }
}

// ---- style sheets ----------------------------------------------------------------------

void TestWindowScale::sheet_lengths_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<qreal>("factor");
    QTest::addColumn<QString>("expected");

    QTest::newRow("font shorthand") << "font: bold 20px;" << 0.5 << "font: bold 10px;";
    QTest::newRow("rounded to the nearest pixel")
        << "padding: 6px; margin: 20px;" << 0.64 << "padding: 4px; margin: 13px;";
    // A round button (radius half its side) stays round: the radius never
    // outgrows half the shrunk side.
    QTest::newRow("radii rounded down")
        << "border-radius: 20px; border-top-left-radius: 6px;" << 0.64
        << "border-radius: 12px; border-top-left-radius: 3px;";
    QTest::newRow("never below 1 px") << "border-width: 1px; width: 1px;" << 0.3 << "border-width: 1px; width: 1px;";
    QTest::newRow("zero stays zero") << "padding: 0px 6px;" << 0.5 << "padding: 0px 3px;";
    QTest::newRow("negative") << "margin: -4px 0px;" << 0.5 << "margin: -2px 0px;";
    QTest::newRow("fractions") << "border: 2.5px solid grey;" << 0.5 << "border: 1px solid grey;";
    QTest::newRow("points, to tenths") << "font-size: 14pt;" << 0.62 << "font-size: 8.7pt;";
    QTest::newRow("capital unit") << "padding: 8PX;" << 0.5 << "padding: 4px;";
    QTest::newRow("close button, selectors and lines") << kCloseSheet << 0.7
                                                       << QString(kCloseSheet)
                                                              .replace(QStringLiteral("20px"), QStringLiteral("14px"))
                                                              .replace(QStringLiteral("2px"), QStringLiteral("1px"));
    QTest::newRow("progress bar and its chunk")
        << "QProgressBar{\nborder: 2px solid grey;\ntext-align: center;\n}\nQProgressBar::chunk{\n"
           "background-color: #0079fe;\nwidth: 1px;\n}"
        << 0.62
        << "QProgressBar{\nborder: 1px solid grey;\ntext-align: center;\n}\nQProgressBar::chunk{\n"
           "background-color: #0079fe;\nwidth: 1px;\n}";
    QTest::newRow("colours, names, urls, strings, comments untouched")
        << "QLabel[text=\"12px\"]{ color: #1e88e5; border-image: url(:/pic/bg_20px.png) 0 0 0 0; "
           "background: rgba(30, 136, 229, 40); h1px: 3; /* 20px */ margin: 4px; }"
        << 0.5
        << "QLabel[text=\"12px\"]{ color: #1e88e5; border-image: url(:/pic/bg_20px.png) 0 0 0 0; "
           "background: rgba(30, 136, 229, 40); h1px: 3; /* 20px */ margin: 2px; }";
    QTest::newRow("factor 1: the sheet as it is") << "border: 1.5px solid; min-width: 10em;" << 1.0
                                                  << "border: 1.5px solid; min-width: 10em;";
    QTest::newRow("empty") << QString() << 0.5 << QString();
}

void TestWindowScale::sheet_lengths()
{
    QFETCH(QString, sheet);
    QFETCH(qreal, factor);
    QFETCH(QString, expected);

    QCOMPARE(scaled_style_sheet(sheet, factor), expected);
}

// ---- places ----------------------------------------------------------------------------

void TestWindowScale::touching_widgets_keep_touching_data()
{
    QTest::addColumn<qreal>("factor");
    for (int percent = 30; percent <= 100; percent += 7)
        QTest::addRow("%d %%", percent) << percent / 100.0;
}

// Widgets that touch in the design (the title and its value) still touch
// scaled, with no gap and no overlap of a pixel.
void TestWindowScale::touching_widgets_keep_touching()
{
    QFETCH(qreal, factor);

    Form form;
    const QRect title = form.title->geometry(), value = form.value->geometry();
    QCOMPARE(title.right() + 1, value.left());
    scale_widgets(form.root.get(), factor);
    QCOMPARE(form.title->geometry().right() + 1, form.value->geometry().left());
    // Each side is within a pixel of the exact one.
    for (QWidget *w : form.placed()) {
        const QRectF exact(QPointF(design_geometry(w).topLeft()) * factor, QSizeF(design_geometry(w).size()) * factor);
        const QRect got = w->geometry();
        QVERIFY2(qAbs(got.x() - exact.x()) <= 0.5 && qAbs(got.y() - exact.y()) <= 0.5, qPrintable(w->objectName()));
        QVERIFY2(qAbs(got.width() - exact.width()) <= 1 && qAbs(got.height() - exact.height()) <= 1,
                 qPrintable(w->objectName()));
    }
}

// ---- scaling again ---------------------------------------------------------------------

void TestWindowScale::rescaling_starts_from_design_data()
{
    QTest::addColumn<QList<qreal>>("factors");

    QTest::newRow("once") << QList<qreal>{0.62};
    QTest::newRow("down, then down again") << QList<qreal>{0.9, 0.62};
    QTest::newRow("small, then larger") << QList<qreal>{0.5, 0.86};
    QTest::newRow("many screens") << QList<qreal>{0.7, 0.33, 0.95, 0.7, 0.61};
    QTest::newRow("the same twice") << QList<qreal>{0.75, 0.75};
}

// Whatever the factors before, the form is at the last one as if scaled
// once, and the factor 1 gives every widget its design back exactly:
// geometry, font (and whether it is its own), sheet, minimum size.
void TestWindowScale::rescaling_starts_from_design()
{
    QFETCH(QList<qreal>, factors);

    Form form;
    const QVector<State> design = states(form.all());
    QMap<QString, QRect> design_places;
    for (QWidget *w : form.placed())
        design_places.insert(w->objectName(), w->geometry());

    for (qreal factor : factors) {
        scale_widgets(form.root.get(), factor);
        QCOMPARE(widget_scale(form.root.get()), factor);
        QCOMPARE(widget_scale(form.laid), factor);
        for (QWidget *w : form.placed())
            QCOMPARE(w->geometry(), scaled_rect(design_places.value(w->objectName()), factor));
        QCOMPARE(form.title->font().pixelSize(), scaled_pixels(16, factor));
        QCOMPARE(form.refresh->font().pixelSize(), scaled_pixels(19, factor));
        QCOMPARE(form.close->font().pixelSize(), scaled_pixels(20, factor));
        QCOMPARE(form.close->styleSheet(), scaled_style_sheet(kCloseSheet, factor));
    }
    // One case in numbers: the title at 0.62 from (10, 10, 171, 50).
    if (factors.last() == 0.62)
        QCOMPARE(form.title->geometry(), QRect(6, 6, 106, 31));

    scale_widgets(form.root.get(), 1);
    const QVector<State> back = states(form.all());
    QCOMPARE(back.size(), design.size());
    for (int i = 0; i < design.size(); ++i) {
        const State &d = design[i], &b = back[i];
        QCOMPARE(b.name, d.name);
        QVERIFY2(b.geometry == d.geometry, qPrintable(d.name));
        QVERIFY2(b.font == d.font, qPrintable(d.name + QStringLiteral(": ") + b.font.toString()));
        QVERIFY2(b.font.pixelSize() == d.font.pixelSize(), qPrintable(d.name));
        QVERIFY2(b.own_font == d.own_font, qPrintable(d.name));
        QVERIFY2(b.sheet == d.sheet, qPrintable(d.name));
        QVERIFY2(b.minimum == d.minimum, qPrintable(d.name));
    }
    QCOMPARE(widget_scale(form.root.get()), 1.0);
}

// Fonts of their own scale; fonts taken from the root or, under a sheet,
// from the application scale as well; the sheets' lengths, in em too, shrink
// with them, so that a button is not held at its design width.
void TestWindowScale::fonts_and_sheets_scale()
{
    Form form;
    const int min_width = form.refresh->minimumWidth();
    QVERIFY(min_width > 100); // 10em and the padding, at design
    QCOMPARE(form.plain->font().pixelSize(), 12);
    QCOMPARE(form.status->font().pixelSize(), 12);
    QVERIFY(!form.root->testAttribute(Qt::WA_SetFont));

    const qreal factor = 0.62;
    scale_widgets(form.root.get(), factor);
    QCOMPARE(form.title->font().pixelSize(), 10); // 9.92
    QVERIFY(form.title->font().bold());
    QCOMPARE(form.value->font().pixelSize(), 9); // 8.68
    QCOMPARE(form.root->font().pixelSize(), 7);  // 7.44
    QCOMPARE(form.plain->font().pixelSize(), 7);
    QCOMPARE(form.status->font().pixelSize(), 7);
    QCOMPARE(form.laid->font().pixelSize(), 7);
    QCOMPARE(form.close->font().pixelSize(), 12); // its sheet's 20 px
    QVERIFY(form.close->font().bold());
    QCOMPARE(form.refresh->font().pixelSize(), 12); // 11.78

    // The sheets' em are measured on the application's font, which does not
    // shrink: they are pixels now, and shrink.
    QVERIFY2(form.refresh->minimumWidth() <= qCeil(min_width * factor) + 3,
             qPrintable(QString::number(form.refresh->minimumWidth())));
    QCOMPARE(form.refresh->width(), scaled_rect(QRect(300, 150, 171, 41), factor).width());
    QCOMPARE(form.page->styleSheet(), QStringLiteral("QLabel{ color: #2b3a4a; padding: 0px 2px; }"));

    scale_widgets(form.root.get(), 1);
    QVERIFY(!form.root->testAttribute(Qt::WA_SetFont));
    QVERIFY(!form.status->testAttribute(Qt::WA_SetFont));
    QCOMPARE(form.status->font().pixelSize(), 12);
    QCOMPARE(form.refresh->minimumWidth(), min_width);
}

// A widget the code creates once the window is scaled: placed with
// place_scaled() at once, or found by the next scale_widgets().
void TestWindowScale::widgets_placed_later()
{
    Form form;
    scale_widgets(form.root.get(), 0.6);

    QLabel *mark = new QLabel(form.page);
    mark->setFont(pixel_font(16));
    mark->setStyleSheet(QStringLiteral("border: 3px solid #1e88e5; border-radius: 14px;"));
    place_scaled(mark, QRect(100, 100, 50, 20));
    QCOMPARE(mark->geometry(), QRect(60, 60, 30, 12));
    QCOMPARE(mark->font().pixelSize(), 10);
    QCOMPARE(mark->styleSheet(), QStringLiteral("border: 2px solid #1e88e5; border-radius: 8px;"));
    QCOMPARE(design_geometry(mark), QRect(100, 100, 50, 20));
    // Moved again: from the design, not from where it is.
    place_scaled(mark, QRect(200, 10, 50, 20));
    QCOMPARE(mark->geometry(), QRect(120, 6, 30, 12));
    QCOMPARE(mark->font().pixelSize(), 10);

    // Created at its design place, seen by the next scaling.
    QLabel *late = make<QLabel>(form.root.get(), "late", QRect(40, 300, 120, 30));
    late->setFont(pixel_font(15));
    scale_widgets(form.root.get(), 0.8);
    QCOMPARE(late->geometry(), QRect(32, 240, 96, 24));
    QCOMPARE(late->font().pixelSize(), 12);
    QCOMPARE(mark->geometry(), QRect(160, 8, 40, 16));
    QCOMPARE(mark->styleSheet(), QStringLiteral("border: 2px solid #1e88e5; border-radius: 11px;"));

    scale_widgets(form.root.get(), 1);
    QCOMPARE(late->geometry(), QRect(40, 300, 120, 30));
    QCOMPARE(late->font().pixelSize(), 15);
    QCOMPARE(mark->geometry(), QRect(200, 10, 50, 20));
    QCOMPARE(mark->font().pixelSize(), 16);
    QCOMPARE(mark->styleSheet(), QStringLiteral("border: 3px solid #1e88e5; border-radius: 14px;"));
}

// What the code sets between two scalings is design: a new sheet, a new font,
// a new place; a font changed but for its size keeps its design size.
void TestWindowScale::changes_by_code_are_design()
{
    Form form;
    scale_widgets(form.root.get(), 0.5);
    form.value->setStyleSheet(QStringLiteral("color: red; padding: 4px;"));
    form.title->setFont(pixel_font(24, true));
    QFont bolder = form.value->font(); // the scaled size, made bold
    bolder.setBold(true);
    form.value->setFont(bolder);
    form.plain->move(100, 200);

    scale_widgets(form.root.get(), 0.5);
    QCOMPARE(form.value->styleSheet(), QStringLiteral("color: red; padding: 2px;"));
    QCOMPARE(form.title->font().pixelSize(), 12);
    QCOMPARE(form.value->font().pixelSize(), 7);
    QVERIFY(form.value->font().bold());
    QCOMPARE(form.plain->geometry(), QRect(50, 100, 100, 10));

    scale_widgets(form.root.get(), 1);
    QCOMPARE(form.value->styleSheet(), QStringLiteral("color: red; padding: 4px;"));
    QCOMPARE(form.title->font().pixelSize(), 24);
    QCOMPARE(form.value->font().pixelSize(), 14);
    QVERIFY(form.value->font().bold());
    QCOMPARE(form.plain->geometry(), QRect(100, 200, 200, 20));
}

// A QMainWindow's layout places its central widget and bars: scaling leaves
// them where they are until the window itself is resized; what the central
// widget holds is placed by hand and scaled.
void TestWindowScale::layouts_left_alone()
{
    QMainWindow window;
    QWidget *central = new QWidget;
    window.setCentralWidget(central);
    window.setMenuBar(new QMenuBar);
    window.setStatusBar(new QStatusBar);
    QLabel *label = make<QLabel>(central, "label", QRect(100, 40, 200, 30));
    window.resize(kDesign);
    window.layout()->activate();
    Form form; // and a layout of its own, inside a container placed by hand
    form.stack->setCurrentWidget(form.page);
    form.boxed->layout()->activate();

    const QRect central_at = central->geometry(), menu_at = window.menuBar()->geometry(),
                status_at = window.statusBar()->geometry(), laid_at = form.laid->geometry(),
                page_at = form.page->geometry();
    scale_widgets(&window, 0.5);
    scale_widgets(form.root.get(), 0.5);
    QCOMPARE(central->geometry(), central_at);
    QCOMPARE(window.menuBar()->geometry(), menu_at);
    QCOMPARE(window.statusBar()->geometry(), status_at);
    QCOMPARE(window.size(), kDesign);
    QCOMPARE(label->geometry(), QRect(50, 20, 100, 15));
    QCOMPARE(form.laid->geometry(), laid_at);
    QCOMPARE(form.page->geometry(), page_at);
    QCOMPARE(form.boxed->geometry(), QRect(5, 30, 100, 30));

    // Resized, the window's layout places them in the new size.
    window.resize(kDesign * 0.5);
    window.layout()->activate();
    QCOMPARE(central->width(), 585);
    QCOMPARE(label->geometry(), QRect(50, 20, 100, 15));
}

// ---- texts -----------------------------------------------------------------------------

void TestWindowScale::texts_fit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sheet"); // a button's, or none: a label

    QTest::newRow("TX1 row, 16 px") << QSize(171, 50) << 16 << true << "TX1版本号：" << QString();
    QTest::newRow("version, 14 px") << QSize(151, 27) << 14 << false << "V1.0.0.3" << QString();
    QTest::newRow("RX row as in the form") << QSize(171, 50) << 19 << true << "设备版本号:" << QString();
    QTest::newRow("TX2 row, English") << QSize(171, 50) << 19 << true << "TX2 ver:" << QString();
    QTest::newRow("not connected, English") << QSize(151, 27) << 19 << false << "Not connected" << QString();
    QTest::newRow("not connected") << QSize(151, 27) << 19 << false << "设备未连接" << QString();
    QTest::newRow("version, 19 px") << QSize(151, 27) << 19 << false << "V1.0.0.3" << QString();
    QTest::newRow("file size") << QSize(261, 27) << 19 << false << "1.2 MB (1234567 bytes)" << QString();
    QTest::newRow("upgrade button, upgrading")
        << QSize(171, 41) << 19 << false << "Upgrading" << kWhiteSheet;
    QTest::newRow("refresh button") << QSize(174, 43) << 19 << false << "刷新" << kWhiteSheet;
    QTest::newRow("close button") << QSize(40, 40) << 20 << true << "X" << kCloseSheet;
}

// A text that fits its widget at design still fits when the form is scaled
// by any factor from 0.62 to 0.9: fonts round to whole pixels, and the
// text's width does not follow the size exactly.
void TestWindowScale::texts_fit()
{
    QFETCH(QSize, size);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QFETCH(QString, text);
    QFETCH(QString, sheet);

    QWidget root;
    root.resize(400, 200);
    QWidget *widget;
    if (sheet.isEmpty()) {
        QLabel *label = new QLabel(text, &root);
        label->setStyleSheet(QStringLiteral("color: black;"));
        widget = label;
    } else {
        QPushButton *button = new QPushButton(text, &root);
        button->setStyleSheet(sheet);
        widget = button;
    }
    widget->setFont(pixel_font(pixels, bold));
    widget->setGeometry(QRect(QPoint(7, 9), size));

    auto area = [&] {
        if (QPushButton *b = qobject_cast<QPushButton *>(widget))
            return button_text_area(b);
        return widget->contentsRect();
    };
    auto check = [&](qreal factor) {
        const QFontMetrics fm = widget->fontMetrics();
        const QSize drawn(fm.horizontalAdvance(text), fm.height());
        const QRect room = area();
        QVERIFY2(drawn.width() <= room.width() && drawn.height() <= room.height(),
                 qPrintable(QStringLiteral("at %1: \"%2\" at %3 px is %4x%5 in %6x%7")
                                .arg(factor)
                                .arg(text)
                                .arg(widget->font().pixelSize())
                                .arg(drawn.width())
                                .arg(drawn.height())
                                .arg(room.width())
                                .arg(room.height())));
    };

    root.ensurePolished();
    check(1);
    if (QTest::currentTestFailed())
        return;
    for (int percent = 62; percent <= 90; ++percent) {
        const qreal factor = percent / 100.0;
        scale_widgets(&root, factor);
        QCOMPARE(widget->geometry(), scaled_rect(QRect(QPoint(7, 9), size), factor));
        check(factor);
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_MAIN(TestWindowScale)
#include "test_window_scale.moc"
