// The pace of the command line's status lines.

#include "cli/jobprogress.h"

#include <QtTest>

namespace {

UpgradeStatus status(UpgradeStatus::Device device, UpgradeStatus::Step step,
                     UpgradeStatus::Device next = UpgradeStatus::None)
{
    UpgradeStatus s;
    s.device = device;
    s.step = step;
    s.next = next;
    return s;
}

} // namespace

class TestCliProgress : public QObject
{
    Q_OBJECT

private slots:
    void throttle();
};

// Every step change is shown at once; within a step at most one status per
// 100 ms of the clock.
void TestCliProgress::throttle()
{
    StatusThrottle t(100);
    const UpgradeStatus sending = status(UpgradeStatus::RX, UpgradeStatus::Sending);
    QVERIFY(t.step_change(sending));
    QVERIFY(t.take(sending, 1000));
    QVERIFY(!t.step_change(sending));
    QVERIFY(!t.take(sending, 1001));
    QVERIFY(!t.take(sending, 1099));
    QVERIFY(t.take(sending, 1100));
    // Another step, device or next device is shown at once, however soon.
    const UpgradeStatus awaiting = status(UpgradeStatus::RX, UpgradeStatus::AwaitingResult);
    QVERIFY(t.step_change(awaiting));
    QVERIFY(t.take(awaiting, 1101));
    QVERIFY(t.take(status(UpgradeStatus::TX1, UpgradeStatus::AwaitingResult), 1102));
    QVERIFY(t.take(status(UpgradeStatus::TX1, UpgradeStatus::Pausing, UpgradeStatus::TX2), 1103));
    QVERIFY(t.take(status(UpgradeStatus::TX1, UpgradeStatus::Pausing, UpgradeStatus::RX), 1104));
    QVERIFY(!t.take(status(UpgradeStatus::TX1, UpgradeStatus::Pausing, UpgradeStatus::RX), 1150));
    // A fresh job shows its first status whatever came before.
    t.reset();
    QVERIFY(t.take(status(UpgradeStatus::TX1, UpgradeStatus::Pausing, UpgradeStatus::RX), 1151));

    // Over a long step: at most one per 100 ms, the first at once.
    StatusThrottle paced(100);
    int shown = 0;
    for (qint64 ms = 0; ms < 2000; ++ms)
        shown += paced.take(sending, 5000 + ms) ? 1 : 0;
    QCOMPARE(shown, 20);
}

QTEST_GUILESS_MAIN(TestCliProgress)
#include "test_cli_progress.moc"
