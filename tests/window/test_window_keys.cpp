// The window without a mouse and through a screen reader: the Tab order and
// its focus mark, 升级 pressed from the keyboard, Esc during a job, and the
// accessible tree as a screen reader reads it, in both languages. The window
// talks to the emulated receiver on the virtual clock.

#include "window/filechoice.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "upgrade_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QAbstractEventDispatcher>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include "programfolder.h"
#include "screenreader.h"

using namespace upgrade_test;

namespace {

const QString kSamples = QStringLiteral(A4471_SAMPLES_DIR);

template <typename T> T *child(QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

QString focused_name()
{
    QWidget *f = QApplication::focusWidget();
    return f ? f->objectName() : QStringLiteral("<none>");
}

// One object of the accessible tree.
struct Node
{
    QAccessible::Role role;
    QString name;
    QString value;
    QObject *object;
    int depth;
};

// The tree below `iface`, depth first, as a screen reader walks it: through
// child() and childCount(). Each child must name its parent as the one that
// lists it.
void walk(QAccessibleInterface *iface, int depth, QList<Node> *out, QStringList *faults)
{
    out->append({iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Value), iface->object(),
                 depth});
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *c = iface->child(i);
        if (!c) {
            *faults << QStringLiteral("no child %1 of %2").arg(i).arg(iface->text(QAccessible::Name));
            continue;
        }
        if (c->parent() != iface)
            *faults << QStringLiteral("%1 does not name its parent").arg(c->text(QAccessible::Name));
        if (iface->indexOfChild(c) != i)
            *faults << QStringLiteral("%1 is not found at its index").arg(c->text(QAccessible::Name));
        walk(c, depth + 1, out, faults);
    }
}

// A status text with its counts and seconds as '#', the devices kept: the
// step it belongs to.
QString step_of(const QString &text)
{
    QString out = text;
    return out.replace(QRegularExpression(QStringLiteral("(?<!TX)\\d+")), QStringLiteral("#"));
}

QStringList names_of(const QList<Node> &nodes, QAccessible::Role role)
{
    QStringList out;
    for (const Node &n : nodes)
        if (n.role == role)
            out << n.name;
    return out;
}

} // namespace

class TestWindowKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tab_order_and_first_focus();
    void focus_mark_shows();
    void keyboard_alone_upgrades_data();
    void keyboard_alone_upgrades();
    void escape_during_a_job_asks();
    void focus_rests_on_the_bar_during_a_job_data();
    void focus_rests_on_the_bar_during_a_job();
    void accessible_tree_data();
    void accessible_tree();
    void screen_readers_hear_steps_not_counts();

private:
    // A fresh folder with the sample settings in `language` and a firmware file.
    void enter_folder(int language = 0);

    std::unique_ptr<QTemporaryDir> folder;
    QString previous_dir;
    std::unique_ptr<NoticeRecorder> notices;
};

void TestWindowKeys::initTestCase()
{
    previous_dir = QDir::currentPath();
}

void TestWindowKeys::init()
{
    notices.reset(new NoticeRecorder);
}

void TestWindowKeys::cleanup()
{
    notices.reset();
    FileChoice::set_next_answer(nullptr);
    QDir::setCurrent(previous_dir);
    delete TestAccess::replace_configs(nullptr);
    folder.reset();
}

