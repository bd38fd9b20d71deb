// A transmitter's upgrade procedure (through the receiver) against the
// emulated receiver, on the virtual clock. The ends it shares with the
// receiver's procedure are tested in test_upgrade_procedures.cpp.

#include "process/deviceupgrade.h"
#include "upgrade_fixture.h"

#include <QtTest>

using namespace upgrade_test;
using emu::report;

namespace {

// The third byte selects the transmitter counting from 0: TX1 is 0x00 and TX2 is 0x01, while the
// tx argument used by these tests counts from 1.
const QByteArray kLookupTx1 = report({0x55, 0x6A, 0x00, 0x01, 0x00});
const QByteArray kLookupTx2 = report({0x55, 0x6A, 0x01, 0x01, 0x00});
const QByteArray kStartData = report({0x55, 0x41, 0x01});
const QByteArray kRestartRx = report({0x55, 0x72, 0x00});
// Key for filtering captured log statements by the method that wrote them. It has to match the
// method's name letter for letter, including its spelling, or log.statements(kFn) finds nothing.
const char kFn[] = "vq_upg_devie_tx";

// The index is the one the receiver returned to the lookup, which need not equal the transmitter's
// number.
QByteArray enter(int index) { return report({0x55, 0x55, index}); }

// Runs one transmitter's procedure to its end and passes its result on. The tests below expect 0
// for done (also when the transmitter is not listed), -1 for a timeout or a refusal, and -2 for a
// missing file.
int run_tx(const QString &path, int tx)
{
    // The slots are RX, TX1, TX2, and the receiver's stays 0. For tx = 2 this gives {0, 0, 1}.
    const quint8 targets[3] = {0, quint8(tx == 1), quint8(tx == 2)};
    DeviceUpgrade job(path, 100, targets);
    return job.vq_upg_devie_tx(quint8(tx));
}

// Gives the clock time in microseconds of the first report read that begins with these bytes, or
// -1 if none does. Callers cut their pattern to three bytes with left(3), so whatever follows in
// the reply does not matter.
qint64 read_time(const QByteArray &start)
{
    for (const emu::LogEntry &e : emu::receiver().entries(emu::LogEntry::Read))
        if (e.bytes.startsWith(start))
            return e.time_us;
    return -1;
}

// Times of the data reports: the written reports after the start command 0x41.
QList<qint64> data_times(const Rig &rig)
{
    QList<qint64> times;
    bool started = false;
    for (const emu::LogEntry &e : rig.writes()) {
        // Tested before the flag is set below, so the start command does not count itself. For
        // lookup, enter, start, two data reports and restart, the list holds exactly two times.
        if (started && e.bytes != kRestartRx)
            times << e.time_us;
        if (e.bytes == kStartData)
            started = true;
    }
    return times;
}

} // namespace

// Every test builds its own Rig and changes the emulated devices' configuration before run_tx,
// which returns only when the procedure is over. The checks then work on what was recorded:
// reports written and read, link events and log lines. Qt Test runs a slot ending in _data to
// supply the rows for the slot of the same name.
class TestUpgradeTx : public QObject
{
    Q_OBJECT

private slots:
    void upgrades_each_transmitter_data();
    void upgrades_each_transmitter();
    void success_logs_every_phase();
    void start_command_and_data_follow_entering_at_once();
    void paces_2_ms_and_pauses_6_s_before_restart();
    void index_from_lookup_goes_into_every_enter_command();
    void not_listed_counts_as_done_data();
    void not_listed_counts_as_done();
    void unanswered_lookup_is_repeated_byte_for_byte();
    void silent_lookup_fails_after_40_s();
    void entering_deadline_counts_from_the_lookup();
    void refusal_fails_before_the_start_command();
    void missing_file_is_refused_before_the_receiver_is_opened();
};

void TestUpgradeTx::upgrades_each_transmitter_data()
{
    QTest::addColumn<int>("tx");
    QTest::addColumn<QByteArray>("lookup");
    QTest::addColumn<int>("index");
    QTest::newRow("TX1") << 1 << kLookupTx1 << 1;
    QTest::newRow("TX2") << 2 << kLookupTx2 << 2;
}

