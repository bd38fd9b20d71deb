// The upgrade job's driver: order of the devices, waits between them,
// progress and results, against the emulated receiver on the virtual clock.

#include "fifowatch.h"
#include "process/deviceupgrade.h"
#include "utilities/instancelock.h"
#include "process/jobtimeline.h"
#include "upgrade_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace upgrade_test;
using emu::report;

namespace {

// One burn_progress signal as it was received. The time comes from the virtual clock in
// microseconds, so it can be subtracted directly from a session's opening time.
struct Progress
{
    int value;
    qint64 time_us;
};

// A job with its progress recorded.
class Driven
{
public:
    // The flags go into the array in the order RX, TX1, TX2, which is not the order in which the
    // devices are upgraded. The connected lambda keeps `this`, so a Driven must stay where it was
    // built for as long as its job exists.
    Driven(const QString &path, quint8 rx, quint8 tx1, quint8 tx2)
    {
        const quint8 targets[3] = {rx, tx1, tx2};
        job = new DeviceUpgrade(path, 100, targets);
        QObject::connect(job, &DeviceUpgrade::burn_progress, [this](const QString &status, int values) {
            statuses << status;
            progress << Progress{values, Clock::now_us()};
        });
    }
    // The body of the destructor runs before the members are destroyed, so the job and its
    // connection are gone before the lists that the lambda writes to.
    ~Driven() { delete job; }
    int run() { return job->upg_all_devices(); }
    QList<int> values() const
    {
        QList<int> v;
        for (const Progress &p : progress)
            v << p.value;
        return v;
    }
    // Returns the time of the first report of `value`, or -1 when it was never reported. Callers
    // subtract the result without checking it, so compare values() with the expected steps first:
    // a -1 would pass for a time just before zero and distort the wait.
    qint64 time_of(int value) const
    {
        for (const Progress &p : progress)
            if (p.value == value)
                return p.time_us;
        return -1;
    }

    DeviceUpgrade *job = nullptr;
    QStringList statuses;
    QList<Progress> progress;
};

// The second using declaration makes run() public here, so a test can call it directly on its own
// thread and look at what it logs without starting a thread.
class RunProbe : public DeviceUpgrade
{
public:
    using DeviceUpgrade::DeviceUpgrade;
    using DeviceUpgrade::run;
};

// What a successful job reports: 10 before TX1, 33 before the pause for TX2, 66 before the pause
// for RX and 100 at the end. Devices that are skipped still give their steps, so a job with
// nothing selected reports the same four values.
const QList<int> kAllSteps = {10, 33, 66, 100};

// Every message logged costs `cost_us` of virtual time, as writing a line to
// a slow log does; 0 logs for free.
class CostlyLog : public LogCapture
{
public:
    // The hook holds the clock by reference and moves it on once for each message. The clock must
    // therefore outlive the log, which is why the pace test declares its Rig outside the block
    // that holds the log.
    CostlyLog(VirtualClock &clock, qint64 cost_us)
        : LogCapture([&clock, cost_us](const QString &) { clock.advance_us(cost_us); })
    {
    }
};

// Times of the written reports that carry the image, checked against the reports expected.
QList<qint64> data_report_times(const Rig &rig)
{
    // The image's reports are looked for as one unbroken run among all writes. Whatever was
    // written before them, such as the enter command, is stepped over, but a foreign write between
    // two of them makes the match fail.
    const QList<QByteArray> expected = data_reports_for(rig.contents);
    const QList<emu::LogEntry> w = rig.writes();
    QList<qint64> times;
    // The search stops as soon as `times` is filled. A start is considered only if the whole run
    // still fits behind it: with 20 reports expected and 22 writes, the last possible start is
    // index 2.
    for (int i = 0; i < w.size() && times.isEmpty(); ++i) {
        if (w.at(i).bytes != expected.first() || i + expected.size() > w.size())
            continue;
        for (int k = 0; k < expected.size(); ++k) {
            // A run that begins correctly and then differs ends the search with an empty list; no
            // later start is tried. The caller notices because it compares the number of times
            // with the number of reports.
            if (w.at(i + k).bytes != expected.at(k))
                return QList<qint64>();
            times << w.at(i + k).time_us;
        }
    }
    return times;
}

// Puts a bad firmware entry at `path`; what it returns lives as long as the case.
using MakeBadEntry = std::function<std::shared_ptr<void>(const QString &path)>;

} // namespace

// QtTest keeps table cells as QVariant, so a std::function type has to be declared as a metatype
// before addColumn and QFETCH can use it. The macro specialises a Qt template and so has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(MakeBadEntry)

class TestUpgradeJob : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds a table by name: a slot ending in _data fills the rows, and the slot without
    // that ending runs once for each of them. Renaming one of a pair means renaming the other.
    void constructor_logs_path_type_and_flags();
    void run_only_logs();
    void order_and_waits_data();
    void order_and_waits();
    void failure_stops_the_job_data();
    void failure_stops_the_job();
    void transmitter_not_listed_counts_as_done();
    void bad_file_is_refused_before_anything_is_sent_data();
    void bad_file_is_refused_before_anything_is_sent();
    void no_job_without_the_single_copy_lock_data();
    void no_job_without_the_single_copy_lock();
    void waits_keep_events_flowing();
    void enter_yes_already_waiting_is_kept_data();
    void enter_yes_already_waiting_is_kept();
    void status_sequence_data();
    void status_sequence();
    void waits_for_an_answer_count_down_data();
    void waits_for_an_answer_count_down();
    void data_reports_keep_the_pace_data();
    void data_reports_keep_the_pace();
};

