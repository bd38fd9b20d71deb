// The command line's upgrade job against the emulated receiver on the
// virtual clock: what it writes to the devices, what it prints, stop
// signals, one set after another and the history file.

#include "cli/terminal.h"
#include "cli_fixture.h"
#include "process/jobtimeline.h"

#include <QJsonArray>
#include <QSet>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using cli_test::Rig;
using cli_test::Run;

namespace {

const QString warning = QStringLiteral("现在停止可能损坏设备固件");

// Transmitters that already have the file's version: the job is the receiver's alone.
void receiver_only(Rig &rig, emu::Version file_version = {1, 0, 0, 4})
{
    rig.config().tx1.version = file_version;
    rig.config().tx2.version = file_version;
}

QString key_of(const QJsonObject &status)
{
    return (status.value("device").isNull() ? QString("-") : status.value("device").toString()) + ' '
           + status.value("step").toString();
}

// The statuses in runs of one step: device and step of each run, and its events.
QList<QPair<QString, QList<QJsonObject>>> step_runs(const Run &r)
{
    QList<QPair<QString, QList<QJsonObject>>> runs;
    for (const QJsonObject &s : r.of("status")) {
        const QString key = key_of(s);
        if (runs.isEmpty() || runs.last().first != key)
            runs.append({key, {}});
        runs.last().second << s;
    }
    return runs;
}

} // namespace

class TestCliUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void tx1_and_rx_as_json_lines();
    void text_lines_and_progress_bar_data();
    void text_lines_and_progress_bar();
    void bar_fits_the_terminal_data();
    void bar_fits_the_terminal();
    void refused_enter();
    void firmware_outside_ini();
    void stop_signals_during_a_transfer_data();
    void stop_signals_during_a_transfer();
    void stop_signal_between_devices();
    void one_set_after_another();
    void sets_of_a_chosen_receiver_as_text();
    void downgrade_data();
    void downgrade();
    void back_with_the_old_version();
    void stop_signal_during_the_check();
};

