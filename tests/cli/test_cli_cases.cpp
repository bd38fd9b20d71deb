// The command line's rules, case by case, over the emulated receiver: the
// firmware file's name and version, which stream says what, the devices a
// job may write, --quiet, the language, a broken standard output and the
// history file. Each case says the exit code, what standard output and
// standard error hold, the JSON events, and the history rows; every JSON run
// also shows that its device events and the history rows agree.

#include "cli_fixture.h"

#include <QJsonArray>
#include <QtTest>

#include <functional>

using cli_test::Rig;
using cli_test::Run;

namespace {

using Setup = std::function<void(Rig &)>;

// Every device at the file's version already.
void all_at(Rig &rig, emu::Version version)
{
    // These are the versions the devices report before a job. What they report after a restart
    // comes from version_after_restart, which Rig::image() sets, so the two calls may stand in
    // either order.
    rig.config().rx.version = version;
    rig.config().tx1.version = version;
    rig.config().tx2.version = version;
}

// A firmware file of 630 bytes that only the receiver lacks.
void receiver_differs(Rig &rig)
{
    rig.image(630);
    rig.config().tx1.version = {1, 0, 0, 4};
    rig.config().tx2.version = {1, 0, 0, 4};
}

// One row of the table: cases() builds a Rig, applies language and setup, runs the arguments and
// compares the rest. A list left empty switches its check off, which is not the same as a list
// holding one empty string.
struct Case
{
    // May stay unset, since cases() tests it before the call.
    Setup setup;
    // Without the program's name, which Rig::run() puts in front.
    QStringList arguments;  // "--json" among them: standard output is JSON lines
    // Compared with the returned code and, for JSON, with the "exit" value of the result event
    // too.
    int code = 0;
    int language = 0;
    // Swaps in FullDevice, so the captured output stays empty and cases() skips the JSON checks.
    bool output_fails = false;
    // A piece that starts with "=" must equal the whole stream, final newline included.
    QStringList out_has;    // text each in standard output; "" alone: it is empty
    QStringList err_has;    // the same for standard error
    QStringList events;     // JSON: the events' names, a run of one name counted once
    // Even when this is left empty, a JSON run still has its rows compared with its device events.
    QStringList history;    // "DEVICE result reason" per row; "none": no file
    // Runs while the Rig still lives. A failed check in it marks the row as failed but returns
    // from this function alone, so cases() goes on to its last checks.
    Setup after;            // further checks on the receiver
};

// The history rows as "DEVICE result reason".
QStringList history_rows(const Rig &rig, bool *exists)
{
    *exists = QFileInfo(rig.path(QStringLiteral("upgrade_history.csv"))).isFile();
    QStringList rows;
    const QStringList lines = rig.history();
    // Starts at 1 to pass over the header. A missing file gives no lines at all, so the loop does
    // not run and exists tells that case from a file without rows.
    for (int i = 1; i < lines.size(); ++i) {
        // A plain split without CSV quoting: the columns up to 11 must hold no comma. value()
        // gives an empty string for a column that is not there, and trimmed() then drops the blank
        // left by an empty reason, as in "RX upgraded".
        const QStringList f = lines.at(i).split(',');
        rows << QStringLiteral("%1 %2 %3").arg(f.value(5), f.value(8), f.value(11)).trimmed();
    }
    return rows;
}

// Folds neighbours of one name, since the number of status events varies with the run: status,
// status, device, device becomes status, device. A name that returns later stays, which is why
// "versions" can stand twice in an expected list.
QStringList event_runs(const Run &r)
{
    QStringList names;
    for (const QString &name : r.names())
        if (names.isEmpty() || names.last() != name)
            names << name;
    return names;
}

} // namespace

// The macro specialises a Qt template and has to stand at global scope, outside the unnamed
// namespace. addColumn and QFETCH need it to carry a Case.
Q_DECLARE_METATYPE(Case)

class TestCliCases : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name: this one fills the table, then cases() runs once for
    // each row.
    void cases_data();
    void cases();
};

