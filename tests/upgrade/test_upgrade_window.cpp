// The upgrade button of the main window: the versions read at the click and
// the devices they select, the progress bar, the buttons while the job runs,
// the notices, and closing the window while a job runs. The window talks to
// the emulated receiver on the virtual clock.

#include "fifowatch.h"
#include "window/filechoice.h"
#include "mainwindow.h"
#include "process/upgradeplan.h"
#include "window/progressscale.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "upgrade_fixture.h"
#include "utilities/instancelock.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <unistd.h>

using namespace upgrade_test;
using emu::report;

namespace {

// Answers every notice with OK and keeps what it said; questions are shown.
NoticeRecorder &notice_recorder()
{
    static NoticeRecorder recorder;
    return recorder;
}

const char kSettings[] =
    "[language]\n"
    "app_language=0\n"
    "[language_0]\n"
    "lan_is_exist=1\n"
    "[language_msg_0]\n"
    "lb_dev_cur_rx_ver=设备版本号:\n"
    "lb_dev_cur_tx1_ver=TX1版本号:\n"
    "lb_dev_cur_tx2_ver=TX2版本号:\n"
    "lb_dev_cur_rx_ver_status=设备未连接\n"
    "lb_dev_cur_tx1_ver_status=设备未连接\n"
    "lb_dev_cur_tx2_ver_status=设备未连接\n"
    "lb_dev_upg_tx_ver=升级版本号\n"
    "lb_dev_upg_ver_status=设备未连接\n"
    "btn_dev_refresh=刷新\n"
    "btn_upg_ok=升级\n"
    "btn_txt_btn_new_start_upg_ing=升级中\n"
    "btn_txt_btn_new_start_upg_success=升级成功\n"
    "btn_txt_btn_new_start_upg_fail=升级失败\n"
    "btn_txt_message_box=提示\n"
    "error_message_0=已是最新版本\n";

const QString kNc = QStringLiteral("设备未连接");

template <typename T> T *child(MainWindow &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no widget %s", name);
    return c;
}

QLabel *label(MainWindow &w, const char *name) { return child<QLabel>(w, name); }

// Reads the devices as 刷新 does (a window that is not shown has not read
// them yet, and 升级 waits for a reading that says it would do something).
void read_devices(MainWindow &w) { child<QPushButton>(w, "btn_dev_refresh")->click(); }

// The rows as the comparison reads them.
void show_rows(MainWindow &w, const QString &upg, const QString &rx, const QString &tx1, const QString &tx2)
{
    label(w, "lb_dev_upg_ver_status")->setText(upg);
    label(w, "lb_dev_cur_rx_ver_status")->setText(rx);
    label(w, "lb_dev_cur_tx1_ver_status")->setText(tx1);
    label(w, "lb_dev_cur_tx2_ver_status")->setText(tx2);
}

// The selection a job was built with, from its constructor's log ("RX,TX1,TX2" bits), or "none".
QString selection(const LogCapture &log)
{
    const QStringList st = log.statements(QStringLiteral("DeviceUpgrade"));
    if (st.isEmpty())
        return QStringLiteral("none");
    auto flag = [&st](const QString &head) {
        for (const QString &s : st)
            if (s.startsWith(head))
                return s.mid(head.size()).remove(QLatin1Char('"')).trimmed();
        return QStringLiteral("?");
    };
    return flag(QStringLiteral("升级文件：RX  = ")) + QLatin1Char(',') + flag(QStringLiteral("升级文件：TX1 = ")) +
           QLatin1Char(',') + flag(QStringLiteral("升级文件：TX2 = "));
}

// The selection of the engine's comparison alone, in the same form; a row
// that shows the not-connected text stands for a device that did not answer.
QString compare(const QString &upg, const QString &rx, const QString &tx1, const QString &tx2)
{
    const auto read = [](const QString &row) { return row == LanguageMsg::not_connected() ? QString() : row; };
    DeviceVersions v;
    v.rx = read(rx);
    v.tx1 = read(tx1);
    v.tx2 = read(tx2);
    const UpgradePlan plan = plan_upgrade(read(upg), v);
    if (!plan.any())
        return QStringLiteral("none");
    quint8 t[3] = {9, 9, 9};
    plan.targets(t);
    return QString::asprintf("%02x,%02x,%02x", t[0], t[1], t[2]);
}

// Shapes the emulated devices for one case.
using Devices = std::function<void(emu::Config &)>;

QStringList notices()
{
    QStringList out;
    for (const NoticeRecorder::Shown &s : notice_recorder().shown())
        out << s.title + QLatin1Char('|') + s.text;
    return out;
}

// The icons of the boxes shown, in order.
QList<QMessageBox::Icon> icons()
{
    QList<QMessageBox::Icon> out;
    for (const NoticeRecorder::Shown &s : notice_recorder().shown())
        out << s.icon;
    return out;
}

// What the window looked like each time the bar moved.
struct Frame
{
    int value;
    bool upg_enabled;
    QString upg_text;
    bool refresh_enabled;
};

} // namespace

Q_DECLARE_METATYPE(Devices)

namespace {

// What happens after the first reading of a case: another file chosen, the
// devices changed and read again.
using Then = std::function<void(MainWindow &, upgrade_test::Rig &)>;

} // namespace

Q_DECLARE_METATYPE(Then)

class TestUpgradeWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void comparison_selects_devices_data();
    void comparison_selects_devices();
    void rows_on_screen_do_not_steer_the_selection();
    void versions_are_read_at_the_click_data();
    void versions_are_read_at_the_click();
    void refresh_then_upgrade_all_succeeds();
    void failure_at_tx2_leaves_the_bar_in_its_part();
    void status_line_at_rest();
    void second_press_after_success_is_not_offered();
    void no_file_found_disables_upgrade();
    void fifo_firmware_entry_fails_at_once();
    void close_during_transfer_answered_no_data();
    void close_during_transfer_answered_no();
    void close_during_transfer_answered_yes_exits();
    void close_without_job_is_not_asked();
    void upgrade_refused_without_the_single_copy_lock();
    void window_stays_live_data();
    void window_stays_live();
    void bar_sections_follow_the_phases_data();
    void bar_sections_follow_the_phases();
    void status_line_and_mark_follow_the_job();
    void transfer_is_drawn_at_most_25_times_a_second_data();
    void transfer_is_drawn_at_most_25_times_a_second();
    void upgraded_devices_are_verified_data();
    void upgraded_devices_are_verified();
    void receivers_on_the_bus_data();
    void receivers_on_the_bus();
    void rest_states_offer_what_can_be_done_data();
    void rest_states_offer_what_can_be_done();
    void downgrade_is_asked_first_data();
    void downgrade_is_asked_first();
    void stop_signal_during_a_job_writes_the_history_first();

private:
    void write_firmware(bool present, int size = 200);

    QTemporaryDir folder;
    QString previous_dir;
};

void TestUpgradeWindow::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("ini")));
    QFile ini(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(kSettings);
    ini.close();
    previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    notice_recorder().clear();
}

void TestUpgradeWindow::init()
{
    write_firmware(true);
    notice_recorder().clear();
}

void TestUpgradeWindow::cleanup()
{
    notice_recorder().on_shown = nullptr;
    notice_recorder().clear();
}

void TestUpgradeWindow::write_firmware(bool present, int size)
{
    const QString path = folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"));
    QFile::remove(path);
    if (!present)
        return;
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image_bytes(size));
}

void TestUpgradeWindow::comparison_selects_devices_data()
{
    QTest::addColumn<QString>("upg");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("selected");
    const QString v4 = QStringLiteral("V1.0.0.4");
    const QString v3 = QStringLiteral("V1.0.0.3");

    QTest::newRow("all equal: nothing to do") << v4 << v4 << v4 << v4 << "none";
    QTest::newRow("transmitters absent, RX equal") << v4 << v4 << kNc << kNc << "none";
    // A receiver that was not read is always planned; without a file the
    // window never gets this far (its rest state says so, 升级 stays disabled).
    QTest::newRow("no file, nothing connected") << kNc << kNc << kNc << kNc << "01,00,00";
    QTest::newRow("TX1 differs") << v4 << v4 << v3 << kNc << "00,01,00";
    QTest::newRow("TX2 differs") << v4 << v4 << v4 << v3 << "00,00,01";
    QTest::newRow("all differ") << v4 << v3 << v3 << v3 << "01,01,01";
    QTest::newRow("refresh failed: RX not connected") << v4 << kNc << kNc << kNc << "01,00,00";
    QTest::newRow("newer device is selected too") << v4 << QStringLiteral("V9.9.9.9") << kNc << kNc << "01,00,00";
    QTest::newRow("case matters") << v4 << QStringLiteral("v1.0.0.4") << v4 << v4 << "01,00,00";
}