// The three flags differ so that a swapped index would show: {2, 1, 0} must be logged as RX 02,
// TX1 01 and TX2 00. The log lists the transmitters first, although RX is first in the array.
// Constructing the job must not start its thread either.
void TestUpgradeJob::constructor_logs_path_type_and_flags()
{
    LogCapture log;
    const quint8 targets[3] = {2, 1, 0};
    DeviceUpgrade job(QStringLiteral("/x/V1.0.0.4_app.bin"), 100, targets);

    const QStringList expected = {
        QStringLiteral("升级文件目录 = : \"/x/V1.0.0.4_app.bin\""),
        QStringLiteral("升级类型 =  100"),
        QStringLiteral("升级文件：TX1 =  \"01\""),
        QStringLiteral("升级文件：TX2 =  \"00\""),
        QStringLiteral("升级文件：RX  =  \"02\""),
    };
    QCOMPARE(log.statements(QStringLiteral("DeviceUpgrade")), expected);
    QCOMPARE(log.messages().size(), 10);  // each statement: an empty message, then the statement
    QCOMPARE(QString::fromLatin1(job.metaObject()->className()), QStringLiteral("DeviceUpgrade"));
    QVERIFY(!job.isRunning());
}

void TestUpgradeJob::run_only_logs()
{
    Rig rig;
    LogCapture log;
    const quint8 targets[3] = {1, 1, 1};
    RunProbe job(rig.image(63), 100, targets);
    // Drops what the constructor logged, so that the two messages counted below belong to run()
    // alone.
    log.clear();

    job.run();

    QCOMPARE(log.statements(QStringLiteral("run")), QStringList{QStringLiteral("开始线程")});
    QCOMPARE(log.messages().size(), 2);
    QVERIFY(rig.rx().written().isEmpty());
}

// Only the flag value 1 selects a device. `wait_tx2` stands for the 30 s between step 33 and the
// opening of TX2, `wait_rx` for the 60 s between step 66 and the opening of RX. The second pause
// needs a transmitter selected before RX, so RX alone starts at once.
void TestUpgradeJob::order_and_waits_data()
{
    QTest::addColumn<int>("rx");
    QTest::addColumn<int>("tx1");
    QTest::addColumn<int>("tx2");
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("wait_tx2");
    QTest::addColumn<bool>("wait_rx");

    QTest::newRow("nothing selected") << 0 << 0 << 0 << QString() << false << false;
    QTest::newRow("RX only: no wait") << 1 << 0 << 0 << "RX" << false << false;
    QTest::newRow("TX1 only") << 0 << 1 << 0 << "TX1" << false << false;
    QTest::newRow("TX2 only: 30 s before it") << 0 << 0 << 1 << "TX2" << true << false;
    QTest::newRow("TX1 and RX: 60 s before RX") << 1 << 1 << 0 << "TX1,RX" << false << true;
    QTest::newRow("TX2 and RX") << 1 << 0 << 1 << "TX2,RX" << true << true;
    QTest::newRow("all three") << 1 << 1 << 1 << "TX1,TX2,RX" << true << true;
    // A nonzero flag is not enough: 2 neither upgrades TX1 nor counts as a transmitter that RX
    // would have to wait for.
    QTest::newRow("TX1 flag 2 is skipped, no 60 s wait") << 1 << 2 << 0 << "RX" << false << false;
    QTest::newRow("flags 2 and 255 skip everything") << 2 << 255 << 2 << QString() << false << false;
}

