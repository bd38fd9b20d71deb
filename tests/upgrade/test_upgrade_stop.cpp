// Stopping a running upgrade job on request: where it can be stopped, what
// it leaves behind (nothing more sent, the link closed, the device's part
// failed) and when a stop may damage a device (transferring()), against the
// emulated receiver on the virtual clock.

#include "process/deviceupgrade.h"
#include "upgrade_fixture.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>
#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

const QString kStopped = QStringLiteral("upgrade stopped on request");

// The devices the job's sessions addressed, in order, as "TX1,TX2,RX".
QString sessions_addressed() { return targets_of(sessions()); }

// A job of all three devices, with what it reported, and the state of the
// job and the link at the moment a stop was asked.
class StopRun
{
public:
    StopRun(Rig &rig, const QString &path) : rig(rig)
    {
        job = new DeviceUpgrade(path, 100, std::array<quint8, 3>{1, 1, 1}.data());
        QObject::connect(job, &DeviceUpgrade::status_changed, [this](const UpgradeStatus &s) {
            seen << s;
            if (on_status)
                on_status(s);
        });
        QObject::connect(job, &DeviceUpgrade::burn_progress, [this](const QString &, int value) {
            if (on_progress)
                on_progress(value);
        });
    }
    ~StopRun() { delete job; }

    // Asks the stop now (once), noting where the job and the link are.
    void stop()
    {
        if (stop_us >= 0)
            return;
        stop_us = rig.now_us();
        writes_at_stop = rig.writes().size();
        opens_at_stop = rig.rx().opens();
        statuses_at_stop = seen.size();
        transferring_at_stop = job->transferring();
        job->request_stop();
    }
    // Asks the stop from an event the job's next wait delivers.
    void stop_from_event()
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { stop(); }, Qt::QueuedConnection);
    }

    Rig &rig;
    DeviceUpgrade *job = nullptr;
    std::function<void(const UpgradeStatus &)> on_status;
    std::function<void(int)> on_progress;
    QList<UpgradeStatus> seen;
    qint64 stop_us = -1;
    int writes_at_stop = -1;
    int opens_at_stop = -1;
    int statuses_at_stop = -1;
    bool transferring_at_stop = false;
};

// Shapes the devices and sets up the trigger of the stop for one case.
using Arm = std::function<void(Rig &, StopRun &)>;

// A stop as the data report `n` (from 1) of `target`'s transfer is written.
Arm at_data_report(emu::Target target, int n)
{
    return [target, n](Rig &rig, StopRun &run) {
        const QByteArray nth = data_reports_for(rig.contents).at(n - 1);
        rig.rx().on_write = [&run, target, n, nth](emu::Receiver &rx, const QByteArray &written) {
            if (written == nth && rx.data_reports(target) == n)
                run.stop();
        };
    };
}

// A stop from the first status of `device` at `step` with at least `done`.
Arm at_status(UpgradeStatus::Device device, UpgradeStatus::Step step, qint64 done, bool from_event)
{
    return [device, step, done, from_event](Rig &, StopRun &run) {
        run.on_status = [&run, device, step, done, from_event](const UpgradeStatus &s) {
            const UpgradeStatus::Device of = s.step == UpgradeStatus::Pausing ? s.next : s.device;
            if (run.stop_us >= 0 || of != device || s.step != step || s.done < done)
                return;
            if (from_event)
                run.stop_from_event();
            else
                run.stop();
        };
    };
}

// Shapes the emulated devices for one case.
using Shape = std::function<void(emu::Config &)>;

Arm then(Arm first, Shape shape)
{
    return [first, shape](Rig &rig, StopRun &run) {
        shape(rig.config());
        first(rig, run);
    };
}

} // namespace

Q_DECLARE_METATYPE(Arm)
Q_DECLARE_METATYPE(Shape)

class TestUpgradeStop : public QObject
{
    Q_OBJECT

private slots:
    void stop_points_data();
    void stop_points();
    void transferring_spans_enter_to_verdict_data();
    void transferring_spans_enter_to_verdict();
};

