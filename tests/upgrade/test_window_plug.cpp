// The main window follows the receiver being plugged in and pulled out: a
// plug reads the three versions as the first show does, a pull resets the
// rows and says so, two receivers get the refresh's notice once per change,
// and while a job runs a change waits for the job's end. The window's device
// watch polls the emulated receiver (it tells the platform nothing), on the
// real clock; the devices' own time is the virtual clock.

#include "devicewatch.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "upgrade_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

const char kSettings[] =
    "[language]\n"
    "app_language=0\n"
    "[language_0]\n"
    "lan_is_exist=1\n";

const QString kNc = QStringLiteral("设备未连接");
const QString kRemoved = QStringLiteral("接收器已拔出");
// The status line after a pull: what happened, then the rest state.
const QString kRemovedAtRest = kRemoved + QStringLiteral("  请插入接收器");
const QString kSeveral = QStringLiteral("检测到多个接收器，请只连接一个");

// Within a poll and the settle time, with room for a slow machine.
const int kFollowMs = 2 * DeviceWatch::kPollMs + 1000;

QLabel *label(MainWindow &w, const char *name)
{
    QLabel *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    if (!l)
        qFatal("no label %s", name);
    return l;
}

QStringList rows(MainWindow &w)
{
    return {label(w, "lb_dev_cur_tx1_ver_status")->text(), label(w, "lb_dev_cur_tx2_ver_status")->text(),
            label(w, "lb_dev_cur_rx_ver_status")->text()};
}

QString status_line(MainWindow &w) { return label(w, "lb_upg_status")->text(); }

QPushButton *button(MainWindow &w, const char *name)
{
    QPushButton *b = w.findChild<QPushButton *>(QString::fromLatin1(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

int count_of(const NoticeRecorder &notices, const QString &text)
{
    int n = 0;
    for (const NoticeRecorder::Shown &s : notices.shown())
        n += s.text == text ? 1 : 0;
    return n;
}

const QList<QByteArray> kQueries = {report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x48, 0x0D, 0x02}),
                                    report({0x55, 0x5E, 0x00, 0x03})};

} // namespace

class TestWindowPlug : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void plug_reads_and_pull_resets();
    void second_receiver_gets_one_notice_per_change();
    void change_during_a_job_waits_for_its_end_data();
    void change_during_a_job_waits_for_its_end();
    void pull_during_a_job_is_told_within_a_second_data();
    void pull_during_a_job_is_told_within_a_second();
    void restart_of_a_job_is_no_pull_data();
    void restart_of_a_job_is_no_pull();

private:
    QTemporaryDir folder;
    QString previous_dir;
};

void TestWindowPlug::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("ini")));
    QFile ini(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(kSettings);
    ini.close();
    // A firmware file, so that the window shows no notice of its own at start.
    QFile firmware(folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(image_bytes(63 * 100));
    firmware.close();
    previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // The emulated receiver is seen by listing it, not by notifications.
    DeviceWatch::set_default_source(DeviceWatch::Source::Poll);
}

void TestWindowPlug::cleanupTestCase()
{
    DeviceWatch::set_default_source(DeviceWatch::Source::Native);
    QDir::setCurrent(previous_dir);
}

// Started without a receiver; plugged in: the three versions, read by
// themselves; pulled out: the rows say not connected, the status line says
// why; plugged in again: read again, and the status line is at rest again.
void TestWindowPlug::plug_reads_and_pull_resets()
{
    Rig rig;
    rig.config().plugged = false;
    rig.config().rx.version = {1, 0, 0, 7};
    rig.config().tx1.version = {1, 2, 3, 4};
    rig.config().tx2.version = {2, 0, 1, 9};
    NoticeRecorder notices;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(100);
    QCOMPARE(rows(w), QStringList({kNc, kNc, kNc}));
    QVERIFY(rig.rx().written().isEmpty());

    const QStringList versions = {QStringLiteral("V1.2.3.4"), QStringLiteral("V2.0.1.9"), QStringLiteral("V1.0.0.7")};
    for (int round = 0; round < 2; ++round) {
        rig.rx().clear_log();
        rig.rx().plug();
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), versions, kFollowMs);
        QTRY_VERIFY(rig.rx().open_handles() == 0);
        // Only the three version queries, once.
        QCOMPARE(rig.rx().written(), kQueries);
        // Back at rest: the status line says the window is ready, with its file.
        QCOMPARE(status_line(w), QStringLiteral("就绪：固件文件 V1.0.0.4_app.bin"));

        rig.rx().clear_log();
        rig.rx().unplug();
        QTRY_COMPARE_WITH_TIMEOUT(rows(w), QStringList({kNc, kNc, kNc}), kFollowMs);
        QCOMPARE(status_line(w), kRemovedAtRest);
        // Nothing to upgrade without a receiver; 刷新 and the file button stay.
        QVERIFY(!button(w, "btn_upg_ok")->isEnabled());
        QVERIFY(button(w, "btn_dev_refresh")->isEnabled());
        QVERIFY(button(w, "btn_choose_file")->isEnabled());
        // A pull is followed without a word to any device, and only once.
        QTest::qWait(DeviceWatch::kPollMs + 300);
        QVERIFY(rig.rx().written().isEmpty());
        QVERIFY(rig.rx().events(QStringLiteral("open")).isEmpty());
    }
    QVERIFY(notices.isEmpty());
    QVERIFY(rig.rx().violations().isEmpty());
}