// TX1 and RX are upgraded with the exact image; every line of standard
// output is a JSON object, the result last; the statuses carry the window's
// texts and bar, one at each step change and at most ten a second between.
void TestCliUpgrade::tx1_and_rx_as_json_lines()
{
    Rig rig;
    const QString file = rig.image(63 * 2000 - 20);
    rig.config().tx2.connected = false;
    // On a terminal too: JSON lines draw no bar.
    const Run r = rig.run({"upgrade", "--json"}, true);
    QVERIFY2(r.code == 0 || r.print(), "exit code");
    QCOMPARE(r.non_json_lines, 0);
    QVERIFY(r.err.isEmpty());

    QVERIFY(cli_test::received_exactly(rig.rx().image(emu::TX1), rig.contents));
    QVERIFY(cli_test::received_exactly(rig.rx().image(emu::RX), rig.contents));
    QCOMPARE(rig.rx().enter_commands(emu::TX2), 0);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));

    // The order of the events.
    QStringList names;
    for (const QJsonObject &e : r.events)
        if (names.isEmpty() || names.last() != e.value("event").toString())
            names << e.value("event").toString();
    QCOMPARE(names, (QStringList{"firmware", "versions", "plan", "status", "check-waiting", "versions", "device",
                                 "result"}));
    for (const QJsonObject &e : r.events)
        QVERIFY(e.contains("event"));
    QCOMPARE(r.events.first().value("path").toString(), file);
    QCOMPARE(r.of("versions").first(), (QJsonObject{{"event", "versions"}, {"tx1", "V1.0.0.3"},
                                                    {"tx2", QJsonValue::Null}, {"rx", "V1.0.0.3"}}));
    QCOMPARE(r.of("versions").last(), (QJsonObject{{"event", "versions"}, {"tx1", "V1.0.0.4"},
                                                   {"tx2", QJsonValue::Null}, {"rx", "V1.0.0.4"}}));
    QCOMPARE(r.of("plan").first().value("devices").toArray(), (QJsonArray{"TX1", "RX"}));
    QCOMPARE(r.of("device"),
             (QList<QJsonObject>{
                 {{"event", "device"}, {"device", "TX1"}, {"result", "upgraded"}, {"before", "V1.0.0.3"},
                  {"after", "V1.0.0.4"}, {"verified", true}, {"reason", QJsonValue::Null}},
                 {{"event", "device"}, {"device", "RX"}, {"result", "upgraded"}, {"before", "V1.0.0.3"},
                  {"after", "V1.0.0.4"}, {"verified", true}, {"reason", QJsonValue::Null}}}));
    QCOMPARE(r.last(), (QJsonObject{{"event", "result"}, {"result", "success"}, {"exit", 0},
                                    {"message", "升级成功\nTX1、RX 已验证 V1.0.0.4"}}));

    // The steps, each once, in the job's order.
    QStringList steps;
    for (const auto &run : step_runs(r))
        steps << run.first;
    QCOMPARE(steps, (QStringList{"TX1 connecting", "TX1 entering", "TX1 sending", "TX1 awaiting-result",
                                 "TX1 restarting", "TX1 done", "TX1 pausing", "RX entering", "RX settling",
                                 "RX sending", "RX awaiting-result", "RX done"}));

    // The bar: never back, within the section of the phase each status is
    // in (TX1 · 60 s · RX, as long as their expected times), 100 at the end.
    UpgradePlan plan;
    plan.tx1 = plan.rx = true;
    const JobTimeline timeline(plan, rig.contents.size());
    QCOMPARE(timeline.sections().size(), 3);
    const auto section = [&](const QString &device, const QString &step) {
        const TimelineSection &s = timeline.sections().at(device == "TX1" && step != "pausing" ? 0
                                                          : step == "pausing"                 ? 1
                                                                                              : 2);
        return qMakePair(qFloor(s.start * 100), qCeil(s.end * 100));
    };
    int percent = 0;
    const QSet<QString> members {"event", "device", "step", "done", "total", "percent", "text"};
    for (const QJsonObject &s : r.of("status")) {
        const QStringList keys = s.keys();
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()), members);
        const int p = s.value("percent").toInt();
        QVERIFY2(p >= percent, qPrintable(QString("%1 after %2").arg(p).arg(percent)));
        percent = p;
        const QString device = s.value("device").toString();
        const QString step = s.value("step").toString();
        const auto in = section(device, step);
        QVERIFY2(p >= in.first && p <= in.second,
                 qPrintable(QString("%1 %2 at %3, not in %4..%5").arg(device, step).arg(p).arg(in.first).arg(in.second)));
        // The status line's own text.
        if (step == "sending")
            QCOMPARE(s.value("text").toString(), QString("%1：发送固件 %2/%3")
                                                     .arg(device)
                                                     .arg(s.value("done").toInt())
                                                     .arg(s.value("total").toInt()));
        if (step == "pausing")
            QVERIFY2(s.value("text").toString().startsWith("TX1 重启中，"), qPrintable(s.value("text").toString()));
    }
    QCOMPARE(percent, 100);
    QCOMPARE(r.of("status").last().value("percent").toInt(), 100);

    // Between step changes at most ten a second: RX sends a report a
    // millisecond, TX1 one each 2 ms, and the pause counts milliseconds.
    for (const auto &run : step_runs(r)) {
        const QJsonObject &first = run.second.first();
        const qint64 total = first.value("total").toVariant().toLongLong();
        qint64 span_ms = 0;
        if (run.first == "RX sending")
            span_ms = total;
        else if (run.first == "TX1 sending")
            span_ms = 2 * total;
        else if (run.first == "TX1 pausing")
            span_ms = total;
        else
            continue;
        QVERIFY2(run.second.size() <= span_ms / 100 + 2,
                 qPrintable(QString("%1: %2 events over %3 ms").arg(run.first).arg(run.second.size()).arg(span_ms)));
        QVERIFY2(run.second.size() >= span_ms / 200, qPrintable(QString("%1: %2").arg(run.first).arg(run.second.size())));
    }

    // The history: a row per device of the job.
    const QStringList history = rig.history();
    QCOMPARE(history.size(), 3);
    QVERIFY2(history.at(1).contains(",TX1,V1.0.0.3,V1.0.0.4,upgraded,"), qPrintable(history.at(1)));
    QVERIFY2(history.at(2).contains(",RX,V1.0.0.3,V1.0.0.4,upgraded,"), qPrintable(history.at(2)));
    QVERIFY(history.at(1).contains(",V1.0.0.4_app.bin,V1.0.0.4,EMU0001,"));
}