void TestUpgradeStop::stop_points_data()
{
    QTest::addColumn<Arm>("arm");
    QTest::addColumn<QString>("addressed");    // sessions opened, in order
    QTest::addColumn<QString>("failed");       // the device whose part fails, "-" for none
    QTest::addColumn<bool>("transferring");    // at the stop
    QTest::addColumn<QString>("upgraded");     // devices written and restarted before the stop

    using S = UpgradeStatus;
    QTest::newRow("before the job starts")
        << Arm([](Rig &, StopRun &run) { run.stop(); }) << QString() << "-" << false << QString();
    QTest::newRow("as the job starts (progress 10)")
        << Arm([](Rig &, StopRun &run) {
               run.on_progress = [&run](int value) {
                   if (value == 10)
                       run.stop();
               };
           })
        << QString() << "TX1" << false << QString();
    // Told that TX1 is about to be asked into upgrade mode: it is never asked.
    QTest::newRow("TX1 about to enter") << at_status(S::TX1, S::Entering, 0, false) << "TX1" << "TX1" << false
                                        << QString();
    QTest::newRow("TX1 entering, its yes not come yet")
        << then(at_status(S::TX1, S::Entering, 0, true),
                [](emu::Config &c) { c.tx1.upgrade.enter_answers = {emu::Answer{1, 3000000}}; })
        << "TX1" << "TX1" << true << QString();
    QTest::newRow("TX1 transfer, data report 5") << at_data_report(emu::TX1, 5) << "TX1" << "TX1" << true
                                                 << QString();
    QTest::newRow("TX1 transfer, its last data report") << at_data_report(emu::TX1, 21) << "TX1" << "TX1" << true
                                                        << QString();
    QTest::newRow("TX1 awaiting its verdict")
        << then(at_status(S::TX1, S::AwaitingResult, 0, true),
                [](emu::Config &c) { c.tx1.upgrade.verdict_delay_us = 500000; })
        << "TX1" << "TX1" << true << QString();
    QTest::newRow("TX1 restart delay: judged good, never restarted")
        << at_status(S::TX1, S::Restarting, 2000, false) << "TX1" << "TX1" << false << QString();
    QTest::newRow("30 s pause before TX2") << at_status(S::TX2, S::Pausing, 10000, false) << "TX1" << "TX2"
                                           << false << "TX1";
    QTest::newRow("30 s pause before TX2, from an event")
        << at_status(S::TX2, S::Pausing, 10000, true) << "TX1" << "TX2" << false << "TX1";
    QTest::newRow("TX2 lookup unanswered")
        << then(at_status(S::TX2, S::Connecting, 0, true), [](emu::Config &c) { c.tx2.lookup_reply.silent = true; })
        << "TX1,TX2" << "TX2" << false << "TX1";
    QTest::newRow("60 s pause before RX") << at_status(S::RX, S::Pausing, 30000, false) << "TX1,TX2" << "RX"
                                          << false << "TX1,TX2";
    QTest::newRow("RX settle") << at_status(S::RX, S::Settling, 1000, false) << "TX1,TX2,RX" << "RX" << true
                               << "TX1,TX2";
    QTest::newRow("RX transfer, data report 7") << at_data_report(emu::RX, 7) << "TX1,TX2,RX" << "RX" << true
                                                << "TX1,TX2";
    QTest::newRow("RX held by a flow-control warning")
        << Arm([](Rig &rig, StopRun &run) {
               rig.config().rx.upgrade.warnings = {emu::Warning{3, 0x01, 0, 3000000}};
               const QByteArray third = data_reports_for(rig.contents).at(2);
               rig.rx().on_write = [&run, third](emu::Receiver &rx, const QByteArray &written) {
                   // 50 ms into the warning's wait, from the link's side.
                   if (written == third && rx.data_reports(emu::RX) == 3)
                       rx.schedule(50000, [&run](emu::Receiver &) { run.stop(); });
               };
           })
        << "TX1,TX2,RX" << "RX" << true << "TX1,TX2";
    QTest::newRow("RX awaiting its verdict")
        << then(at_status(S::RX, S::AwaitingResult, 0, true),
                [](emu::Config &c) { c.rx.upgrade.verdict_delay_us = 500000; })
        << "TX1,TX2,RX" << "RX" << true << "TX1,TX2";
}

