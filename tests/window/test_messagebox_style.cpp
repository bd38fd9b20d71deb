// The notices and the question drawn like the main window: a white card with
// an accent along its top (amber for a warning, blue otherwise), ink-coloured
// text in pixels, the window's white buttons with their blue focus mark, Qt's
// button texts in the interface language, and long texts wrapped within the
// screen. Real boxes are shown (no answer hook) and looked at while they are
// up, as children of the main window and without a parent.

#include "mainwindow.h"
#include "window/messagebox.h"
#include "noticerecorder.h"
#include "window/qttranslation.h"
#include "testaccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

enum class Kind { Warning, Information, Ask };

const QColor kWhite(255, 255, 255);
const QColor kInk(0x14, 0x20, 0x2e);
const QColor kAmber(0xc9, 0x7a, 0x00);
const QColor kBlue(0x00, 0x79, 0xfe);
const QColor kFocusBlue(21, 143, 216);
const QColor kButtonEdge(0xb4, 0xc0, 0xce);

// What a box showed while it was up.
struct Shot
{
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> buttons;
    QMap<QMessageBox::StandardButton, QString> texts;
    QMap<QMessageBox::StandardButton, QRect> places; // in the box
    bool button_icons = false;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButton escape_button = QMessageBox::NoButton;
    QMessageBox::StandardButton focused = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
    QImage image;
    int text_pixels = 0;
    int text_pixels_matched = 0;
    QColor text_colour;
    bool text_wraps = false;
    int text_lines = 0;
    bool text_fits = false;
    QSize size; // without the window frame
};

Shot take_shot(QMessageBox *box)
{
    Shot shot;
    shot.shown = true;
    shot.icon = box->icon();
    for (QAbstractButton *b : box->buttons()) {
        const QMessageBox::StandardButton which = box->standardButton(b);
        shot.buttons << which;
        shot.texts[which] = b->text();
        shot.places[which] = QRect(b->mapTo(box, QPoint(0, 0)), b->size());
        shot.button_icons = shot.button_icons || !b->icon().isNull();
    }
    std::sort(shot.buttons.begin(), shot.buttons.end());
    shot.default_button = box->standardButton(box->defaultButton());
    shot.escape_button = box->standardButton(box->escapeButton());
    if (auto *focus = qobject_cast<QAbstractButton *>(QApplication::focusWidget()))
        if (focus->window() == box)
            shot.focused = box->standardButton(focus);
    shot.modality = box->windowModality();
    shot.image = box->grab().toImage();
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        shot.text_pixels = label->font().pixelSize();
        shot.text_pixels_matched = QFontInfo(label->font()).pixelSize();
        shot.text_colour = label->palette().color(label->foregroundRole());
        shot.text_wraps = label->wordWrap();
        shot.text_lines = label->height() / QFontMetrics(label->font()).lineSpacing();
        shot.text_fits = label->heightForWidth(label->width()) <= label->height();
    }
    shot.size = box->size();
    return shot;
}

// Shows a box of `kind` the way the program does, looks at it once it has
// settled (shown, its button focused) and closes it.
Shot show_box(Kind kind, QWidget *parent, const QString &text)
{
    const QString title = QStringLiteral("提示");
    Shot shot;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (waited.elapsed() > 5000)
                poll.stop();
            return;
        }
        QWidget *focus = QApplication::focusWidget();
        if ((!focus || focus->window() != box) && waited.elapsed() < 3000)
            return;
        poll.stop();
        shot = take_shot(box);
        box->done(kind == Kind::Ask ? QMessageBox::No : QMessageBox::Ok);
    });
    poll.start();
    switch (kind) {
    case Kind::Warning:
        MessageBox::warning(parent, title, text);
        break;
    case Kind::Information:
        MessageBox::information(parent, title, text);
        break;
    case Kind::Ask: {
        bool answered = false;
        MessageBox::ask(parent, title, text, [&answered](bool) { answered = true; });
        if (!QTest::qWaitFor([&answered] { return answered; }, 6000))
            shot.shown = false;
        break;
    }
    }
    poll.stop();
    return shot;
}

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) <= tolerance;
}

