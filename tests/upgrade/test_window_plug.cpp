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
#include <QSignalSpy>
#include <QtTest>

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
        QCOMPARE(status_line(w), kRemoved);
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
// as it always did. Then the list at the end decides, once.
void TestWindowPlug::change_during_a_job_waits_for_its_end()
{
    QFETCH(bool, pull);
    Rig rig;
    rig.config().tx1.connected = false;
    rig.config().tx2.connected = false;
    rig.config().rx.upgrade.expected_size = 63 * 100;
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

    if (pull) {
        // The job's own outcome first, then the pull is followed.
        QCOMPARE(notices.shown().value(0).text, QStringLiteral("升级失败"));
        QTRY_COMPARE_WITH_TIMEOUT(status_line(w), kRemoved, kFollowMs);
        QCOMPARE(rows(w), QStringList({kNc, kNc, kNc}));
        QCOMPARE(notices.shown().size(), 1);
    } else {
        QCOMPARE(notices.shown().value(0).text, QStringLiteral("升级成功"));
        QTRY_COMPARE_WITH_TIMEOUT(count_of(notices, kSeveral), 1, kFollowMs);
        QTest::qWait(DeviceWatch::kPollMs + 300);
        QCOMPARE(count_of(notices, kSeveral), 1);
    }
}

QTEST_MAIN(TestWindowPlug)

#include "test_window_plug.moc"
