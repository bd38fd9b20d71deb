// The receiver's upgrade procedure against the emulated receiver, on the
// virtual clock: what goes over the link byte for byte, when, and what is logged.
// The ends it shares with the transmitters' procedure are tested in
// test_upgrade_procedures.cpp.

#include "process/deviceupgrade.h"
#include "upgrade_fixture.h"

#include <QDir>
#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

const QByteArray kEnterRx = report({0x55, 0x55, 0x00});
const QByteArray kRestartRx = report({0x55, 0x72, 0x00});
const char kFn[] = "vq_upg_devie_rx";

// The job lives just for this call, so a test that reads the job's state afterwards, such as
// failure() in warning_not_cleared, has to build its own.
int run_rx(const QString &path)
{
    const quint8 targets[3] = {1, 0, 0};
    DeviceUpgrade job(path, 100, targets);
    return job.vq_upg_devie_rx(0);
}

// Index in the written reports of the n-th data report (0-based), given one enter command first.
qint64 data_time(const Rig &rig, int n) { return rig.writes().at(1 + n).time_us; }

// Time at which the host read a report beginning with these bytes.
qint64 read_time(const QByteArray &start)
{
    // The first matching entry wins, so a reply that was read more than once gives its earliest
    // time. Callers pass three bytes, which fix the command and its value and leave the rest of
    // the report open.
    for (const emu::LogEntry &e : emu::receiver().entries(emu::LogEntry::Read))
        if (e.bytes.startsWith(start))
            return e.time_us;
    // -1 cannot be taken for a moment on the clock; the settle test checks for it before it
    // subtracts.
    return -1;
}

// Sets up the emulated receiver for one row.
using Setup = std::function<void(emu::Config &)>;

} // namespace

// QTest keeps table cells as QVariant, so a std::function needs this declaration to serve as a
// column. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestUpgradeRx : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot with the _data suffix first to fill the table, then the slot of the
    // same name once per row.
    void image_goes_out_in_63_byte_reports_data();
    void image_goes_out_in_63_byte_reports();
    void success_logs_every_phase();
    void settles_2_s_then_paces_1_ms();
    void link_not_opened_data();
    void link_not_opened();
    void undecided_answer_keeps_polling();
    void stale_reply_before_the_enter_command_is_drained();
    void silent_receiver_gets_the_enter_command_every_4000_polls();
    void refusal_fails_at_once();
    void missing_file_is_refused_before_the_receiver_is_opened();
    void warning_pauses_until_cleared();
    void cleared_warning_alone_is_ignored();
    void warning_not_cleared_data();
    void warning_not_cleared();
    void refused_verdict_fails_without_restart();
    void failed_data_write_stops_the_transfer();
    // (A slot name ending in "_data" would be taken for a data function and never run.)
    void folder_in_the_file_s_place_fails_before_the_receiver_is_opened();
    void file_cut_during_the_transfer_leaves_the_image_whole();
};

// The expected count is the size divided by 63, rounded up. The rows sit on both sides of the
// boundaries: 63 bytes fit one report, 64 need two, 126 fill two and 127 need a third.
void TestUpgradeRx::image_goes_out_in_63_byte_reports_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("reports");
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("63 bytes") << 63 << 1;
    QTest::newRow("64 bytes") << 64 << 2;
    QTest::newRow("126 bytes") << 126 << 2;
    QTest::newRow("127 bytes") << 127 << 3;
    // 65 full reports carry 4095 bytes, so the last byte takes a 66th.
    QTest::newRow("4 KiB") << 4096 << 66;
}

void TestUpgradeRx::image_goes_out_in_63_byte_reports()
{
    QFETCH(int, size);
    QFETCH(int, reports);
    Rig rig;
    const QString path = rig.image(size);

    QCOMPARE(run_rx(path), 0);

    const QList<QByteArray> data = data_reports_for(rig.contents);
    // The count written in the table checks the helper that builds the expected reports, so a
    // wrong split there cannot pass unseen.
    QCOMPARE(data.size(), reports);
    QList<QByteArray> expected;
    // The whole list of writes is compared, so a repeated enter command, a report out of order or
    // an extra write after the restart fails the row.
    expected << kEnterRx << data << kRestartRx;
    QCOMPARE(rig.rx().written(), expected);
    if (size > 0) {
        QCOMPARE(rig.rx().data_reports(emu::RX), reports);
        QByteArray padded = rig.contents;
        // The receiver stores full reports, so the unused end of the last one reaches it as zeros.
        // For 64 bytes that is 2 * 63 - 64 = 62 zeros.
        padded.append(QByteArray(reports * 63 - size, '\0'));
        QCOMPARE(rig.rx().image(emu::RX), padded);
    }
    QCOMPARE(rig.rx().open_handles(), 0);
    QCOMPARE(rig.rx().closes(), 1);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
}