void TestUpgradeJob::order_and_waits()
{
    QFETCH(int, rx);
    QFETCH(int, tx1);
    QFETCH(int, tx2);
    QFETCH(QString, order);
    QFETCH(bool, wait_tx2);
    QFETCH(bool, wait_rx);
    Rig rig;
    const QString path = rig.image(100);
    // Taken after the image is prepared, so the limit for the job with nothing selected covers the
    // job alone.
    const qint64 start = rig.now_us();

    Driven d(path, quint8(rx), quint8(tx1), quint8(tx2));
    QCOMPARE(d.run(), 0);

    // This check also guards the time arithmetic below: once all four steps are known to be there,
    // time_of() cannot return its -1.
    QCOMPARE(d.values(), kAllSteps);
    QCOMPARE(d.statuses, (QStringList{QStringLiteral("烧录进度"), QStringLiteral("烧录进度"), QStringLiteral("烧录进度"), QStringLiteral("烧录进度")}));
    const QList<Session> s = sessions();
    QCOMPARE(targets_of(s), order);
    for (const Session &x : s) {
        const emu::Target t = x.target == QLatin1String("RX") ? emu::RX
                              : x.target == QLatin1String("TX1") ? emu::TX1 : emu::TX2;
        // A report carries 63 bytes, so 100 bytes need two reports with room for 126. Only the
        // first 100 bytes are compared, because the rest of the second report is not part of the
        // file.
        QCOMPARE(rig.rx().image(t).left(100), rig.contents);
    }
    QCOMPARE(rig.rx().open_handles(), 0);

    // With no device selected the job still succeeds and reports its steps, but it never opens the
    // receiver and takes less than 1 ms of virtual time.
    if (order.isEmpty()) {
        QCOMPARE(rig.rx().opens(), 0);
        QVERIFY(rig.now_us() - start < 1000);
        return;
    }
    for (const Session &x : s) {
        if (x.target == QLatin1String("TX1")) {
            QVERIFY(x.opened_us - d.time_of(10) < 1000);
        } else if (x.target == QLatin1String("TX2")) {
            // The pause is measured from the progress report that precedes it to the opening of
            // the device. It must last at least the full 30,000,000 us and may run over by less
            // than 1 ms, so a pause that is too short fails as well as one that is too long.
            const qint64 waited = x.opened_us - d.time_of(33);
            QVERIFY(wait_tx2);
            QVERIFY2(waited >= 30000000 && waited < 30001000, qPrintable(QString::number(waited)));
        } else {
            // Step 66 is reported before the pause for RX, not after it, so the whole 60 s must
            // lie between that report and the opening. Without an earlier transmitter the same
            // distance has to stay below 1 ms.
            const qint64 waited = x.opened_us - d.time_of(66);
            if (wait_rx)
                QVERIFY2(waited >= 60000000 && waited < 60001000, qPrintable(QString::number(waited)));
            else
                QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
        }
    }
    // 33 follows TX1's end at once; 100 follows the last device at once.
    QVERIFY(d.time_of(100) - rig.last_event_time(QStringLiteral("close")) < 1000);
    // With TX2 left out its 30 s pause is left out too, so 66 comes right behind 33.
    if (!wait_tx2)
        QVERIFY(d.time_of(66) - d.time_of(33) < 1000);
}

// The steps stop at the one reported before the failing device: when TX2 fails, 10 and 33 have
// been told, 66 has not, and RX gets no session. The job reports neither 66 nor 100 after the
// failure.
void TestUpgradeJob::failure_stops_the_job_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QString>("order");
    QTest::newRow("TX1 fails") << "TX1" << QList<int>{10} << "TX1";
    QTest::newRow("TX2 fails") << "TX2" << QList<int>{10, 33} << "TX1,TX2";
    QTest::newRow("RX fails") << "RX" << QList<int>{10, 33, 66} << "TX1,TX2,RX";
}

void TestUpgradeJob::failure_stops_the_job()
{
    QFETCH(QString, failing);
    QFETCH(QList<int>, steps);
    QFETCH(QString, order);
    Rig rig;
    const QString path = rig.image(100);
    // A reference into the rig's configuration, so that the change below reaches the emulated
    // device itself. A copy would leave all three devices willing and the job would succeed.
    emu::UpgradeScript &script = failing == QLatin1String("TX1")   ? rig.config().tx1.upgrade
                                 : failing == QLatin1String("TX2") ? rig.config().tx2.upgrade
                                                                   : rig.config().rx.upgrade;
    // An answer of 0 is the refusal; the yes in enter_yes_already_waiting_is_kept is 1. The second
    // field delays the answer.
    script.enter_answers = {emu::Answer{0, 1000}};

    Driven d(path, 1, 1, 1);
    QCOMPARE(d.run(), -5);

    QCOMPARE(d.values(), steps);
    QCOMPARE(targets_of(sessions()), order);
    // Nothing goes out after the failing device's refusal.
    QCOMPARE(rig.rx().written().last(), report({0x55, 0x55, failing == QLatin1String("RX") ? 0 : failing == QLatin1String("TX1") ? 1 : 2}));
    QCOMPARE(rig.rx().open_handles(), 0);
}

// A selected transmitter that is not connected does not fail the job. TX2 still gets a session, in
// which it is looked up, but no data report; all four steps are told and RX is upgraded after it.
void TestUpgradeJob::transmitter_not_listed_counts_as_done()
{
    Rig rig;
    rig.config().tx2.connected = false;
    const QString path = rig.image(100);

    Driven d(path, 1, 0, 1);
    QCOMPARE(d.run(), 0);

    QCOMPARE(d.values(), kAllSteps);
    QCOMPARE(targets_of(sessions()), QStringLiteral("TX2,RX"));
    QCOMPARE(rig.rx().image(emu::RX).left(100), rig.contents);
    QCOMPARE(rig.rx().data_reports(emu::TX2), 0);
}