// A second receiver plugged in beside the first: the notice once, however
// many times the list is looked at; it goes and comes again: once more.
void TestWindowPlug::second_receiver_gets_one_notice_per_change()
{
    Rig rig;
    NoticeRecorder notices;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(rows(w).last(), QStringLiteral("V1.0.0.3"));
    rig.rx().clear_log();

    rig.config().second_receiver = emu::SecondReceiver::After;
    QTRY_COMPARE_WITH_TIMEOUT(count_of(notices, kSeveral), 1, kFollowMs);
    QTest::qWait(2 * DeviceWatch::kPollMs + 300);
    QCOMPARE(count_of(notices, kSeveral), 1);
    // Nothing is sent with two receivers on the bus.
    QVERIFY(rig.rx().written().isEmpty());

    // The second one goes: the one left is read again.
    rig.config().second_receiver = emu::SecondReceiver::None;
    QTRY_COMPARE_WITH_TIMEOUT(rig.rx().written(), kQueries, kFollowMs);
    rig.config().second_receiver = emu::SecondReceiver::Interleaved;
    QTRY_COMPARE_WITH_TIMEOUT(count_of(notices, kSeveral), 2, kFollowMs);
    QCOMPARE(notices.shown().size(), 2);
}

void TestWindowPlug::change_during_a_job_waits_for_its_end_data()
{
    QTest::addColumn<bool>("pull");
    QTest::newRow("receiver pulled out during the transfer") << true;
    QTest::newRow("second receiver plugged in during the transfer") << false;
}

// The change comes in the middle of the receiver's transfer, and the job goes
// on long enough for the watch to see it. Until the job ends the window does
// nothing about it: no reading, no reset, no notice; the job handles a pull
// itself. The receivers listed at the job's end are then the ones the window
// follows: its outcome stays on the status line, with no 接收器已拔出 over it.
void TestWindowPlug::change_during_a_job_waits_for_its_end()
{
    QFETCH(bool, pull);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 63 * 100;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    NoticeRecorder notices;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(rows(w).last(), QStringLiteral("V1.0.0.3"));
    auto *watch = w.findChild<DeviceWatch *>();
    QVERIFY(watch);
    QSignalSpy changed(watch, &DeviceWatch::changed);

    int written_before_wait = -1;
    int written_after_wait = -1;
    QStringList rows_after_wait;
    QString status_after_wait;
    int notices_after_wait = -1;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        if (r.data_reports(emu::RX) != 20 || written_before_wait >= 0)
            return;
        if (pull)
            r.unplug();
        else
            r.config().second_receiver = emu::SecondReceiver::After;
        written_before_wait = r.written().size();
        // The transfer's waits run the event loop: the watch sees the change.
        QTest::qWait(DeviceWatch::kPollMs + 500);
        written_after_wait = r.written().size();
        rows_after_wait = rows(w);
        status_after_wait = status_line(w);
        notices_after_wait = notices.shown().size();
    };
    QPushButton *upgrade = w.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"));
    upgrade->click();
    rig.rx().on_write = nullptr;

    QVERIFY2(changed.count() == 1, "the watch did not see the change during the job");
    QCOMPARE(written_after_wait, written_before_wait);
    QCOMPARE(notices_after_wait, 0);
    QVERIFY(status_after_wait != kRemoved);
    QCOMPARE(rows_after_wait.last(), QStringLiteral("V1.0.0.3"));

    const QString outcome = status_line(w);
    QVERIFY(outcome.startsWith(QStringLiteral("升级失败  ")));
    if (pull) {
        QCOMPARE(notices.shown().value(0).text, QStringLiteral("升级失败\n接收器在 RX 发送固件时被拔出（第 20/100 包）"));
    } else {
        // Two receivers: the check cannot tell the upgraded one apart, and the
        // job fails unverified.
        QVERIFY2(notices.shown().value(0).text.startsWith(QStringLiteral("升级失败\n")),
                 qPrintable(notices.shown().value(0).text));
    }
    // The window knows of no receiver it could use: the rows are reset and
    // 升级 is not offered; the outcome stays through the watch's next looks.
    QCOMPARE(rows(w), QStringList({kNc, kNc, kNc}));
    QVERIFY(!button(w, "btn_upg_ok")->isEnabled());
    QVERIFY(button(w, "btn_dev_refresh")->isEnabled());
    QTest::qWait(2 * DeviceWatch::kPollMs + 300);
    QCOMPARE(status_line(w), outcome);
    QCOMPARE(notices.shown().size(), 1);

    // The next change is followed again: the receiver plugged back in is
    // read; the second one goes and the one left is read.
    if (pull)
        rig.rx().plug();
    else
        rig.config().second_receiver = emu::SecondReceiver::None;
    QTRY_COMPARE_WITH_TIMEOUT(rows(w).last(), QString::fromLatin1(pull ? "V1.0.0.3" : "V1.0.0.4"), kFollowMs);
    QVERIFY(!status_line(w).startsWith(QStringLiteral("升级失败")));
    QCOMPARE(notices.shown().size(), 1);
}

