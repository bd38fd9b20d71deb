// The main window: its form, the texts it shows after start, dragging, the
// close button, and the search for the firmware file. Every test builds the
// window in a fresh temporary folder with a settings object of its own.

#include "emu_receiver.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "utilities/configs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// Answers every notice with OK and keeps what it said; questions are shown.
NoticeRecorder &notice_recorder()
{
    static NoticeRecorder recorder;
    return recorder;
}

const QString kNc = QStringLiteral("设备未连接");
const QString kNoFile = QStringLiteral("升级目录下没有找到升级文件");
// The file row and its hint without a firmware file, in either language.
const QString kNoFileRow = QStringLiteral("未找到固件文件");
const QString kNoFileRowEnglish = QStringLiteral("No firmware file");

// The fifteen keys of a language group, in table order.
const char *const kKeys[] = {
    "lb_dev_cur_rx_ver",         "lb_dev_cur_tx1_ver",        "lb_dev_cur_tx2_ver",
    "lb_dev_cur_rx_ver_status",  "lb_dev_cur_tx1_ver_status", "lb_dev_cur_tx2_ver_status",
    "lb_dev_upg_tx_ver",         "lb_dev_upg_ver_status",     "btn_dev_refresh",
    "btn_upg_ok",                "btn_txt_btn_new_start_upg_ing", "btn_txt_btn_new_start_upg_success",
    "btn_txt_btn_new_start_upg_fail", "btn_txt_message_box", "error_message_0",
};

// The ten widgets that take their text from the table, in the order the window copies them.
const char *const kTextWidgets[] = {
    "lb_dev_cur_rx_ver",        "lb_dev_cur_tx1_ver",        "lb_dev_cur_tx2_ver",
    "lb_dev_cur_rx_ver_status", "lb_dev_cur_tx1_ver_status", "lb_dev_cur_tx2_ver_status",
    "lb_dev_upg_tx_ver",        "lb_dev_upg_ver_status",     "btn_dev_refresh",
    "btn_upg_ok",
};

QStringList chinese_texts()
{
    return {QStringLiteral("设备版本号:"), QStringLiteral("TX1版本号:"), QStringLiteral("TX2版本号:"), kNc, kNc, kNc,
            QStringLiteral("升级版本号"), kNc, QStringLiteral("刷新"), QStringLiteral("升级"),
            QStringLiteral("升级中"), QStringLiteral("升级成功"), QStringLiteral("升级失败"), QStringLiteral("提示"),
            QStringLiteral("已是最新版本")};
}

QStringList english_texts()
{
    return {QStringLiteral("RX:"), QStringLiteral("TX1:"), QStringLiteral("TX2:"), QStringLiteral("RX offline"),
            QStringLiteral("TX1 offline"), QStringLiteral("TX2 offline"), QStringLiteral("File:"),
            QStringLiteral("no file yet"), QStringLiteral("Refresh"), QStringLiteral("Upgrade"),
            QStringLiteral("Upgrading"), QStringLiteral("Done"), QStringLiteral("Failed"), QStringLiteral("Notice"),
            QStringLiteral("Up to date")};
}

// One "[language_msg_N]" group; a null text leaves its key out.
QString group(const QString &n, const QStringList &texts)
{
    QString out = QStringLiteral("[language_msg_%1]\n").arg(n);
    for (int i = 0; i < texts.size(); ++i)
        if (!texts.at(i).isNull())
            out += QLatin1String(kKeys[i]) + QLatin1Char('=') + texts.at(i) + QLatin1Char('\n');
    return out;
}

QString with_language(const QString &app_language, const QString &groups)
{
    return QStringLiteral("[language]\napp_language=%1\n").arg(app_language) + groups;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QLabel *label(MainWindow &w, const char *name) { return w.findChild<QLabel *>(QLatin1String(name)); }
QPushButton *button(MainWindow &w, const char *name) { return w.findChild<QPushButton *>(QLatin1String(name)); }

QString widget_text(MainWindow &w, const char *name)
{
    if (QLabel *l = label(w, name))
        return l->text();
    if (QPushButton *b = button(w, name))
        return b->text();
    return QStringLiteral("<no widget %1>").arg(QLatin1String(name));
}

// Shows the window and lets it run its first event-loop passes: the notice
// of a missing firmware file, then the first reading of the (emulated)
// receiver, which the rows show.
bool show_and_read(MainWindow &w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    QLabel *rx_row = w.findChild<QLabel *>(QStringLiteral("lb_dev_cur_rx_ver_status"));
    return QTest::qWaitFor([rx_row] { return rx_row->text().startsWith(QLatin1Char('V')); }, 10000);
}

// Where the window looks for its firmware file, as its notice says it.
QString ini_folder(const QTemporaryDir &folder)
{
    return QDir::toNativeSeparators(QDir(folder.path()).canonicalPath() + QStringLiteral("/ini/"));
}

QList<QPair<QString, QString>> notices()
{
    QList<QPair<QString, QString>> out;
    for (const NoticeRecorder::Shown &s : notice_recorder().shown())
        out.append(qMakePair(s.title, s.text));
    return out;
}

// Mean luminance and lowest alpha over a rectangle of an image.
struct Patch
{
    double luminance = 0;
    int min_alpha = 255;
};

Patch measure(const QImage &image, const QRect &r)
{
    Patch p;
    double sum = 0;
    int n = 0;
    const QRect area = r.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum += 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
            p.min_alpha = qMin(p.min_alpha, qAlpha(c));
            ++n;
        }
    p.luminance = n ? sum / n : -1;
    return p;
}

// A mouse event as the window sees it, at a global position that may lie between pixels.
struct MouseStep
{
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPointF global;
};

} // namespace