void TestUpgradeTx::upgrades_each_transmitter()
{
    QFETCH(int, tx);
    QFETCH(QByteArray, lookup);
    QFETCH(int, index);
    Rig rig;
    // A data report carries 63 bytes, so 127 = 63 + 63 + 1 needs three reports, the last with a
    // single byte of the file.
    const QString path = rig.image(127);

    QCOMPARE(run_tx(path, tx), 0);

    QList<QByteArray> expected;
    // The whole exchange is compared in order, so an extra, missing or repeated report fails the
    // test. The restart at the end is the receiver's, although only a transmitter was upgraded.
    expected << lookup << enter(index) << kStartData << data_reports_for(rig.contents) << kRestartRx;
    QCOMPARE(rig.rx().written(), expected);
    const emu::Target target = tx == 1 ? emu::TX1 : emu::TX2;
    QCOMPARE(rig.rx().data_reports(target), 3);
    // Only the file's 127 bytes are compared, since the third report has room beyond them.
    QCOMPARE(rig.rx().image(target).left(127), rig.contents);
    QCOMPARE(rig.rx().data_reports(emu::RX), 0);
    QCOMPARE(rig.rx().open_handles(), 0);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
}

void TestUpgradeTx::success_logs_every_phase()
{
    Rig rig;
    LogCapture log;
    const QString path = rig.image(70);
    const QString abs = QFileInfo(path).absoluteFilePath();

    QCOMPARE(run_tx(path, 1), 0);

    QStringList expected = {
        QStringLiteral("升级HID初始化成功!!!"),
        QStringLiteral("Type =  0"),
        QStringLiteral("get_tx_index =  1"),
        QStringLiteral("Type =  1"),
        QStringLiteral("upg_file_app  size =  70"),
        QStringLiteral("upg_file_app  path =  \"%1\"").arg(abs),
        QStringLiteral("upg_file_mcu_app_info.absoluteFilePath() =  \"%1\"").arg(abs),
    };
    // The number logged is what remains after each report: 70 - 63 = 7, then 0.
    for (int remaining : {7, 0}) {
        expected << QStringLiteral("send upgrade file data before") << QStringLiteral("send upgrade file data after")
                 << QStringLiteral("read send upgrade file data before")
                 << QStringLiteral("read send upgrade file data after, res =  0")
                 << QStringLiteral("send upgrade file data =  %1 (").arg(remaining);
    }
    expected << QStringLiteral("发送RX重启命令");
    QCOMPARE(log.statements(kFn), expected);

    // The replies in order: lookup, entering, one empty read for each of the two data reports, and
    // the final verdict. A different image size changes the number of empty reads.
    const QStringList plain = {
        reply_line(0x6A, "来获取对应的连接 index = ", 0x01),
        reply_line(0x02, "进入升级模式结果 = ", 0x01),
        QStringLiteral("未有返回结果 "),
        QStringLiteral("未有返回结果 "),
        reply_line(0x01, "升级模式结果 = ", 0x01),
    };
    QCOMPARE(log.plain(), plain);
    // Non-blocking reads set when the link opens, when entering and with the file.
    QCOMPARE(rig.rx().events(QStringLiteral("nonblocking 1")).size(), 3);
}

void TestUpgradeTx::start_command_and_data_follow_entering_at_once()
{
    Rig rig;
    const QString path = rig.image(63 * 2);
    QCOMPARE(run_tx(path, 2), 0);

    const qint64 entered = read_time(report({0x55, 0x02, 0x01}).left(3));
    const qint64 start = rig.time_of_write(kStartData);
    QVERIFY(entered > 0 && start > 0);
    // The limit is 100 microseconds on the virtual clock, so even a single 2 ms pacing wait
    // between the reply and the start command would fail.
    QVERIFY2(start - entered < 100, qPrintable(QString::number(start - entered)));
    const QList<qint64> data = data_times(rig);
    QCOMPARE(data.size(), 2);
    QVERIFY2(data.first() - start < 100, qPrintable(QString::number(data.first() - start)));
}