void TestUpgradeJob::bad_file_is_refused_before_anything_is_sent_data()
{
    QTest::addColumn<MakeBadEntry>("make");
    QTest::addColumn<int>("failure");  // -2 missing, -1 anything else
    QTest::addColumn<QString>("line");  // the log line up to the path
    QTest::addColumn<QString>("reason");
    const QString missing = QStringLiteral("!!!!!!!!!!!!!!!!!!!!!upg file is not exist = ");
    const QString unusable = QStringLiteral("升级文件打开失败 = ");
    const QString not_regular = QStringLiteral("不是普通文件");
    // Leaves the path without an entry. It returns an empty pointer, since there is nothing to
    // keep alive for the case.
    auto nothing = [](const QString &) { return std::shared_ptr<void>(); };
    // The target is captured by value because the returned function runs later, in the test
    // itself, when the argument of link_to no longer exists.
    auto link_to = [](const QString &target) {
        return MakeBadEntry([target](const QString &path) {
            QFile::link(target, path);
            return std::shared_ptr<void>();
        });
    };

    QTest::newRow("missing") << MakeBadEntry(nothing) << -2 << missing << QString();
    // The test recognises this row by its name and then hands the job an empty string instead of
    // the path. The name therefore has to match the comparison in the test.
    QTest::newRow("empty path") << MakeBadEntry(nothing) << -2 << missing << QString();
    // The link exists but its target does not, and that counts as missing (-2), not as an unusable
    // file (-1).
    QTest::newRow("dangling link") << link_to(QStringLiteral("/nonexistent/V1.0.0.4_app.bin")) << -2 << missing << QString();
    QTest::newRow("folder") << MakeBadEntry([](const QString &path) {
        QDir().mkpath(path);
        return std::shared_ptr<void>();
    }) << -1 << unusable << not_regular;
    // A FIFO would block its open for ever; /dev/zero would pass for an empty image.
    QTest::newRow("FIFO") << MakeBadEntry([](const QString &path) {
        return std::shared_ptr<void>(std::make_shared<FifoWatch>(path));
    }) << -1 << unusable << not_regular;
    // The FIFO lies beside the path and only the link has the firmware's name, so the check has to
    // judge what the link leads to. The shared_ptr<void> still destroys the FifoWatch correctly,
    // because it keeps the deleter of the type it was made from.
    QTest::newRow("link to a FIFO") << MakeBadEntry([](const QString &path) {
        auto fifo = std::make_shared<FifoWatch>(path + QStringLiteral(".fifo"));
        QFile::link(path + QStringLiteral(".fifo"), path);
        return std::shared_ptr<void>(fifo);
    }) << -1 << unusable << not_regular;
    QTest::newRow("link to /dev/zero") << link_to(QStringLiteral("/dev/zero")) << -1
                                       << unusable << not_regular;
    // Sparse files: the size without the disk space.
    auto of_size = [](qint64 size) {
        return MakeBadEntry([size](const QString &path) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.resize(size);
            return std::shared_ptr<void>();
        });
    };
    const QString too_large = QStringLiteral("文件过大(不能超过64MB)");
    QTest::newRow("empty") << of_size(0) << -1 << unusable << QStringLiteral("文件为空");
    // One byte over the limit, 67,108,865 bytes, so an off-by-one in the comparison would show.
    QTest::newRow("64 MiB and 1 byte") << of_size(Q_INT64_C(64) * 1024 * 1024 + 1) << -1 << unusable << too_large;
    // The low 32 bits of this size are all zero. A size cut to 32 bits would come out as 0 and be
    // reported as an empty file, while the row expects the reason for one that is too large.
    QTest::newRow("4 GiB") << of_size(Q_INT64_C(0x100000000)) << -1 << unusable << too_large;
    // One byte is written first so that the file is not refused for being empty. The permissions
    // are removed only after closing, and the reason expected is the system's own text for the
    // failed open.
    QTest::newRow("unreadable") << MakeBadEntry([](const QString &path) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        f.setPermissions(QFileDevice::Permissions());
        return std::shared_ptr<void>();
    }) << -1 << unusable << QStringLiteral("Permission denied");
}

void TestUpgradeJob::bad_file_is_refused_before_anything_is_sent()
{
    QFETCH(MakeBadEntry, make);
    QFETCH(int, failure);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    Rig rig;
    const QString path = rig.folder_path() + QStringLiteral("/V1.0.0.4_app.bin");
    // Held until the end of the case: for the FIFO rows this is the watch that is questioned in
    // the last checks.
    const std::shared_ptr<void> entry = make(path);
    const bool empty_path = QTest::currentDataTag() == QLatin1String("empty path");
    // A user such as root can read the file in spite of its permissions, so the refusal this row
    // expects could not occur. Trying the open first turns that into a skip instead of a failure.
    if (QTest::currentDataTag() == QLatin1String("unreadable") && QFile(path).open(QIODevice::ReadOnly))
        QSKIP("this user reads files without read permission (root)");
    LogCapture log;

    // The array is a temporary that ends with this statement, so the pointer to the flags is valid
    // only while the constructor runs.
    DeviceUpgrade job(empty_path ? QString() : path, 100, std::array<quint8, 3>{1, 1, 1}.data());
    QCOMPARE(job.check_firmware_file(), failure);
    QList<int> progress;
    QObject::connect(&job, &DeviceUpgrade::burn_progress, [&progress](const QString &, int v) { progress << v; });
    // The job returns -5 for each of these files, whether the check itself gave -1 or -2. To tell
    // a missing file from an unusable one, a caller has to ask check_firmware_file().
    QCOMPARE(job.upg_all_devices(), -5);

    // Nothing reached the receiver: it was not even looked for.
    QCOMPARE(rig.rx().enumerations(), 0);
    QCOMPARE(rig.rx().opens(), 0);
    QVERIFY(rig.rx().written().isEmpty());
    QVERIFY(progress.isEmpty());
    const QStringList st = log.statements(QStringLiteral("check_firmware_file"));
    // One statement comes from the direct call above and one from the job, which shows that the
    // job uses the same check and logs the refusal once.
    QCOMPARE(st.size(), 2);
    // For a missing file the fixed text is the whole line. For an unusable one the absolute path
    // and the reason follow, each in quotes.
    if (failure == -2) {
        QCOMPARE(st.first(), line);
    } else {
        QCOMPARE(st.first(), QStringLiteral("%1 \"%2\" \"%3\"").arg(line, QFileInfo(path).absoluteFilePath(), reason));
    }

    // Called on its own, a procedure refuses such a file too, through the
    // same check and before it opens the receiver: never as an empty image,
    // never blocking.
    QCOMPARE(job.vq_upg_devie_rx(0), failure);
    QCOMPARE(job.vq_upg_devie_tx(1), failure);
    QCOMPARE(rig.rx().opens(), 0);
    QVERIFY(rig.rx().events(QStringLiteral("open")).isEmpty());
    QVERIFY(rig.rx().written().isEmpty());
    // The two statements from before plus one from each procedure. The procedures pass on the
    // check's own result, -1 or -2, and not the job's -5.
    QCOMPARE(log.statements(QStringLiteral("check_firmware_file")).size(), 4);

    // Matches both FIFO rows by name, and only those rows store a FifoWatch, which the cast from
    // void relies on. created() is checked first, since without a FIFO the statement that no
    // reader blocked would prove nothing.
    if (QByteArray(QTest::currentDataTag()).contains("FIFO")) {
        auto *fifo = static_cast<FifoWatch *>(entry.get());
        QVERIFY(fifo->created());
        QVERIFY(!fifo->reader_blocked());
    }
}