// Wherever it is asked, a stop ends the job within a few milliseconds with
// -5: nothing more is written, no further device is opened, the link is
// closed, the device being worked on fails its part and the stop is logged once.
void TestUpgradeStop::stop_points()
{
    QFETCH(Arm, arm);
    QFETCH(QString, addressed);
    QFETCH(QString, failed);
    QFETCH(bool, transferring);
    QFETCH(QString, upgraded);
    Rig rig;
    const QString path = rig.image(63 * 20 + 5);  // 21 data reports
    LogCapture log;
    StopRun run(rig, path);
    arm(rig, run);

    const int result = run.job->upg_all_devices();

    QCOMPARE(result, -5);
    QVERIFY2(run.stop_us >= 0, "the stop was never asked");
    QVERIFY(run.job->stop_requested());
    QVERIFY2(rig.now_us() - run.stop_us < 20000,
             qPrintable(QStringLiteral("ended %1 us after the stop").arg(rig.now_us() - run.stop_us)));

    int stops = 0;
    for (const LogStatement &s : log.all_parsed())
        stops += s.text == kStopped ? 1 : 0;
    QCOMPARE(stops, 1);

    // Nothing went out after the stop: no data report, no restart, no other device.
    QCOMPARE(rig.writes().size(), run.writes_at_stop);
    QCOMPARE(rig.rx().opens(), run.opens_at_stop);
    QCOMPARE(sessions_addressed(), addressed);
    QCOMPARE(rig.rx().opens(), rig.rx().closes());
    QCOMPARE(rig.rx().open_handles(), 0);

    QCOMPARE(run.transferring_at_stop, transferring);
    if (QTest::currentDataTag() == QByteArray("TX1 about to enter"))
        QCOMPARE(rig.rx().enter_commands(emu::TX1), 0);
    QVERIFY(!run.job->transferring());

    QStringList written_and_restarted;
    for (UpgradeStatus::Device d : {UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX})
        if (run.job->was_upgraded(d))
            written_and_restarted << device_name(d);
    QCOMPARE(written_and_restarted.join(QLatin1Char(',')), upgraded);
    QCOMPARE(rig.rx().restarts(), written_and_restarted.size());

    // The one part cut short fails; nothing is done after the stop.
    QStringList failures;
    for (const UpgradeStatus &s : run.seen)
        if (s.step == UpgradeStatus::Failed)
            failures << device_name(s.device);
    QCOMPARE(failures.join(QLatin1Char(',')), failed == QLatin1String("-") ? QString() : failed);
    if (failed != QLatin1String("-"))
        QCOMPARE(run.seen.last().step, UpgradeStatus::Failed);
    for (int i = run.statuses_at_stop; i < run.seen.size(); ++i)
        QVERIFY2(run.seen.at(i).step != UpgradeStatus::Done, qPrintable(device_name(run.seen.at(i).device)));
}

void TestUpgradeStop::transferring_spans_enter_to_verdict_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("result");
    QTest::newRow("all three upgraded") << Shape([](emu::Config &) {}) << 0;
    QTest::newRow("RX refuses to enter")
        << Shape([](emu::Config &c) { c.rx.upgrade.enter_answers = {emu::Answer{0, 1000}}; }) << -5;
    QTest::newRow("TX2 gives no verdict") << Shape([](emu::Config &c) { c.tx2.upgrade.verdict = -1; }) << -5;
}

// transferring() is true from the enter command to the device's verdict:
// over the enter command, the start command and every data report, and in
// the receiver's settling, the transfer and the wait for the verdict; false
// over the lookups and restarts, in the pauses and restart delays, and once
// a part is over, however it ended.
void TestUpgradeStop::transferring_spans_enter_to_verdict()
{
    QFETCH(Shape, shape);
    QFETCH(int, result);
    Rig rig;
    const QString path = rig.image(63 * 6 + 1);
    shape(rig.config());
    const QList<QByteArray> data = data_reports_for(rig.contents);
    const QSet<QByteArray> data_set(data.cbegin(), data.cend());
    LogCapture log;
    StopRun run(rig, path);
    QStringList wrong;
    int data_seen = 0;
    int commands_seen = 0;
    rig.rx().on_write = [&](emu::Receiver &, const QByteArray &bytes) {
        bool expected = false;
        if (data_set.contains(bytes)) {
            expected = true;
            ++data_seen;
        } else {
            ++commands_seen;
            const quint8 code = quint8(bytes.at(1));
            expected = code == 0x55 || code == 0x41;  // enter, transmitter's data start
        }
        if (run.job->transferring() != expected)
            wrong << QStringLiteral("write %1: %2").arg(QString::fromLatin1(bytes.left(3).toHex())).arg(!expected);
    };
    run.on_status = [&](const UpgradeStatus &s) {
        const bool expected = s.step == UpgradeStatus::Settling || s.step == UpgradeStatus::Sending ||
                              s.step == UpgradeStatus::AwaitingResult;
        if (run.job->transferring() != expected)
            wrong << QStringLiteral("%1 step %2: %3").arg(device_name(s.device)).arg(int(s.step)).arg(!expected);
    };

    QCOMPARE(run.job->upg_all_devices(), result);

    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QVERIFY(data_seen >= data.size());
    QVERIFY(commands_seen >= 3);
    QVERIFY(!run.job->transferring());
    QVERIFY(!run.job->stop_requested());
}

QTEST_GUILESS_MAIN(TestUpgradeStop)
#include "test_upgrade_stop.moc"
