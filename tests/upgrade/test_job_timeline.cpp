// What a job spends its time on, as the progress bars of the window and the
// command line draw it: the sections of each plan, their shares, where a
// status of the job puts the bar, and the bar's value.

#include "process/jobtimeline.h"

#include <QtTest>

namespace {

// An image of 100 data reports: a transmitter's work is expected to take
// 100 + 500 + 100 × 2 + 100 + 6000 = 6900 ms, the receiver's
// 500 + 2000 + 100 × 1 + 100 = 2700 ms.
const qint64 kImage = 63 * 100;
constexpr double kTx = 6900;
constexpr double kRx = 2700;

UpgradePlan plan_of(const QString &devices)
{
    UpgradePlan p;
    p.tx1 = devices.contains(QLatin1String("TX1"));
    p.tx2 = devices.contains(QLatin1String("TX2"));
    p.rx = devices.contains(QLatin1String("RX"));
    return p;
}

// "TX1 · 30 s · TX2": the sections' names and lengths.
QString describe(const JobTimeline &t)
{
    QStringList parts;
    for (const TimelineSection &s : t.sections())
        parts << (s.pause ? QStringLiteral("%1 s").arg(s.expected_msec / 1000.0) : device_name(s.device) +
                                                                                      QStringLiteral(" %1 ms").arg(s.expected_msec));
    return parts.join(QStringLiteral(" · "));
}

UpgradeStatus status(UpgradeStatus::Device device, UpgradeStatus::Step step, qint64 done = 0, qint64 total = 0,
                     UpgradeStatus::Device next = UpgradeStatus::None)
{
    UpgradeStatus s;
    s.device = device;
    s.step = step;
    s.done = done;
    s.total = total;
    s.next = next;
    return s;
}

} // namespace

Q_DECLARE_METATYPE(UpgradeStatus)

class TestJobTimeline : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
    void short_sections_keep_room_for_their_names();
    void position_data();
    void position();
    void progress_follows_the_statuses();
};

void TestJobTimeline::sections_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all three") << "TX1 TX2 RX" << "TX1 6900 ms · 30 s · TX2 6900 ms · 60 s · RX 2700 ms";
    QTest::newRow("TX1 and RX") << "TX1 RX" << "TX1 6900 ms · 60 s · RX 2700 ms";
    // The job waits before TX2 even when TX1 is not written.
    QTest::newRow("TX2 and RX") << "TX2 RX" << "30 s · TX2 6900 ms · 60 s · RX 2700 ms";
    QTest::newRow("TX2 alone") << "TX2" << "30 s · TX2 6900 ms";
    QTest::newRow("TX1 and TX2") << "TX1 TX2" << "TX1 6900 ms · 30 s · TX2 6900 ms";
    QTest::newRow("RX alone: no pause") << "RX" << "RX 2700 ms";
    QTest::newRow("nothing") << "" << "";
}

// Each selected device and each pause the job makes, in the job's order,
// end to end over the whole bar, each as long as its share of the time.
void TestJobTimeline::sections()
{
    QFETCH(QString, devices);
    QFETCH(QString, expected);
    const JobTimeline t(plan_of(devices), kImage);
    QCOMPARE(describe(t), expected);
    QCOMPARE(t.empty(), expected.isEmpty());
    double at = 0;
    for (const TimelineSection &s : t.sections()) {
        QCOMPARE(s.start, at);
        QVERIFY(qAbs((s.end - s.start) - s.expected_msec / double(t.expected_msec())) < 1e-9);
        at = s.end;
    }
    if (!t.empty())
        QCOMPARE(at, 1.0);
}

// A section shorter than the room its name needs gets that room, taken from
// the others in proportion; when not all of them can have it, none is
// stretched.
void TestJobTimeline::short_sections_keep_room_for_their_names()
{
    const JobTimeline t(plan_of(QStringLiteral("TX1 TX2 RX")), kImage, 0.1);
    QVector<double> shares;
    for (const TimelineSection &s : t.sections())
        shares << s.end - s.start;
    const double rest = 1 - 3 * 0.1;
    const QVector<double> expected {0.1, rest / 3, 0.1, rest * 2 / 3, 0.1};
    for (int i = 0; i < shares.size(); ++i)
        QVERIFY2(qAbs(shares[i] - expected[i]) < 1e-9, qPrintable(QString::number(shares[i])));
    QCOMPARE(t.sections().last().end, 1.0);

    const JobTimeline impossible(plan_of(QStringLiteral("TX1 TX2 RX")), kImage, 0.25);
    const JobTimeline plain(plan_of(QStringLiteral("TX1 TX2 RX")), kImage);
    for (int i = 0; i < plain.sections().size(); ++i)
        QCOMPARE(impossible.sections().at(i).end, plain.sections().at(i).end);
}