Q_DECLARE_METATYPE(QVector<MouseStep>)

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void box_answer_is_used_once();

    void texts_after_start_data();
    void texts_after_start();
    void state_after_start();
    void construction_logs();
    void form_widgets_data();
    void form_widgets();
    void creation_order();
    void style_sheets();
    void bars_stack_and_signals();
    void images();
    void background_behind_widgets_data();
    void background_behind_widgets();

    void drag_data();
    void drag();
    void drag_by_label_not_by_button();

    void close_button_ends_process_data();
    void close_button_ends_process();

    void discovery_data();
    void discovery();
    void discovery_logs_folder();
    void notice_when_nothing_found_data();
    void notice_when_nothing_found();

private:
    // A fresh folder as current directory, optionally with ini/ and a settings file.
    void enter_folder(const QString &settings, bool make_ini = true);
    std::unique_ptr<MainWindow> make_window();

    std::unique_ptr<QTemporaryDir> folder;
    QString previous_dir;
};

void TestWindow::initTestCase()
{
    previous_dir = QDir::currentPath();
    notice_recorder().clear();
}

void TestWindow::init()
{
    folder.reset(new QTemporaryDir);
    QVERIFY(folder->isValid());
    notice_recorder().clear();
    emu::receiver().reset();
}

void TestWindow::cleanup()
{
    QDir::setCurrent(previous_dir);
    delete TestAccess::replace_configs(nullptr);
    folder.reset();
}

void TestWindow::enter_folder(const QString &settings, bool make_ini)
{
    const QDir dir(folder->path());
    if (make_ini)
        QVERIFY(dir.mkpath(QStringLiteral("ini")));
    if (!settings.isNull())
        QVERIFY(write_file(dir.filePath(QStringLiteral("ini/4471_upgrader.ini")), settings.toUtf8()));
    QVERIFY(QDir::setCurrent(folder->path()));
    // The next window takes a settings object over this folder.
    delete TestAccess::replace_configs(nullptr);
}

std::unique_ptr<MainWindow> TestWindow::make_window()
{
    return std::unique_ptr<MainWindow>(new MainWindow);
}

// ---- the message boxes' answer hook ----------------------------------------------------

// Tests answer the program's boxes through a hook that serves the next box
// only; a box it declines (NoButton) is shown as usual.
void TestWindow::box_answer_is_used_once()
{
    QList<QMessageBox::StandardButtons> offered;
    QStringList texts;
    const auto answer_with = [&offered, &texts](QMessageBox::StandardButton button) {
        return [&offered, &texts, button](const QString &, const QString &text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::Icon) {
            offered << buttons;
            texts << text;
            return button;
        };
    };
    // Whether a modal box came up, closing it if so.
    bool box_shown = false;
    const auto close_shown_box = [&box_shown] {
        QTimer::singleShot(0, [&box_shown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                box_shown = true;
                box->done(QMessageBox::Ok);
            }
        });
    };

    // A notice: answered without being shown, once.
    MessageBox::set_next_answer(answer_with(QMessageBox::Ok));
    close_shown_box();
    QCOMPARE(MessageBox::warning(nullptr, QStringLiteral("title"), QStringLiteral("first")), QMessageBox::Ok);
    QVERIFY(!box_shown);
    QCoreApplication::processEvents();
    close_shown_box();
    MessageBox::warning(nullptr, QStringLiteral("title"), QStringLiteral("second"));
    QVERIFY(box_shown);
    QCOMPARE(texts, QStringList{QStringLiteral("first")});
    QCOMPARE(offered.value(0), QMessageBox::StandardButtons(QMessageBox::Ok));

    // A question answered Yes: no box, and the answer comes after ask() returned.
    int answers = 0;
    bool yes = false;
    const auto answered = [&answers, &yes](bool y) {
        ++answers;
        yes = y;
    };
    MessageBox::set_next_answer(answer_with(QMessageBox::Yes));
    QVERIFY(!MessageBox::ask(nullptr, QStringLiteral("title"), QStringLiteral("quit?"), answered));
    QCOMPARE(answers, 0);
    QTRY_COMPARE(answers, 1);
    QVERIFY(yes);
    QCOMPARE(offered.value(1), QMessageBox::Yes | QMessageBox::No);

    // Declined by the hook: the question is shown, and answered by its button.
    MessageBox::set_next_answer(answer_with(QMessageBox::NoButton));
    QPointer<QMessageBox> box = MessageBox::ask(nullptr, QStringLiteral("title"), QStringLiteral("quit now?"), answered);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("quit now?"));
    box->button(QMessageBox::No)->click();
    QTRY_COMPARE(answers, 2);
    QVERIFY(!yes);
    QCOMPARE(texts, (QStringList{QStringLiteral("first"), QStringLiteral("quit?"), QStringLiteral("quit now?")}));
}

// ---- texts and state right after start ----------------------------------------------