void TestUpgradeWindow::comparison_selects_devices()
{
    QFETCH(QString, upg);
    QFETCH(QString, rx);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, selected);
    QCOMPARE(compare(upg, rx, tx1, tx2), selected);
}

// Whatever the rows show (a translated not-connected text, a version left
// from before), the selection goes by what the devices answer at the click.
void TestUpgradeWindow::rows_on_screen_do_not_steer_the_selection()
{
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade}) {
        s->expected_size = 200;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    rig.config().rx.version = {1, 0, 0, 4};
    rig.config().tx1.version = {1, 0, 0, 3};
    rig.config().tx2.connected = false;
    MainWindow w;
    read_devices(w);
    LogCapture log;
    show_rows(w, QStringLiteral("V1.0.0.4"), QStringLiteral("V1.0.0.3"), QStringLiteral("V1.0.0.4"),
              QStringLiteral("V1.0.0.3"));

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(selection(log), QStringLiteral("00,01,00"));
    QCOMPARE(label(w, "lb_dev_cur_tx2_ver_status")->text(), kNc);
}

void TestUpgradeWindow::versions_are_read_at_the_click_data()
{
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("notice");
    const emu::Version v3 {1, 0, 0, 3};
    const emu::Version v4 {1, 0, 0, 4};
    auto all = [](emu::Version rx, emu::Version tx1, emu::Version tx2) {
        return Devices([=](emu::Config &c) {
            c.rx.version = rx;
            c.tx1.version = tx1;
            c.tx2.version = tx2;
        });
    };

    QTest::newRow("all current") << all(v4, v4, v4) << "none" << "提示|已是最新版本";
    QTest::newRow("a transmitter behind") << all(v4, v3, v4) << "00,01,00" << "提示|升级成功";
    QTest::newRow("all behind") << all(v3, v3, v3) << "01,01,01" << "提示|升级成功";
    QTest::newRow("transmitters absent, receiver current") << Devices([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx1.connected = false;
        c.tx2.connected = false;
    }) << "none" << "提示|已是最新版本";
    QTest::newRow("transmitter 2 absent, transmitter 1 behind") << Devices([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx1.version = v3;
        c.tx2.connected = false;
    }) << "00,01,00" << "提示|升级成功";
    // The receiver cannot be read: no job starts, and the notice says why.
    QTest::newRow("receiver unplugged") << Devices([](emu::Config &c) { c.plugged = false; }) << "none"
                                        << "提示|未找到接收器，请插入接收器";
}

// The rows on screen are stale (the devices changed since the last reading):
// the click reads the devices first, with the same reports as the refresh
// button, and selects by what they report now.
void TestUpgradeWindow::versions_are_read_at_the_click()
{
    QFETCH(Devices, devices);
    QFETCH(QString, selected);
    QFETCH(QString, notice);
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade}) {
        s->expected_size = 200;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    MainWindow w;
    // Read while all three are behind: 升级 is offered.
    read_devices(w);
    QVERIFY(child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    devices(rig.config());
    const emu::Version rx_now = rig.config().rx.version;
    rig.rx().clear_log();
    LogCapture log;

    child<QPushButton>(w, "btn_upg_ok")->click();

    QCOMPARE(selection(log), selected);
    // Success names the devices checked with the file's version.
    const QString names = selected == QLatin1String("00,01,00") ? QStringLiteral("TX1")
                                                                : QStringLiteral("TX1、TX2、RX");
    QCOMPARE(notices(), QStringList{notice.endsWith(QStringLiteral("升级成功"))
                                        ? notice + QStringLiteral("\n%1 已验证 V1.0.0.4").arg(names)
                                        : notice});
    // Good news looks like good news: done and nothing to do inform, trouble warns.
    QCOMPARE(notice_recorder().shown().value(0).icon,
             notice.endsWith(QStringLiteral("升级成功")) || notice.endsWith(QStringLiteral("已是最新版本"))
                 ? QMessageBox::Information
                 : QMessageBox::Warning);
    // The reading came first, exactly as the refresh's.
    const QList<QByteArray> written = rig.rx().written();
    if (rig.config().plugged) {
        QVERIFY(written.size() >= 3);
        QCOMPARE(written.mid(0, 3), (QList<QByteArray>{report({0x55, 0x48, 0x0D, 0x01}),
                                                       report({0x55, 0x48, 0x0D, 0x02}),
                                                       report({0x55, 0x5E, 0x00, 0x03})}));
        QVERIFY(log.statements(QStringLiteral("on_btn_dev_refresh_clicked")).contains(QStringLiteral("HID初始化成功!!!")));
    }
    if (selected == QLatin1String("none"))
        QCOMPARE(written.size(), rig.config().plugged ? 3 : 0);
    if (selected == QLatin1String("00,01,00"))
        QCOMPARE(rig.rx().image(emu::TX1).left(200), image_bytes(200));
    // The rows show what was read.
    const QString rx_row = label(w, "lb_dev_cur_rx_ver_status")->text();
    // An upgraded receiver was read again after the job, with its new version.
    const bool rx_upgraded = selected.startsWith(QLatin1String("01")) && notice.endsWith(QStringLiteral("升级成功"));
    QCOMPARE(rx_row, !rig.config().plugged ? kNc
                     : rx_upgraded
                         ? QStringLiteral("V1.0.0.4")
                         : QStringLiteral("V%1.%2.%3.%4").arg(rx_now[0]).arg(rx_now[1]).arg(rx_now[2]).arg(rx_now[3]));
}

void TestUpgradeWindow::refresh_then_upgrade_all_succeeds()
{
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade}) {
        s->expected_size = 200;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    MainWindow w;
    QCOMPARE(label(w, "lb_dev_upg_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    QPushButton *refresh = child<QPushButton>(w, "btn_dev_refresh");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");

    refresh->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(label(w, "lb_dev_cur_tx2_ver_status")->text(), QStringLiteral("V1.0.0.3"));

    bar->setValue(55);  // left over from an earlier upgrade
    QList<Frame> frames;
    int presses_ignored = 0;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        frames << Frame{value, upg->isEnabled(), upg->text(), refresh->isEnabled()};
        upg->click();  // must not start a second job
        presses_ignored++;
    });
    LogCapture log;
    rig.rx().clear_log();

    upg->click();

    QList<int> values;
    for (const Frame &f : frames) {
        values << f.value;
        QVERIFY(!f.upg_enabled);
        QVERIFY(!f.refresh_enabled);
        QCOMPARE(f.upg_text, QStringLiteral("升级中"));
    }
    // The bar moves from empty to full, never backwards (the sections are
    // checked phase by phase in bar_sections_follow_the_phases).
    QCOMPARE(values.first(), 0);
    QCOMPARE(values.last(), 100);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values.at(i) > values.at(i - 1), qPrintable(QStringLiteral("at %1").arg(i)));
    QVERIFY(values.size() > 20);
    QCOMPARE(presses_ignored, values.size());
    QCOMPARE(log.statements(QStringLiteral("DeviceUpgrade")).size(), 5);  // one job
    QCOMPARE(selection(log), QStringLiteral("01,01,01"));
    for (int v : {10, 33, 66, 100})
        QCOMPARE(log.exact(QStringLiteral("burn_progress values =  %1").arg(v)), 1);
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级成功\nTX1、TX2、RX 已验证 V1.0.0.4")});
    // Every device is at the file's version now: 升级 would do nothing.
    QVERIFY(!upg->isEnabled());
    QVERIFY(refresh->isEnabled());
    QCOMPARE(upg->text(), QStringLiteral("升级"));
    QCOMPARE(bar->value(), 100);
    for (emu::Target t : {emu::TX1, emu::TX2, emu::RX})
        QCOMPARE(rig.rx().image(t).left(200), image_bytes(200));
    // The devices were waited for and read again: the rows show what they report now.
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(child<QLabel>(w, "lb_upg_status")->text(), QStringLiteral("升级成功  TX1、TX2、RX 已验证 V1.0.0.4"));

    // A new reading: the last job's bar and check are gone, the line is at
    // rest, the scale is empty (nothing differs any more) and 升级 is not offered.
    refresh->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(label(w, "lb_dev_cur_tx2_ver_status")->text(), QStringLiteral("V1.0.0.4"));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(child<QLabel>(w, "lb_upg_status")->text(), QStringLiteral("已是最新版本"));
    QVERIFY(child<ProgressScale>(w, "progress_scale")->spans().isEmpty());
    QVERIFY(!upg->isEnabled());
    notice_recorder().clear();
    rig.rx().clear_log();
    upg->click();
    QVERIFY(notices().isEmpty());
    QVERIFY(rig.rx().written().isEmpty());
}