void TestWindowKeys::enter_folder(int language)
{
    folder.reset(new QTemporaryDir);
    QVERIFY(folder->isValid());
    const QDir dir(folder->path());
    QVERIFY(dir.mkpath(QStringLiteral("ini")));
    QVERIFY(write_sample_settings(kSamples, dir.filePath(QStringLiteral("ini/4471_upgrader.ini")), language));
    QFile image(dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(image_bytes(200));
    image.close();
    QVERIFY(QDir::setCurrent(folder->path()));
    delete TestAccess::replace_configs(nullptr);
}

// The first focus is on 升级 (also after the reading at the first show, which
// disables it for a while); Tab goes 刷新, the file button, 升级, the close
// button and round again, Shift+Tab the other way.
void TestWindowKeys::tab_order_and_first_focus()
{
    enter_folder();
    Rig rig;
    MainWindow w;
    // Where the focus is while the first reading runs (升级 is not offered
    // before it): never on 关闭.
    QStringList during_reading;
    rig.rx().on_write = [&](emu::Receiver &, const QByteArray &) {
        if (during_reading.isEmpty() || during_reading.last() != focused_name())
            during_reading << focused_name();
    };
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The first reading has run.
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    rig.rx().on_write = nullptr;
    QVERIFY(!during_reading.isEmpty());
    QVERIFY2(!during_reading.contains(QStringLiteral("btn_close_window")), qPrintable(during_reading.join(QLatin1Char(','))));
    QCOMPARE(focused_name(), QStringLiteral("btn_upg_ok"));

    QStringList forward;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << focused_name();
    }
    QCOMPARE(forward, (QStringList{"btn_close_window", "btn_dev_refresh", "btn_choose_file", "btn_upg_ok",
                                   "btn_close_window"}));
    QStringList backward;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward << focused_name();
    }
    QCOMPARE(backward, (QStringList{"btn_upg_ok", "btn_choose_file", "btn_dev_refresh", "btn_close_window",
                                    "btn_upg_ok"}));
    // Nothing was pressed on the way.
    QVERIFY(notices->isEmpty());
    QVERIFY(!rig.rx().written().contains(emu::report({0x55, 0x55, 0x00})));
}

// Each button looks different while it has the focus.
void TestWindowKeys::focus_mark_shows()
{
    enter_folder();
    Rig rig;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    const char *const names[] = {"btn_dev_refresh", "btn_choose_file", "btn_upg_ok", "btn_close_window"};
    for (const char *name : names) {
        QPushButton *b = child<QPushButton>(w, name);
        // Focus elsewhere first: on the next button of the four.
        child<QPushButton>(w, name == names[0] ? names[1] : names[0])->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!b->hasFocus());
        const QImage without = b->grab().toImage();
        b->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(b->hasFocus());
        const QImage with = b->grab().toImage();
        QCOMPARE(with.size(), without.size());
        QVERIFY2(with != without, name);
    }
}

void TestWindowKeys::keyboard_alone_upgrades_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
}