void TestUpgradeTx::paces_2_ms_and_pauses_6_s_before_restart()
{
    Rig rig;
    LogCapture log;
    // Five full reports give four gaps to measure.
    const QString path = rig.image(63 * 5);
    QCOMPARE(run_tx(path, 1), 0);

    const QList<qint64> data = data_times(rig);
    QCOMPARE(data.size(), 5);
    for (int i = 1; i < data.size(); ++i) {
        const qint64 gap = data.at(i) - data.at(i - 1);
        QVERIFY2(gap >= 2000 && gap < 2100, qPrintable(QString::number(gap)));
    }
    // The pause is measured from the moment the verdict is read, not from the last data report, so
    // time spent waiting for the verdict does not count towards the 6 s.
    const qint64 verdict = read_time(report({0x55, 0x01, 0x01}).left(3));
    const qint64 pause = rig.time_of_write(kRestartRx) - verdict;
    QVERIFY2(pause >= 6000000 && pause < 6001000, qPrintable(QString::number(pause)));
    QCOMPARE(rig.rx().written().last(), kRestartRx);
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("发送RX重启命令"));
    // The restart goes out before the link is closed.
    QVERIFY(rig.last_event_time(QStringLiteral("close")) >= rig.time_of_write(kRestartRx));
}

void TestUpgradeTx::index_from_lookup_goes_into_every_enter_command()
{
    Rig rig;
    LogCapture log;
    // The indexes are swapped against the transmitters' numbers. A procedure that sent the number
    // instead of the looked-up index would write enter(1) here and fail.
    rig.config().tx1.connection_index = 2;
    rig.config().tx2.connection_index = 1;
    // Two enter commands stay unanswered and the third is answered, hence three identical ones at
    // positions 1 to 3 and the start command at position 4.
    rig.config().tx1.upgrade.unanswered_enters = 2;
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 1), 0);

    const QList<QByteArray> w = rig.rx().written();
    QCOMPARE(w.at(0), kLookupTx1);
    QCOMPARE(w.mid(1, 3), (QList<QByteArray>{enter(2), enter(2), enter(2)}));
    QCOMPARE(w.at(4), kStartData);
    QCOMPARE(rig.rx().data_reports(emu::TX1), 1);
    // A transmitter's enter cycle is 8,000 polls, repeated without the count line.
    const QList<emu::LogEntry> e = rig.writes();
    for (int i = 2; i <= 3; ++i) {
        const qint64 cycle = e.at(i).time_us - e.at(i - 1).time_us;
        QVERIFY2(cycle >= 8000000 && cycle < 8200000, qPrintable(QString::number(cycle)));
    }
    const QStringList st = log.statements(kFn);
    // This line is logged for each repeat but not for the first command: three commands, two
    // lines.
    QCOMPARE(st.count(QStringLiteral("发送进入升级模式命令11111111111111111111111111")), 2);
    QVERIFY(!log.contains(QStringLiteral("11111111111111111111111111after")));
    QVERIFY(st.contains(QStringLiteral("get_tx_index =  2")));
    // The index is logged once, however often the enter command is repeated.
    QCOMPARE(st.count(QStringLiteral("Type =  2")), 1);
}

void TestUpgradeTx::not_listed_counts_as_done_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("value");
    QTest::newRow("answer 0 (not connected)") << false << 0;
    QTest::newRow("answer 3") << true << 3;
}

// A transmitter that the lookup cannot place is skipped with result 0, not reported as a failure,
// so a caller cannot tell it from an upgraded one by the result alone. Only the log line shows the
// difference.
void TestUpgradeTx::not_listed_counts_as_done()
{
    QFETCH(bool, connected);
    QFETCH(int, value);
    Rig rig;
    LogCapture log;
    rig.config().tx2.connected = connected;
    rig.config().tx2.connection_index = value;
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 2), 0);

    // Nothing of the image goes out.
    QCOMPARE(rig.rx().written(), QList<QByteArray>{kLookupTx2});
    QCOMPARE(log.exact(reply_line(0x6A, "来获取对应的连接 index = ", value)), 1);
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("异常，在列表中找不到该设备,默认已经升级成功"));
    QVERIFY(!log.contains(QStringLiteral("upg_file_app")));
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeTx::unanswered_lookup_is_repeated_byte_for_byte()
{
    Rig rig;
    LogCapture log;
    // An answer at 9 s falls between the first repeat at about 8 s and a second one at about 16 s,
    // so exactly one repeat goes out.
    rig.config().tx1.lookup_reply.delay_us = 9000000;
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 1), 0);

    const QList<emu::LogEntry> w = rig.writes();
    QCOMPARE(w.at(0).bytes, kLookupTx1);
    QCOMPARE(w.at(1).bytes, kLookupTx1);
    QCOMPARE(w.at(2).bytes, enter(1));
    const qint64 cycle = w.at(1).time_us - w.at(0).time_us;
    QVERIFY2(cycle >= 8000000 && cycle < 8200000, qPrintable(QString::number(cycle)));
    const QStringList st = log.statements(kFn);
    QCOMPARE(st.count(QStringLiteral("来获取对应的连接11111111111111111111111111")), 1);
    // No discard read after the repeat: the first answer (due at 9 s) decides.
    QVERIFY(read_time(report({0x55, 0x6A, 0x01}).left(3)) - w.at(0).time_us < 9010000);
}