// At rest the status line says what the window knows: no receiver read yet,
// ready with its file, or that there is none; a failed job's outcome (with
// its reason) stays until the next reading.
void TestUpgradeWindow::status_line_at_rest()
{
    Rig rig;
    rig.config().tx2.upgrade.enter_answers = {emu::Answer{0, 1000}};
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade})
        s->expected_size = 200;
    rig.config().tx1.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    ProgressScale *scale = child<ProgressScale>(w, "progress_scale");
    // Before a reading no receiver is known: nothing is compared, no scale.
    QCOMPARE(status->text(), QStringLiteral("请插入接收器"));
    QVERIFY(scale->spans().isEmpty());

    child<QPushButton>(w, "btn_dev_refresh")->click();
    QCOMPARE(status->text(), QStringLiteral("就绪：固件文件 V1.0.0.4_app.bin"));
    QCOMPARE(scale->spans().size(), 5);  // all three differ from the file

    child<QPushButton>(w, "btn_upg_ok")->click();
    const QString outcome = QStringLiteral("升级失败  TX2 拒绝进入升级模式");
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级失败\nTX2 拒绝进入升级模式")});
    QCOMPARE(status->text(), outcome);
    const int stopped_at = bar->value();
    QVERIFY(stopped_at > 0);
    // Another file chosen keeps the outcome on screen.
    QVERIFY(QFile::copy(QStringLiteral("ini/V1.0.0.4_app.bin"), QStringLiteral("V1.0.0.5_app.bin")));
    const QString chosen = QDir::current().absoluteFilePath(QStringLiteral("V1.0.0.5_app.bin"));
    FileChoice::set_next_answer([chosen](const QString &, const QString &, const QString &) { return chosen; });
    child<QPushButton>(w, "btn_choose_file")->click();
    QCOMPARE(TestAccess::file_path(w), chosen);
    QCOMPARE(status->text(), outcome);
    QCOMPARE(bar->value(), stopped_at);

    child<QPushButton>(w, "btn_dev_refresh")->click();
    QCOMPARE(bar->value(), 0);
    QCOMPARE(status->text(), QStringLiteral("就绪：固件文件 V1.0.0.5_app.bin"));
    QFile::remove(QStringLiteral("V1.0.0.5_app.bin"));
}

void TestUpgradeWindow::failure_at_tx2_leaves_the_bar_in_its_part()
{
    Rig rig;
    rig.config().tx2.upgrade.enter_answers = {emu::Answer{0, 1000}};
    rig.config().tx1.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    read_devices(w);
    show_rows(w, QStringLiteral("V1.0.0.4"), QStringLiteral("V1.0.0.3"), QStringLiteral("V1.0.0.3"),
              QStringLiteral("V1.0.0.3"));
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().tx1.upgrade.expected_size = 200;

    upg->click();

    // The bar stays where the job stopped: in TX2's section, after its pause.
    const QVector<ProgressScale::Span> spans = child<ProgressScale>(w, "progress_scale")->spans();
    QCOMPARE(spans.size(), 5);
    QCOMPARE(spans.at(2).label, QStringLiteral("TX2"));
    QVERIFY2(bar->value() >= int(spans.at(2).start * 100) && bar->value() < spans.at(2).end * 100,
             qPrintable(QString::number(bar->value())));
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级失败\nTX2 拒绝进入升级模式")});
    QCOMPARE(child<QLabel>(w, "lb_upg_status")->text(), QStringLiteral("升级失败  TX2 拒绝进入升级模式"));
    // TX2 and RX still differ from the file: 升级 is offered again.
    QVERIFY(upg->isEnabled());
    QCOMPARE(upg->text(), QStringLiteral("升级"));
    QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
    QCOMPARE(rig.rx().data_reports(emu::RX), 0);  // the receiver was not attempted
}

// The check after the job read the upgraded transmitter's new version: a
// second press would do nothing, and 升级 no longer offers it.
void TestUpgradeWindow::second_press_after_success_is_not_offered()
{
    Rig rig;
    rig.config().rx.version = {1, 0, 0, 4};
    rig.config().tx2.connected = false;
    rig.config().tx1.upgrade.expected_size = 200;
    rig.config().tx1.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    read_devices(w);
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    LogCapture log;

    upg->click();
    QVERIFY(!upg->isEnabled());
    upg->click();

    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级成功\nTX1 已验证 V1.0.0.4")});
    QCOMPARE(log.statements(QStringLiteral("DeviceUpgrade")).size(), 5);
    QCOMPARE(rig.rx().written().count(report({0x55, 0x41, 0x01})), 1);
    QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), QStringLiteral("V1.0.0.4"));
}