// 127 bytes take three reports, and the logged figure is what is still to send after each one: 127
// - 63 = 64, then 1, then 0 once the last byte is out.
void TestUpgradeRx::success_logs_every_phase()
{
    Rig rig;
    LogCapture log;
    const QString path = rig.image(127);
    const QString abs = QFileInfo(path).absoluteFilePath();

    QCOMPARE(run_rx(path), 0);

    // Compared as a complete list, so order, double spaces and quotes count, and an added log
    // statement in the procedure has to be added here too.
    const QStringList expected = {
        QStringLiteral("升级HID初始化成功!!!"),
        QStringLiteral("Type =  0"),
        QStringLiteral("upg_file_app  size =  127"),
        QStringLiteral("upg_file_app  path =  \"%1\"").arg(abs),
        QStringLiteral("upg_file_mcu_app_info.absoluteFilePath() =  \"%1\"").arg(abs),
        QStringLiteral("send upgrade file data =  64 ("),
        QStringLiteral("send upgrade file data =  1 ("),
        QStringLiteral("send upgrade file data =  0 ("),
    };
    QCOMPARE(log.statements(kFn), expected);

    // The three equal lines in the middle say that no result was returned, one for each of the
    // three data reports, as this receiver raises no warning.
    const QStringList plain = {
        reply_line(0x02, "进入升级模式结果 = ", 0x01),
        QStringLiteral("未有返回结果 "),
        QStringLiteral("未有返回结果 "),
        QStringLiteral("未有返回结果 "),
        reply_line(0x01, "升级模式结果 = ", 0x01),
    };
    QCOMPARE(log.plain(), plain);
    QVERIFY(log.all_statements().first().startsWith(QLatin1String("DeviceUpgrade|")));

    // The prefix names this source file.
    LogStatement s;
    // The lookup fills s, so it is verified before the file name in s is compared.
    QVERIFY(log.statement_at(log.index_of(QStringLiteral("升级HID初始化成功!!!")), &s));
    QCOMPARE(s.file, QStringLiteral("../a4471_upgrader/process/deviceupgrade.cpp"));
    // Read mode set twice: when the link opens, and again with the file.
    QCOMPARE(rig.rx().events(QStringLiteral("nonblocking 1")).size(), 2);
}

void TestUpgradeRx::settles_2_s_then_paces_1_ms()
{
    Rig rig;
    // Five full reports give four gaps to measure.
    const QString path = rig.image(63 * 5);
    QCOMPARE(run_rx(path), 0);

    const qint64 entered = read_time(report({0x55, 0x02, 0x01}).left(3));
    QVERIFY(entered > 0);
    // The settle runs from the moment the host read the accepting answer to the first data report,
    // not from the enter command.
    const qint64 settle = data_time(rig, 0) - entered;
    QVERIFY2(settle >= 2000000 && settle < 2001000, qPrintable(QString::number(settle)));
    for (int i = 1; i < 5; ++i) {
        const qint64 gap = data_time(rig, i) - data_time(rig, i - 1);
        // Times are in microseconds: each gap is at least 1 ms, with less than 0.1 ms allowed on
        // top.
        QVERIFY2(gap >= 1000 && gap < 1100, qPrintable(QString::number(gap)));
    }
    // The restart goes out right after the verdict is read, without a wait.
    const qint64 verdict = read_time(report({0x55, 0x01, 0x01}).left(3));
    QVERIFY(rig.time_of_write(kRestartRx) - verdict < 100);
}