namespace {

// Shapes the devices of a case.
using Devices = std::function<void(emu::Config &)>;
// Decides after each report written whether to pull the receiver out, and
// when: the delay from now, or -1 for not yet.
using PullAt = std::function<qint64(emu::Receiver &, const QByteArray &written)>;

} // namespace

Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(PullAt)

void TestWindowPlug::pull_during_a_job_is_told_within_a_second_data()
{
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<PullAt>("pull_at");
    QTest::addColumn<QString>("reason"); // the line under 升级失败 of the device being worked on
    QTest::addColumn<int>("lines");      // lines under 升级失败: one per device not upgraded

    const emu::Version v4 {1, 0, 0, 4};
    const Devices receiver_alone([](emu::Config &c) {
        c.tx1.connected = false;
        c.tx2.connected = false;
    });
    QTest::newRow("receiver sending") << receiver_alone << PullAt([](emu::Receiver &r, const QByteArray &) {
        return r.data_reports(emu::RX) == 20 ? 0 : -1;
    }) << QStringLiteral("接收器在 RX 发送固件时被拔出（第 20/100 包）") << 1;
    QTest::newRow("receiver awaiting its verdict") << Devices([](emu::Config &c) {
        c.tx1.connected = false;
        c.tx2.connected = false;
        c.rx.upgrade.verdict = -1;
    }) << PullAt([](emu::Receiver &r, const QByteArray &) {
        return r.data_reports(emu::RX) == 100 ? 2000000 : -1;
    }) << QStringLiteral("接收器在 RX 等待升级结果时被拔出") << 1;
    QTest::newRow("TX1 waiting for its restart") << Devices([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx2.connected = false;
    }) << PullAt([](emu::Receiver &r, const QByteArray &) {
        return r.data_reports(emu::TX1) == 100 ? 3000000 : -1;
    }) << QStringLiteral("接收器在 TX1 重启时被拔出") << 1;
    QTest::newRow("the pause before TX2") << Devices([=](emu::Config &c) {
        c.rx.version = v4;
        c.tx1.upgrade.version_after_restart = v4;
    }) << PullAt([](emu::Receiver &, const QByteArray &written) {
        return written.startsWith(QByteArray::fromHex("5572")) ? 10000000 : -1;
    // TX1, written before the pull, is left unchecked for the same reason:
    // one line says it for both.
    }) << QStringLiteral("接收器在升级 TX2 前的等待中被拔出") << 1;
}