// Without a firmware file the shown window says where it looked; after the
// reading the line says there is no file, no scale promises a job, and 升级
// is not offered (the file button is).
void TestUpgradeWindow::no_file_found_disables_upgrade()
{
    write_firmware(false);
    Rig rig;
    MainWindow w;
    QVERIFY(notices().isEmpty());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级目录下没有找到升级文件\n查找位置：%1")
                                        .arg(QDir::toNativeSeparators(QDir::current().canonicalPath() +
                                                                      QStringLiteral("/ini/")))});
    QCOMPARE(icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    QVERIFY(TestAccess::file_path(w).isEmpty());
    QCOMPARE(label(w, "lb_upg_status")->text(), QStringLiteral("未找到固件文件"));
    QCOMPARE(label(w, "lb_dev_upg_ver_status")->text(), QStringLiteral("未找到固件文件"));
    QVERIFY(child<ProgressScale>(w, "progress_scale")->spans().isEmpty());
    QVERIFY(!child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    QVERIFY(child<QPushButton>(w, "btn_choose_file")->isEnabled());
    notice_recorder().clear();

    child<QPushButton>(w, "btn_upg_ok")->click();

    QVERIFY(notices().isEmpty());
    QCOMPARE(child<QProgressBar>(w, "pb_dev_upg_progress")->value(), 0);
    QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
}

namespace {

// Everything written is one of the refresh's version queries.
bool only_version_queries(const QList<QByteArray> &written)
{
    for (const QByteArray &r : written)
        if (r != report({0x55, 0x48, 0x0D, 0x01}) && r != report({0x55, 0x48, 0x0D, 0x02}) &&
            r != report({0x55, 0x5E, 0x00, 0x03}))
            return false;
    return true;
}

} // namespace

// A FIFO in the firmware file's place would block its open for ever, after the
// receiver had entered upgrade mode.
void TestUpgradeWindow::fifo_firmware_entry_fails_at_once()
{
    write_firmware(false);
    // The folder listing leaves a bare FIFO out, but not a link to one.
    const QString fifo_path = folder.filePath(QStringLiteral("fifo"));
    FifoWatch fifo(fifo_path);
    QVERIFY(fifo.created());
    QVERIFY(QFile::link(fifo_path, folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"))));
    Rig rig;
    MainWindow w;
    QCOMPARE(TestAccess::file_path(w), folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    read_devices(w);
    const qint64 clicked_us = rig.now_us();
    qint64 notice_us = -1;
    LogCapture log;

    child<QPushButton>(w, "btn_upg_ok")->click();
    notice_us = rig.now_us();

    QCOMPARE(notices().size(), 1);
    QVERIFY2(notices().first().startsWith(QStringLiteral("提示|升级失败\n固件文件不能使用：V1.0.0.4_app.bin（")),
             qPrintable(notices().first()));
    // Refused before it read anything: the rows of the reading before stay, as does 升级.
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QVERIFY(child<QPushButton>(w, "btn_upg_ok")->isEnabled());
    QVERIFY(notice_us - clicked_us < 1000000);
    QVERIFY(!fifo.reader_blocked());
    QVERIFY(only_version_queries(rig.rx().written()));
    QVERIFY(log.contains(QStringLiteral("不是普通文件")));
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"))));
    QVERIFY(::unlink(QFile::encodeName(fifo_path).constData()) == 0);
}

void TestUpgradeWindow::close_during_transfer_answered_no_data()
{
    QTest::addColumn<bool>("by_button");
    QTest::newRow("close button") << true;
    QTest::newRow("close request") << false;
}

// Closing in the middle of a transfer asks first, without holding the
// transfer: data reports keep going out at their pace while the question is
// up. No lets the upgrade finish with an exact image.
void TestUpgradeWindow::close_during_transfer_answered_no()
{
    QFETCH(bool, by_button);
    const int size = 63 * 400;
    write_firmware(true, size);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = size;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The first reading of the shown window.
    QTRY_COMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));

    QPointer<QMessageBox> question;
    int reports_at_question = -1;
    int reports_at_answer = -1;
    bool still_up_when_answered = false;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        const int n = r.data_reports(emu::RX);
        if (n == 50 && reports_at_question < 0) {
            reports_at_question = n;
            if (by_button)
                child<QPushButton>(w, "btn_close_window")->click();
            else
                w.close();
            question = w.findChild<QMessageBox *>();
        }
        if (n == 250 && question && reports_at_answer < 0) {
            reports_at_answer = n;
            still_up_when_answered = question->isVisible();
            // The user's click arrives as an event, handled in the transfer's waits.
            QTimer::singleShot(0, question.data(), [q = question] { q->button(QMessageBox::No)->click(); });
        }
    };
    // Should the question ever hold the transfer, No comes anyway, and late.
    QTimer::singleShot(5000, &w, [&w] {
        if (auto *late = w.findChild<QMessageBox *>())
            late->button(QMessageBox::No)->click();
    });

    child<QPushButton>(w, "btn_upg_ok")->click();
    rig.rx().on_write = nullptr;

    QVERIFY(reports_at_question == 50);
    QCOMPARE(notice_recorder().shown().value(0).text, QStringLiteral("正在升级，现在退出可能损坏设备固件。仍要退出？"));
    QCOMPARE(notice_recorder().shown().value(0).icon, QMessageBox::Question);
    QVERIFY2(reports_at_answer == 250, "the transfer stood still while the question was up");
    QVERIFY(still_up_when_answered);
    QVERIFY(!question);  // answered and gone
    QCOMPARE(notices().last(), QStringLiteral("提示|升级成功\nRX 已验证 V1.0.0.4"));
    QCOMPARE(rig.rx().image(emu::RX).left(size), image_bytes(size));
    QVERIFY(w.isVisible());
    QVERIFY(rig.rx().violations().isEmpty());

    // The reports kept their pace: never closer than 1 ms, and no longer pause
    // than the pacing and the reading need.
    QList<qint64> times;
    bool receiving = false;
    for (const emu::LogEntry &e : rig.rx().log()) {
        if (e.kind == emu::LogEntry::Event && e.note == QLatin1String("upgrade mode RX"))
            receiving = true;
        else if (receiving && e.kind == emu::LogEntry::Written)
            times << e.time_us;
        else if (e.kind == emu::LogEntry::Event && e.note.startsWith(QLatin1String("image complete")))
            break;
    }
    QCOMPARE(times.size(), 400);
    for (int i = 1; i < times.size(); ++i) {
        const qint64 gap = times.at(i) - times.at(i - 1);
        QVERIFY2(gap >= 1000 && gap < 1500, qPrintable(QStringLiteral("gap %1 us before report %2").arg(gap).arg(i + 1)));
    }
}

void TestUpgradeWindow::close_during_transfer_answered_yes_exits()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QFile::copy(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")),
                        dir.filePath(QStringLiteral("ini/4471_upgrader.ini"))));
    QFile image(dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(image_bytes(63 * 200));
    image.close();

    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // exit(0) leaves a live application behind: the intended way out, not a leak.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(UPGRADE_QUIT_CHILD), QStringList());
    QVERIFY(p.waitForFinished(60000));

    QFile log_file(dir.filePath(QStringLiteral("debuglog.log")));
    QVERIFY(log_file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(log_file.readAll());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(log.right(300)));
    QVERIFY(log.contains(QStringLiteral("正在升级")) == false);  // the question is not a log line
    const int asked = log.indexOf(QStringLiteral("closing at data report 20"));
    const int answered = log.indexOf(QStringLiteral("answering Yes at data report"));
    QVERIFY(asked >= 0 && answered > asked);
    // It ends with the closing statement, in the middle of the transfer.
    QVERIFY2(log.endsWith(QStringLiteral("quit_during_upgrade \"") + log.section(QLatin1Char('"'), -2, -2) +
                          QStringLiteral("\" ] \r\n\tclose window\n")),
             qPrintable(log.right(300)));
    QVERIFY(!log.contains(QStringLiteral("still running")));
    QVERIFY(!log.contains(QStringLiteral("burn_progress values =  100")));
    const int at = QRegularExpression(QStringLiteral("^answering Yes at data report (\\d+)\n"))
                       .match(log.mid(answered))
                       .captured(1)
                       .toInt();
    QVERIFY2(at >= 60 && at < 200, qPrintable(log.mid(answered, 60)));
}

// A stop signal in the middle of a job waits for it (the program's handler
// passes it to the window); the check after the job is left out, and the
// job's rows are in the history (the devices written recorded unverified)
// before the program ends as by the close button, without a notice.
void TestUpgradeWindow::stop_signal_during_a_job_writes_the_history_first()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QFile::copy(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")),
                        dir.filePath(QStringLiteral("ini/4471_upgrader.ini"))));
    const QByteArray bytes = image_bytes(63 * 200);
    QFile image(dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write(bytes);
    image.close();

    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // exit(0) leaves a live application behind: the intended way out, not a leak.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(UPGRADE_QUIT_CHILD), QStringList{QStringLiteral("stop")});
    QVERIFY(p.waitForFinished(60000));

    QFile log_file(dir.filePath(QStringLiteral("debuglog.log")));
    QVERIFY(log_file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(log_file.readAll());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(log.right(600)));
    const int told = log.indexOf(QStringLiteral("stop signal at data report 20: true"));
    const int deferred = log.indexOf(QStringLiteral("signal \"SIGTERM\" deferred until the upgrade ends"));
    const int ended = log.indexOf(QStringLiteral("upgrade ended, result =  0 ; stopping as asked"));
    QVERIFY2(deferred >= 0 && told > deferred && ended > told, qPrintable(log.right(1500)));
    QVERIFY(log.contains(QStringLiteral("burn_progress values =  100")));
    // No check after the job: nobody waited for the devices to come back.
    QVERIFY2(!log.mid(ended).contains(QStringLiteral("设备重新连接")), qPrintable(log.mid(ended, 1500)));
    QVERIFY2(log.endsWith(QStringLiteral("\" ] \r\n\tclose window\n")), qPrintable(log.right(300)));
    QVERIFY(!log.contains(QStringLiteral("still running")));
    // No notice before the end.
    QFile shown(dir.filePath(QStringLiteral("child-notices.txt")));
    QVERIFY(shown.open(QIODevice::ReadOnly));
    QCOMPARE(shown.readAll(), QByteArray());

    // The job's rows: both devices written, neither checked.
    QFile history(dir.filePath(QStringLiteral("upgrade_history.csv")));
    QVERIFY2(history.open(QIODevice::ReadOnly), "no history rows were written before the end");
    const QStringList lines = QString::fromUtf8(history.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QStringList header = lines.at(0).split(QLatin1Char(','));
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QStringList devices;
    for (const QString &line : lines.mid(1)) {
        const QStringList fields = line.split(QLatin1Char(','));
        QCOMPARE(fields.size(), header.size());
        const auto field = [&](const char *name) { return fields.at(header.indexOf(QLatin1String(name))); };
        devices << field("device");
        QCOMPARE(field("firmware_file"), QStringLiteral("V1.0.0.4_app.bin"));
        QCOMPARE(field("firmware_version"), QStringLiteral("V1.0.0.4"));
        QCOMPARE(field("receiver_serial"), QStringLiteral("EMU0001"));
        QCOMPARE(field("version_before"), QStringLiteral("V1.0.0.3"));
        QCOMPARE(field("version_after"), QString());
        QCOMPARE(field("result"), QStringLiteral("unverified"));
        QCOMPARE(field("reason"), QStringLiteral("stopped"));
        QCOMPARE(field("image_sha256"), sha);
    }
    QCOMPARE(devices, (QStringList{QStringLiteral("TX1"), QStringLiteral("RX")}));
}

// The question is only for a running job; the box it uses is answered for
// any leftover question once the job ends.
void TestUpgradeWindow::close_without_job_is_not_asked()
{
    Rig rig;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.close());  // a plain close request closes the window
    QVERIFY(!w.isVisible());
    QVERIFY(!w.findChild<QMessageBox *>());
    QVERIFY(notice_recorder().isEmpty());
}