// From the first focus, 升级 pressed with the key; after the job 升级 has
// nothing left to do and the focus is on 刷新, whose key reads the versions
// again; the file button opens its dialog.
void TestWindowKeys::keyboard_alone_upgrades()
{
    QFETCH(int, key);
    enter_folder();
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(focused_name(), QStringLiteral("btn_upg_ok"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QCOMPARE(notices->shown().value(0).text, QStringLiteral("升级成功\nRX 已验证 V1.0.0.4"));
    QCOMPARE(rig.rx().image(emu::RX).left(200), image_bytes(200));
    // Every device is at the file's version: 升级 is not offered, and the
    // focus is on the next step, 刷新.
    QCOMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QVERIFY(!child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    QCOMPARE(focused_name(), QStringLiteral("btn_dev_refresh"));

    // Tab: the file button, whose dialog the key opens.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused_name(), QStringLiteral("btn_choose_file"));
    int dialogs = 0;
    FileChoice::set_next_answer([&dialogs](const QString &, const QString &, const QString &) {
        ++dialogs;
        return QString();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(dialogs, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused_name(), QStringLiteral("btn_dev_refresh"));
    rig.config().rx.version = {1, 0, 0, 7};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.7"));
    QCOMPARE(focused_name(), QStringLiteral("btn_dev_refresh"));
    // The receiver differs from the file again: 升级 is offered.
    QVERIFY(child<QPushButton>(w, "btn_upg_ok")->isEnabled());
}

// Esc during a transfer asks as the close button does; No lets the job end well.
void TestWindowKeys::escape_during_a_job_asks()
{
    enter_folder();
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));

    QPointer<QMessageBox> question;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        if (r.data_reports(emu::RX) != 1 || question)
            return;
        QTest::keyClick(&w, Qt::Key_Escape);
        question = w.findChild<QMessageBox *>();
        if (question)
            QTimer::singleShot(0, question.data(), [q = question] { q->button(QMessageBox::No)->click(); });
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    rig.rx().on_write = nullptr;

    QCOMPARE(notices->shown().size(), 2);
    QCOMPARE(notices->shown().at(0).text, QStringLiteral("正在升级，现在退出可能损坏设备固件。仍要退出？"));
    QCOMPARE(notices->shown().at(1).text, QStringLiteral("升级成功\nRX 已验证 V1.0.0.4"));
    QCOMPARE(rig.rx().image(emu::RX).left(200), image_bytes(200));
    QVERIFY(w.isVisible());
}

void TestWindowKeys::focus_rests_on_the_bar_during_a_job_data()
{
    QTest::addColumn<int>("verdict");    // the receiver's verdict on its new image
    QTest::addColumn<QString>("after");  // where the focus is once the job is over
    QTest::newRow("upgraded: nothing left to do") << 1 << "btn_dev_refresh";
    QTest::newRow("failed: 升级 offered again") << 0 << "btn_upg_ok";
}

// When a job starts the focus goes to the progress bar (focusable only while
// the window works), never to 关闭, where the next Enter would ask to quit;
// the bar says its per cent. Once the job is over the focus is back on 升级
// when it is offered again, else on 刷新.
void TestWindowKeys::focus_rests_on_the_bar_during_a_job()
{
    QFETCH(int, verdict);
    QFETCH(QString, after);
    enter_folder();
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().rx.upgrade.verdict = verdict;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(focused_name(), QStringLiteral("btn_upg_ok"));
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);

    // Every widget the focus went to, and where it was at each data report.
    QStringList focus_went_to;
    QMetaObject::Connection moves = connect(qApp, &QApplication::focusChanged, this, [&](QWidget *, QWidget *now) {
        focus_went_to << (now ? now->objectName() : QStringLiteral("<none>"));
    });
    QStringList at_reports;
    QStringList bar_names;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        if (!r.upgrading())
            return;
        at_reports << focused_name();
        if (bar->accessibleName() != QStringLiteral("升级进度 %1%").arg(bar->value()))
            bar_names << bar->accessibleName() + QStringLiteral(" at ") + QString::number(bar->value());
    };

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    rig.rx().on_write = nullptr;
    disconnect(moves);

    QCOMPARE(notices->shown().size(), 1);
    QVERIFY(!at_reports.isEmpty());
    QStringList where = at_reports;
    where.removeDuplicates();
    QCOMPARE(where, QStringList{QStringLiteral("pb_dev_upg_progress")});
    QVERIFY2(bar_names.isEmpty(), qPrintable(bar_names.join(QLatin1Char('|'))));
    QVERIFY2(!focus_went_to.contains(QStringLiteral("btn_close_window")), qPrintable(focus_went_to.join(QLatin1Char(','))));
    QCOMPARE(focus_went_to.value(0), QStringLiteral("pb_dev_upg_progress"));
    QCOMPARE(focused_name(), after);
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    QCOMPARE(bar->accessibleName(), QStringLiteral("升级进度 %1%").arg(bar->value()));
}

void TestWindowKeys::accessible_tree_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("expected"); // title, buttons, rows, bar, status line, groups
    QTest::newRow("Chinese") << 0
                             << QStringList{"A4471 固件升级工具",
                                            "刷新|选择固件文件…|升级|关闭",
                                            "RX 版本号 V1.0.0.3", "TX1 版本号 V1.0.0.2", "TX2 版本号 设备未连接",
                                            "升级版本号 V1.0.0.4", "固件文件 V1.0.0.4_app.bin", "工具版本 V1.0.0.3",
                                            "升级进度 0%", "升级状态", "设备与固件", "固件升级",
                                            "RX 版本号 设备未连接"};
    QTest::newRow("English") << 1
                             << QStringList{"A4471 Firmware Upgrader",
                                            "Refresh|Choose firmware file…|Upgrade|Close",
                                            "RX version V1.0.0.3", "TX1 version V1.0.0.2",
                                            "TX2 version Not connected", "Firmware version V1.0.0.4",
                                            "Firmware file V1.0.0.4_app.bin", "Tool version V1.0.0.3",
                                            "Upgrade progress 0%", "Upgrade status", "Devices and firmware",
                                            "Firmware upgrade", "RX version Not connected"};
}