void TestUpgradeRx::link_not_opened_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::newRow("not plugged") << Setup([](emu::Config &c) { c.plugged = false; });
    QTest::newRow("two interfaces only") << Setup([](emu::Config &c) { c.interfaces = 2; });
    QTest::newRow("open fails") << Setup([](emu::Config &c) { c.open_fails = true; });
    QTest::newRow("hid_init fails") << Setup([](emu::Config &c) { c.init_fails = true; });
}

void TestUpgradeRx::link_not_opened()
{
    QFETCH(Setup, setup);
    Rig rig;
    LogCapture log;
    const QString path = rig.image(100);
    // The fault must be in place before the run, since the procedure opens the link as its first
    // step after reading the file.
    setup(rig.config());
    const qint64 start = rig.now_us();

    QCOMPARE(run_rx(path), -1);

    // A single statement means the procedure ended at the failed open, before the type and file
    // lines that a successful run logs next.
    QCOMPARE(log.statements(kFn), QStringList{QStringLiteral("升级HID初始化失败!!!")});
    QVERIFY(rig.rx().written().isEmpty());
    QCOMPARE(rig.rx().open_handles(), 0);
    // Less than 1 ms of virtual time passes, so the open is not retried after a wait.
    QVERIFY(rig.now_us() - start < 1000);
}

void TestUpgradeRx::undecided_answer_keeps_polling()
{
    Rig rig;
    LogCapture log;
    // The value 5 is neither the acceptance (1) nor the refusal (0). It comes after 1 ms and the
    // real acceptance after 30 ms.
    rig.config().rx.upgrade.enter_answers = {emu::Answer{5, 1000}, emu::Answer{1, 30000}};
    const QString path = rig.image(63);

    QCOMPARE(run_rx(path), 0);

    const QStringList plain = log.plain();
    const int undecided = plain.indexOf(reply_line(0x02, "进入升级模式结果 = ", 0x05));
    const int entered = plain.indexOf(reply_line(0x02, "进入升级模式结果 = ", 0x01));
    QVERIFY(undecided >= 0);
    QVERIFY(entered > undecided);
    // The undecided answer must not cause a second enter command; data_time also counts on there
    // being exactly one.
    QCOMPARE(rig.count_writes(kEnterRx), 1);
    // The settle counts from the decisive answer, not the undecided one.
    QVERIFY(data_time(rig, 0) - rig.time_of_write(kEnterRx) >= 2030000);
}

void TestUpgradeRx::stale_reply_before_the_enter_command_is_drained()
{
    Rig rig;
    LogCapture log;
    // A refusal is already waiting when the link is opened: it is drained
    // (and logged) before the command goes out, and the real answer decides.
    rig.config().waiting_at_open = {report({0x55, 0x02, 0x00})};
    const QString path = rig.image(63);

    QCOMPARE(run_rx(path), 0);

    QCOMPARE(rig.count_writes(kEnterRx), 1);
    const QList<emu::LogEntry> reads = rig.rx().entries(emu::LogEntry::Read);
    // Two reads at least: the stale refusal and the real answer. This also guards the access to
    // the first entry below.
    QVERIFY(reads.size() >= 2);
    QCOMPARE(reads.at(0).bytes, report({0x55, 0x02, 0x00}));
    // The stale refusal must not appear as an enter result, because read as one it would end the
    // procedure at once, as in refusal_fails_at_once.
    QCOMPARE(log.exact(reply_line(0x02, "进入升级模式结果 = ", 0x00)), 0);
    QCOMPARE(log.exact(reply_line(0x02, "进入升级模式结果 = ", 0x01)), 1);
    QVERIFY(!log.contains(QStringLiteral("等待进入升级结果失败")));
    QCOMPARE(log.count(QStringLiteral("drained before enter : Cmd \"02\" \"00\"")), 1);
    QVERIFY(reads.at(0).time_us < rig.time_of_write(kEnterRx));
}