void TestCliUpgrade::text_lines_and_progress_bar_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("standard error is a terminal") << true;
    QTest::newRow("standard error is not a terminal") << false;
}

// Text: the window's status texts, one line per step change, then its check
// and its notice; the bar only on a terminal, and only on standard error.
void TestCliUpgrade::text_lines_and_progress_bar()
{
    QFETCH(bool, terminal);
    Rig rig;
    rig.image(63 * 500);
    rig.config().tx2.connected = false;
    const Run r = rig.run({"upgrade"}, terminal);
    QVERIFY2(r.code == 0 || r.print(), "exit code");
    const QStringList expected {
        "升级版本号 V1.0.0.4  " + rig.path("ini/V1.0.0.4_app.bin"),
        "TX1版本号: V1.0.0.3", "TX2版本号: 设备未连接", "设备版本号: V1.0.0.3",
        "升级：TX1、RX",
        "TX1：查找设备", "TX1：进入升级模式", "TX1：发送固件 0/500", "TX1：等待升级结果（还剩 5 秒）",
        "TX1：重启中（还剩 6 秒）", "TX1：完成",
        "TX1 重启中，60 秒后升级 RX",
        "RX：进入升级模式", "RX：准备接收固件（还剩 2 秒）", "RX：发送固件 0/500", "RX：等待升级结果（还剩 5 秒）",
        "RX：完成",
        "等待设备重新连接…",
        "TX1版本号: V1.0.0.4", "TX2版本号: 设备未连接", "设备版本号: V1.0.0.4",
        "TX1 已验证 V1.0.0.4", "RX 已验证 V1.0.0.4",
        "升级成功", "TX1、RX 已验证 V1.0.0.4"};
    QCOMPARE(r.lines, expected);
    QCOMPARE(r.non_json_lines, r.lines.size());
    if (!terminal) {
        QVERIFY(r.err.isEmpty());
        return;
    }
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains("] 100% RX：完成"), qPrintable(err.right(400)));
    // In between, the bar follows the reports sent.
    const QRegularExpression sending("TX1：发送固件 (\\d+)/500");
    bool between = false;
    for (auto it = sending.globalMatch(err); it.hasNext();) {
        const int sent = it.next().captured(1).toInt();
        between = between || (sent > 0 && sent < 500);
    }
    QVERIFY(between);
    QVERIFY(!err.contains('\n'));
    // The bar is gone at the end, blanked no wider than it was drawn (a
    // terminal that does not say its width is taken as 80 columns).
    QVERIFY2(QRegularExpression("\r {20,79}\r$").match(err).hasMatch(), qPrintable(err.right(200)));
}

void TestCliUpgrade::bar_fits_the_terminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("resized_to");  // during the transfer; 0: never
    QTest::addColumn<bool>("no_progress");
    QTest::newRow("40 columns") << 40 << 0 << false;
    QTest::newRow("80 columns") << 80 << 0 << false;
    QTest::newRow("200 columns") << 200 << 0 << false;
    QTest::newRow("80 columns, then 40") << 80 << 40 << false;
    QTest::newRow("--no-progress") << 80 << 0 << true;
}

