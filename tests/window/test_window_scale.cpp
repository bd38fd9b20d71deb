// The window shrunk by one factor to fit a small screen (windowshape.h): the
// factor for a screen, style sheets' lengths.

#include "windowshape.h"

#include <QtTest>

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
        << "border-radius: 20px; padding: 6px;" << 0.62 << "border-radius: 12px; padding: 4px;";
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

QTEST_MAIN(TestWindowScale)
#include "test_window_scale.moc"