void TestUpgradeJob::no_job_without_the_single_copy_lock_data()
{
    QTest::addColumn<bool>("lock_usable");
    QTest::newRow("lock cannot be taken") << false;
    QTest::newRow("lock held") << true;
}

// A process whose single-copy lock could not be set up runs no job at all: it
// might share the receiver with another copy's transfer.
void TestUpgradeJob::no_job_without_the_single_copy_lock()
{
    QFETCH(bool, lock_usable);
    Rig rig;
    const QString path = rig.image(63 * 3);
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("lock"));
    // A dangling link in the place of the lock file is what makes the lock impossible to take
    // here. The state must then be Unavailable, which is different from a lock that was never
    // asked for.
    if (!lock_usable)
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), lock));
    InstanceLock::acquire(lock);
    QCOMPARE(InstanceLock::state(), lock_usable ? InstanceLock::State::Held : InstanceLock::State::Unavailable);
    LogCapture log;

    Driven d(path, 1, 1, 1);
    const int result = d.run();
    // Released before the result is checked: a failing QCOMPARE returns from the function at once
    // and would leave the lock held for the cases that follow.
    InstanceLock::release();

    if (lock_usable) {
        QCOMPARE(result, 0);
        QCOMPARE(rig.rx().image(emu::RX).left(63 * 3), rig.contents);
        return;
    }
    // The refusal comes before the receiver is even searched for, with the same -5 as any other
    // failed job. Only the log tells the reason, and only the beginning of its line is fixed here.
    QCOMPARE(result, -5);
    QCOMPARE(rig.rx().enumerations(), 0);
    QVERIFY(rig.rx().written().isEmpty());
    const QStringList st = log.statements(QStringLiteral("upg_all_devices"));
    QVERIFY2(!st.isEmpty() && st.first().startsWith(QStringLiteral("upgrade refused: single-copy lock not taken:")),
             qPrintable(st.join(QLatin1Char('\n'))));
}

void TestUpgradeJob::waits_keep_events_flowing()
{
    Rig rig;
    const QString path = rig.image(63);
    Driven d(path, 0, 0, 1);
    // Stays at -1 if the posted call is never delivered. The first check below catches that; the
    // second alone would accept it, as -1 is less than any opening time.
    qint64 delivered_us = -1;
    // Posted when 33 is reported, delivered during the 30 s wait before TX2.
    QObject::connect(d.job, &DeviceUpgrade::burn_progress, [&delivered_us](const QString &, int values) {
        // A queued call runs only when this thread processes events, and the thread is inside the
        // job until run() returns. A delivery before TX2 is opened is therefore possible only if
        // the pause itself processes events.
        if (values == 33)
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      [&delivered_us] { delivered_us = Clock::now_us(); }, Qt::QueuedConnection);
    });

    QCOMPARE(d.run(), 0);

    QVERIFY(delivered_us > 0);
    QVERIFY(delivered_us < sessions().first().opened_us);
}