// A copy that could not set up its single-copy lock reads versions, but its
// upgrade button says why it refuses, and sends nothing.
void TestUpgradeWindow::upgrade_refused_without_the_single_copy_lock()
{
    Rig rig;
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("lock"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), lock));
    QCOMPARE(InstanceLock::acquire(lock), InstanceLock::State::Unavailable);
    MainWindow w;
    w.findChild<QPushButton *>(QStringLiteral("btn_dev_refresh"))->click();
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    rig.rx().clear_log();
    notice_recorder().clear();

    w.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"))->click();
    InstanceLock::release();

    QCOMPARE(notices(), QStringList{QStringLiteral("提示|无法确认本机没有其他升级工具在运行（%1: symbolic link），"
                                                   "为保护设备，不能升级")
                                        .arg(lock)});
    QCOMPARE(icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
    QVERIFY(rig.rx().log().isEmpty());
    // Nothing was read: the rows keep the reading before, and 升级 stays offered.
    QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.3"));
    QVERIFY(w.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"))->isEnabled());
}

void TestUpgradeWindow::receivers_on_the_bus_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Devices>("bus");
    QTest::addColumn<bool>("several");
    const Devices after([](emu::Config &c) { c.second_receiver = emu::SecondReceiver::After; });
    const Devices interleaved([](emu::Config &c) { c.second_receiver = emu::SecondReceiver::Interleaved; });
    // One receiver listing more than three entries: further collections of its interfaces.
    const Devices extra([](emu::Config &c) {
        c.extra_entries = {emu::ExtraEntry{2, 0xFF00, 0x0002, false}, emu::ExtraEntry{0, 0x000C, 0x0001, true},
                           emu::ExtraEntry{2, 0xFF01, 0x0001, true}};
    });
    for (const char *button : {"btn_dev_refresh", "btn_upg_ok"}) {
        const QByteArray b(button);
        QTest::newRow(b + ": second receiver after") << QString::fromLatin1(button) << after << true;
        QTest::newRow(b + ": second receiver interleaved") << QString::fromLatin1(button) << interleaved << true;
        QTest::newRow(b + ": one receiver, extra entries") << QString::fromLatin1(button) << extra << false;
    }
}

// With two receivers plugged in, "the third entry" may belong to either: the
// refresh and the upgrade send nothing to any device and say why.
void TestUpgradeWindow::receivers_on_the_bus()
{
    QFETCH(QString, button);
    QFETCH(Devices, bus);
    QFETCH(bool, several);
    Rig rig;
    rig.config().tx2.connected = false;
    rig.config().tx1.upgrade.expected_size = 200;
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().tx1.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    // 升级 is pressed after a reading of the receiver alone that offers it;
    // the bus changes in between.
    if (button == QLatin1String("btn_upg_ok")) {
        read_devices(w);
        QVERIFY(child<QPushButton>(w, "btn_upg_ok")->isEnabled());
        rig.rx().clear_log();
    }
    bus(rig.config());
    const int opens_before = rig.rx().opens();
    LogCapture log;

    child<QPushButton>(w, button.toLatin1().constData())->click();

    if (several) {
        QVERIFY(rig.rx().written().isEmpty());
        QCOMPARE(rig.rx().opens(), opens_before);
        QCOMPARE(notices(), QStringList{QStringLiteral("提示|检测到多个接收器，请只连接一个")});
        QCOMPARE(icons(), QList<QMessageBox::Icon>{QMessageBox::Warning});
        QCOMPARE(selection(log), QStringLiteral("none"));
        QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), kNc);
        // 升级 could do nothing now; 刷新 reads again.
        QVERIFY(!child<QPushButton>(w, "btn_upg_ok")->isEnabled());
        QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
        // A refused job's outcome, or the rest state after a reading.
        QCOMPARE(label(w, "lb_upg_status")->text(),
                 QString(button == QLatin1String("btn_upg_ok") ? QStringLiteral("升级失败  ") : QString()) +
                     QStringLiteral("检测到多个接收器，请只连接一个"));
    } else {
        // After a job, the check's reading.
        const QString version = QLatin1String(button == QLatin1String("btn_upg_ok") ? "V1.0.0.4" : "V1.0.0.3");
        QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), version);
        QCOMPARE(label(w, "lb_dev_cur_tx1_ver_status")->text(), version);
        if (button == QLatin1String("btn_upg_ok")) {
            QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级成功\nTX1、RX 已验证 V1.0.0.4")});
            QCOMPARE(rig.rx().image(emu::TX1).left(200), image_bytes(200));
            QCOMPARE(rig.rx().image(emu::RX).left(200), image_bytes(200));
        } else {
            QVERIFY(notices().isEmpty());
        }
    }
    QVERIFY(rig.rx().violations().isEmpty());
}

namespace {

// Notes the clock each time the thread turns to its events: the event
// dispatcher wakes up at every pass of event processing.
class Pulse : public QObject
{
public:
    Pulse()
    {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
                [this] { times << Clock::now_us(); });
    }
    QList<qint64> times;
    qint64 largest_gap_us() const
    {
        qint64 gap = 0;
        for (int i = 1; i < times.size(); ++i)
            gap = qMax(gap, times.at(i) - times.at(i - 1));
        return gap;
    }
};

} // namespace

void TestUpgradeWindow::window_stays_live_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<qint64>("lasts_us");  // at least this long on the clock
    QTest::newRow("refresh, transmitter 2 silent") << "btn_dev_refresh" << Devices([](emu::Config &c) {
        c.tx2.version_reply.silent = true;
    }) << qint64(3000000);
    QTest::newRow("refresh, receiver silent") << "btn_dev_refresh" << Devices([](emu::Config &c) {
        c.rx.version_reply.silent = true;
    }) << qint64(3000000);
    QTest::newRow("upgrade, verdict never comes") << "btn_upg_ok" << Devices([](emu::Config &c) {
        c.tx1.connected = false;
        c.tx2.connected = false;
        c.rx.upgrade.verdict = -1;
    }) << qint64(5000000);
}

// No wait of the refresh or the upgrade keeps events unprocessed for more
// than 50 ms, also while a device stays silent for seconds.
void TestUpgradeWindow::window_stays_live()
{
    QFETCH(QString, button);
    QFETCH(Devices, devices);
    QFETCH(qint64, lasts_us);
    Rig rig;
    rig.config().rx.upgrade.expected_size = 200;
    devices(rig.config());
    MainWindow w;
    QCoreApplication::processEvents();
    if (button == QLatin1String("btn_upg_ok"))
        read_devices(w);
    const qint64 start = rig.now_us();
    Pulse pulse;

    child<QPushButton>(w, button.toLatin1().constData())->click();

    // Up to the end: a wait that processed nothing until the end counts too.
    pulse.times << rig.now_us();
    QVERIFY(rig.now_us() - start >= lasts_us);
    QVERIFY(pulse.times.size() > 50);
    QVERIFY2(pulse.largest_gap_us() <= 50000, qPrintable(QString::number(pulse.largest_gap_us())));
}

// The bar moves in proportion through both pauses and never backwards; its
// four steps are still the only values logged.
void TestUpgradeWindow::bar_sections_follow_the_phases_data()
{
    QTest::addColumn<bool>("tx1");
    QTest::addColumn<bool>("tx2");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("TX1 and RX") << true << false << QStringList{"TX1", "60 秒", "RX"};
    QTest::newRow("TX1, TX2 and RX") << true << true << QStringList{"TX1", "30 秒", "TX2", "60 秒", "RX"};
    QTest::newRow("RX alone") << false << false << QStringList{"RX"};
}