void TestWindow::texts_after_start_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("language");

    const QStringList zh = chinese_texts();
    const QStringList en = english_texts();
    const QString both = group(QStringLiteral("0"), zh) + group(QStringLiteral("1"), en);
    // The ten widgets as shown; the folder has no firmware file, so the file
    // row says so in the interface language (English only for language 1),
    // whatever its table text.
    const auto shown_of = [](const QStringList &texts, const QString &file_row) {
        QStringList out = texts.mid(0, 10);
        out[7] = file_row;
        return out;
    };

    QTest::newRow("no settings file: built-in texts") << QString() << shown_of(zh, kNoFileRow) << 0;
    QTest::newRow("language 0 without app_language") << group(QStringLiteral("0"), zh) << shown_of(zh, kNoFileRow) << 0;
    QTest::newRow("language 1") << with_language(QStringLiteral("1"), both) << shown_of(en, kNoFileRowEnglish) << 1;
    QTest::newRow("language not a number reads 0") << with_language(QStringLiteral("two"), both)
                                                   << shown_of(zh, kNoFileRow) << 0;
    QTest::newRow("language -1") << with_language(QStringLiteral("-1"), group(QStringLiteral("-1"), en))
                                 << shown_of(en, kNoFileRow) << -1;
    QTest::newRow("language without its group: built-in texts") << with_language(QStringLiteral("99"), both)
                                                                << shown_of(zh, kNoFileRow) << 99;

    QStringList missing = en;
    missing[9] = QString(); // btn_upg_ok left out
    missing[3] = QStringLiteral("\"offline, RX\"");
    missing[4] = QStringLiteral("offline, TX1");
    QStringList shown = shown_of(en, kNoFileRowEnglish);
    shown[9] = zh.at(9);
    shown[3] = QStringLiteral("offline, RX");
    shown[4] = zh.at(4);
    QTest::newRow("missing key and unquoted comma keep the built-in texts")
        << with_language(QStringLiteral("1"), group(QStringLiteral("0"), zh) + group(QStringLiteral("1"), missing))
        << shown << 1;
}

void TestWindow::texts_after_start()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, expected);
    QFETCH(int, language);

    enter_folder(settings);
    auto w = make_window();

    QStringList actual;
    for (const char *name : kTextWidgets)
        actual << widget_text(*w, name);
    QCOMPARE(actual, expected);
    QCOMPARE(TestAccess::language(*w), language);
    QCOMPARE(TestAccess::texts(*w).lang, language);
    QCOMPARE(TestAccess::configs(*w), Configs::get_instance());
    // The tool's own version is fixed, whatever the language.
    QCOMPARE(widget_text(*w, "lb_top_pan_show_tool_ver"), QStringLiteral("V1.0.0.3"));
}

void TestWindow::state_after_start()
{
    enter_folder(group(QStringLiteral("0"), chinese_texts()));
    auto w = make_window();

    // The title is the text table's (a settings file without it: the built-in one).
    QCOMPARE(w->windowTitle(), QStringLiteral("A4471 固件升级工具"));
    QCOMPARE(w->size(), QSize(1170, 846));
    QVERIFY(w->isWindow());
    QCOMPARE(int(w->windowFlags() & ~Qt::WindowType_Mask), int(Qt::FramelessWindowHint));
    QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));

    QLabel *progress_caption = label(*w, "lb_dev_cur_rx2_ver_status_2");
    QVERIFY(progress_caption);
    QVERIFY(progress_caption->isHidden());

    QProgressBar *bar = w->findChild<QProgressBar *>(QStringLiteral("pb_dev_upg_progress"));
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());

    QCOMPARE(widget_text(*w, "lb_top_pan_show_tool_ver"), QStringLiteral("V1.0.0.3"));
    QCOMPARE(widget_text(*w, "lb_upg_file_size"), QString());
    QCOMPARE(widget_text(*w, "btn_close_window"), QStringLiteral("X"));
    QVERIFY(!TestAccess::dragging(*w));
    QCOMPARE(TestAccess::drag_offset(*w), QPoint(0, 0));

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(!progress_caption->isVisible());
    QVERIFY(label(*w, "lb_dev_cur_rx_ver_status")->isVisible());
}

void TestWindow::construction_logs()
{
    enter_folder(QString());
    LogCapture log;
    auto w = make_window();

    const int config = log.index_of(QStringLiteral("create a config"));
    const int mark = log.index_of(QStringLiteral("1111111111111111111"));
    const int folder_line = log.index_of(QStringLiteral("upg_cur_file_Absolute_dir = "));
    QVERIFY(config >= 0);
    QVERIFY(mark > config);
    QVERIFY(folder_line > mark);
    // A statement: an empty message, then the header naming the constructor and the piece.
    QCOMPARE(log.messages().at(mark - 1), QString());
    LogStatement statement;
    QVERIFY2(log.statement_at(mark, &statement), qPrintable(log.messages().at(mark)));
    QCOMPARE(statement.file, QStringLiteral("../a4471_upgrader/mainwindow.cpp"));
    QVERIFY(statement.line > 0);
    QCOMPARE(statement.function, QStringLiteral("MainWindow"));
    QCOMPARE(statement.text, QStringLiteral("1111111111111111111"));
}

// ---- the form ----------------------------------------------------------------------------

void TestWindow::form_widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("font"); // 0 the window's font, 1 font, 2 font1 (bold)

    auto row = [](const char *name, const char *cls, const char *parent, QRect g, int font) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << QString::fromLatin1(parent)
                            << g << font;
    };
    row("lb_background", "QLabel", "centralWidget", QRect(-10, 0, 1200, 805), 0);
    row("btn_close_window", "QPushButton", "centralWidget", QRect(1120, 5, 40, 40), 0);
    row("lb_top_pan_show_tool_ver", "QLabel", "centralWidget", QRect(880, 10, 101, 27), 1);
    row("lb_log", "QLabel", "centralWidget", QRect(40, 10, 38, 38), 0);
    row("btn_dev_refresh", "QPushButton", "centralWidget", QRect(490, 70, 174, 43), 1);
    row("lb_dev_upg_tx_ver", "QLabel", "centralWidget", QRect(481, 139, 171, 50), 2);
    row("lb_dev_cur_rx_ver", "QLabel", "centralWidget", QRect(171, 79, 171, 50), 2);
    row("lb_dev_upg_ver_status", "QLabel", "centralWidget", QRect(630, 150, 151, 27), 1);
    row("lb_dev_cur_rx_ver_status", "QLabel", "centralWidget", QRect(300, 90, 151, 27), 1);
    row("stackedWidget", "QStackedWidget", "centralWidget", QRect(140, 260, 1041, 571), 0);
    row("btn_upg_ok", "QPushButton", "page", QRect(820, 210, 171, 41), 1);
    row("pb_dev_upg_progress", "QProgressBar", "page", QRect(50, 150, 787, 38), 0);
    row("label_2", "QLabel", "page", QRect(10, 30, 1021, 20), 0);
    row("lb_dev_cur_tx1_ver_status", "QLabel", "centralWidget", QRect(300, 150, 151, 27), 1);
    row("lb_dev_cur_tx1_ver", "QLabel", "centralWidget", QRect(171, 139, 171, 50), 2);
    row("lb_dev_cur_tx2_ver", "QLabel", "centralWidget", QRect(171, 189, 171, 50), 2);
    row("lb_dev_cur_tx2_ver_status", "QLabel", "centralWidget", QRect(300, 200, 151, 27), 1);
    row("lb_dev_cur_rx2_ver_status_2", "QLabel", "centralWidget", QRect(740, 90, 91, 27), 1);
    row("lb_upg_file_size", "QLabel", "centralWidget", QRect(840, 90, 261, 27), 1);
}