void TestUpgradeJob::data_reports_keep_the_pace_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<qint64>("pace_us");
    QTest::addColumn<qint64>("log_cost_us");
    QTest::addColumn<int>("warning_after");  // data report followed by a 10 ms warning, 0: none
    QTest::addColumn<qint64>("max_gap_us");
    QTest::addColumn<qint64>("settled_gap_us");  // from the twelfth report on

    // The pause runs from the start of a data report's write. What is logged
    // before the reply read overlaps it. What must follow the read (RX: 3
    // messages; TX: 7, the next report's "before" line included) is measured,
    // and the read moves ahead by that much, at most half the pause: so the
    // first gaps carry it on top of the pause, the later ones no more than
    // what exceeds half the pause. A TX log slower than the pause fills the
    // pause before the read on its own, so it gains nothing. 50 us cover the
    // link's own costs.
    QTest::newRow("RX, free log") << "RX" << qint64(1000) << qint64(0) << 0 << qint64(1050) << qint64(1050);
    QTest::newRow("RX, 100 us a message") << "RX" << qint64(1000) << qint64(100) << 0 << qint64(1000 + 300 + 50)
                                          << qint64(1050);
    // Three messages after the read cost 3 * 400 = 1200 us. The read can move ahead by at most
    // half the pause, 500 us, so 700 us remain on top of the 1000 in the later gaps. At 100 us a
    // message the 300 us fit into that half and nothing remains.
    QTest::newRow("RX, log slower than the pause") << "RX" << qint64(1000) << qint64(400) << 0
                                                  << qint64(1000 + 1200 + 50) << qint64(1000 + 700 + 50);
    QTest::newRow("RX, after a warning") << "RX" << qint64(1000) << qint64(100) << 5 << qint64(1000 + 300 + 50)
                                         << qint64(1050);
    QTest::newRow("TX1, free log") << "TX1" << qint64(2000) << qint64(0) << 0 << qint64(2050) << qint64(2050);
    QTest::newRow("TX1, 100 us a message") << "TX1" << qint64(2000) << qint64(100) << 0 << qint64(2000 + 700 + 50)
                                           << qint64(2050);
    // Seven messages cost 2800 us, and the later gaps keep all of it: 2000 + 2800 + 50 = 4850 us,
    // the same limit as for the first ones. At 100 us a message the 700 us fit into half of the
    // 2000 us pause and disappear.
    QTest::newRow("TX1, log slower than the pause") << "TX1" << qint64(2000) << qint64(400) << 0
                                                   << qint64(2000 + 2800 + 50) << qint64(2000 + 2800 + 50);
    QTest::newRow("TX2, after a warning") << "TX2" << qint64(2000) << qint64(100) << 5 << qint64(2000 + 700 + 50)
                                          << qint64(2050);
}

// No two data reports are closer than the pause, and the logging of a report
// does not stretch the pause by its whole cost.
void TestUpgradeJob::data_reports_keep_the_pace()
{
    QFETCH(QString, procedure);
    QFETCH(qint64, pace_us);
    QFETCH(qint64, log_cost_us);
    QFETCH(int, warning_after);
    QFETCH(qint64, max_gap_us);
    QFETCH(qint64, settled_gap_us);
    Rig rig;
    // 1260 bytes fill exactly 20 reports, which leaves enough gaps after the twelfth to judge the
    // settled pace, and lets the received image be compared whole.
    const QString path = rig.image(63 * 20);
    const emu::Target target = procedure == QLatin1String("RX") ? emu::RX
                               : procedure == QLatin1String("TX1") ? emu::TX1 : emu::TX2;
    emu::UpgradeScript &script = target == emu::RX ? rig.config().rx.upgrade
                                 : target == emu::TX1 ? rig.config().tx1.upgrade : rig.config().tx2.upgrade;
    if (warning_after > 0)
        script.warnings = {emu::Warning{warning_after, 0x01, 0, 10000}};
    int result = 0;
    int messages = 0;
    {
        // Declared before the job, so it also captures the constructor's messages and is destroyed
        // after the job. Only the result and the message count leave the block; the checks run
        // with the costly log gone.
        CostlyLog log(rig.clock(), log_cost_us);
        const quint8 targets[3] = {1, 1, 1};
        DeviceUpgrade job(path, 100, targets);
        result = target == emu::RX ? job.vq_upg_devie_rx(0) : job.vq_upg_devie_tx(quint8(target));
        messages = log.messages().size();
    }

    QCOMPARE(result, 0);
    // More than three messages for each of the 20 reports. If the job logged little or nothing,
    // the rows that put a price on messages would pass without measuring anything.
    QVERIFY(messages > 20 * 3);
    QCOMPARE(rig.rx().image(target), rig.contents);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
    const QList<qint64> times = data_report_times(rig);
    QCOMPARE(times.size(), 20);
    for (int i = 1; i < times.size(); ++i) {
        const qint64 gap = times.at(i) - times.at(i - 1);
        const QByteArray where = QByteArray::number(i) + ": " + QByteArray::number(gap) + " us";
        QVERIFY2(gap >= pace_us, where.constData());
        // Gap i lies between the i-th and the next report, counting from one, so with a warning
        // after report 5 it is gap 5 that has to hold for 10 ms. This one gap has no upper limit;
        // the gaps after it are back under the normal ones.
        if (i == warning_after)
            QVERIFY2(gap >= 10000, where.constData());  // held until the warning cleared
        else
            QVERIFY2(gap <= (i >= 12 ? settled_gap_us : max_gap_us), where.constData());
    }
}

namespace {

QString step_name(UpgradeStatus::Step step)
{
    // Indexed by the enum's value, so the names must follow UpgradeStatus::Step in order and
    // number. A step inserted in the enum shifts the names behind it, and one added at its end
    // reads past the array until it is added here.
    static const char *names[] = {"Pausing", "Connecting", "Entering", "Settling", "Sending",
                                  "AwaitingResult", "Restarting", "Done", "Failed"};
    return QString::fromLatin1(names[step]);
}

// Shapes the emulated devices for one case.
using Shape = std::function<void(emu::Config &)>;

} // namespace