// The scale under the bar names what the job spends its time on, for the
// devices selected; while the job is in a phase (as the status line says),
// the bar lies in that phase's section and no other, from its start to its
// end. The logged steps stay the job's own.
void TestUpgradeWindow::bar_sections_follow_the_phases()
{
    QFETCH(bool, tx1);
    QFETCH(bool, tx2);
    QFETCH(QStringList, labels);

    Rig rig;
    rig.config().tx1.connected = tx1;
    rig.config().tx2.connected = tx2;
    write_firmware(true, 63 * 40);
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade}) {
        s->expected_size = 63 * 40;
        s->version_after_restart = emu::Version{1, 0, 0, 4};
    }
    MainWindow w;
    read_devices(w);
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    ProgressScale *scale = child<ProgressScale>(w, "progress_scale");
    // What the window shows each time it turns to its events.
    QList<QPair<QString, int>> seen;
    QVector<ProgressScale::Span> spans;
    QMetaObject::Connection watch =
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [&] {
            if (bar->value() > 0 && spans.isEmpty())
                spans = scale->spans();
            if (seen.isEmpty() || seen.last() != qMakePair(status->text(), bar->value()))
                seen << qMakePair(status->text(), bar->value());
        });
    LogCapture log;

    child<QPushButton>(w, "btn_upg_ok")->click();
    disconnect(watch);

    QStringList shown_labels;
    QStringList devices;
    for (const ProgressScale::Span &span : spans) {
        shown_labels << span.label;
        if (!span.pause)
            devices << span.label;
    }
    QCOMPARE(shown_labels, labels);
    QCOMPARE(notices(), QStringList{QStringLiteral("提示|升级成功\n%1 已验证 V1.0.0.4").arg(devices.join(QStringLiteral("、")))});
    QCOMPARE(spans.first().start, 0.0);
    QCOMPARE(spans.last().end, 1.0);
    for (int i = 1; i < spans.size(); ++i)
        QCOMPARE(spans.at(i).start, spans.at(i - 1).end);
    // In proportion: the 60 s pause is twice the 30 s one, and a pause far
    // longer than a transmitter's work on a small image.
    if (spans.size() == 5) {
        const double first = spans.at(1).end - spans.at(1).start;
        const double second = spans.at(3).end - spans.at(3).start;
        QVERIFY2(qAbs(second / first - 2) < 0.01, qPrintable(QString::number(second / first)));
        QVERIFY(first > 2 * (spans.at(0).end - spans.at(0).start));
    }

    // The section each status line belongs to: a pause says when the next
    // device comes, the work names its device first.
    const auto section_of = [&](const QString &text) {
        for (int i = 0; i < spans.size(); ++i) {
            const ProgressScale::Span &span = spans.at(i);
            if (span.pause ? text.contains(QStringLiteral("秒后升级 ") + spans.at(i + 1).label)
                           : text.startsWith(span.label + QStringLiteral("："))) {
                return i;
            }
        }
        return -1;
    };
    QVector<int> lowest(spans.size(), 101), highest(spans.size(), -1);
    int last = 0;
    for (const auto &s : seen) {
        QVERIFY2(s.second >= last, "the bar went back");
        last = s.second;
        const int i = section_of(s.first);
        if (i < 0)
            continue;
        const ProgressScale::Span &span = spans.at(i);
        QVERIFY2(s.second >= qFloor(span.start * 100) && s.second <= qCeil(span.end * 100),
                 qPrintable(QStringLiteral("%1 at %2 %, section %3..%4")
                                .arg(s.first)
                                .arg(s.second)
                                .arg(span.start * 100)
                                .arg(span.end * 100)));
        lowest[i] = qMin(lowest[i], s.second);
        highest[i] = qMax(highest[i], s.second);
    }
    // Every section was filled by its own phase, from its start to its end
    // (the last one up to the receiver's verdict, which is not timed: the
    // bar is full when the job ends).
    for (int i = 0; i < spans.size(); ++i) {
        const ProgressScale::Span &span = spans.at(i);
        QVERIFY2(highest[i] >= 0, qPrintable(span.label));
        QVERIFY2(lowest[i] <= qCeil(span.start * 100) + 1, qPrintable(span.label));
        const double reached = i + 1 < spans.size() ? span.end : span.start + 0.75 * (span.end - span.start);
        QVERIFY2(highest[i] >= qFloor(reached * 100) - 1,
                 qPrintable(QStringLiteral("%1 up to %2").arg(span.label).arg(highest[i])));
    }
    QCOMPARE(bar->value(), 100);
    QStringList logged;
    for (const QString &m : log.messages())
        if (m.startsWith(QLatin1String("burn_progress values")))
            logged << m;
    QCOMPARE(logged, (QStringList{"burn_progress values =  10", "burn_progress values =  33",
                                  "burn_progress values =  66", "burn_progress values =  100"}));
}

// The status line names the device, the step and the count or time left;
// the mark sits over the device being worked on and clears at the end.
void TestUpgradeWindow::status_line_and_mark_follow_the_job()
{
    Rig rig;
    rig.config().tx2.connected = false;
    rig.config().tx1.upgrade.expected_size = 63 * 3;
    rig.config().rx.upgrade.expected_size = 63 * 3;
    write_firmware(true, 63 * 3);
    MainWindow w;
    read_devices(w);
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    QLabel *mark = child<QLabel>(w, "lb_device_mark");
    QStringList texts;
    QList<QRect> marks;
    // What the window shows each time it turns to its events (and repaints).
    QMetaObject::Connection seen = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                           this, [&] {
        if (texts.isEmpty() || texts.last() != status->text()) {
            texts << status->text();
            marks << (mark->isHidden() ? QRect() : mark->geometry());
        }
    });

    child<QPushButton>(w, "btn_upg_ok")->click();
    disconnect(seen);

    QVERIFY(texts.contains(QStringLiteral("TX1：进入升级模式")));
    // Within a step the counts are drawn 25 times a second at most: the first and the last one here.
    QVERIFY(texts.contains(QStringLiteral("TX1：发送固件 0/3")));
    QVERIFY(texts.contains(QStringLiteral("TX1：发送固件 3/3")));
    QVERIFY(texts.contains(QStringLiteral("RX：发送固件 3/3")));
    // A wait says how long it may still last.
    QVERIFY2(texts.contains(QStringLiteral("RX：等待升级结果（还剩 5 秒）")), qPrintable(texts.join(QLatin1Char('|')).right(1500)));
    // Then the check after the restart, counting down its wait; these devices
    // keep their old version, and the outcome says so per device.
    QVERIFY2(texts.contains(QStringLiteral("等待设备重新连接…（还剩 20 秒）")),
             qPrintable(texts.join(QLatin1Char('|')).right(1500)));
    QCOMPARE(status->text(), QStringLiteral("升级失败  TX1 重新连接后为 V1.0.0.3，不是 V1.0.0.4  "
                                            "RX 重新连接后为 V1.0.0.3，不是 V1.0.0.4"));
    QVERIFY(mark->isHidden());
    // The mark moved from TX1 over to RX.
    const QRect at_tx1 = marks.at(texts.indexOf(QStringLiteral("TX1：发送固件 3/3")));
    const QRect at_rx = marks.at(texts.indexOf(QStringLiteral("RX：发送固件 3/3")));
    QVERIFY(!at_tx1.isNull() && !at_rx.isNull());
    QVERIFY(at_tx1 != at_rx);
}

namespace {

// Counts the paintings of a widget while the status line shows a transfer,
// with the clock's time of each and the status line's text then.
class PaintCounter : public QObject
{
public:
    PaintCounter(QWidget *watched, QLabel *status) : status(status) { watched->installEventFilter(this); }

    struct Painting
    {
        qint64 at_us;
        QString status;
    };
    QList<Painting> during_transfer;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && status->text().contains(QStringLiteral("发送固件")))
            during_transfer << Painting{Clock::now_us(), status->text()};
        return false;
    }

private:
    QLabel *status;
};

} // namespace

void TestUpgradeWindow::transfer_is_drawn_at_most_25_times_a_second_data()
{
    QTest::addColumn<int>("reports");
    QTest::newRow("1000 reports, 1 s") << 1000;
    QTest::newRow("130 reports") << 130;
    QTest::newRow("3 reports") << 3;
}

// The engine reports each of a transfer's data reports, one a millisecond to
// the receiver. The window draws its status line, bar, figure and mark at
// most 25 times a second of the transfer, not a thousand, yet keeps them
// moving, and draws the last count.
void TestUpgradeWindow::transfer_is_drawn_at_most_25_times_a_second()
{
    QFETCH(int, reports);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    write_firmware(true, 63 * reports);
    rig.config().rx.upgrade.expected_size = 63 * reports;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    read_devices(w);
    QLabel *status = child<QLabel>(w, "lb_upg_status");
    QLabel *mark = child<QLabel>(w, "lb_device_mark");
    QWidget *figure = child<QWidget>(w, "bar_figure");
    QProgressBar *bar = child<QProgressBar>(w, "pb_dev_upg_progress");
    PaintCounter status_paints(status, status);
    PaintCounter bar_paints(bar, status);
    PaintCounter figure_paints(figure, status);
    PaintCounter mark_paints(mark, status);

    child<QPushButton>(w, "btn_upg_ok")->click();

    const QList<PaintCounter::Painting> &painted = status_paints.during_transfer;
    QVERIFY(!painted.isEmpty());
    QVERIFY2(painted.first().status == QStringLiteral("RX：发送固件 0/%1").arg(reports) ||
                 painted.first().status == QStringLiteral("RX：发送固件 1/%1").arg(reports),
             qPrintable(painted.first().status));
    QCOMPARE(painted.last().status, QStringLiteral("RX：发送固件 %1/%1").arg(reports));
    const qint64 span_us = painted.last().at_us - painted.first().at_us;
    QVERIFY2(span_us >= qint64(reports - 1) * 1000, qPrintable(QString::number(span_us)));
    // Besides the first and the last count, one drawing per 40 ms at most.
    const int most = int(span_us / 40000) + 2;
    for (const PaintCounter *c : {&status_paints, &bar_paints, &figure_paints, &mark_paints})
        QVERIFY2(c->during_transfer.size() <= most,
                 qPrintable(QStringLiteral("%1 paintings, at most %2").arg(c->during_transfer.size()).arg(most)));
    for (int i = 1; i + 1 < painted.size(); ++i)
        QVERIFY2(painted.at(i).at_us - painted.at(i - 1).at_us >= 40000 || painted.at(i).status == painted.at(i - 1).status,
                 qPrintable(painted.at(i).status));
    // The count moves all along: no 120 ms without a new one.
    QStringList counts;
    for (int i = 1; i < painted.size(); ++i) {
        QVERIFY2(painted.at(i).at_us - painted.at(i - 1).at_us <= 120000, qPrintable(painted.at(i).status));
        if (counts.isEmpty() || counts.last() != painted.at(i).status)
            counts << painted.at(i).status;
    }
    QVERIFY(counts.size() >= int(span_us / 120000));
}