// Every row has a block of its own, so that its Case starts from the defaults. The setup functions
// run later, in cases(), and therefore get the Rig as a parameter instead of capturing one.
void TestCliCases::cases_data()
{
    // The column's name must match the variable named in QFETCH.
    QTest::addColumn<Case>("c");
    const QString refusal = QStringLiteral("文件名须以版本号开头");

    // The firmware file: the search's name rules for a named file too, and
    // versions by number.
    {
        Case c;
        c.setup = [](Rig &r) {
            QDir().mkpath(r.path("elsewhere"));
            cli_test::write_file(r.path("elsewhere/V1.0.0.4_app.bin.bak"), QByteArray(630, 'x'));
        };
        // The relative path works because Rig makes its temporary folder the current directory,
        // the same folder that r.path() builds on.
        c.arguments = QStringList{"upgrade", "-f", "elsewhere/V1.0.0.4_app.bin.bak"};
        c.code = 1;
        c.out_has = QStringList{""};
        c.err_has = QStringList{refusal, "V1.0.0.4_app.bin.bak"};
        c.history = QStringList{"none"};
        QTest::newRow("named file not ending in .bin") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            QDir().mkpath(r.path("elsewhere"));
            cli_test::write_file(r.path("elsewhere/V1.0.0.65536_app.bin"), QByteArray(630, 'x'));
        };
        c.arguments = QStringList{"upgrade", "--json", "--firmware", "elsewhere/V1.0.0.65536_app.bin"};
        c.code = 1;
        // The lone result event shows that the file was refused before a firmware event was
        // printed and before any version was read.
        c.events = QStringList{"result"};
        c.history = QStringList{"none"};
        QTest::newRow("version part over 65535") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            // The parts read as numbers give 1, 0, 0, 4, equal to what the devices report, so the
            // run ends with 2. The output still shows the name's own spelling, V01.0.0.04.
            r.image(630, "ini/V01.0.0.04_app.bin");
            all_at(r, {1, 0, 0, 4});
        };
        c.arguments = QStringList{"upgrade"};
        c.code = 2;
        c.out_has = QStringList{"升级版本号 V01.0.0.04", "已是最新版本"};
        c.err_has = QStringList{""};
        c.history = QStringList{"none"};
        QTest::newRow("leading zeros: the same version") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630, "ini/V1.0.0.10_app.bin", {1, 0, 0, 10});
            all_at(r, {1, 0, 0, 9});
            r.config().tx2.connected = false;
        };
        c.arguments = QStringList{"upgrade", "--json"};
        c.code = 0;
        c.events = QStringList{"firmware", "versions", "plan", "status", "check-waiting", "versions", "device",
                               "result"};
        // TX2 is not connected and gets no row, and its absence does not turn the exit code into a
        // failure when it was not asked for by name.
        c.history = QStringList{"TX1 upgraded", "RX upgraded"};
        QTest::newRow("V1.0.0.10 is newer than V1.0.0.9") << c;
    }

    // Which stream: results on standard output, errors and notices on standard error.
    {
        Case c;
        c.setup = [](Rig &r) { r.config().plugged = false; };
        c.arguments = QStringList{"list"};
        c.code = 4;
        c.out_has = QStringList{""};
        c.err_has = QStringList{"设备未连接"};
        c.history = QStringList{"none"};
        QTest::newRow("list without a receiver") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            receiver_differs(r);
            // This answer makes the receiver refuse upgrade mode, which the expected reason
            // enter-refused records.
            r.config().rx.upgrade.enter_answers = {emu::Answer{0, 1000}};
        };
        c.arguments = QStringList{"upgrade"};
        c.code = 1;
        // The progress line and the device's own failure belong to standard output; the final
        // verdict with its cause goes to standard error.
        c.out_has = QStringList{"RX：进入升级模式", "RX：升级失败"};
        c.err_has = QStringList{"升级失败\nRX 拒绝进入升级模式"};
        c.history = QStringList{"RX failed enter-refused"};
        QTest::newRow("failure on standard error") << c;
    }

    // The devices a job may write.
    {
        Case c;
        // The transmitters keep the version they have after the reset, so all three devices differ
        // from the file and --only alone keeps the job to the receiver.
        c.setup = [](Rig &r) { r.image(630); };
        c.arguments = QStringList{"upgrade", "--json", "--only", "rx"};
        c.code = 0;
        c.events = QStringList{"firmware", "versions", "plan", "status", "check-waiting", "versions", "device",
                               "result"};
        c.history = QStringList{"RX upgraded"};
        c.after = [](Rig &r) {
            // Counting the enter commands proves that the transmitters were never asked, which a
            // missing history row alone would not show.
            QCOMPARE(r.rx().enter_commands(emu::TX1), 0);
            QCOMPARE(r.rx().enter_commands(emu::TX2), 0);
            QVERIFY(cli_test::received_exactly(r.rx().image(emu::RX), r.contents));
        };
        QTest::newRow("only RX, the transmitters differ too") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            r.config().tx2.connected = false;
        };
        c.arguments = QStringList{"upgrade", "--only", "tx2,rx"};
        // One chosen device that is missing stops the whole job: RX is there and chosen as well,
        // yet it gets no enter command and no history is written.
        c.code = 1;
        c.out_has = QStringList{"TX1版本号: V1.0.0.3"};
        c.err_has = QStringList{"TX2 未连接到接收器，未升级"};
        c.history = QStringList{"none"};
        c.after = [](Rig &r) { QCOMPARE(r.rx().enter_commands(emu::RX), 0); };
        QTest::newRow("only a transmitter that is not there") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            all_at(r, {1, 0, 0, 4});
        };
        // Device names may be given in either case and any order. The job keeps its own order, TX1
        // before TX2, as the history rows show.
        c.arguments = QStringList{"upgrade", "--json", "--reinstall", "--only", "TX2,tx1"};
        c.code = 0;
        c.events = QStringList{"firmware", "versions", "plan", "status", "check-waiting", "versions", "device",
                               "result"};
        c.history = QStringList{"TX1 upgraded", "TX2 upgraded"};
        c.after = [](Rig &r) {
            QVERIFY(cli_test::received_exactly(r.rx().image(emu::TX1), r.contents));
            QVERIFY(cli_test::received_exactly(r.rx().image(emu::TX2), r.contents));
            QCOMPARE(r.rx().enter_commands(emu::RX), 0);
        };
        QTest::newRow("reinstall the same version") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            all_at(r, {1, 0, 0, 4});
        };
        c.arguments = QStringList{"upgrade", "-n", "--reinstall", "--only", "rx,tx1"};
        c.code = 0;
        // The plan lists TX1 before RX although the arguments name rx first.
        c.out_has = QStringList{"升级：TX1、RX（只升级 TX1、RX）（相同版本也重新写入）",
                                "试运行：除版本查询外未发送任何内容"};
        c.err_has = QStringList{""};
        c.history = QStringList{"none"};
        QTest::newRow("the plan says what was chosen") << c;
    }

    // --quiet: the final line only.
    {
        Case c;
        c.setup = receiver_differs;
        c.arguments = QStringList{"upgrade", "--quiet"};
        c.code = 0;
        // The leading "=" forbids any progress line before the result.
        c.out_has = QStringList{"=升级成功\nRX 已验证 V1.0.0.4\n"};
        c.err_has = QStringList{""};
        c.history = QStringList{"RX upgraded"};
        QTest::newRow("quiet success") << c;
    }
    {
        Case c;
        c.setup = receiver_differs;
        c.arguments = QStringList{"upgrade", "--quiet", "-j"};
        c.code = 0;
        // --quiet leaves out the device events too, so cases() does not compare them with the
        // history rows for such a run.
        c.events = QStringList{"result"};
        c.history = QStringList{"RX upgraded"};
        QTest::newRow("quiet JSON") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            // The transmitters are upgraded before the receiver, so its refusal comes last and
            // their two rows still say upgraded.
            r.config().rx.upgrade.enter_answers = {emu::Answer{0, 1000}};
        };
        c.arguments = QStringList{"upgrade", "--quiet"};
        c.code = 1;
        c.out_has = QStringList{""};
        c.err_has = QStringList{"=升级失败\nRX 拒绝进入升级模式\n"};
        c.history = QStringList{"TX1 upgraded", "TX2 upgraded", "RX failed enter-refused"};
        QTest::newRow("quiet failure") << c;
    }

    // One language.
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            r.config().tx2.connected = false;
        };
        c.language = 1;
        c.arguments = QStringList{"upgrade", "--dry-run"};
        c.code = 0;
        c.out_has = QStringList{"To upgrade: TX1, RX", "Dry run: nothing was sent but the version queries"};
        c.err_has = QStringList{""};
        c.history = QStringList{"none"};
        QTest::newRow("English") << c;
    }
    {
        // No setup: the Rig's ini folder holds just the settings file, so the search finds no
        // firmware.
        Case c;
        c.language = 1;
        c.arguments = QStringList{"upgrade"};
        c.code = 1;
        c.out_has = QStringList{""};
        c.err_has = QStringList{"No firmware file was found in the upgrade folder"};
        c.history = QStringList{"none"};
        QTest::newRow("English: no firmware file") << c;
    }

    // The JSON and the history say the same of every device.
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            r.config().tx1.upgrade.enter_answers = {emu::Answer{0, 1000}};
        };
        c.arguments = QStringList{"upgrade", "--json"};
        c.code = 1;
        // The job stops at the first refusal, so check-waiting and the second reading of versions
        // are absent. The single "device" stands for three events in a row.
        c.events = QStringList{"firmware", "versions", "plan", "status", "device", "result"};
        // The devices that were not reached carry the code of the failure that stopped the job,
        // here TX1's.
        c.history = QStringList{"TX1 failed enter-refused", "TX2 not-attempted enter-refused",
                                "RX not-attempted enter-refused"};
        QTest::newRow("devices never reached") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            r.image(630);
            r.config().tx1.connection_index = 0;
        };
        c.arguments = QStringList{"upgrade", "--json"};
        // The other two devices are upgraded, but a skipped transmitter still makes the run end
        // with 1.
        c.code = 1;
        c.history = QStringList{"TX1 skipped not-listed", "TX2 upgraded", "RX upgraded"};
        QTest::newRow("a transmitter the receiver does not list") << c;
    }

    // The history file cannot be written: the job is not failed, but it is said.
    {
        Case c;
        c.setup = [](Rig &r) {
            receiver_differs(r);
            // A folder under the history file's name cannot be opened for writing. It is no
            // regular file either, so history_rows() reports that none exists.
            QDir().mkpath(r.path("upgrade_history.csv"));
        };
        c.arguments = QStringList{"upgrade", "--json"};
        c.code = 0;
        // The failure to write the history is announced before the device events, and the result
        // still says 0.
        c.events = QStringList{"firmware", "versions", "plan", "status", "check-waiting", "versions",
                               "history-failed", "device", "result"};
        QTest::newRow("history not written, JSON") << c;
    }
    {
        Case c;
        c.setup = [](Rig &r) {
            receiver_differs(r);
            QDir().mkpath(r.path("upgrade_history.csv"));
        };
        c.arguments = QStringList{"upgrade"};
        c.code = 0;
        c.out_has = QStringList{"升级成功"};
        c.err_has = QStringList{"升级记录未写入", "upgrade_history.csv（is not a regular file）"};
        QTest::newRow("history not written, text") << c;
    }

    // Standard output that cannot be written: the job runs to its end and is
    // recorded, and then the program says so and ends with 74.
    for (const QString mode : {QString("text"), QString("JSON")}) {
        Case c;
        c.setup = [](Rig &r) {
            // 2520 bytes, exactly 40 full reports.
            r.image(63 * 40);
            r.config().tx1.version = {1, 0, 0, 4};
            r.config().tx2.version = {1, 0, 0, 4};
        };
        c.arguments = mode == "JSON" ? QStringList{"upgrade", "--json"} : QStringList{"upgrade"};
        c.output_fails = true;
        c.code = 74;
        // The result that standard output could not take appears on standard error, followed by
        // the reason that FullDevice sets as its error string.
        c.err_has = QStringList{"升级成功\nRX 已验证 V1.0.0.4", "无法写入标准输出（No space left on device）"};
        c.history = QStringList{"RX upgraded"};
        c.after = [](Rig &r) { QVERIFY(cli_test::received_exactly(r.rx().image(emu::RX), r.contents)); };
        QTest::newRow(qPrintable("standard output full, " + mode)) << c;
    }
}