void TestWindow::form_widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, cls);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, font);

    enter_folder(QString());
    auto w = make_window();
    QWidget *widget = w->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), cls);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parent);

    QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->height(), geometry.height());
    if (cls == QLatin1String("QPushButton")) {
        // The white buttons' sheet asks for at least 10em, which may widen them.
        QVERIFY(widget->width() >= geometry.width());
    } else {
        QCOMPARE(widget->width(), geometry.width());
    }

    const QFont f = widget->font();
    if (font == 0) {
        QVERIFY(f.family() != QStringLiteral("微软雅黑"));
    } else {
        QCOMPARE(f.family(), QStringLiteral("微软雅黑"));
        // The form's 14 points, or the same in pixels once the window has its
        // fonts in pixels (19 px, as 14 pt at 96 DPI; windowshape.h).
        if (f.pixelSize() > 0)
            QCOMPARE(f.pixelSize(), 19);
        else
            QCOMPARE(f.pointSize(), 14);
        QCOMPARE(f.bold(), font == 2);
        QCOMPARE(f.weight(), font == 2 ? 75 : int(QFont::Normal));
    }
}

void TestWindow::creation_order()
{
    enter_folder(QString());
    auto w = make_window();

    auto names = [](QObject *parent) {
        QStringList out;
        for (QObject *o : parent->children())
            if (o->isWidgetType())
                out << o->objectName();
        return out;
    };
    QWidget *central = w->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    // Children are stacked in creation order: the background lies under everything.
    QCOMPARE(names(central),
             QStringList({"lb_background", "btn_close_window", "lb_top_pan_show_tool_ver", "lb_log",
                          "btn_dev_refresh", "lb_dev_upg_tx_ver", "lb_dev_cur_rx_ver", "lb_dev_upg_ver_status",
                          "lb_dev_cur_rx_ver_status", "stackedWidget", "lb_dev_cur_tx1_ver_status",
                          "lb_dev_cur_tx1_ver", "lb_dev_cur_tx2_ver", "lb_dev_cur_tx2_ver_status",
                          "lb_dev_cur_rx2_ver_status_2", "lb_upg_file_size", "lb_header",
                          "lb_tool_version_caption", "lb_step_1", "lb_step_2", "lb_step_3", "lb_warning",
                          "lb_upg_file_hint", "btn_choose_file"}));
    // The form's widgets, then the status line, the scale under the bar and
    // the figure over it, which the window adds above them.
    QCOMPARE(names(w->findChild<QWidget *>(QStringLiteral("page"))),
             QStringList({"btn_upg_ok", "pb_dev_upg_progress", "label_2", "lb_upg_status", "progress_scale",
                          "bar_figure"}));
}