void TestUpgradeTx::silent_lookup_fails_after_40_s()
{
    Rig rig;
    LogCapture log;
    rig.config().tx1.lookup_reply.silent = true;
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 1), -1);

    const QList<QByteArray> w = rig.rx().written();
    // With a repeat every 8 s or slightly more, lookups go out at about 0, 8, 16, 24 and 32 s. The
    // range leaves room for cycles that run longer.
    QVERIFY(w.size() >= 4 && w.size() <= 5);
    QCOMPARE(w.count(kLookupTx1), w.size());
    const qint64 took = rig.last_event_time(QStringLiteral("close")) - rig.first_event_time(QStringLiteral("open"));
    QVERIFY2(took >= 40000000 && took < 40002000, qPrintable(QString::number(took)));
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("来获取对应的连接超时"));
    // The first lookup logs no repeat line, so there is one line fewer than there are lookups.
    QCOMPARE(log.statements(kFn).count(QStringLiteral("来获取对应的连接11111111111111111111111111")), w.size() - 1);
}

void TestUpgradeTx::entering_deadline_counts_from_the_lookup()
{
    Rig rig;
    LogCapture log;
    // The lookup uses up 30 s of its own 40 s. If entering shared that deadline, it would end
    // about 10 s after the answer; the test requires a full 40 s more.
    rig.config().tx1.lookup_reply.delay_us = 30000000;
    // Far more than the handful of 8 s cycles that fit into 40 s, so the transmitter never answers
    // an enter command.
    rig.config().tx1.upgrade.unanswered_enters = 1000;
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 1), -1);

    const qint64 looked_up = read_time(report({0x55, 0x6A, 0x01}).left(3));
    QVERIFY(looked_up > 0);
    const qint64 waited = rig.last_event_time(QStringLiteral("close")) - looked_up;
    QVERIFY2(waited >= 40000000 && waited < 40003000, qPrintable(QString::number(waited)));
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("等待进入升级结果超时"));
    QVERIFY(!rig.rx().written().contains(kStartData));
}

void TestUpgradeTx::refusal_fails_before_the_start_command()
{
    Rig rig;
    LogCapture log;
    rig.config().tx1.upgrade.enter_answers = {emu::Answer{0, 1000}};
    const QString path = rig.image(63);

    QCOMPARE(run_tx(path, 1), -1);

    // A refusal ends the procedure at once. Unlike silence, it does not lead to another enter
    // command.
    QCOMPARE(rig.rx().written(), (QList<QByteArray>{kLookupTx1, enter(1)}));
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("等待进入升级结果失败"));
}

// The procedure reads the file before it opens the receiver: a missing file
// leaves the transmitter out of upgrade mode, and even the lookup unsent.
void TestUpgradeTx::missing_file_is_refused_before_the_receiver_is_opened()
{
    Rig rig;
    LogCapture log;

    // The result differs from the -1 of a failed exchange with the device.
    QCOMPARE(run_tx(rig.missing_path(), 1), -2);

    QVERIFY(rig.rx().written().isEmpty());
    QCOMPARE(rig.rx().opens(), 0);
    // The refusal is logged under check_firmware_file, so the procedure itself has no statements
    // at all.
    QVERIFY(log.statements(kFn).isEmpty());
    QCOMPARE(log.statements(QStringLiteral("check_firmware_file")),
             QStringList{QStringLiteral("!!!!!!!!!!!!!!!!!!!!!upg file is not exist = ")});
}

// These tests need no widgets, so a main without a GUI application is enough. The moc include that
// follows is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpgradeTx)
#include "test_upgrade_tx.moc"