// Standard error is a pseudo-terminal of a given width: what the program
// writes there, played on a terminal of that width, never reaches its last
// column (so it never wraps), redraws in place (no line feed), and leaves an
// empty line at the end. A terminal made narrower mid-job gets a narrower bar
// from the next redraw on.
void TestCliUpgrade::bar_fits_the_terminal()
{
    QFETCH(int, columns);
    QFETCH(int, resized_to);
    QFETCH(bool, no_progress);
    int master = -1;
    int slave = -1;
    struct winsize size = {};
    size.ws_row = 30;
    size.ws_col = ushort(columns);
    QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    struct termios raw;
    QCOMPARE(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    QCOMPARE(::tcsetattr(slave, TCSANOW, &raw), 0);
    // The terminal's side reads all along, so that the program never waits on it.
    QByteArray shown;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char chunk[4096];
        while (reading) {
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n > 0)
                shown.append(chunk, int(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
    });

    Rig rig;
    rig.image(63 * 400);
    rig.config().tx2.connected = false;
    int resized_at = -1;
    if (resized_to > 0) {
        rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &) {
            if (resized_at < 0 && r.upgrading() && r.data_reports(emu::TX1) == 200) {
                struct winsize narrow = size;
                narrow.ws_col = ushort(resized_to);
                ::ioctl(master, TIOCSWINSZ, &narrow);
                resized_at = 1;
            }
        };
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QFile err;
    QVERIFY(err.open(slave, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle));
    int code = -1;
    {
        CommandLine cli(&out, &err);
        cli.set_lock_name(rig.lock_path());
        cli.set_log_file(false);
        cli.set_terminal(true, [slave] { return terminal::columns_of(slave); });
        QStringList arguments{"a4471_upgrader_cli", "upgrade"};
        if (no_progress)
            arguments << "--no-progress";
        code = cli.run(arguments);
    }
    rig.rx().on_write = nullptr;
    err.close();
    // Whatever is still on its way, then the reader ends with the terminal's other side.
    QTest::qWait(100);
    reading = false;
    ::close(slave);
    reader.join();
    ::close(master);
    QCOMPARE(code, 0);
    if (resized_to > 0)
        QCOMPARE(resized_at, 1);

    const QString text = QString::fromUtf8(shown);
    if (no_progress) {
        QVERIFY2(text.isEmpty(), qPrintable(text.left(300)));
        return;
    }
    QVERIFY(!text.contains('\n'));
    QVERIFY(text.contains("发送固件"));
    // Played on a terminal: the column after each character.
    int widest = 0;
    int widest_after_resize = 0;
    int column = 0;
    bool narrowed = false;
    for (const QStringRef &part : text.splitRef('\r')) {
        column = terminal::display_width(part.toString());
        widest = qMax(widest, column);
        if (narrowed)
            widest_after_resize = qMax(widest_after_resize, column);
        // The first redraw that fits the narrower terminal: all after it must too.
        if (resized_to > 0 && !narrowed && part.contains("发送固件") && column <= resized_to - 1)
            narrowed = true;
    }
    QVERIFY2(widest <= columns - 1, qPrintable(QString("%1 columns drawn on %2").arg(widest).arg(columns)));
    if (resized_to > 0) {
        QVERIFY(narrowed);
        QVERIFY2(widest_after_resize <= resized_to - 1, qPrintable(QString::number(widest_after_resize)));
    }
    // On a wide terminal the bar has its whole width.
    if (columns >= 80 && resized_to == 0)
        QVERIFY(text.contains("[" + QString(30, '#') + "] 100%"));
    // The last thing written blanks the bar, and nothing is left on its line.
    QVERIFY(QRegularExpression("\r +\r$").match(text).hasMatch());
}

// The receiver refuses to enter upgrade mode: 1, RX failed, nothing written,
// a history row that says so.
void TestCliUpgrade::refused_enter()
{
    Rig rig;
    rig.image(6300);
    receiver_only(rig);
    rig.config().rx.upgrade.enter_answers = {emu::Answer{0, 1000}};
    const Run r = rig.run({"upgrade", "--json"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.non_json_lines, 0);
    QVERIFY(rig.rx().image(emu::RX).isEmpty());
    QCOMPARE(r.of("status").last().value("step").toString(), QString("failed"));
    QCOMPARE(r.of("status").last().value("text").toString(), QString("RX：升级失败"));
    // The reason goes with the device, the result and the history row alike.
    const QJsonObject reason{{"code", "enter-refused"}, {"device", "RX"}, {"step", "entering"},
                             {"message", "RX 拒绝进入升级模式"}};
    QCOMPARE(r.of("device"), (QList<QJsonObject>{{{"event", "device"}, {"device", "RX"}, {"result", "failed"},
                                                  {"before", "V1.0.0.3"}, {"after", QJsonValue::Null},
                                                  {"verified", false}, {"reason", reason}}}));
    QCOMPARE(r.last(), (QJsonObject{{"event", "result"}, {"result", "failed"}, {"exit", 1},
                                    {"message", "升级失败\nRX 拒绝进入升级模式"}, {"reason", reason}}));
    const QStringList history = rig.history();
    QCOMPARE(history.size(), 2);
    QVERIFY2(history.at(1).contains(",RX,V1.0.0.3,,failed,"), qPrintable(history.at(1)));
    QVERIFY2(history.at(1).endsWith(",enter-refused"), qPrintable(history.at(1)));
}

// --firmware: a file outside ini/ is flashed instead of ini/'s own, with the
// version its name carries.
void TestCliUpgrade::firmware_outside_ini()
{
    Rig rig;
    rig.image(630);  // ini/V1.0.0.4_app.bin
    QDir().mkpath(rig.path("elsewhere"));
    const QString file = rig.image(63 * 40 + 7, "elsewhere/V1.0.0.5_custom.bin", {1, 0, 0, 5});
    receiver_only(rig, {1, 0, 0, 5});
    const Run r = rig.run({"upgrade", "--json", "--firmware", file});
    QVERIFY2(r.code == 0 || r.print(), "exit code");
    QVERIFY(cli_test::received_exactly(rig.rx().image(emu::RX), rig.contents));
    QCOMPARE(r.events.first(), (QJsonObject{{"event", "firmware"}, {"path", file}, {"version", "V1.0.0.5"},
                                            {"size", 63 * 40 + 7}}));
    QCOMPARE(r.of("plan").first().value("devices").toArray(), QJsonArray{"RX"});
    QCOMPARE(r.of("device").first().value("after").toString(), QString("V1.0.0.5"));
    QVERIFY(r.of("device").first().value("verified").toBool());
    const QStringList history = rig.history();
    QCOMPARE(history.size(), 2);
    QVERIFY2(history.at(1).contains(",V1.0.0.5_custom.bin,V1.0.0.5,"), qPrintable(history.at(1)));
}

void TestCliUpgrade::stop_signals_during_a_transfer_data()
{
    QTest::addColumn<int>("reports");           // of the image
    QTest::addColumn<QList<int>>("signal_at");  // after these data reports
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("warnings");

    QTest::newRow("twice within 5 s: stopped") << 1000 << QList<int>{100, 150} << 130 << 1;
    QTest::newRow("once: only a warning") << 1000 << QList<int>{100} << 0 << 1;
    QTest::newRow("twice, 5.2 s apart: two warnings") << 6000 << QList<int>{100, 5300} << 0 << 2;
    QTest::newRow("three times, the last two close: stopped")
        << 6000 << QList<int>{100, 5300, 5400} << 130 << 2;
}

// During a transfer a first Ctrl-C only warns; a second within 5 s stops the
// job: nothing more is sent, the link is closed, the log says so, 130.
void TestCliUpgrade::stop_signals_during_a_transfer()
{
    QFETCH(int, reports);
    QFETCH(QList<int>, signal_at);
    QFETCH(int, code);
    QFETCH(int, warnings);
    Rig rig;
    rig.image(63 * reports);
    receiver_only(rig);
    rig.rx().on_write = [signal_at](emu::Receiver &r, const QByteArray &) {
        if (r.upgrading() && signal_at.contains(r.data_reports(emu::RX)))
            std::raise(SIGINT);
    };
    const Run r = rig.run({"upgrade", "--json"});
    rig.rx().on_write = nullptr;
    QVERIFY2(r.code == code || r.print(), "exit code");
    QCOMPARE(QString::fromUtf8(r.err).count(warning), warnings);
    QCOMPARE(r.non_json_lines, 0);
    QCOMPARE(r.last().value("exit").toInt(), code);
    QCOMPARE(rig.rx().open_handles(), 0);
    if (code == 0) {
        QVERIFY(cli_test::received_exactly(rig.rx().image(emu::RX), rig.contents));
        QVERIFY(!rig.log.contains("upgrade stopped"));
        return;
    }
    QCOMPARE(r.last(), (QJsonObject{{"event", "result"}, {"result", "stopped"}, {"exit", 130},
                                    {"message", "升级失败\n升级已按要求停止"},
                                    {"reason", QJsonObject{{"code", "stopped"}, {"device", "RX"}, {"step", "sending"},
                                                           {"message", "升级已按要求停止"}}}}));
    QCOMPARE(rig.rx().data_reports(emu::RX), signal_at.last());
    QCOMPARE(rig.rx().restarts(), 0);
    QCOMPARE(r.of("device").first().value("result").toString(), QString("failed"));
    QVERIFY(rig.log.contains("upgrade stopped on request"));
    QVERIFY(rig.log.contains("upgrade stopped; link closed"));
    QVERIFY(rig.log.contains("signal \"SIGINT\" again: stopping the upgrade"));
    const QList<LogStatement> statements = rig.log.all_parsed();
    QVERIFY(!statements.isEmpty());
    QCOMPARE(statements.last().text, QString("command line end: \"stopped\" exit code = 130"));
    QVERIFY(rig.history().value(1).contains(",RX,V1.0.0.3,,failed,"));
}

// Between two devices no transfer runs: one signal stops the job at once,
// and the next device is never addressed.
void TestCliUpgrade::stop_signal_between_devices()
{
    Rig rig;
    rig.image(630);
    rig.config().tx2.connected = false;
    // The job's step 66 is logged as the pause before RX begins.
    bool raised = false;
    rig.log.set_hook([&raised](const QString &message) {
        if (!raised && message.contains("burn_progress values =  66")) {
            raised = true;
            std::raise(SIGTERM);
        }
    });
    const qint64 before = rig.clock().now_us();
    const Run r = rig.run({"upgrade", "--json"});
    rig.log.set_hook(nullptr);
    QVERIFY2(r.code == 130 || r.print(), "exit code");
    QVERIFY(raised);
    QVERIFY(r.err.isEmpty());
    QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
    QVERIFY(cli_test::received_exactly(rig.rx().image(emu::TX1), rig.contents));
    // RX is never addressed: its part ends in the pause, failed.
    for (const QJsonObject &st : r.of("status"))
        if (st.value("device").toString() == "RX")
            QCOMPARE(st.value("step").toString(), QString("failed"));
    QCOMPARE(key_of(r.of("status").last()), QString("RX failed"));
    // Long before the 60 s pause would have ended.
    QVERIFY2(rig.clock().now_us() - before < 20000000, qPrintable(QString::number(rig.clock().now_us() - before)));
    QCOMPARE(r.of("device").size(), 2);
    // TX1 was written but never checked; RX was never reached: the same words as the history's.
    QCOMPARE(r.of("device").at(0).value("result").toString(), QString("unverified"));
    QCOMPARE(r.of("device").at(1).value("result").toString(), QString("not-attempted"));
    QCOMPARE(r.last().value("result").toString(), QString("stopped"));
    const QStringList history = rig.history();
    QCOMPARE(history.size(), 3);
    QVERIFY2(history.at(1).contains(",TX1,V1.0.0.3,,unverified,"), qPrintable(history.at(1)));
    QVERIFY2(history.at(1).endsWith(",stopped"), qPrintable(history.at(1)));
    QVERIFY2(history.at(2).contains(",RX,V1.0.0.3,,not-attempted,"), qPrintable(history.at(2)));
}

// --repeat: three receivers plugged in one after another, the second refuses
// to enter upgrade mode. Each set has its events and its history row; a
// Ctrl-C while waiting ends the loop with the summary; one set failed: 1.
void TestCliUpgrade::one_set_after_another()
{
    Rig rig;
    rig.image(63 * 100);
    receiver_only(rig);
    rig.config().plugged = false;

    struct Set
    {
        QString serial;
        int enter_answer;
    };
    const QList<Set> sets {{"SET-A", 1}, {"SET-B", 0}, {"SET-C", 1}};
    // Each set is plugged in; it is taken off 10 s after it restarted (or
    // refused to enter upgrade mode), and the next one comes 1 s later.
    // After the last, a Ctrl-C.
    int current = -1;
    int finished = -1;
    std::function<void(emu::Receiver &)> plug_next = [&](emu::Receiver &r) {
        const Set &set = sets.at(++current);
        r.config().serial = set.serial;
        r.config().rx.version = {1, 0, 0, 3};
        r.config().rx.upgrade.enter_answers = {emu::Answer{set.enter_answer, 1000}};
        r.plug();
    };
    rig.rx().on_write = [&](emu::Receiver &r, const QByteArray &w) {
        if (current < 0 || finished == current)
            return;
        const bool ends = sets.at(current).enter_answer == 1 ? w.at(1) == char(0x72) : w.at(1) == char(0x55);
        if (!ends)
            return;
        finished = current;
        r.schedule(10000000, [&](emu::Receiver &r2) {
            r2.unplug();
            if (current + 1 < sets.size())
                r2.schedule(1000000, plug_next);
            else
                r2.schedule(2000000, [](emu::Receiver &) { std::raise(SIGINT); });
        });
    };
    rig.rx().schedule(3000000, plug_next);

    const Run r = rig.run({"upgrade", "--repeat", "--json"});
    rig.rx().on_write = nullptr;
    QVERIFY2(r.code == 1 || r.print(), "exit code");
    QCOMPARE(r.non_json_lines, 0);
    // The wait is an event of its own.
    QVERIFY(r.of("waiting").size() >= 1);
    QVERIFY(r.err.isEmpty());

    QCOMPARE(r.of("set"), (QList<QJsonObject>{
                              {{"event", "set"}, {"set", 1}, {"serial", "SET-A"}, {"port", ""}, {"result", "success"}},
                              {{"event", "set"}, {"set", 2}, {"serial", "SET-B"}, {"port", ""}, {"result", "failed"}},
                              {{"event", "set"}, {"set", 3}, {"serial", "SET-C"}, {"port", ""}, {"result", "success"}}}));
    QCOMPARE(r.events.at(r.events.size() - 2),
             (QJsonObject{{"event", "summary"}, {"sets", 3}, {"succeeded", 2}, {"failed", 1}, {"nothing_to_do", 0}}));
    QCOMPARE(r.last().value("event").toString(), QString("result"));
    QCOMPARE(r.last().value("result").toString(), QString("failed"));
    QCOMPARE(r.last().value("exit").toInt(), 1);
    QCOMPARE(r.of("result").size(), 1);
    // Each set's own events come before its set event.
    int devices_seen = 0;
    for (const QJsonObject &e : r.events) {
        if (e.value("event").toString() == "device")
            ++devices_seen;
        if (e.value("event").toString() == "set")
            QCOMPARE(devices_seen, e.value("set").toInt());
    }

    const QStringList history = rig.history();
    QCOMPARE(history.size(), 4);
    QVERIFY2(history.at(1).contains(",SET-A,RX,V1.0.0.3,V1.0.0.4,upgraded,"), qPrintable(history.at(1)));
    QVERIFY2(history.at(2).contains(",SET-B,RX,V1.0.0.3,,failed,"), qPrintable(history.at(2)));
    QVERIFY2(history.at(3).contains(",SET-C,RX,V1.0.0.3,V1.0.0.4,upgraded,"), qPrintable(history.at(3)));
}

// --repeat --device: the chosen receiver is taken although a second one is
// plugged in, and nothing is written to the other; as text, the wait, each set
// and the summary are lines of their own.
void TestCliUpgrade::sets_of_a_chosen_receiver_as_text()
{
    Rig rig;
    rig.image(63 * 50);
    receiver_only(rig);
    rig.config().second_receiver = emu::SecondReceiver::After;
    rig.config().plugged = false;
    rig.rx().schedule(1500000, [](emu::Receiver &r) { r.plug(); });
    bool restarted = false;
    rig.rx().on_write = [&restarted](emu::Receiver &r, const QByteArray &w) {
        if (restarted || w.at(1) != char(0x72))
            return;
        restarted = true;
        r.schedule(10000000, [](emu::Receiver &r2) {
            r2.unplug();
            r2.schedule(2000000, [](emu::Receiver &) { std::raise(SIGINT); });
        });
    };
    const Run r = rig.run({"upgrade", "--repeat", "--device", "emu-hidraw:10d6:b011:if2"});
    rig.rx().on_write = nullptr;
    QVERIFY2(r.code == 0 || r.print(), "exit code");
    QVERIFY(cli_test::received_exactly(rig.rx().image(emu::RX), rig.contents));
    for (const emu::LogEntry &w : rig.rx().entries(emu::LogEntry::Written))
        QVERIFY(!w.second_receiver);
    // The wait is a notice on standard error; the results on standard output.
    QCOMPARE(QString::fromUtf8(r.err), QString("等待接收器…（按 Ctrl-C 结束）\n").repeated(2));
    QCOMPARE(r.lines.first(), QString("升级版本号 V1.0.0.4  " + rig.path("ini/V1.0.0.4_app.bin")));
    QVERIFY2(r.lines.contains("第 1 套（EMU0001）：升级成功"), qPrintable(r.dump()));
    QCOMPARE(r.lines.last(), QString("共 1 套：成功 1，失败 0，无需升级 0"));
    QCOMPARE(rig.history().size(), 2);
}


void TestCliUpgrade::downgrade_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("written");
    QTest::newRow("refused") << QStringList{} << 1 << false;
    QTest::newRow("allowed") << QStringList{"--allow-downgrade"} << 0 << true;
    QTest::newRow("dry run shows the plan") << QStringList{"--dry-run"} << 0 << false;
}

// A file older than a device (compared number by number: V1.0.0.10 is newer
// than V1.0.0.9) is written only with --allow-downgrade; a dry run shows the
// plan either way.
void TestCliUpgrade::downgrade()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(bool, written);
    Rig rig;
    rig.image(630, "ini/V1.0.0.9_app.bin", {1, 0, 0, 9});
    rig.config().rx.version = {1, 0, 0, 10};
    receiver_only(rig, {1, 0, 0, 9});
    const Run r = rig.run(QStringList{"upgrade", "--json"} + options);
    QVERIFY2(r.code == code || r.print(), "exit code");
    QCOMPARE(!rig.rx().image(emu::RX).isEmpty(), written);
    if (code == 1) {
        QCOMPARE(r.of("plan").size(), 0);
        const QJsonObject reason = r.last().value("reason").toObject();
        QCOMPARE(reason.value("code").toString(), QString("downgrade"));
        QCOMPARE(reason.value("device").toString(), QString("RX"));
        QVERIFY2(reason.value("message").toString().contains("RX：V1.0.0.10 → V1.0.0.9"), qPrintable(r.dump()));
        // No job ran: no row.
        QVERIFY(!QFile::exists(rig.path("upgrade_history.csv")));
    } else {
        QCOMPARE(r.of("plan").first().value("devices").toArray(), (QJsonArray{"RX"}));
    }
}