void TestUpgradeWindow::upgraded_devices_are_verified_data()
{
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<QString>("notice");    // title and detail
    QTest::addColumn<QString>("row");       // the row of the device checked, when the notice came
    QTest::addColumn<bool>("offered");      // 升级 afterwards
    QTest::addColumn<qint64>("min_wait_ms"); // from the restart command to the notice, on the clock
    QTest::addColumn<qint64>("max_wait_ms");
    const emu::Version v4 {1, 0, 0, 4};
    const QString nc = kNc;
    // The emulated receiver stays listed through its restart unless it is
    // told to go off the bus: then it counts as back after 3 s listed.
    QTest::newRow("TX1 comes back new after 2 s") << Devices([=](emu::Config &c) {
        c.tx1.upgrade.version_after_restart = v4;
        c.tx1.rejoin_after_restart_us = 2000000;
    }) << "升级成功\nTX1 已验证 V1.0.0.4" << "V1.0.0.4" << false << qint64(3000) << qint64(3600);
    QTest::newRow("TX1 comes back old") << Devices([](emu::Config &c) {
        c.tx1.rejoin_after_restart_us = 1000000;
    }) << "升级失败\nTX1 重新连接后为 V1.0.0.3，不是 V1.0.0.4" << "V1.0.0.3" << true << qint64(3000) << qint64(3600);
    QTest::newRow("TX1 never comes back") << Devices([](emu::Config &c) {
        c.tx1.rejoin_after_restart_us = -1;
    }) << "升级失败\nTX1 未在 20 秒内重新连接" << nc << false << qint64(20000) << qint64(21000);
    QTest::newRow("receiver off the bus 1 s, TX1 rejoins 4 s after, new") << Devices([=](emu::Config &c) {
        c.restart_offline_us = 1000000;
        c.tx1.upgrade.version_after_restart = v4;
        c.tx1.rejoin_after_restart_us = 4000000;
    }) << "升级成功\nTX1 已验证 V1.0.0.4" << "V1.0.0.4" << false << qint64(4000) << qint64(4600);
    QTest::newRow("receiver off the bus for 3 s, then new") << Devices([=](emu::Config &c) {
        c.tx1.connected = false;
        c.rx.version = {1, 0, 0, 3};
        c.rx.upgrade.version_after_restart = v4;
        c.restart_offline_us = 3000000;
    }) << "升级成功\nRX 已验证 V1.0.0.4" << "V1.0.0.4" << false << qint64(3000) << qint64(3600);
    QTest::newRow("receiver comes back old") << Devices([](emu::Config &c) {
        c.tx1.connected = false;
        c.rx.version = {1, 0, 0, 3};
        c.restart_offline_us = 1000000;
    }) << "升级失败\nRX 重新连接后为 V1.0.0.3，不是 V1.0.0.4" << "V1.0.0.3" << true << qint64(1000) << qint64(1600);
    QTest::newRow("receiver never comes back") << Devices([](emu::Config &c) {
        c.tx1.connected = false;
        c.rx.version = {1, 0, 0, 3};
        c.restart_offline_us = 60000000;
    }) << "升级失败\nRX 未在 20 秒内重新连接" << nc << false << qint64(20000) << qint64(21000);
}

// The job's notice comes only after the check: the window waits for the
// upgraded devices (every 500 ms, at most 20 s), reads the versions again and
// only then says, under 升级成功 or 升级失败, per device whether it is back
// with the file's version. A device back with its old version or never back
// fails the job. The rows show the check's reading when the notice comes, and
// the status line keeps title and detail on one line.
void TestUpgradeWindow::upgraded_devices_are_verified()
{
    QFETCH(Devices, devices);
    QFETCH(QString, notice);
    QFETCH(QString, row);
    QFETCH(bool, offered);
    QFETCH(qint64, min_wait_ms);
    QFETCH(qint64, max_wait_ms);
    Rig rig;
    rig.config().rx.version = {1, 0, 0, 4};  // only TX1 is behind, unless the row says otherwise
    rig.config().tx2.connected = false;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade})
        s->expected_size = 200;
    devices(rig.config());
    const bool rx_checked = !rig.config().tx1.connected;
    MainWindow w;
    read_devices(w);
    QLabel *checked_row = label(w, rx_checked ? "lb_dev_cur_rx_ver_status" : "lb_dev_cur_tx1_ver_status");
    const int enumerations_before = rig.rx().enumerations();
    rig.rx().clear_log();

    // What the window showed, and what had crossed the link, when the notice came.
    qint64 notice_us = -1;
    QString row_then;
    QString status_then;
    QList<emu::LogEntry> link_then;
    notice_recorder().on_shown = [&](const NoticeRecorder::Shown &) {
        notice_us = rig.now_us();
        row_then = checked_row->text();
        status_then = label(w, "lb_upg_status")->text();
        link_then = rig.rx().log();
    };

    child<QPushButton>(w, "btn_upg_ok")->click();
    notice_recorder().on_shown = nullptr;

    QCOMPARE(notices(), QStringList{QStringLiteral("提示|") + notice});
    QCOMPARE(icons(), QList<QMessageBox::Icon>{notice.startsWith(QStringLiteral("升级成功")) ? QMessageBox::Information
                                                                                          : QMessageBox::Warning});
    QVERIFY(notice_us > 0);
    // The restart command that ended the device's work, and the check's
    // reading after it: the receiver's version query once it was back.
    qint64 restart_us = -1;
    int queries_after_restart = 0;
    for (const emu::LogEntry &e : link_then) {
        if (e.kind == emu::LogEntry::Written && e.bytes.startsWith(QByteArray::fromHex("5572")))
            restart_us = e.time_us;
        else if (restart_us >= 0 && e.kind == emu::LogEntry::Written && e.bytes == report({0x55, 0x5E, 0x00, 0x03}))
            ++queries_after_restart;
    }
    QVERIFY2(restart_us > 0, qPrintable(rig.rx().dump().right(3000)));
    // The check's reading after the wait (a receiver never back cannot be read).
    if (row != kNc || !rx_checked)
        QVERIFY2(queries_after_restart >= 1, "the notice came before the check read the versions again");
    QCOMPARE(row_then, row);
    const qint64 waited_ms = (notice_us - restart_us) / 1000;
    QVERIFY2(waited_ms >= min_wait_ms && waited_ms <= max_wait_ms, qPrintable(QString::number(waited_ms)));

    const QString title = notice.section(QLatin1Char('\n'), 0, 0);
    const QString detail = notice.section(QLatin1Char('\n'), 1);
    QCOMPARE(status_then, title + QStringLiteral("  ") + detail);
    QCOMPARE(label(w, "lb_upg_status")->text(), status_then);
    QCOMPARE(child<QPushButton>(w, "btn_upg_ok")->isEnabled(), offered);
    QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
    // Polled every 500 ms (a round lists the devices and, for a transmitter,
    // opens the receiver): a few lookups a second, not a busy loop.
    const int lookups = rig.rx().enumerations() - enumerations_before;
    QVERIFY2(lookups <= 4 * (waited_ms / 1000 + 1) + 12, qPrintable(QString::number(lookups)));
    QVERIFY(rig.rx().violations().isEmpty());
}