void TestWindow::style_sheets()
{
    enter_folder(QString());
    auto w = make_window();
    auto sheet = [&w](const char *name) { return w->findChild<QWidget *>(QLatin1String(name))->styleSheet(); };

    // The picture is the label's own: single_test_bg.png stretched smoothly
    // over the label's design size (kept so in the resources); the form's
    // black strip is hidden.
    QCOMPARE(sheet("lb_background"), QString());
    const QLabel *background = label(*w, "lb_background");
    QVERIFY(!background->hasScaledContents());
    const QImage shown = background->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(1200, 805));
    const QImage stretched = QImage(QStringLiteral(":/pic/single_test_bg.png"))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(1200, 805, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_ARGB32);
    // The same pixels, but for a rounding of the semi-transparent corners'
    // colours on their way through a PNG file.
    int largest = 0;
    for (int y = 0; y < shown.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(stretched.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            for (int shift : {0, 8, 16, 24})
                largest = qMax(largest, qAbs(int((a[x] >> shift) & 0xff) - int((b[x] >> shift) & 0xff)));
    }
    QVERIFY2(largest <= 1, qPrintable(QString::number(largest)));
    QVERIFY(w->findChild<QWidget *>(QStringLiteral("label_2"))->isHidden());
    QCOMPARE(sheet("lb_log"), QStringLiteral("border-image: url(:/pic/logo_icon.png);"));
    QCOMPARE(sheet("lb_top_pan_show_tool_ver"), QStringLiteral("color: white"));
    QCOMPARE(sheet("label_2"), QStringLiteral("color: rgb(0, 0, 0);\nbackground-color: rgb(0, 0, 0);"));
    QCOMPARE(widget_text(*w, "label_2"), QStringLiteral("TextLabel"));
    QCOMPARE(label(*w, "lb_top_pan_show_tool_ver")->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    auto in_order = [](const QString &s, const QStringList &parts) {
        int at = -1;
        for (const QString &p : parts) {
            const int next = s.indexOf(p, at + 1);
            if (next <= at)
                return false;
            at = next;
        }
        return true;
    };
    const QString close = sheet("btn_close_window");
    QVERIFY2(in_order(close, {"QPushButton{", "background-color: rgb(0, 0, 0);", "border-radius: 20px;",
                              "border-color: white;", "font: bold 20px;", "QPushButton:pressed{",
                              "background-color: rgb(90, 90, 90);", "QPushButton:hover{",
                              "background-color: rgb(103, 103, 103);"}),
             qPrintable(close));
    for (const char *name : {"btn_dev_refresh", "btn_upg_ok"}) {
        const QString white = sheet(name);
        QVERIFY2(in_order(white, {"QPushButton{", "background-color: rgb(255,255,255);", "border-radius: 4px;",
                                  "min-width: 10em;", "padding: 6px", "QPushButton:hover{",
                                  "background-color: rgb(120,196,242);", "QPushButton:pressed{",
                                  "background-color: rgb(21,143,216);"}),
                 qPrintable(white));
    }
    const QString bar = sheet("pb_dev_upg_progress");
    QVERIFY2(in_order(bar, {"QProgressBar{", "border: 2px solid grey;", "text-align: center;", "QProgressBar::chunk{",
                            "background-color: #0079fe;", "width: 1px;"}),
             qPrintable(bar));

    QPushButton *refresh = button(*w, "btn_dev_refresh");
    QVERIFY(!refresh->isCheckable());
    QVERIFY(!refresh->isChecked());
    QVERIFY(refresh->autoDefault());
    QVERIFY(refresh->isDefault());
    QVERIFY(!refresh->isFlat());
}

void TestWindow::bars_stack_and_signals()
{
    enter_folder(QString());
    auto w = make_window();

    QMenuBar *menu = w->findChild<QMenuBar *>(QStringLiteral("menuBar"));
    QVERIFY(menu);
    QCOMPARE(w->menuBar(), menu);
    QVERIFY(menu->actions().isEmpty());
    QToolBar *tools = w->findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    QVERIFY(tools);
    QCOMPARE(w->toolBarArea(tools), Qt::TopToolBarArea);
    QVERIFY(tools->actions().isEmpty());
    QStatusBar *status = w->findChild<QStatusBar *>(QStringLiteral("statusBar"));
    QVERIFY(status);
    QCOMPARE(w->statusBar(), status);

    QStackedWidget *stack = w->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    QVERIFY(stack);
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page"));

    // Each button reaches its slot through exactly one connection: a second one
    // would run a refresh or an upgrade twice per click.
    for (const char *name : {"btn_close_window", "btn_dev_refresh", "btn_upg_ok"}) {
        QPushButton *b = button(*w, name);
        QVERIFY(b);
        LogCapture dump;
        b->dumpObjectInfo();
        const QString slot = QStringLiteral("MainWindow on_%1_clicked()").arg(QLatin1String(name));
        QCOMPARE(dump.count(slot), 1);
        QCOMPARE(dump.count(QStringLiteral("--> MainWindow::")), 1);
    }
}

void TestWindow::images()
{
    const QImage bg(QStringLiteral(":/pic/single_test_bg.png"));
    QCOMPARE(bg.size(), QSize(1366, 768));
    QVERIFY(bg.hasAlphaChannel());
    const QImage logo(QStringLiteral(":/pic/logo_icon.png"));
    QCOMPARE(logo.size(), QSize(215, 213));
    const QImage ico(QStringLiteral(":/pic/icon.ico"), "ICO");
    QCOMPARE(ico.size(), QSize(48, 48));
    QVERIFY(ico.hasAlphaChannel());

    // An icon family: "icns", total length, then entries of type, length and PNG data.
    QFile icns(QStringLiteral(":/pic/Icon.icns"));
    QVERIFY(icns.open(QIODevice::ReadOnly));
    const QByteArray bytes = icns.readAll();
    QVERIFY(bytes.startsWith("icns"));
    QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 4), quint32(bytes.size()));
    QMap<QByteArray, QSize> entries;
    for (int at = 8; at + 8 <= bytes.size();) {
        const quint32 len = qFromBigEndian<quint32>(bytes.constData() + at + 4);
        QVERIFY(len > 8 && at + int(len) <= bytes.size());
        entries.insert(bytes.mid(at, 4), QImage::fromData(bytes.mid(at + 8, int(len) - 8), "PNG").size());
        at += int(len);
    }
    QCOMPARE(entries.value("ic07"), QSize(128, 128));
    QCOMPARE(entries.value("ic08"), QSize(256, 256));
}

// The background must keep every text legible where it sits: black texts on a
// light, opaque ground, the white version and the close button on a dark one.
void TestWindow::background_behind_widgets_data()
{
    QTest::addColumn<QRect>("area"); // central widget coordinates
    QTest::addColumn<bool>("dark");

    QTest::newRow("device captions") << QRect(171, 79, 171, 160) << false;
    QTest::newRow("device versions") << QRect(300, 90, 151, 137) << false;
    QTest::newRow("file caption and version") << QRect(481, 139, 300, 50) << false;
    QTest::newRow("refresh button") << QRect(490, 70, 224, 43) << false;
    QTest::newRow("progress bar") << QRect(190, 410, 787, 38) << false;
    QTest::newRow("upgrade button") << QRect(960, 470, 200, 41) << false;
    QTest::newRow("tool version") << QRect(880, 10, 101, 27) << true;
    QTest::newRow("close button") << QRect(1120, 5, 40, 40) << true;
    QTest::newRow("status line") << QRect(190, 330, 787, 32) << false;
    QTest::newRow("found file's name") << QRect(502, 206, 292, 24) << false;
    QTest::newRow("RX picture") << QRect(848, 133, 110, 80) << false;
    QTest::newRow("TX1 picture") << QRect(1032, 79, 110, 80) << false;
    QTest::newRow("TX2 picture") << QRect(1032, 187, 110, 80) << false;
    // No dark band runs across the window where the form's strip lies: the
    // upgrade panel's head is a hairline.
    QTest::newRow("panel head left of the mark") << QRect(0, 286, 95, 28) << false;
    QTest::newRow("panel head right of the mark") << QRect(140, 286, 1030, 28) << false;
    // The texts the window writes over the picture: the header on the dark
    // band, the steps and the warning on light ground.
    QTest::newRow("header") << QRect(94, 8, 600, 36) << true;
    QTest::newRow("version caption") << QRect(690, 10, 184, 27) << true;
    QTest::newRow("steps") << QRect(144, 576, 940, 44) << false;
    QTest::newRow("warning strip") << QRect(158, 661, 896, 56) << false;
    QTest::newRow("panel down to the bottom") << QRect(20, 740, 1130, 65) << false;
}