void TestUpgradeRx::silent_receiver_gets_the_enter_command_every_4000_polls()
{
    Rig rig;
    LogCapture log;
    // Far more than the phase can send, so no enter command in this run gets an answer.
    rig.config().rx.upgrade.unanswered_enters = 1000;
    const QString path = rig.image(63);

    QCOMPARE(run_rx(path), -1);

    const QList<emu::LogEntry> w = rig.writes();
    // At 4 s or a little more per cycle, the tenth command goes out at about 36 s and an eleventh
    // would fall on the 40 s deadline or later.
    QVERIFY(w.size() >= 9 && w.size() <= 10);
    for (int i = 0; i < w.size(); ++i)
        QCOMPARE(w.at(i).bytes, kEnterRx);
    for (int i = 1; i < w.size(); ++i) {
        const qint64 cycle = w.at(i).time_us - w.at(i - 1).time_us;
        // 4000 polls spread over at least 4 s make each poll about 1 ms long; the spare 100 ms
        // covers the extra time of the polls.
        QVERIFY2(cycle >= 4000000 && cycle < 4100000, qPrintable(QString::number(cycle)));
    }
    // One deadline for the whole phase, armed when the link opened.
    const qint64 took = rig.last_event_time(QStringLiteral("close")) - rig.first_event_time(QStringLiteral("open"));
    QVERIFY2(took >= 40000000 && took < 40002000, qPrintable(QString::number(took)));

    const QStringList st = log.statements(kFn);
    // The first command is not logged this way, hence one less than the writes. The count on a
    // string list takes whole entries, so the shorter text below does not also match this longer
    // one.
    QCOMPARE(st.count(QStringLiteral("发送进入升级模式命令11111111111111111111111111after   4000")), w.size() - 1);
    QCOMPARE(st.count(QStringLiteral("发送进入升级模式命令11111111111111111111111111")), w.size() - 1);
    QCOMPARE(st.last(), QStringLiteral("等待进入升级结果超时"));
    QVERIFY(!log.contains(QStringLiteral("upg_file_app")));
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeRx::refusal_fails_at_once()
{
    Rig rig;
    LogCapture log;
    rig.config().rx.upgrade.enter_answers = {emu::Answer{0, 1000}};
    const QString path = rig.image(63);
    const qint64 start = rig.now_us();

    QCOMPARE(run_rx(path), -1);

    QCOMPARE(rig.rx().written(), QList<QByteArray>{kEnterRx});
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("等待进入升级结果失败"));
    QCOMPARE(log.exact(reply_line(0x02, "进入升级模式结果 = ", 0x00)), 1);
    // Ending within 10 ms shows that a refusal neither waits for the next enter command at 4 s nor
    // for the 40 s deadline.
    QVERIFY(rig.now_us() - start < 10000);
    QCOMPARE(rig.rx().open_handles(), 0);
}

// The procedure reads the file before it opens the receiver: a missing file
// leaves the receiver out of upgrade mode.
void TestUpgradeRx::missing_file_is_refused_before_the_receiver_is_opened()
{
    Rig rig;
    LogCapture log;

    // A missing file gives -2, which sets it apart from the -1 of a link or transfer failure and
    // of a path that exists but is not a regular file.
    QCOMPARE(run_rx(rig.missing_path()), -2);

    QVERIFY(rig.rx().written().isEmpty());
    QCOMPARE(rig.rx().opens(), 0);
    QVERIFY(log.statements(kFn).isEmpty());
    QCOMPARE(log.statements(QStringLiteral("check_firmware_file")),
             QStringList{QStringLiteral("!!!!!!!!!!!!!!!!!!!!!upg file is not exist = ")});

    // An empty path (no file found at start) is missing too.
    Rig again;
    QCOMPARE(run_rx(QString()), -2);
    QCOMPARE(again.rx().opens(), 0);
}

void TestUpgradeRx::warning_pauses_until_cleared()
{
    Rig rig;
    LogCapture log;
    // The warning (0x01) follows data report 1 and is cleared 100000 us later, so the hold falls
    // between the first and the second report.
    rig.config().rx.upgrade.warnings = {emu::Warning{1, 0x01, 0, 100000}};
    const QString path = rig.image(63 * 4);

    QCOMPARE(run_rx(path), 0);

    // Four full reports need no padding, so the images compare directly; a report lost or sent
    // twice around the pause would show here.
    QCOMPARE(rig.rx().image(emu::RX), rig.contents);
    const qint64 paused = data_time(rig, 1) - data_time(rig, 0);
    QVERIFY2(paused >= 100000 && paused < 104000, qPrintable(QString::number(paused)));
    const QStringList plain = log.plain();
    const int warned = plain.indexOf(reply_line(0x60, "RX升包结果 = ", 0x01));
    QVERIFY(warned >= 0);
    // The three lines must follow each other directly: the warning as read, its receipt, then its
    // clearing.
    QCOMPARE(plain.at(warned + 1), QStringLiteral("收到预警 "));
    QCOMPARE(plain.at(warned + 2), QStringLiteral("消除预警 "));
    const QStringList st = log.statements(kFn);
    QVERIFY(st.contains(QStringLiteral("send upgrade file data =  189 (")));
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
}

