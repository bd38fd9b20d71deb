// The engine's runner of a whole job, shared by the window and the command
// line: read, compare, upgrade, check, record. Against the emulated receiver
// on the virtual clock, in a folder of its own (the history file is written
// to the current folder).

#include "process/upgradehistory.h"
#include "process/upgraderunner.h"
#include "upgrade_fixture.h"
#include "utilities/instancelock.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

using Shape = std::function<void(emu::Config &)>;

const emu::Version kOld {1, 0, 0, 3};
const emu::Version kNew {1, 0, 0, 4};

// Devices that upgrade well and come back with the file's version.
void upgrade_well(emu::Config &c)
{
    // Without this a device that took the whole image would still come back with its old version
    // and be judged wrong-version, as the row "RX back with its old version" shows by leaving this
    // helper out.
    for (emu::UpgradeScript *s : {&c.rx.upgrade, &c.tx1.upgrade, &c.tx2.upgrade})
        s->version_after_restart = kNew;
}


// "TX1:upgraded:V1.0.0.3>V1.0.0.4" per outcome, in job order.
QString outcomes_of(const UpgradeRunner &r)
{
    QStringList out;
    for (const DeviceOutcome &o : r.outcomes())
        out << QStringLiteral("%1:%2:%3>%4")
                   .arg(device_name(o.device), DeviceOutcome::result_name(o.result), o.before, o.after);
    return out.join(QLatin1Char(' '));
}

// The history file's rows, without the header: device,before,after,result,reason.
QStringList history_rows()
{
    QFile f(upgrade_history_path());
    // A file that is not there gives the same empty list as one holding only a header, so a test
    // that needs the file to be absent has to check for that itself.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Starts at 1 to step over the header line.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        // The newline that ends the file leaves an empty last piece, which splits into one field
        // and is dropped here. A row with any other number of columns is dropped as well, so a
        // change to the history's layout shows up as missing rows.
        if (fields.size() == 12)
            rows << QString::fromUtf8(fields.at(5) + ',' + fields.at(6) + ',' + fields.at(7) + ',' + fields.at(8) + ',' +
                                      fields.at(11));
    }
    return rows;
}

} // namespace

// Lets a Shape travel through addColumn and QFETCH. It has to stand outside the unnamed namespace
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(Shape)

class TestUpgradeRunner : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees
    // the history of the one before.
    void init();
    void cleanup();
    void whole_jobs_data();
    void whole_jobs();
    void dry_run_sends_only_the_version_queries();
    void several_receivers_send_nothing();
    void refused_without_the_single_copy_lock();
    void stopped_in_a_transfer();
    void receiver_restarting_in_a_pause_is_not_pulled_data();
    void receiver_restarting_in_a_pause_is_not_pulled();
    void stopped_in_a_pause_leaves_the_next_device_untouched();

private:
    // Lives as long as the test object and is shared by all rows; cleanup() leaves it after each
    // one, so it is not the current folder when it is deleted.
    QTemporaryDir folder;
    QString previous;
};

void TestUpgradeRunner::init()
{
    // Taken before the folder is changed, since cleanup() returns to whatever is stored here.
    previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    QFile::remove(upgrade_history_path());
}

void TestUpgradeRunner::cleanup() { QDir::setCurrent(previous); }