void TestWindow::background_behind_widgets()
{
    QFETCH(QRect, area);
    QFETCH(bool, dark);

    enter_folder(QString());
    auto w = make_window();
    QLabel *bg = label(*w, "lb_background");
    // Only what the label paints, on a transparent ground: grab() would lay the
    // palette's window colour under it.
    QImage shot(bg->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    bg->render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
    shot = shot.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), QSize(1200, 805));

    const Patch p = measure(shot, area.translated(-bg->pos()));
    QCOMPARE(p.min_alpha, 255);
    if (dark)
        QVERIFY2(p.luminance < 80, qPrintable(QString::number(p.luminance)));
    else
        QVERIFY2(p.luminance > 200, qPrintable(QString::number(p.luminance)));
}

// ---- dragging ---------------------------------------------------------------------------

void TestWindow::drag_data()
{
    QTest::addColumn<QVector<MouseStep>>("steps");
    QTest::addColumn<QPoint>("expected");

    const auto P = QEvent::MouseButtonPress;
    const auto M = QEvent::MouseMove;
    const auto R = QEvent::MouseButtonRelease;
    const auto L = Qt::LeftButton;
    const auto Rb = Qt::RightButton;
    const Qt::MouseButtons none = Qt::NoButton;
    // The window starts at (200, 150).
    QTest::newRow("left drag keeps the point under the cursor")
        << QVector<MouseStep>{{P, L, L, {300, 250}}, {M, Qt::NoButton, L, {350, 270}}, {M, Qt::NoButton, L, {320, 400}}}
        << QPoint(220, 300);
    QTest::newRow("right press does not drag")
        << QVector<MouseStep>{{P, Rb, Rb, {300, 250}}, {M, Qt::NoButton, Rb, {350, 270}}} << QPoint(200, 150);
    QTest::newRow("release ends the drag")
        << QVector<MouseStep>{{P, L, L, {300, 250}}, {M, Qt::NoButton, L, {310, 260}}, {R, L, none, {310, 260}},
                              {M, Qt::NoButton, L, {400, 400}}}
        << QPoint(210, 160);
    QTest::newRow("release of another button ends the drag")
        << QVector<MouseStep>{{P, L, L, {300, 250}}, {R, Rb, L, {300, 250}}, {M, Qt::NoButton, L, {400, 400}}}
        << QPoint(200, 150);
    QTest::newRow("move without a held button does not drag")
        << QVector<MouseStep>{{P, L, L, {300, 250}}, {M, Qt::NoButton, none, {400, 400}}} << QPoint(200, 150);
    QTest::newRow("a right press during a drag keeps the grip")
        << QVector<MouseStep>{{P, L, L, {300, 250}}, {P, Rb, L | Rb, {500, 500}}, {M, Qt::NoButton, L | Rb, {310, 260}}}
        << QPoint(210, 160);
    QTest::newRow("positions are rounded to whole pixels")
        << QVector<MouseStep>{{P, L, L, {300.4, 250.6}}, {M, Qt::NoButton, L, {350.6, 270.4}}} << QPoint(251, 169);
}

void TestWindow::drag()
{
    QFETCH(QVector<MouseStep>, steps);
    QFETCH(QPoint, expected);

    enter_folder(QString());
    auto w = make_window();
    w->move(200, 150);
    QCOMPARE(w->pos(), QPoint(200, 150));

    for (const MouseStep &s : steps) {
        const QPointF local = s.global - QPointF(w->pos());
        QMouseEvent e(s.type, local, local, s.global, s.button, s.buttons, Qt::NoModifier);
        QApplication::sendEvent(w.get(), &e);
    }
    QCOMPARE(w->pos(), expected);
}