Q_DECLARE_METATYPE(Shape)

void TestUpgradeJob::status_sequence_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("steps");  // device:step, repeats of a step folded
    const QStringList tx1 = {"TX1:Connecting", "TX1:Entering", "TX1:Sending", "TX1:AwaitingResult",
                             "TX1:Restarting", "TX1:Done"};
    // RX has a settling step that TX1 lacks, while the lookup (Connecting) and the restart belong
    // to the transmitter only.
    const QStringList rx = {"RX:Entering", "RX:Settling", "RX:Sending", "RX:AwaitingResult", "RX:Done"};

    QTest::newRow("both upgraded") << Shape([](emu::Config &) {}) << 0
                                   << tx1 + QStringList{"TX1>RX:Pausing"} + rx;
    // The pause before RX is kept although TX1 was not found, but its status names no device. The
    // test writes that as "-", which with ">" and the next device gives "->RX:Pausing".
    QTest::newRow("TX1 not listed: nobody restarts before RX")
        << Shape([](emu::Config &c) { c.tx1.connected = false; }) << 0
        << QStringList{"TX1:Connecting", "TX1:Done", "->RX:Pausing"} + rx;
    QTest::newRow("RX refuses") << Shape([](emu::Config &c) { c.rx.upgrade.enter_answers = {emu::Answer{0, 1000}}; })
                                << -5 << tx1 + QStringList{"TX1>RX:Pausing", "RX:Entering", "RX:Failed"};
    // The whole image is sent and the job still fails, because the verdict never comes. No pause
    // and no step of RX may follow.
    QTest::newRow("TX1 gives no verdict") << Shape([](emu::Config &c) { c.tx1.upgrade.verdict = -1; }) << -5
                                          << QStringList{"TX1:Connecting", "TX1:Entering", "TX1:Sending",
                                                         "TX1:AwaitingResult", "TX1:Failed"};
}