void TestUpgradeRunner::whole_jobs_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<bool>("require_receiver");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QStringList>("history");

    QTest::newRow("TX1 and RX behind") << Shape([](emu::Config &c) {
        upgrade_well(c);
        c.rx.version = kOld;
        c.tx1.version = kOld;
        c.tx2.version = kNew;
    }) << true << "success"
       << "TX1:upgraded:V1.0.0.3>V1.0.0.4 RX:upgraded:V1.0.0.3>V1.0.0.4"
       << QStringList{"TX1,V1.0.0.3,V1.0.0.4,upgraded,", "RX,V1.0.0.3,V1.0.0.4,upgraded,"};
    // An absent transmitter is no reason to upgrade or to fail: with the other two current the job
    // ends without an outcome or a history row.
    QTest::newRow("all current") << Shape([](emu::Config &c) {
        c.rx.version = kNew;
        c.tx1.version = kNew;
        c.tx2.connected = false;
    }) << true << "nothing-to-do" << "" << QStringList();
    QTest::newRow("receiver unplugged, required") << Shape([](emu::Config &c) { c.plugged = false; }) << true
                                                  << "no-receiver" << "" << QStringList();
    // As the window always did: the receiver is selected and fails at opening.
    QTest::newRow("receiver unplugged, not required") << Shape([](emu::Config &c) { c.plugged = false; }) << false
                                                      << "failed" << "RX:failed:>"
                                                      << QStringList{"RX,,,failed,no-receiver"};
    // The refusal ends the job for the devices after it too: RX is never tried, and its history
    // row carries TX1's reason.
    QTest::newRow("TX1 refuses to enter") << Shape([](emu::Config &c) {
        upgrade_well(c);
        c.rx.version = kOld;
        c.tx1.version = kOld;
        c.tx2.connected = false;
        c.tx1.upgrade.enter_answers = {emu::Answer{0, 1000}};
    }) << true << "failed" << "TX1:failed:V1.0.0.3> RX:not-attempted:V1.0.0.3>"
       << QStringList{"TX1,V1.0.0.3,,failed,enter-refused", "RX,V1.0.0.3,,not-attempted,enter-refused"};
    // Judged good, but back with its old version: not upgraded, a failure.
    QTest::newRow("RX back with its old version") << Shape([](emu::Config &c) {
        c.rx.version = kOld;
        c.tx1.connected = false;
        c.tx2.connected = false;
    }) << true << "failed" << "RX:failed:V1.0.0.3>V1.0.0.3" << QStringList{"RX,V1.0.0.3,V1.0.0.3,failed,wrong-version"};
    // Nothing written to it: it keeps its version, and the job did not do what was asked.
    QTest::newRow("TX2 not listed by the receiver") << Shape([](emu::Config &c) {
        // TX2 still answers the version query, so it is planned as a device that is behind; only
        // the index of 0 keeps it from being upgraded.
        upgrade_well(c);
        c.rx.version = kNew;
        c.tx1.version = kNew;
        c.tx2.version = kOld;
        c.tx2.connection_index = 0;
    }) << true << "failed" << "TX2:skipped:V1.0.0.3>V1.0.0.3" << QStringList{"TX2,V1.0.0.3,V1.0.0.3,skipped,not-listed"};
}

void TestUpgradeRunner::whole_jobs()
{
    QFETCH(Shape, shape);
    QFETCH(bool, require_receiver);
    QFETCH(QString, result);
    QFETCH(QString, outcomes);
    QFETCH(QStringList, history);
    Rig rig;
    // 322 bytes, not a multiple of 63, so the last data report is only partly filled by the image:
    // five full ones and 7 bytes over.
    const QString path = rig.image(63 * 5 + 7);
    shape(rig.config());
    UpgradeRunner runner(path, QStringLiteral("V1.0.0.4"));
    runner.set_require_receiver(require_receiver);
    QList<int> steps;
    int ended = 0;
    // Connected before run(), which does the whole job before it returns.
    connect(&runner, &UpgradeRunner::burn_progress, [&steps](int v) { steps << v; });
    connect(&runner, &UpgradeRunner::job_ended, [&ended] { ++ended; });

    QCOMPARE(job_result_name(runner.run()), result);
    QCOMPARE(outcomes_of(runner), outcomes);
    QCOMPARE(history_rows(), history);
    // A job that ends before it has a device to work on, as with nothing-to-do or a missing
    // required receiver, does not announce its end.
    QCOMPARE(ended, outcomes.isEmpty() ? 0 : 1);
    // These steps belong to a job of two devices, which is what the one success row has. A success
    // row with another number of devices would need its own list.
    if (result == QLatin1String("success"))
        QCOMPARE(steps, (QList<int>{10, 33, 66, 100}));
    // The cast relies on both enums numbering the devices alike, and None has no counterpart among
    // the targets. Only the file's length is compared, since what the device holds may be padded
    // to whole reports.
    for (const DeviceOutcome &o : runner.outcomes())
        if (o.result == DeviceOutcome::Upgraded && o.device != UpgradeStatus::None)
            QCOMPARE(rig.rx().image(emu::Target(int(o.device))).left(rig.contents.size()), rig.contents);
}