void TestJobTimeline::position_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<UpgradeStatus>("status");
    QTest::addColumn<double>("expected");
    using S = UpgradeStatus;
    const double all = kTx + 30000 + kTx + 60000 + kRx;

    QTest::newRow("TX1 looked for") << "TX1 TX2 RX" << status(S::TX1, S::Connecting) << 0.0;
    QTest::newRow("TX1 entering") << "TX1 TX2 RX" << status(S::TX1, S::Entering) << 100 / all;
    QTest::newRow("TX1 half sent") << "TX1 TX2 RX" << status(S::TX1, S::Sending, 50, 100) << 700 / all;
    QTest::newRow("TX1 restarting, 3 s of 6")
        << "TX1 TX2 RX" << status(S::TX1, S::Restarting, 3000, 6000) << 3900 / all;
    QTest::newRow("TX1 done") << "TX1 TX2 RX" << status(S::TX1, S::Done) << kTx / all;
    // The pause fills its own section, not TX2's.
    QTest::newRow("first pause, halfway")
        << "TX1 TX2 RX" << status(S::TX1, S::Pausing, 15000, 30000, S::TX2) << (kTx + 15000) / all;
    QTest::newRow("first pause, over")
        << "TX1 TX2 RX" << status(S::TX1, S::Pausing, 30000, 30000, S::TX2) << (kTx + 30000) / all;
    QTest::newRow("TX2 entering") << "TX1 TX2 RX" << status(S::TX2, S::Entering) << (kTx + 30000 + 100) / all;
    QTest::newRow("second pause begins")
        << "TX1 TX2 RX" << status(S::TX2, S::Pausing, 0, 60000, S::RX) << (2 * kTx + 30000) / all;
    QTest::newRow("RX settling, 1 s of 2")
        << "TX1 TX2 RX" << status(S::RX, S::Settling, 1000, 2000) << (2 * kTx + 90000 + 1500) / all;
    QTest::newRow("RX sent") << "TX1 TX2 RX" << status(S::RX, S::Sending, 100, 100) << (all - 100) / all;
    QTest::newRow("RX done") << "TX1 TX2 RX" << status(S::RX, S::Done) << 1.0;
    QTest::newRow("RX alone, half sent") << "RX" << status(S::RX, S::Sending, 50, 100) << 2550 / kRx;
    // A pause before TX2 with no device before it.
    QTest::newRow("TX2 alone, its pause")
        << "TX2" << status(S::None, S::Pausing, 10000, 30000, S::TX2) << 10000 / (30000 + kTx);
    QTest::newRow("a count beyond its total stops at its end")
        << "RX" << status(S::RX, S::Sending, 500, 100) << (kRx - 100) / kRx;
    QTest::newRow("a failure does not move the bar") << "TX1 TX2 RX" << status(S::TX2, S::Failed) << -1.0;
    QTest::newRow("a device not in the job") << "TX1 RX" << status(S::TX2, S::Entering) << -1.0;
    QTest::newRow("a pause not in the job")
        << "RX" << status(S::None, S::Pausing, 0, 60000, S::RX) << -1.0;
}

void TestJobTimeline::position()
{
    QFETCH(QString, devices);
    QFETCH(UpgradeStatus, status);
    QFETCH(double, expected);
    const JobTimeline t(plan_of(devices), kImage);
    const double at = t.position(status);
    QVERIFY2(qAbs(at - expected) < 1e-9, qPrintable(QStringLiteral("%1, not %2").arg(at).arg(expected)));
}

// The bar in per cent: nothing before the job's statuses, rounded down (a
// section shows full only once its phase has ended), never back, not moved
// by a failure or by the job's logged steps but the last.
void TestJobTimeline::progress_follows_the_statuses()
{
    using S = UpgradeStatus;
    JobProgress bar;
    bar.status(status(S::RX, S::Sending, 50, 100));
    QCOMPARE(bar.percent(), 0);  // no job yet

    bar.reset(JobTimeline(plan_of(QStringLiteral("TX1 RX")), kImage));
    QList<int> seen;
    const auto see = [&](const UpgradeStatus &s) {
        bar.status(s);
        seen << bar.percent();
    };
    bar.step(10);
    seen << bar.percent();
    see(status(S::TX1, S::Sending, 50, 100));
    bar.step(33);
    seen << bar.percent();
    see(status(S::TX1, S::Done));
    see(status(S::TX1, S::Sending, 10, 100));  // late: the bar stays
    see(status(S::TX1, S::Pausing, 30000, 60000, S::RX));
    see(status(S::RX, S::Failed));
    bar.step(100);
    seen << bar.percent();
    const double all = kTx + 60000 + kRx;
    QCOMPARE(seen, (QList<int>{0, int(100 * 700 / all), int(100 * 700 / all), int(100 * kTx / all),
                               int(100 * kTx / all), int(100 * (kTx + 30000) / all),
                               int(100 * (kTx + 30000) / all), 100}));
    bar.reset();
    QCOMPARE(bar.percent(), 0);
}

QTEST_GUILESS_MAIN(TestJobTimeline)
#include "test_job_timeline.moc"