// A device that says its image is good but comes back with its old version
// is a failure, and says so: exit 1, the reason with the version it reports.
void TestCliUpgrade::back_with_the_old_version()
{
    Rig rig;
    rig.image(630, "ini/V1.0.0.4_app.bin", {1, 0, 0, 3});
    receiver_only(rig);
    const Run r = rig.run({"upgrade", "--json"});
    QVERIFY2(r.code == 1 || r.print(), "exit code");
    const QJsonObject reason{{"code", "wrong-version"}, {"device", "RX"}, {"step", "checking"},
                             {"message", "RX 重新连接后为 V1.0.0.3，不是 V1.0.0.4"}};
    QCOMPARE(r.of("device").first().value("result").toString(), QString("failed"));
    QCOMPARE(r.of("device").first().value("reason").toObject(), reason);
    QCOMPARE(r.last().value("reason").toObject(), reason);
    QCOMPARE(r.last().value("message").toString(), QString("升级失败\nRX 重新连接后为 V1.0.0.3，不是 V1.0.0.4"));
    const QStringList history = rig.history();
    QVERIFY2(history.value(1).contains(",RX,V1.0.0.3,V1.0.0.3,failed,"), qPrintable(history.value(1)));
    QVERIFY2(history.value(1).endsWith(",wrong-version"), qPrintable(history.value(1)));
}

// A stop during the check after the job still writes the job's rows: the
// device written is unverified, and the program ends with 130.
void TestCliUpgrade::stop_signal_during_the_check()
{
    Rig rig;
    rig.image(630);
    receiver_only(rig);
    bool raised = false;
    rig.log.set_hook([&raised](const QString &message) {
        if (!raised && message.contains("等待设备重新连接")) {
            raised = true;
            std::raise(SIGINT);
        }
    });
    const Run r = rig.run({"upgrade", "--json"});
    rig.log.set_hook(nullptr);
    QVERIFY(raised);
    QVERIFY2(r.code == 130 || r.print(), "exit code");
    QCOMPARE(r.of("device").size(), 1);
    QCOMPARE(r.of("device").first().value("result").toString(), QString("unverified"));
    const QStringList history = rig.history();
    QCOMPARE(history.size(), 2);
    QVERIFY2(history.at(1).contains(",RX,V1.0.0.3,,unverified,"), qPrintable(history.at(1)));
    QVERIFY2(history.at(1).endsWith(",stopped"), qPrintable(history.at(1)));
}

QTEST_GUILESS_MAIN(TestCliUpgrade)
#include "test_cli_upgrade.moc"