// A receiver pulled out in the middle of a job ends it within a second on
// the clock (the engine looks every 500 ms in its waits; a failed read or
// write ends an exchange at once): the notice and the status line say where
// it happened, and nothing is written after the pull.
void TestWindowPlug::pull_during_a_job_is_told_within_a_second()
{
    QFETCH(Devices, devices);
    QFETCH(PullAt, pull_at);
    QFETCH(QString, reason);
    QFETCH(int, lines);
    Rig rig;
    for (emu::UpgradeScript *s : {&rig.config().rx.upgrade, &rig.config().tx1.upgrade, &rig.config().tx2.upgrade})
        s->expected_size = 63 * 100;
    devices(rig.config());
    NoticeRecorder notices;
    MainWindow w;
    button(w, "btn_dev_refresh")->click();
    QVERIFY(button(w, "btn_upg_ok")->isEnabled());
    qint64 notice_us = -1;
    QString status_then;
    notices.on_shown = [&](const NoticeRecorder::Shown &) {
        notice_us = rig.now_us();
        status_then = status_line(w);
    };
    bool scheduled = false;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &written) {
        if (scheduled)
            return;
        const qint64 delay = pull_at(r, written);
        if (delay < 0)
            return;
        scheduled = true;
        if (delay == 0)
            r.unplug();
        else
            r.schedule(delay, [](emu::Receiver &x) { x.unplug(); });
    };

    button(w, "btn_upg_ok")->click();
    rig.rx().on_write = nullptr;

    const qint64 pull_us = rig.first_event_time(QStringLiteral("unplug"));
    QVERIFY2(pull_us > 0, "the receiver was never pulled out");
    QVERIFY(notice_us > 0);
    QVERIFY2(notice_us - pull_us <= 1000000, qPrintable(QString::number(notice_us - pull_us)));
    QCOMPARE(notices.shown().size(), 1);
    const QStringList said = notices.shown().first().text.split(QLatin1Char('\n'));
    QCOMPARE(said.size(), 1 + lines);
    QCOMPARE(said.first(), QStringLiteral("升级失败"));
    QVERIFY2(said.contains(reason), qPrintable(said.join(QLatin1Char('|'))));
    QCOMPARE(notices.shown().first().icon, QMessageBox::Warning);
    // The status line: title and detail on one line.
    QCOMPARE(status_then, said.join(QStringLiteral("  ")));
    for (const emu::LogEntry &e : rig.writes())
        QVERIFY2(e.time_us <= pull_us, qPrintable(QStringLiteral("written %1 us after the pull").arg(e.time_us - pull_us)));
    QCOMPARE(rows(w), QStringList({kNc, kNc, kNc}));
    QVERIFY(!button(w, "btn_upg_ok")->isEnabled());
}

void TestWindowPlug::restart_of_a_job_is_no_pull_data()
{
    QTest::addColumn<qint64>("offline_us");  // the receiver off the bus after its restart
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("rx_row");
    QTest::newRow("back after 3 s") << qint64(3000000) << "升级成功\nRX 已验证 V1.0.0.4" << "V1.0.0.4";
    QTest::newRow("never back") << qint64(600000000) << "升级失败\nRX 未在 20 秒内重新连接" << kNc;
}

// The receiver leaves the bus at its restart, and the watch sees it go while
// the job runs. That is the job's own doing: once the job is over its check
// speaks, and 接收器已拔出 never comes over it, also when the receiver never
// came back.
void TestWindowPlug::restart_of_a_job_is_no_pull()
{
    QFETCH(qint64, offline_us);
    QFETCH(QString, notice);
    QFETCH(QString, rx_row);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 63 * 100;
    rig.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    rig.config().restart_offline_us = offline_us;
    NoticeRecorder notices;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(rows(w).last(), QStringLiteral("V1.0.0.3"));
    auto *watch = w.findChild<DeviceWatch *>();
    QVERIFY(watch);
    QSignalSpy changed(watch, &DeviceWatch::changed);
    bool waited = false;
    rig.rx().on_write = [&](emu::Receiver &, const QByteArray &written) {
        if (waited || !written.startsWith(QByteArray::fromHex("5572")))
            return;
        waited = true;
        // Off the bus now (its time stands still meanwhile): the watch looks.
        QTest::qWait(DeviceWatch::kPollMs + 500);
    };

    button(w, "btn_upg_ok")->click();
    rig.rx().on_write = nullptr;

    QVERIFY(waited);
    QVERIFY2(changed.count() >= 1, "the watch did not see the receiver go during the job");
    QCOMPARE(notices.shown().size(), 1);
    QCOMPARE(notices.shown().first().text, notice);
    const QString outcome = notice.section(QLatin1Char('\n'), 0, 0) + QStringLiteral("  ") +
                            notice.section(QLatin1Char('\n'), 1);
    QCOMPARE(status_line(w), outcome);
    QCOMPARE(rows(w).last(), rx_row);
    // The watch's next looks change nothing.
    QTest::qWait(2 * DeviceWatch::kPollMs + 300);
    QCOMPARE(status_line(w), outcome);
    QCOMPARE(notices.shown().size(), 1);
    QVERIFY(!button(w, "btn_upg_ok")->isEnabled());
}

QTEST_MAIN(TestWindowPlug)

#include "test_window_plug.moc"