void TestWindow::drag_by_label_not_by_button()
{
    enter_folder(QString());
    auto w = make_window();
    w->move(100, 100);

    // Labels do not take the press: it reaches the window, which starts a drag.
    QLabel *caption = label(*w, "lb_dev_cur_tx1_ver");
    QTest::mousePress(caption, Qt::LeftButton, Qt::NoModifier, QPoint(5, 7));
    QVERIFY(TestAccess::dragging(*w));
    QCOMPARE(TestAccess::drag_offset(*w), caption->mapTo(w.get(), QPoint(5, 7)));
    QTest::mouseRelease(caption, Qt::LeftButton, Qt::NoModifier, QPoint(5, 7));
    QVERIFY(!TestAccess::dragging(*w));

    // A button keeps its press to itself. Released outside, it is not clicked.
    QPushButton *refresh = button(*w, "btn_dev_refresh");
    QTest::mousePress(refresh, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QVERIFY(refresh->isDown());
    QVERIFY(!TestAccess::dragging(*w));
    QTest::mouseRelease(refresh, Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
    QCOMPARE(w->pos(), QPoint(100, 100));
}

// ---- the close button --------------------------------------------------------------------

void TestWindow::close_button_ends_process_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("clicked") << QString();
    // Esc does what the close button does.
    QTest::newRow("Esc") << QStringLiteral("esc");
}

void TestWindow::close_button_ends_process()
{
    QFETCH(QString, how);
    enter_folder(group(QStringLiteral("0"), chinese_texts()));
    QVERIFY(write_file(folder->filePath(QStringLiteral("ini/V1.0.0.3_app.bin")), QByteArray(64, '\x5a')));

    QProcess child;
    child.setWorkingDirectory(folder->path());
    // The close button ends the process with exit() while the application and
    // its window are alive: what libraries hold at that moment (font caches) is
    // left behind on purpose, so a leak check of this child says nothing.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        asan += QLatin1Char(':');
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(WINDOW_CLOSE_CHILD), how.isEmpty() ? QStringList() : QStringList{how});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QFile log(folder->filePath(QStringLiteral("debuglog.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("upg_file_dir = ")), qPrintable(text));
    // Nothing runs after the click: no destruction, no return to the event loop.
    QVERIFY(!text.contains(QStringLiteral("still running")));
    QVERIFY(!text.contains(QStringLiteral("window destroyed")));
    QVERIFY(!text.contains(QStringLiteral("event loop left")));
    // The last lines: the statement of the close button, its empty lead-in
    // before it, its line feed written as "\r\n\t" in the file.
    QVERIFY2(text.endsWith(QLatin1Char('\n')), qPrintable(text.right(300)));
    const int lead_in = text.lastIndexOf(QStringLiteral("\n\n["));
    QVERIFY2(lead_in >= 0, qPrintable(text.right(300)));
    const QString last = text.mid(lead_in + 2, text.size() - lead_in - 3);
    QVERIFY2(last.contains(QStringLiteral(" ] \r\n\t")), qPrintable(last));
    LogStatement statement;
    QVERIFY2(LogCapture::parse_file_statement(last, &statement), qPrintable(last));
    QCOMPARE(statement.file, QStringLiteral("../a4471_upgrader/mainwindow.cpp"));
    QVERIFY(statement.line > 0);
    QCOMPARE(statement.function, QStringLiteral("on_btn_close_window_clicked"));
    QCOMPARE(statement.text, QStringLiteral("close window"));
}

// ---- the search for the firmware file ----------------------------------------------------

void TestWindow::discovery_data()
{
    QTest::addColumn<QStringList>("entries"); // a trailing "/" makes a folder
    QTest::addColumn<QString>("settings_extra"); // lines added to the group of language 0
    QTest::addColumn<QString>("taken");       // the entry taken, or null for none
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("notice");      // the not-found notice, when none is taken

    const QString skipped = QStringLiteral("以下文件不是固件文件（名称须以版本号开头、以 .bin 结尾，如 V1.0.0.4_app.bin）：");
    QTest::newRow("text file, firmware and a sub-folder")
        << QStringList{"notes.txt", "V1.0.0.3_app.bin", "old/"} << QString() << QStringLiteral("V1.0.0.3_app.bin")
        << QStringLiteral("V1.0.0.3") << QString();
    QTest::newRow("upper-case .BIN is taken")
        << QStringList{"V1.0.0.3_APP.BIN"} << QString() << QStringLiteral("V1.0.0.3_APP.BIN") << QStringLiteral("V1.0.0.3")
        << QString();
    QTest::newRow("names without a version are passed over")
        << QStringList{"a.bin", "V1.0.0.5.bin.bak", "V1.0.0.6_app.bin"} << QString()
        << QStringLiteral("V1.0.0.6_app.bin") << QStringLiteral("V1.0.0.6") << QString();
    QTest::newRow("a folder named like firmware is passed over")
        << QStringList{"V1.0.0.2_app.bin/", "V1.0.0.3_app.bin"} << QString() << QStringLiteral("V1.0.0.3_app.bin")
        << QStringLiteral("V1.0.0.3") << QString();
    QTest::newRow("the version is the text the name begins with")
        << QStringList{"V1.0.0.4_固件.bin"} << QString() << QStringLiteral("V1.0.0.4_固件.bin")
        << QStringLiteral("V1.0.0.4") << QString();
    QTest::newRow("hidden entries are not listed")
        << QStringList{".V9.9.9.9_app.bin", "V1.0.0.6_app.bin"} << QString() << QStringLiteral("V1.0.0.6_app.bin")
        << QStringLiteral("V1.0.0.6") << QString();
    // The notice says where the file was looked for (%1: the ini folder).
    const QString looked_in = kNoFile + QStringLiteral("\n查找位置：%1");
    QTest::newRow("only the settings file") << QStringList() << QString() << QString() << QString() << looked_in;
    QTest::newRow("only names that are not firmware: the notice names them")
        << QStringList{"app.bin", "notes.txt", "v1.0.0.4_app.bin", "V1.0.0.5.bin.bak"} << QString() << QString()
        << QString()
        << looked_in + QStringLiteral("\n") + skipped + QStringLiteral("app.bin, v1.0.0.4_app.bin, V1.0.0.5.bin.bak");
    QTest::newRow("the skipped names in the settings' words")
        << QStringList{"app.bin"} << QStringLiteral("msg_skipped_files=Not firmware: %1\n") << QString() << QString()
        << looked_in + QStringLiteral("\nNot firmware: app.bin");
}

void TestWindow::discovery()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, settings_extra);
    QFETCH(QString, taken);
    QFETCH(QString, version);
    QFETCH(QString, notice);

    enter_folder(group(QStringLiteral("0"), chinese_texts()) + settings_extra);
    const QDir ini(folder->filePath(QStringLiteral("ini")));
    for (const QString &e : entries) {
        if (e.endsWith(QLatin1Char('/')))
            QVERIFY(ini.mkpath(e));
        else
            QVERIFY(write_file(ini.filePath(e), QByteArray("firmware")));
    }

    auto w = make_window();
    const QString ini_path = QDir(folder->path()).canonicalPath() + QStringLiteral("/ini/");
    // The notice comes over the shown window, not before it.
    QVERIFY(notices().isEmpty());
    QVERIFY(show_and_read(*w));
    if (taken.isNull()) {
        QCOMPARE(TestAccess::file_path(*w), QString());
        QCOMPARE(TestAccess::file_version(*w), QString());
        QCOMPARE(widget_text(*w, "lb_dev_upg_ver_status"), kNoFileRow);
        QCOMPARE(notices(), (QList<QPair<QString, QString>>{{QStringLiteral("提示"), notice.arg(ini_folder(*folder))}}));
        // The hint under the file's version says that none was found.
        QCOMPARE(widget_text(*w, "lb_upg_file_hint"), kNoFileRow);
    } else {
        QCOMPARE(TestAccess::file_path(*w), ini_path + taken);
        QCOMPARE(TestAccess::file_version(*w), version);
        QCOMPARE(widget_text(*w, "lb_dev_upg_ver_status"), version);
        QVERIFY(notices().isEmpty());
        // The hint names the file that was taken.
        QCOMPARE(widget_text(*w, "lb_upg_file_hint"), taken);
    }
}

void TestWindow::discovery_logs_folder()
{
    enter_folder(QString());
    QVERIFY(write_file(folder->filePath(QStringLiteral("ini/V1.0.0.3_app.bin")), QByteArray(1, '\0')));
    LogCapture log;
    auto w = make_window();

    const QString ini_path = QDir(folder->path()).canonicalPath() + QStringLiteral("/ini/");
    // Two statements of the search, one right after the other.
    const int first = log.index_of(QStringLiteral("upg_cur_file_Absolute_dir = "));
    QVERIFY(first > 0);
    LogStatement folder_line;
    QVERIFY2(log.statement_at(first, &folder_line), qPrintable(log.messages().at(first)));
    // The search is shared with the command line, but logs under its old name.
    QCOMPARE(folder_line.function, QStringLiteral("get_upg_file_path"));
    QCOMPARE(folder_line.text, QStringLiteral("upg_cur_file_Absolute_dir =  \"%1\"").arg(ini_path));
    LogStatement dir_line;
    QVERIFY2(log.statement_at(first + 2, &dir_line), qPrintable(log.messages().value(first + 2)));
    QCOMPARE(dir_line.text, QStringLiteral("upg_file_dir =  \"%1\"").arg(ini_path));
    QCOMPARE(TestAccess::file_path(*w), ini_path + QStringLiteral("V1.0.0.3_app.bin"));
}

void TestWindow::notice_when_nothing_found_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("make_ini");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");  // %1: the folder looked in
    QTest::addColumn<QString>("label_text");

    const QString both = group(QStringLiteral("0"), chinese_texts()) + group(QStringLiteral("1"), english_texts());
    const QString chinese = kNoFile + QStringLiteral("\n查找位置：%1");
    // Without settings the title and the label keep their built-in texts: no blank notice.
    QTest::newRow("no ini folder at all") << QString() << false << QStringLiteral("提示") << chinese << kNoFileRow;
    QTest::newRow("empty ini folder") << QString() << true << QStringLiteral("提示") << chinese << kNoFileRow;
    QTest::newRow("language 0") << with_language(QStringLiteral("0"), both) << true << QStringLiteral("提示")
                                << chinese << kNoFileRow;
    QTest::newRow("language 1") << with_language(QStringLiteral("1"), both) << true << QStringLiteral("Notice")
                                << QStringLiteral("No firmware file was found in the upgrade folder\nLooked in: %1")
                                << kNoFileRowEnglish;
}