void TestUpgradeRunner::dry_run_sends_only_the_version_queries()
{
    Rig rig;
    const QString path = rig.image(63);
    UpgradeRunner runner(path, QStringLiteral("V1.0.0.4"));
    runner.set_dry_run(true);
    QCOMPARE(runner.run(), JobResult::Success);
    QCOMPARE(runner.plan().devices(),
             (QList<UpgradeStatus::Device>{UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX}));
    QCOMPARE(rig.rx().written(), (QList<QByteArray>{report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x48, 0x0D, 0x02}),
                                                    report({0x55, 0x5E, 0x00, 0x03})}));
    // Asks for the file itself, because history_rows() could not tell a bare header from no file.
    QVERIFY(!QFile::exists(upgrade_history_path()));
}

void TestUpgradeRunner::several_receivers_send_nothing()
{
    Rig rig;
    rig.config().second_receiver = emu::SecondReceiver::After;
    UpgradeRunner runner(rig.image(63), QStringLiteral("V1.0.0.4"));
    QCOMPARE(runner.run(), JobResult::SeveralReceivers);
    QVERIFY(rig.rx().written().isEmpty());
    // Stricter than the line above: a handle opened and closed without a write would also fail.
    QCOMPARE(rig.rx().opens(), 0);
}

void TestUpgradeRunner::refused_without_the_single_copy_lock()
{
    Rig rig;
    QTemporaryDir dir;
    // A link to a name that does not exist, which makes the lock impossible to take rather than
    // held by another copy.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("lock"))));
    QCOMPARE(InstanceLock::acquire(dir.filePath(QStringLiteral("lock"))), InstanceLock::State::Unavailable);
    UpgradeRunner runner(rig.image(63), QStringLiteral("V1.0.0.4"));
    const JobResult r = runner.run();
    // Released before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the lock's state to the tests that follow.
    InstanceLock::release();
    QCOMPARE(r, JobResult::Refused);
    // The refusal comes before the runner even looks for a receiver.
    QCOMPARE(rig.rx().enumerations(), 0);
    QVERIFY(rig.rx().log().isEmpty());
}

// Asked to stop in the middle of the receiver's transfer: the job ends at
// once, the link is closed, and the history says what became of each device.
void TestUpgradeRunner::stopped_in_a_transfer()
{
    Rig rig;
    upgrade_well(rig.config());
    rig.config().tx2.connected = false;
    const QString path = rig.image(63 * 40);
    UpgradeRunner runner(path, QStringLiteral("V1.0.0.4"));
    bool was_transferring = false;
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
        // The count can still be 10 at a later write, so the flag keeps the stop from being asked
        // for again. It is read before the request, while the transfer is still running.
        if (r.data_reports(emu::RX) == 10 && !was_transferring) {
            was_transferring = runner.transferring();
            runner.request_stop();
        }
    };
    QCOMPARE(runner.run(), JobResult::Stopped);
    // The hook refers to locals that are destroyed before the rig, so it is taken off while they
    // still exist.
    rig.rx().on_write = nullptr;
    QVERIFY(was_transferring);
    QVERIFY(!runner.transferring());
    // Ten of the image's 40 reports: none went out after the request.
    QCOMPARE(rig.rx().data_reports(emu::RX), 10);
    QCOMPARE(rig.rx().open_handles(), 0);
    // TX1 was written, but the stopped job does not check it.
    QCOMPARE(outcomes_of(runner), QStringLiteral("TX1:unverified:V1.0.0.3> RX:failed:V1.0.0.3>"));
    QCOMPARE(history_rows(), (QStringList{"TX1,V1.0.0.3,,unverified,stopped", "RX,V1.0.0.3,,failed,stopped"}));
    // The job stopped at the receiver's transfer, not at TX1's check.
    QCOMPARE(runner.reason().device, UpgradeStatus::RX);
    QCOMPARE(runner.reason().step, QStringLiteral("sending"));
}

