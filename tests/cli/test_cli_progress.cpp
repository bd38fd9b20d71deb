// The pace of the command line's status lines.

#include "process/statusthrottle.h"
#include "cli/terminal.h"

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
    void display_width_data();
    void display_width();
    void bar_line_data();
    void bar_line();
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

void TestCliProgress::display_width_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("ASCII") << "RX: 42%" << 7;
    QTest::newRow("Chinese and full-width colon") << "TX1：发送固件" << 3 + 2 + 8;
    QTest::newRow("ellipsis is one column") << "等待设备重新连接…" << 16 + 1;
    QTest::newRow("combining mark") << QString("e\u0301") << 1;
    QTest::newRow("control characters") << "\r\t" << 0;
    QTest::newRow("outside the BMP") << QString::fromUcs4(U"\U00020001x") << 3;
}

void TestCliProgress::display_width()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QCOMPARE(terminal::display_width(text), width);
}

void TestCliProgress::bar_line_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("line");
    const QString text = QStringLiteral("TX1：发送固件 120/261");  // 21 columns
    QTest::newRow("wide: the whole bar") << 200 << "[#############-----------------]  45% " + text;
    QTest::newRow("just wide enough") << 1 + 30 + 7 + 21 << "[#############-----------------]  45% " + text;
    QTest::newRow("narrower: the bar gives way") << 50 << "[#########------------]  45% " + text;
    QTest::newRow("narrow: the text is cut") << 30 << QString("[####------]  45% TX1：发送固…");
    QTest::newRow("very narrow: no bar") << 20 << QString(" 45% TX1：发送固件 …");
    QTest::newRow("one column") << 1 << QString("…");
}

// The line never takes more columns than there are; it gives up the bar's
// width first, then the text's end, then the bar itself.
void TestCliProgress::bar_line()
{
    QFETCH(int, columns);
    QFETCH(QString, line);
    const QString drawn = terminal::bar_line(45, QStringLiteral("TX1：发送固件 120/261"), columns);
    QCOMPARE(drawn, line);
    QVERIFY(terminal::display_width(drawn) <= columns);
    // A cut never splits a wide character's columns.
    for (int c = 1; c <= 90; ++c)
        QVERIFY2(terminal::display_width(terminal::bar_line(100, QStringLiteral("等待设备重新连接…（还剩 20 秒）"), c)) <= c,
                 qPrintable(QString::number(c)));
}

QTEST_GUILESS_MAIN(TestCliProgress)
#include "test_cli_progress.moc"