void TestWindow::notice_when_nothing_found()
{
    QFETCH(QString, settings);
    QFETCH(bool, make_ini);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, label_text);

    enter_folder(settings, make_ini);
    auto w = make_window();
    QVERIFY(notices().isEmpty());
    // What the window showed when the notice came.
    NoticeRecorder::Shown shown_notice;
    bool window_shown = false;
    int written_before = -1;
    QString rx_row_then;
    MessageBox::set_next_answer([&](const QString &box_title, const QString &box_text, QMessageBox::StandardButtons,
                                    QMessageBox::Icon icon) {
        shown_notice = {box_title, box_text, icon};
        window_shown = w->isVisible();
        written_before = emu::receiver().written().size();
        rx_row_then = widget_text(*w, "lb_dev_cur_rx_ver_status");
        notice_recorder().clear();  // the recorder answers the boxes after this one
        return QMessageBox::Ok;
    });
    QVERIFY(show_and_read(*w));

    // The notice came over the shown window, before the first reading (no
    // report written, the row still not connected), in the interface
    // language, with the table's title and where the file was looked for.
    QCOMPARE(shown_notice.title, title);
    QCOMPARE(shown_notice.text, text.arg(ini_folder(*folder)));
    QCOMPARE(shown_notice.icon, QMessageBox::Warning);
    QVERIFY(window_shown);
    QCOMPARE(written_before, 0);
    QCOMPARE(rx_row_then, TestAccess::texts(*w).lb_dev_cur_rx_ver_status);
    QVERIFY(!emu::receiver().written().isEmpty());
    // Once only: the reading after it says nothing.
    QVERIFY(notices().isEmpty());
    QCOMPARE(widget_text(*w, "lb_dev_upg_ver_status"), label_text);
    QCOMPARE(TestAccess::file_path(*w), QString());
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