// Empty when the pixel of the shot at `at` is within `tolerance` of
// `expected`; otherwise what it is, and where the shot was saved to be looked at.
QString colour_fault(const Shot &shot, const QPoint &at, const QColor &expected, int tolerance = 40)
{
    const QColor found = shot.image.pixelColor(at);
    if (near(found, expected, tolerance))
        return QString();
    const QString path = QDir::temp().filePath(
        QStringLiteral("test_messagebox_style-%1.png")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
    shot.image.save(path);
    return QStringLiteral("(%1,%2) is %3, not %4; see %5")
        .arg(at.x())
        .arg(at.y())
        .arg(found.name(), expected.name(), path);
}

#define EXPECT_COLOUR(...)                                                                                            \
    do {                                                                                                              \
        const QString fault_ = colour_fault(__VA_ARGS__);                                                             \
        QVERIFY2(fault_.isEmpty(), qPrintable(fault_));                                                               \
    } while (false)

// A text that lists the entries passed over, as the notice of a missing
// firmware file does.
QString file_list(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("firmware_backup_copy_%1.bin.old").arg(i);
    return QStringLiteral("No firmware file in the upgrade folder\nThese files are not firmware files: ")
        + names.join(QStringLiteral(", "));
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(QMessageBox::Icon)
Q_DECLARE_METATYPE(QList<QMessageBox::StandardButton>)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(Qt::WindowModality)

class TestMessageBoxStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void looks_like_the_window_data();
    void looks_like_the_window();
    void button_texts_follow_language_data();
    void button_texts_follow_language();
    void long_text_wraps_data();
    void long_text_wraps();

private:
    QWidget *parent_for(bool in_window) { return in_window ? window.get() : nullptr; }

    QString previous_dir;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void TestMessageBoxStyle::initTestCase()
{
    // The window in a folder of its own, with its built-in texts; the notice
    // it gives about the missing firmware file, over the shown window, is
    // answered.
    previous_dir = QDir::currentPath();
    folder.reset(new QTemporaryDir);
    QVERIFY(folder->isValid());
    QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QDir::setCurrent(folder->path()));
    delete TestAccess::replace_configs(nullptr);
    NoticeRecorder notices;
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(QTest::qWaitFor([&notices] { return !notices.isEmpty(); }, 5000));
    QCOMPARE(notices.shown().size(), 1);
    QVERIFY(notices.shown().first().text.startsWith(TestAccess::texts(*window).msg_no_upg_file));
}

void TestMessageBoxStyle::cleanupTestCase()
{
    window.reset();
    install_qt_translation(1);
    QDir::setCurrent(previous_dir);
    delete TestAccess::replace_configs(nullptr);
    folder.reset();
}

void TestMessageBoxStyle::init()
{
    // Qt's English texts unless a test installs the Chinese ones.
    install_qt_translation(1);
    MessageBox::set_next_answer(nullptr);
}

void TestMessageBoxStyle::looks_like_the_window_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("in_window");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("focused");
    QTest::addColumn<Qt::WindowModality>("modality");
    QTest::addColumn<QColor>("accent");

    const QList<QMessageBox::StandardButton> ok {QMessageBox::Ok};
    const QList<QMessageBox::StandardButton> yes_no {QMessageBox::Yes, QMessageBox::No};
    for (const bool in_window : {true, false}) {
        const QByteArray where = in_window ? " in the window" : " without parent";
        QTest::newRow(("warning" + where).constData())
            << Kind::Warning << in_window << QMessageBox::Warning << ok << QMessageBox::Ok << Qt::ApplicationModal
            << kAmber;
        QTest::newRow(("information" + where).constData())
            << Kind::Information << in_window << QMessageBox::Information << ok << QMessageBox::Ok
            << Qt::ApplicationModal << kBlue;
        QTest::newRow(("question" + where).constData())
            << Kind::Ask << in_window << QMessageBox::Question << yes_no << QMessageBox::No << Qt::WindowModal
            << kBlue;
    }
}

void TestMessageBoxStyle::looks_like_the_window()
{
    QFETCH(Kind, kind);
    QFETCH(bool, in_window);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QList<QMessageBox::StandardButton>, buttons);
    QFETCH(QMessageBox::StandardButton, focused);
    QFETCH(Qt::WindowModality, modality);
    QFETCH(QColor, accent);

    const Shot shot = show_box(kind, parent_for(in_window), QStringLiteral("升级失败 / Upgrade failed"));
    QVERIFY2(shot.shown, "no box came up");

    // What the box is: its icon, its buttons, which one Enter presses.
    QCOMPARE(shot.icon, icon);
    QCOMPARE(shot.buttons, buttons);
    // A notice's one OK button is its default, as Qt's own notice helpers
    // make it; the question's is No, which Escape also answers.
    QCOMPARE(shot.default_button, focused);
    if (kind == Kind::Ask)
        QCOMPARE(shot.escape_button, QMessageBox::No);
    QCOMPARE(shot.focused, focused);
    QCOMPARE(shot.modality, modality);

    // A white card with the accent along its top edge.
    const QImage &image = shot.image;
    QVERIFY(!image.isNull());
    EXPECT_COLOUR(shot, QPoint(image.width() / 2, 1), accent);
    EXPECT_COLOUR(shot, QPoint(image.width() - 6, image.height() / 2), kWhite);
    EXPECT_COLOUR(shot, QPoint(6, image.height() - 4), kWhite);

    // The text in ink, in pixels.
    QCOMPARE(shot.text_pixels, 15);
    QCOMPARE(shot.text_pixels_matched, 15);
    QCOMPARE(shot.text_colour, kInk);

    // The focused button: white, rounded, with the blue focus mark (two
    // pixels) for its edge.
    const QRect f = shot.places.value(focused);
    QVERIFY(f.isValid());
    const int mid = f.center().y();
    EXPECT_COLOUR(shot, QPoint(f.left(), mid), kFocusBlue);
    EXPECT_COLOUR(shot, QPoint(f.left() + 1, mid), kFocusBlue);
    EXPECT_COLOUR(shot, QPoint(f.left() + 4, mid), kWhite);
    EXPECT_COLOUR(shot, QPoint(f.right() - 4, mid), kWhite);
    // Round corners: the box shows through the corner pixel.
    EXPECT_COLOUR(shot, f.topLeft(), kWhite, 80);
    EXPECT_COLOUR(shot, f.bottomRight(), kWhite, 80);
    // A button without the focus has a thin grey-blue edge.
    if (kind == Kind::Ask) {
        const QRect y = shot.places.value(QMessageBox::Yes);
        EXPECT_COLOUR(shot, QPoint(y.left(), y.center().y()), kButtonEdge);
        EXPECT_COLOUR(shot, QPoint(y.left() + 1, y.center().y()), kWhite);
        EXPECT_COLOUR(shot, y.topLeft(), kWhite, 80);
    }
    // As the window's buttons: words only.
    QVERIFY(!shot.button_icons);
}