// The tree a screen reader reads, after a refresh: the window by its title,
// every button by its action, the rows with their values, the bar with its
// value, the status line with its text; no placeholder, no nameless object,
// none of the form's empty bars. The rows' and the status line's names
// follow what they show. (Qt announces a label's new name itself when its
// text changes; the offscreen platform has no screen reader to hear it.)
void TestWindowKeys::accessible_tree()
{
    QFETCH(int, language);
    QFETCH(QStringList, expected);
    enter_folder(language);
    Rig rig;
    rig.config().tx1.version = {1, 0, 0, 2};
    rig.config().tx2.connected = false;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    child<QProgressBar>(w, "pb_dev_upg_progress")->setValue(42);

    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&w);
    QVERIFY(root);
    QList<Node> nodes;
    QStringList faults;
    walk(root, 0, &nodes, &faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    QCOMPARE(root->role(), QAccessible::Window);
    QCOMPARE(root->text(QAccessible::Name), expected.at(0));
    QCOMPARE(names_of(nodes, QAccessible::PushButton).join(QLatin1Char('|')), expected.at(1));
    const QStringList texts = names_of(nodes, QAccessible::StaticText);
    // The rows in reading order, each with its value.
    const int rx = texts.indexOf(expected.at(2)), tx1 = texts.indexOf(expected.at(3)), tx2 = texts.indexOf(expected.at(4));
    QVERIFY2(rx >= 0 && tx1 > rx && tx2 > tx1, qPrintable(texts.join(QLatin1Char('|'))));
    for (int i = 5; i <= 7; ++i)
        QVERIFY2(texts.contains(expected.at(i)), qPrintable(expected.at(i) + QStringLiteral(" not in ") + texts.join(QLatin1Char('|'))));
    QCOMPARE(names_of(nodes, QAccessible::ProgressBar), QStringList{expected.at(8)});
    for (const Node &n : nodes)
        if (n.role == QAccessible::ProgressBar) {
            QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(n.object);
            QVERIFY(bar->valueInterface());
            QCOMPARE(bar->valueInterface()->currentValue().toInt(), 42);
            QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 100);
        }
    QCOMPARE(names_of(nodes, QAccessible::Grouping), (QStringList{expected.at(10), expected.at(11)}));

    // Every object has a name, none a placeholder; the empty bars and the
    // tool bar's button are not there, nor the picture and its decorations.
    for (const Node &n : nodes) {
        QVERIFY2(!n.name.trimmed().isEmpty(), qPrintable(QString::number(int(n.role), 16)));
        QVERIFY2(!n.name.contains(QLatin1String("TextLabel")), qPrintable(n.name));
        for (QAccessible::Role gone : {QAccessible::MenuBar, QAccessible::ToolBar, QAccessible::StatusBar,
                                       QAccessible::CheckBox, QAccessible::Graphic})
            QVERIFY2(n.role != gone, qPrintable(n.name));
        const QString object = n.object ? n.object->objectName() : QString();
        QVERIFY2(!object.contains(QLatin1String("Bar")) && object != QLatin1String("lb_background") &&
                     object != QLatin1String("label_2") && object != QLatin1String("lb_log"),
                 qPrintable(object));
    }

    // The status line: named by what it last said aloud (the rest state after
    // the reading); a count shown on the label alone is not spoken.
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    QAccessibleInterface *status_iface = QAccessible::queryAccessibleInterface(status);
    const QString said = status->text();
    QVERIFY(!said.isEmpty());
    QCOMPARE(status_iface->text(QAccessible::Name), expected.at(9) + QLatin1Char(' ') + said);
    QCOMPARE(status_iface->text(QAccessible::Value), said);
    status->setText(QStringLiteral("TX1：发送固件 3/4"));
    QCOMPARE(status_iface->text(QAccessible::Name), expected.at(9) + QLatin1Char(' ') + said);

    // A row follows its value: the receiver pulled out and read again.
    QLabel *rx_row = child<QLabel>(w, "lb_dev_cur_rx_ver_status");
    rig.config().plugged = false;
    child<QPushButton>(w, "btn_dev_refresh")->click();
    QCOMPARE(QAccessible::queryAccessibleInterface(rx_row)->text(QAccessible::Name), expected.at(12));
}