// A job of TX1 and RX tells each step as it comes; the counts and waits go
// up to their totals, and the bar's position on the job's timeline only grows.
void TestUpgradeJob::status_sequence()
{
    QFETCH(Shape, shape);
    QFETCH(int, result);
    QFETCH(QStringList, steps);
    Rig rig;
    // 635 bytes make ten full reports and one with the last 5 bytes, hence the total of 11
    // expected for RX below.
    const QString path = rig.image(63 * 10 + 5);
    shape(rig.config());
    Driven d(path, 1, 1, 0);
    QList<UpgradeStatus> seen;
    QObject::connect(d.job, &DeviceUpgrade::status_changed, [&seen](const UpgradeStatus &s) { seen << s; });

    QCOMPARE(d.run(), result);

    QStringList folded;
    for (const UpgradeStatus &s : seen) {
        // A pause lies between two devices, so its name shows both: the one waited for, or "-" for
        // none, and the next one. Every other step is named by its device alone.
        const QString name = s.step == UpgradeStatus::Pausing
                                 ? (s.device == UpgradeStatus::None ? QStringLiteral("-") : device_name(s.device)) +
                                       QLatin1Char('>') + device_name(s.next) + QStringLiteral(":Pausing")
                                 : device_name(s.device) + QLatin1Char(':') + step_name(s.step);
        // Only neighbouring repeats are folded, which removes the many counts within one step. A
        // step that came back after another one would appear twice and fail the comparison.
        if (folded.isEmpty() || folded.last() != name)
            folded << name;
    }
    QCOMPARE(folded, steps);

    // On the job's timeline the statuses never go back, and a device done
    // stands at the end of its section.
    UpgradePlan plan;
    // The plan and the size must match the job driven above, with TX1 and RX selected and 635
    // bytes. A timeline made for another job would divide the bar differently.
    plan.tx1 = plan.rx = true;
    const JobTimeline timeline(plan, 63 * 10 + 5);
    QList<qint64> sent;
    double position = 0;
    for (const UpgradeStatus &s : seen) {
        const double at = timeline.position(s);
        // A failure has no place on the timeline and gives -1. It is left out before the
        // comparison with the last position, which it would otherwise seem to push back.
        if (s.step == UpgradeStatus::Failed) {
            QCOMPARE(at, -1.0);
            continue;
        }
        QVERIFY2(at >= position && at <= 1.0, qPrintable(QStringLiteral("%1 after %2").arg(at).arg(position)));
        position = at;
        if (s.step == UpgradeStatus::Done)
            QCOMPARE(at, timeline.sections().at(timeline.section_of(s)).end);
        if (s.step == UpgradeStatus::Sending && s.device == UpgradeStatus::RX) {
            QCOMPARE(s.total, qint64(11));
            sent << s.done;
        }
        if (s.step == UpgradeStatus::Pausing || s.step == UpgradeStatus::Restarting)
            QVERIFY(s.done >= 0 && s.done <= s.total);
    }
    if (steps.contains(QStringLiteral("RX:Done"))) {
        // Twelve statuses for eleven reports: 0 before the first one and then one after each, with
        // no count skipped or told twice.
        QCOMPARE(sent, (QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        // The pause is told as it goes, up to its whole 60 s.
        QList<qint64> waited;
        for (const UpgradeStatus &s : seen)
            if (s.step == UpgradeStatus::Pausing)
                waited << s.done;
        QCOMPARE(waited.first(), qint64(0));
        QCOMPARE(waited.last(), qint64(60000));
        QVERIFY(waited.size() > 100);
    }
}

void TestUpgradeJob::waits_for_an_answer_count_down_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("deadline_ms");

    QTest::newRow("TX1's lookup") << Shape([](emu::Config &c) { c.tx1.lookup_reply.silent = true; })
                                  << int(UpgradeStatus::TX1) << int(UpgradeStatus::Connecting) << qint64(40000);
    QTest::newRow("TX1's enter command") << Shape([](emu::Config &c) { c.tx1.upgrade.unanswered_enters = 1000; })
                                         << int(UpgradeStatus::TX1) << int(UpgradeStatus::Entering) << qint64(40000);
    // With TX1 not connected the job gets past it without an upgrade, so the silence being timed
    // is that of RX.
    QTest::newRow("RX's enter command") << Shape([](emu::Config &c) {
        c.tx1.connected = false;
        c.rx.upgrade.unanswered_enters = 1000;
    }) << int(UpgradeStatus::RX) << int(UpgradeStatus::Entering) << qint64(40000);
    QTest::newRow("RX's verdict") << Shape([](emu::Config &c) {
        c.tx1.connected = false;
        c.rx.upgrade.verdict = -1;
    }) << int(UpgradeStatus::RX) << int(UpgradeStatus::AwaitingResult) << qint64(5000);
}

// A device that does not answer: its step is told again about every 100 ms
// with the time waited of the deadline, up to the deadline, and the job fails.
void TestUpgradeJob::waits_for_an_answer_count_down()
{
    QFETCH(Shape, shape);
    QFETCH(int, device);
    QFETCH(int, step);
    QFETCH(qint64, deadline_ms);
    Rig rig;
    const QString path = rig.image(63 * 3);
    shape(rig.config());
    Driven d(path, 1, 1, 0);
    QList<qint64> waited;
    QList<qint64> at_us;
    QObject::connect(d.job, &DeviceUpgrade::status_changed, [&](const UpgradeStatus &s) {
        // A total of 0 marks a status told before its countdown has begun. Those are left out,
        // since they carry no deadline to compare with.
        if (s.device != device || s.step != step || s.total == 0)
            return;
        // Inside the lambda a failing QCOMPARE leaves only the lambda. The job runs on, and the
        // test is still marked as failed.
        QCOMPARE(s.total, deadline_ms);
        waited << s.done;
        at_us << Clock::now_us();
    });

    QCOMPARE(d.run(), -5);

    // Reported from the start of the wait (the verdict wait tells 0 first) to its last 100 ms.
    QVERIFY2(waited.size() >= deadline_ms / 110 && waited.size() <= deadline_ms / 100 + 1,
             qPrintable(QString::number(waited.size())));
    QVERIFY2(waited.last() >= deadline_ms - 150 && waited.last() <= deadline_ms, qPrintable(QString::number(waited.last())));
    for (int i = 1; i < waited.size(); ++i) {
        QVERIFY(waited.at(i) > waited.at(i - 1));
        const qint64 gap = at_us.at(i) - at_us.at(i - 1);
        QVERIFY2(gap >= 99000 && gap < 110000, qPrintable(QString::number(gap)));  // told in whole milliseconds
    }
    QCOMPARE(d.job->failure().device, UpgradeStatus::Device(device));
}

void TestUpgradeJob::enter_yes_already_waiting_is_kept_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("RX") << int(emu::RX);
    QTest::newRow("TX1") << int(emu::TX1);
}

// A device that says yes at once is in upgrade mode by the first read after
// the enter command: that yes must not be dropped as a stale report, or the
// enter command sent again would land in the image as data.
void TestUpgradeJob::enter_yes_already_waiting_is_kept()
{
    QFETCH(int, target);
    Rig rig;
    // 252 bytes fill four reports exactly, so the received image is compared in full and a stray
    // enter command stored as data would show.
    const QString path = rig.image(63 * 4);
    emu::UpgradeScript &script = target == emu::RX ? rig.config().rx.upgrade : rig.config().tx1.upgrade;
    script.enter_answers = {emu::Answer{1, 0}};
    DeviceUpgrade job(path, 100, std::array<quint8, 3>{1, 1, 0}.data());

    const int result = target == emu::RX ? job.vq_upg_devie_rx(0) : job.vq_upg_devie_tx(1);

    QCOMPARE(result, 0);
    // Exactly one enter command may go out. A second one would mean that the waiting yes had been
    // thrown away and the command repeated to a device already taking data.
    QCOMPARE(rig.count_writes(report({0x55, 0x55, target == emu::RX ? 0x00 : 0x01})), 1);
    QCOMPARE(rig.rx().image(emu::Target(target)), rig.contents);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
}

// Runs the tests with a QCoreApplication and no GUI, which waits_keep_events_flowing needs as the
// receiver of its posted call. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestUpgradeJob)
#include "test_upgrade_job.moc"