void TestMessageBoxStyle::button_texts_follow_language_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint32>("language");
    QTest::addColumn<QStringList>("texts"); // in the order of the buttons' values

    const QStringList zh_ok {QStringLiteral("确定")};
    const QStringList zh_yes_no {QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")};
    QTest::newRow("warning, Chinese") << Kind::Warning << 0 << zh_ok;
    QTest::newRow("information, Chinese") << Kind::Information << 0 << zh_ok;
    QTest::newRow("question, Chinese") << Kind::Ask << 0 << zh_yes_no;
    QTest::newRow("warning, English") << Kind::Warning << 1 << QStringList {QStringLiteral("OK")};
    QTest::newRow("question, English") << Kind::Ask << 1
                                       << QStringList {QStringLiteral("&Yes"), QStringLiteral("&No")};
}

void TestMessageBoxStyle::button_texts_follow_language()
{
    QFETCH(Kind, kind);
    QFETCH(qint32, language);
    QFETCH(QStringList, texts);

    if (language == 0 && !install_qt_translation(0))
        QSKIP("Qt's Chinese catalog is not installed (package qttranslations5-l10n)");
    if (language != 0)
        install_qt_translation(language);

    const Shot shot = show_box(kind, window.get(), QStringLiteral("升级成功"));
    QVERIFY2(shot.shown, "no box came up");
    QStringList shown;
    for (QMessageBox::StandardButton b : shot.buttons)
        shown << shot.texts.value(b);
    QCOMPARE(shown, texts);
    // Still drawn as the window's: the translated buttons keep the look.
    const QRect f = shot.places.value(shot.focused);
    QVERIFY(f.isValid());
    EXPECT_COLOUR(shot, QPoint(f.left(), f.center().y()), kFocusBlue);
    QCOMPARE(shot.text_pixels, 15);
}

void TestMessageBoxStyle::long_text_wraps_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    // The widest the box may be, as a share of the screen's width.
    QTest::addColumn<double>("widest");

    QTest::newRow("file names, English") << Kind::Warning << file_list(12) << 2.0 / 3;
    QTest::newRow("file names, Chinese")
        << Kind::Warning
        << QStringLiteral("升级目录下没有找到升级文件\n以下文件不是固件文件（名称须以版本号开头、以 .bin 结尾，"
                          "如 V1.0.0.4_app.bin）：说明.txt, 固件备份.bin, V1.0.0.3-旧.zip, 新建文件夹, "
                          "V1.0.0.5_app.bin.part, 校验和.md5, 接收器固件最终版.bin")
        << 2.0 / 3;
    QTest::newRow("question, long") << Kind::Ask
                                    << QStringLiteral("正在升级，现在退出可能损坏设备固件。仍要退出？").repeated(6)
                                    << 2.0 / 3;
    // One name without a break in it: broken anywhere, within the screen.
    QTest::newRow("one long name") << Kind::Warning
                                   << QStringLiteral("V1.0.0.4_") + QStringLiteral("receiver").repeated(40)
                                          + QStringLiteral(".bin")
                                   << 1.0;
}

void TestMessageBoxStyle::long_text_wraps()
{
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QFETCH(double, widest);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const Shot shot = show_box(kind, window.get(), text);
    QVERIFY2(shot.shown, "no box came up");
    QVERIFY(shot.text_wraps);
    QVERIFY2(shot.text_lines >= 2, qPrintable(QString::number(shot.text_lines)));
    // All of the text shows: the label is as tall as its wrapped lines.
    QVERIFY(shot.text_fits);
    // The box's own size: on a small screen Qt lets a box with an unbreakable
    // word take the screen's whole width, the frame then reaching past it.
    QVERIFY2(shot.size.width() <= screen.width() * widest,
             qPrintable(QStringLiteral("%1 wide on a screen %2 wide").arg(shot.size.width()).arg(screen.width())));
    QVERIFY2(shot.size.height() <= screen.height(), qPrintable(QString::number(shot.size.height())));
    // The buttons are inside the box.
    for (const QRect &place : shot.places)
        QVERIFY(shot.image.rect().contains(place));
}

QTEST_MAIN(TestMessageBoxStyle)
#include "test_messagebox_style.moc"