// Through a whole job of three devices and hundreds of data reports, screen
// readers hear the status line change at its steps, not at each count or
// second (the label's own announcements are kept back by its accessible
// name), and its outcome as an alert at the end.
void TestWindowKeys::screen_readers_hear_steps_not_counts()
{
    enter_folder();
    QFile image(QStringLiteral("ini/V1.0.0.4_app.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly | QIODevice::Truncate));
    image.write(image_bytes(63 * 100));
    image.close();
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade}) {
        s->expected_size = 63 * 100;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(child<QLabel>(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    const QString prefix = QStringLiteral("升级状态 ");

    // What the label showed each time the window turned to its events.
    QStringList shown;
    QMetaObject::Connection seen = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                           this, [&] {
        if (shown.isEmpty() || shown.last() != status->text())
            shown << status->text();
    });
    QList<ScreenReader::Heard> events;
    {
        ScreenReader reader;
        QVERIFY2(reader.available(), "this Qt cannot be told that a screen reader listens");
        child<QPushButton>(w, "btn_upg_ok")->click();
        events = reader.heard();
    }
    disconnect(seen);

    const QString outcome = QStringLiteral("升级成功  TX1、TX2、RX 已验证 V1.0.0.4");
    QCOMPARE(notices->shown().value(0).text, QStringLiteral("升级成功\nTX1、TX2、RX 已验证 V1.0.0.4"));
    const int reports = rig.rx().data_reports(emu::TX1) + rig.rx().data_reports(emu::TX2) + rig.rx().data_reports(emu::RX);
    QCOMPARE(reports, 300);

    QStringList spoken;
    int alerts = 0;
    int last_of_status = -1;
    int alert_at = -1;
    for (int i = 0; i < events.size(); ++i) {
        const ScreenReader::Heard &h = events.at(i);
        if (h.object != status)
            continue;
        last_of_status = i;
        if (h.type == QAccessible::Alert) {
            ++alerts;
            alert_at = i;
            QCOMPARE(h.name, prefix + outcome);
        } else if (h.type == QAccessible::NameChanged) {
            QVERIFY2(h.name.startsWith(prefix), qPrintable(h.name));
            spoken << h.name.mid(prefix.size());
        }
    }
    // The outcome as an alert, once, and the last the status line says.
    QCOMPARE(alerts, 1);
    QCOMPARE(alert_at, last_of_status);
    QCOMPARE(spoken.value(spoken.size() - 1), outcome);
    // Each name change is a new step: no step is told twice.
    QSet<QString> steps_spoken;
    for (const QString &text : spoken) {
        QVERIFY2(!steps_spoken.contains(step_of(text)), qPrintable(text + QStringLiteral(" told again: ") +
                                                                   spoken.join(QLatin1Char('|'))));
        steps_spoken.insert(step_of(text));
    }
    QSet<QString> steps_shown;
    for (const QString &text : shown)
        steps_shown.insert(step_of(text));
    // At most one per step the label showed (some steps pass between two
    // looks of the event loop), and a few more; far fewer than the reports
    // and the label's own changes.
    QVERIFY2(spoken.size() <= steps_shown.size() + 5,
             qPrintable(QStringLiteral("%1 spoken, %2 steps: ").arg(spoken.size()).arg(steps_shown.size()) +
                        spoken.join(QLatin1Char('|'))));
    QVERIFY2(spoken.size() * 5 < reports, qPrintable(QString::number(spoken.size())));
    QVERIFY2(shown.size() > 5 * spoken.size(), qPrintable(QStringLiteral("%1 shown, %2 spoken").arg(shown.size()).arg(spoken.size())));
}

QTEST_MAIN(TestWindowKeys)
#include "test_window_keys.moc"