void TestUpgradeRx::cleared_warning_alone_is_ignored()
{
    Rig rig;
    LogCapture log;
    // The value 0x00 is a clearing with no warning before it. It is read and logged, but the
    // reports keep their normal 1 ms pace.
    rig.config().rx.upgrade.warnings = {emu::Warning{1, 0x00, 0, -1}};
    const QString path = rig.image(63 * 3);

    QCOMPARE(run_rx(path), 0);

    QCOMPARE(log.exact(reply_line(0x60, "RX升包结果 = ", 0x00)), 1);
    QVERIFY(!log.contains(QStringLiteral("收到预警")));
    const qint64 gap = data_time(rig, 1) - data_time(rig, 0);
    QVERIFY2(gap < 1100, qPrintable(QString::number(gap)));
}

void TestUpgradeRx::warning_not_cleared_data()
{
    QTest::addColumn<bool>("link_lost");
    QTest::newRow("receiver never clears") << false;
    QTest::newRow("link lost while waiting") << true;
}

// A warning that is not cleared ends the transfer after 5 s; a receiver
// pulled out meanwhile ends it at once, at the report the warning came after.
void TestUpgradeRx::warning_not_cleared()
{
    QFETCH(bool, link_lost);
    Rig rig;
    LogCapture log;
    // In the lost-link row the clearing is planned for 1 s, but the receiver is gone after 500 ms,
    // so it cannot arrive. In the other row -1 means that it is never sent.
    rig.config().rx.upgrade.warnings = {emu::Warning{1, 0x01, 0, link_lost ? 1000000 : -1}};
    if (link_lost) {
        rig.rx().on_write = [](emu::Receiver &r, const QByteArray &) {
            // The count is still 0 at the enter command and stays at 1 while the warning holds the
            // transfer, so the pull is scheduled once.
            if (r.data_reports(emu::RX) == 1)
                r.schedule(500000, [](emu::Receiver &rr) { rr.unplug(); });
        };
    }
    const QString path = rig.image(63 * 3);

    const quint8 targets[3] = {1, 0, 0};
    // The job is built here instead of through run_rx because failure() is read after the run.
    DeviceUpgrade job(path, 100, targets);
    QCOMPARE(job.vq_upg_devie_rx(0), -1);
    rig.rx().on_write = nullptr;

    QCOMPARE(rig.rx().data_reports(emu::RX), 1);
    QVERIFY(!rig.rx().written().contains(kRestartRx));
    const qint64 warned = read_time(report({0x55, 0x60, 0x01}).left(3));
    const qint64 waited = rig.last_event_time(QStringLiteral("close")) - warned;
    const UpgradeReason &why = job.failure();
    QCOMPARE(why.device, UpgradeStatus::RX);
    QCOMPARE(why.step, QStringLiteral("sending"));
    if (link_lost) {
        // A pulled receiver must not be reported as the 5 s without a clearing, which is what this
        // line logs.
        QVERIFY(!log.plain().contains(QStringLiteral("升级失败(5秒内未返回消除预警值) ")));
        QCOMPARE(log.statements(kFn).last(), QStringLiteral("receiver pulled out"));
        // The pull comes 500 ms after the first report; the warning was read about 1 ms after it.
        QVERIFY2(waited >= 400000 && waited < 600000, qPrintable(QString::number(waited)));
        QCOMPARE(why.code(), QStringLiteral("receiver-pulled"));
        // Progress is counted in reports: 189 bytes make three, and one had gone out.
        QCOMPARE(why.done, qint64(1));
        QCOMPARE(why.total, qint64(3));
    } else {
        QVERIFY(log.plain().contains(QStringLiteral("升级失败(5秒内未返回消除预警值) ")));
        QVERIFY2(waited >= 5000000 && waited < 5003000, qPrintable(QString::number(waited)));
        QCOMPARE(why.code(), QStringLiteral("no-answer"));
        QCOMPARE(why.command, UpgradeReason::WarningClear);
        QCOMPARE(why.seconds, qint64(5));
    }
    QCOMPARE(rig.rx().closes(), 1);
}

