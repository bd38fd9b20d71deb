// The command line's progress value (the window's bar arithmetic) and the
// pace of its status lines.

#include "cli/jobprogress.h"

#include <QtTest>

namespace {

// A script of events: "s10" the job's step 10, "f0.5" a status with that
// fraction, "x1" a Failed status with that fraction.
QList<int> play(const QString &script)
{
    JobProgress bar;
    QList<int> seen;
    for (const QString &op : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar kind = op.at(0);
        const double number = op.mid(1).toDouble();
        if (kind == QLatin1Char('s')) {
            bar.step(int(number));
        } else {
            UpgradeStatus s;
            s.device = UpgradeStatus::TX1;
            s.step = kind == QLatin1Char('x') ? UpgradeStatus::Failed : UpgradeStatus::Sending;
            s.fraction = number;
            bar.status(s);
        }
        seen << bar.percent();
    }
    return seen;
}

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
    void percent_data();
    void percent();
    void throttle();
};

void TestCliProgress::percent_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("statuses before the first step leave the bar") << "f0.5 f1" << QList<int>{0, 0};
    QTest::newRow("TX1's part is 10 to 33") << "s10 f0 f0.5 f1" << QList<int>{10, 10, 21, 33};
    QTest::newRow("TX2's part is 33 to 66") << "s10 s33 f0.25 f1" << QList<int>{10, 33, 41, 66};
    QTest::newRow("RX's part is 66 to 100") << "s10 s33 s66 f0.5 f0.99 f1" << QList<int>{10, 33, 66, 83, 99, 100};
    QTest::newRow("a step jumps over the rest of a part") << "s10 f0.2 s33" << QList<int>{10, 14, 33};
    QTest::newRow("a fraction going back leaves the bar") << "s10 f0.8 f0.3" << QList<int>{10, 28, 28};
    QTest::newRow("a failure never moves the bar") << "s10 f0.4 x1" << QList<int>{10, 19, 19};
    QTest::newRow("a fraction beyond the part stops at its end") << "s33 f1.5" << QList<int>{33, 66};
    QTest::newRow("after 100 nothing moves") << "s100 f0.5" << QList<int>{100, 100};
    QTest::newRow("a lower step keeps the value") << "s66 f0.5 s33" << QList<int>{66, 83, 83};
}

void TestCliProgress::percent()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, expected);
    QCOMPARE(play(script), expected);
}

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