// Rig and language come first, then the row's setup, then the run, because the constructor resets
// the emulator and setup has to change the fresh state. The Rig's destructor restores the folder
// and the emulator even when a check returns early.
void TestCliCases::cases()
{
    QFETCH(Case, c);
    Rig rig;
    if (c.language != 0)
        rig.use_language(c.language);
    if (c.setup)
        c.setup(rig);
    const Run r = rig.run(c.arguments, false, c.output_fails);
    // print() is evaluated when the codes differ. It writes both streams to standard error and
    // returns false, so the check still fails.
    QVERIFY2(r.code == c.code || r.print(), qPrintable(QString("exit code %1").arg(r.code)));

    // A failed check inside the lambda returns from the lambda alone, so a wrong standard output
    // does not hide what standard error has to say.
    const auto check_stream = [&r](const QByteArray &bytes, const QStringList &has, const char *name) {
        const QString text = QString::fromUtf8(bytes);
        if (has == QStringList{""}) {
            QVERIFY2(text.isEmpty(), qPrintable(QString("%1 is not empty\n%2").arg(name, r.dump())));
            return;
        }
        for (const QString &piece : has) {
            // "=text": the stream is exactly that.
            const bool whole = piece.startsWith('=');
            const bool ok = whole ? text == piece.mid(1) : text.contains(piece);
            QVERIFY2(ok, qPrintable(QString("%1 lacks \"%2\"\n%3").arg(name, piece, r.dump())));
        }
    };
    check_stream(r.out, c.out_has, "standard output");
    check_stream(r.err, c.err_has, "standard error");

    // Looks for these two exact arguments; a joined spelling such as "-nj" would pass here as a
    // text run.
    const bool json = c.arguments.contains("--json") || c.arguments.contains("-j");
    if (json && !c.output_fails) {
        QCOMPARE(r.non_json_lines, 0);
        QCOMPARE(r.last().value("event").toString(), QString("result"));
        QCOMPARE(r.last().value("exit").toInt(), c.code);
        // Together with the check on the last event, this allows a single result, at the very end.
        QCOMPARE(r.of("result").size(), 1);
        if (!c.events.isEmpty())
            QCOMPARE(event_runs(r), c.events);
    }

    bool exists = false;
    const QStringList rows = history_rows(rig, &exists);
    if (c.history == QStringList{"none"})
        QVERIFY2(!exists, qPrintable(rig.history().join('\n')));
    else if (!c.history.isEmpty())
        QCOMPARE(rows, c.history);

    // The device events say what the rows say, word for word.
    if (json && exists && !c.output_fails && !c.arguments.contains("--quiet")) {
        // Built in the same "DEVICE result reason" form as history_rows(). An event without a
        // reason yields an empty code, and trimmed() removes the blank, so both sides stay
        // comparable, order included.
        QStringList said;
        for (const QJsonObject &d : r.of("device"))
            said << QStringLiteral("%1 %2 %3")
                        .arg(d.value("device").toString(), d.value("result").toString(),
                             d.value("reason").toObject().value("code").toString())
                        .trimmed();
        QCOMPARE(said, rows);
    }
    if (c.after)
        c.after(rig);
    // Holds for every row, whatever its outcome: the emulator saw no breach of its rules, and a
    // finished run has closed what it opened.
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join('\n')));
    QCOMPARE(rig.rx().open_handles(), 0);
}

// The .moc include below is needed because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestCliCases)
#include "test_cli_cases.moc"