void TestUpgradeWindow::rest_states_offer_what_can_be_done_data()
{
    QTest::addColumn<bool>("file");       // the ini folder has its firmware file V1.0.0.4
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<Then>("then");
    QTest::addColumn<QString>("status");  // the status line at rest
    QTest::addColumn<bool>("upgrade");    // 升级 offered

    const emu::Version v4 {1, 0, 0, 4};
    const Devices as_they_come([](emu::Config &) {});
    const Devices up_to_date([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx1.version = v4;
        c.tx2.version = v4;
    });
    const Then nothing([](MainWindow &, Rig &) {});
    // Another file chosen with the file button; the file is written outside ini/.
    const auto choose = [](const QString &name) {
        return Then([name](MainWindow &w, Rig &) {
            const QString path = QDir::current().absoluteFilePath(name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(image_bytes(200)), qint64(200));
            f.close();
            FileChoice::set_next_answer([path](const QString &, const QString &, const QString &) { return path; });
            child<QPushButton>(w, "btn_choose_file")->click();
            FileChoice::set_next_answer(nullptr);
            QCOMPARE(TestAccess::file_path(w), path);
        });
    };
    const auto read_again = [](const Devices &change) {
        return Then([change](MainWindow &w, Rig &rig) {
            change(rig.config());
            read_devices(w);
        });
    };
    const QString ready = QStringLiteral("就绪：固件文件 V1.0.0.4_app.bin");

    QTest::newRow("no receiver") << true << Devices([](emu::Config &c) { c.plugged = false; }) << nothing
                                 << "请插入接收器" << false;
    QTest::newRow("no firmware file") << false << as_they_come << nothing << "未找到固件文件" << false;
    QTest::newRow("neither") << false << Devices([](emu::Config &c) { c.plugged = false; }) << nothing
                             << "请插入接收器" << false;
    QTest::newRow("two receivers") << true << Devices([](emu::Config &c) {
        c.second_receiver = emu::SecondReceiver::After;
    }) << nothing << "检测到多个接收器，请只连接一个" << false;
    QTest::newRow("every device at the file's version") << true << up_to_date << nothing << "已是最新版本" << false;
    QTest::newRow("transmitters away, receiver at the file's version")
        << true << Devices([=](emu::Config &c) {
               c.rx.version = v4;
               c.tx1.connected = false;
               c.tx2.connected = false;
           }) << nothing << "已是最新版本" << false;
    QTest::newRow("all behind") << true << as_they_come << nothing << ready << true;
    QTest::newRow("one transmitter behind") << true << Devices([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx2.version = v4;
    }) << nothing << ready << true;
    QTest::newRow("up to date, then another file chosen")
        << true << up_to_date << choose(QStringLiteral("V1.0.0.5_app.bin")) << "就绪：固件文件 V1.0.0.5_app.bin" << true;
    QTest::newRow("up to date, then a device changes and is read again")
        << true << up_to_date << read_again([](emu::Config &c) { c.tx2.version = {1, 0, 0, 3}; }) << ready << true;
    QTest::newRow("behind, then a file of the devices' version chosen")
        << true << as_they_come << choose(QStringLiteral("V1.0.0.3_app.bin")) << "已是最新版本" << false;
    QTest::newRow("no file, then one chosen")
        << false << as_they_come << choose(QStringLiteral("V1.0.0.6_app.bin")) << "就绪：固件文件 V1.0.0.6_app.bin" << true;
    QTest::newRow("no receiver, then plugged in and read")
        << true << Devices([](emu::Config &c) { c.plugged = false; })
        << read_again([](emu::Config &c) { c.plugged = true; }) << ready << true;
}

// At rest, 升级 is offered only when it would do something, and the status
// line says why not otherwise; 刷新 and the file button are offered whenever
// the window is idle. "Up to date" holds until a plug, another file or 刷新
// changes it. Nothing is written to a device for any of it.
void TestUpgradeWindow::rest_states_offer_what_can_be_done()
{
    QFETCH(bool, file);
    QFETCH(Devices, devices);
    QFETCH(Then, then);
    QFETCH(QString, status);
    QFETCH(bool, upgrade);
    write_firmware(file);
    Rig rig;
    devices(rig.config());
    MainWindow w;
    read_devices(w);
    then(w, rig);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(label(w, "lb_upg_status")->text(), status);
    QCOMPARE(child<QPushButton>(w, "btn_upg_ok")->isEnabled(), upgrade);
    QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
    QVERIFY(child<QPushButton>(w, "btn_choose_file")->isEnabled());
    // The scale promises a job exactly when 升级 would run one.
    QCOMPARE(!child<ProgressScale>(w, "progress_scale")->spans().isEmpty(), upgrade);
    QCOMPARE(label(w, "lb_dev_upg_ver_status")->text(),
             TestAccess::file_path(w).isEmpty() ? QStringLiteral("未找到固件文件") : TestAccess::file_version(w));
    // A press of 升级 when it is not offered does nothing.
    if (!upgrade) {
        rig.rx().clear_log();
        const int boxes = notice_recorder().shown().size();
        child<QPushButton>(w, "btn_upg_ok")->click();
        QVERIFY(rig.rx().written().isEmpty());
        QCOMPARE(notice_recorder().shown().size(), boxes);
    }
    QVERIFY(!rig.rx().written().contains(report({0x55, 0x55, 0x00})));
    for (const char *name : {"V1.0.0.3_app.bin", "V1.0.0.5_app.bin", "V1.0.0.6_app.bin"})
        QFile::remove(QString::fromLatin1(name));
}

void TestUpgradeWindow::downgrade_is_asked_first_data()
{
    QTest::addColumn<QString>("answer"); // "enter" (the default), "escape", "no", "yes"
    QTest::newRow("Enter takes the default: No") << "enter";
    QTest::newRow("Escape: No") << "escape";
    QTest::newRow("No") << "no";
    QTest::newRow("Yes") << "yes";
}

// A file older than a device asks before anything is written, with No as the
// default: No ends the job with nothing written, no row in the history and
// the window back at rest; Yes runs the job.
void TestUpgradeWindow::downgrade_is_asked_first()
{
    QFETCH(QString, answer);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.version = {1, 0, 0, 5};
    rig.config().rx.upgrade.expected_size = 200;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    MainWindow w;
    read_devices(w);
    QPushButton *upg = child<QPushButton>(w, "btn_upg_ok");
    QVERIFY(upg->isEnabled());
    const QString ready = label(w, "lb_upg_status")->text();
    QFile history(QStringLiteral("upgrade_history.csv"));
    const qint64 history_before = history.exists() ? history.size() : 0;
    rig.rx().clear_log();

    // The question, answered once it is up; what it offered.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButton escape_button = QMessageBox::NoButton;
    QList<QByteArray> written_at_question;
    QTimer answerer;
    answerer.setInterval(1);
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto *box = w.findChild<QMessageBox *>();
        if (!box || !box->isVisible())
            return;
        answerer.stop();
        default_button = box->standardButton(box->defaultButton());
        escape_button = box->standardButton(qobject_cast<QAbstractButton *>(box->escapeButton()));
        written_at_question = rig.rx().written();
        if (answer == QLatin1String("enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    answerer.start();

    upg->click();
    answerer.stop();

    QVERIFY(!notice_recorder().isEmpty());
    QCOMPARE(notices().first(),
             QStringLiteral("提示|固件文件的版本比设备现有的旧，确定要降级吗？\nRX：V1.0.0.5 → V1.0.0.4"));
    QCOMPARE(icons().first(), QMessageBox::Question);
    QCOMPARE(default_button, QMessageBox::No);
    QCOMPARE(escape_button, QMessageBox::No);
    // Asked after the reading, before anything else.
    QCOMPARE(written_at_question, (QList<QByteArray>{report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x48, 0x0D, 0x02}),
                                                     report({0x55, 0x5E, 0x00, 0x03})}));
    if (answer == QLatin1String("yes")) {
        QCOMPARE(notices().mid(1), QStringList{QStringLiteral("提示|升级成功\nRX 已验证 V1.0.0.4")});
        QCOMPARE(rig.rx().image(emu::RX).left(200), image_bytes(200));
        QVERIFY(history.size() > history_before);
    } else {
        // Nothing more was said or written; the window is at rest as before.
        QCOMPARE(notices().size(), 1);
        QCOMPARE(rig.rx().written(), written_at_question);
        QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
        QCOMPARE(history.exists() ? history.size() : 0, history_before);
        QCOMPARE(label(w, "lb_upg_status")->text(), ready);
        QCOMPARE(child<QProgressBar>(w, "pb_dev_upg_progress")->value(), 0);
        QCOMPARE(label(w, "lb_dev_cur_rx_ver_status")->text(), QStringLiteral("V1.0.0.5"));
        QVERIFY(upg->isEnabled());
        QCOMPARE(upg->text(), QStringLiteral("升级"));
        QVERIFY(child<QPushButton>(w, "btn_dev_refresh")->isEnabled());
    }
    QVERIFY(rig.rx().violations().isEmpty());
}

QTEST_MAIN(TestUpgradeWindow)
#include "test_upgrade_window.moc"