void TestUpgradeRx::refused_verdict_fails_without_restart()
{
    Rig rig;
    LogCapture log;
    rig.config().rx.upgrade.verdict = 0;
    const QString path = rig.image(126);

    QCOMPARE(run_rx(path), -1);

    QCOMPARE(log.exact(reply_line(0x01, "升级模式结果 = ", 0x00)), 1);
    QVERIFY(!log.contains(QStringLiteral("等待升级结果超时")));
    QVERIFY(!rig.rx().written().contains(kRestartRx));
    // The 126 bytes take two reports, so index 1 is the last one. The link closes within 100 ms of
    // it, without waiting for a verdict deadline.
    QVERIFY(rig.last_event_time(QStringLiteral("close")) - data_time(rig, 1) < 100000);
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeRx::failed_data_write_stops_the_transfer()
{
    Rig rig;
    LogCapture log;
    rig.rx().on_write = [](emu::Receiver &r, const QByteArray &) {
        // Writes start to fail once the first data report is out, so the enter command and that
        // report succeed and the second report is the one that fails.
        if (r.data_reports(emu::RX) == 1)
            r.config().write_fails = true;
    };
    const QString path = rig.image(63 * 4);

    QCOMPARE(run_rx(path), -1);

    // One report went out; the failed second one ends the procedure, nothing more is tried.
    QCOMPARE(rig.rx().data_reports(emu::RX), 1);
    QCOMPARE(rig.rx().entries(emu::LogEntry::WriteFailed).size(), 1);
    QVERIFY(log.plain().contains(QStringLiteral("升级失败(USB设备拔出) ")));
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeRx::folder_in_the_file_s_place_fails_before_the_receiver_is_opened()
{
    Rig rig;
    LogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("V1.0.0.4_app.bin"));
    QVERIFY(QDir().mkpath(path));  // matches the name, but cannot be read as a file

    // The path exists, so the result is -1 and not the -2 of a missing file.
    QCOMPARE(run_rx(path), -1);

    QVERIFY(rig.rx().written().isEmpty());
    QCOMPARE(rig.rx().opens(), 0);
    QCOMPARE(log.statements(QStringLiteral("check_firmware_file")),
             QStringList{QStringLiteral("升级文件打开失败 =  \"%1\" \"不是普通文件\"").arg(path)});
}

// Called on its own, the procedure reads the whole file before it starts: a
// file cut in the middle of the transfer changes nothing of what is sent.
void TestUpgradeRx::file_cut_during_the_transfer_leaves_the_image_whole()
{
    Rig rig;
    LogCapture log;
    // 400 full reports, 25200 bytes. The cut to 20000 falls inside report 318, since 317 reports
    // cover 19971 bytes, so a procedure reading as it sends would run short there.
    const QString path = rig.image(63 * 400);
    rig.rx().on_write = [path](emu::Receiver &r, const QByteArray &) {
        if (r.data_reports(emu::RX) == 1)
            QFile::resize(path, 20000);
    };

    QCOMPARE(run_rx(path), 0);

    // Proves that the cut really took place during the run; without it the checks below would pass
    // for an untouched file too.
    QCOMPARE(QFileInfo(path).size(), qint64(20000));
    QCOMPARE(rig.rx().data_reports(emu::RX), 400);
    QCOMPARE(rig.rx().image(emu::RX), rig.contents);
    QCOMPARE(rig.rx().written().last(), kRestartRx);
    QCOMPARE(log.statements(kFn).last(), QStringLiteral("send upgrade file data =  0 ("));
    QCOMPARE(rig.rx().open_handles(), 0);
}

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestUpgradeRx)
#include "test_upgrade_rx.moc"