void TestUpgradeRunner::receiver_restarting_in_a_pause_is_not_pulled_data()
{
    QTest::addColumn<qint64>("away_us");
    QTest::addColumn<QString>("result");
    QTest::newRow("away 1.5 s, as the demo's") << qint64(1500000) << "success";
    QTest::newRow("away 8 s") << qint64(8000000) << "success";
    // Gone for longer than any restart: pulled out, in the pause before TX2.
    QTest::newRow("away for good") << qint64(-1) << "failed";
}

// A transmitter's restart command restarts the receiver too, which leaves
// the bus for a while in the pause that follows: that is no pull. A receiver
// that stays away is one.
void TestUpgradeRunner::receiver_restarting_in_a_pause_is_not_pulled()
{
    QFETCH(qint64, away_us);
    QFETCH(QString, result);
    Rig rig;
    upgrade_well(rig.config());
    // Leaves only TX1 and TX2 to upgrade, so the pause after TX1's restart leads to TX2.
    rig.config().rx.version = kNew;
    // In the row with -1 the receiver is unplugged by the hook below instead, so the emulator's
    // own restart absence is set to 0.
    rig.config().restart_offline_us = away_us < 0 ? 0 : away_us;
    bool pulled = false;
    if (away_us < 0)
        rig.rx().on_write = [&pulled](emu::Receiver &r, const QByteArray &written) {
            if (!pulled && written.startsWith(QByteArray::fromHex("5572"))) {
                pulled = true;
                // Scheduled with no delay rather than called here, so the receiver is not
                // unplugged from inside the write that is being handled.
                r.schedule(0, [](emu::Receiver &x) { x.unplug(); });
            }
        };
    const QString path = rig.image(63 * 20);
    UpgradeRunner runner(path, QStringLiteral("V1.0.0.4"));
    QCOMPARE(job_result_name(runner.run()), result);
    rig.rx().on_write = nullptr;
    if (result == QLatin1String("success")) {
        QCOMPARE(outcomes_of(runner), QStringLiteral("TX1:upgraded:V1.0.0.3>V1.0.0.4 TX2:upgraded:V1.0.0.3>V1.0.0.4"));
        return;
    }
    QCOMPARE(runner.reason().kind, UpgradeReason::ReceiverPulled);
    // The pull is charged to the device the pause was leading to, not to TX1, whose restart came
    // before it.
    QCOMPARE(runner.reason().device, UpgradeStatus::TX2);
    QCOMPARE(runner.reason().step, QStringLiteral("pausing"));
}

void TestUpgradeRunner::stopped_in_a_pause_leaves_the_next_device_untouched()
{
    Rig rig;
    upgrade_well(rig.config());
    rig.config().tx2.connected = false;
    UpgradeRunner runner(rig.image(63 * 3), QStringLiteral("V1.0.0.4"));
    connect(&runner, &UpgradeRunner::status_changed, [&runner](const UpgradeStatus &s) {
        // Waits until the pause is under way, so the stop has to break off a wait rather than be
        // seen at its start.
        if (s.step == UpgradeStatus::Pausing && s.next == UpgradeStatus::RX && s.done >= 5000)
            runner.request_stop();
    });
    QCOMPARE(runner.run(), JobResult::Stopped);
    QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
    // TX1 was written and only lacks its check, while RX is not-attempted rather than failed,
    // because no enter command reached it.
    QCOMPARE(outcomes_of(runner), QStringLiteral("TX1:unverified:V1.0.0.3> RX:not-attempted:V1.0.0.3>"));
    QCOMPARE(history_rows(), (QStringList{"TX1,V1.0.0.3,,unverified,stopped", "RX,V1.0.0.3,,not-attempted,stopped"}));
    // The reason names the device that was next, although nothing was sent to upgrade it.
    QCOMPARE(runner.reason().device, UpgradeStatus::RX);
    QCOMPARE(runner.reason().step, QStringLiteral("pausing"));
}

QTEST_GUILESS_MAIN(TestUpgradeRunner)
#include "test_upgrade_runner.moc"
