// The command line's commands that upgrade nothing, and everything that ends
// a run before a device is written: usage errors, the single-copy lock, the
// firmware file's checks, no receiver or several, nothing to do, a dry run.

#include "cli_fixture.h"

#include <QProcess>
#include <QtTest>

#include <functional>
#include <utility>

using cli_test::Rig;
using cli_test::Run;

namespace {

// Whole reports, compared byte for byte with what the emulator was sent. The two transmitter
// queries differ in their last given byte alone, so a mix-up of TX1 and TX2 shows.
const QByteArray tx1_query = emu::report({0x55, 0x48, 0x0D, 0x01});
const QByteArray tx2_query = emu::report({0x55, 0x48, 0x0D, 0x02});
const QByteArray rx_query = emu::report({0x55, 0x5E, 0x00, 0x03});

using Setup = std::function<void(Rig &)>;

} // namespace

// Lets a function be a column of a data table. The rows must wrap their lambdas in Setup(...),
// because Qt Test takes the column's type from the value's own type and a bare lambda has a type
// of its own.
Q_DECLARE_METATYPE(Setup)

class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    void usage_errors_data();
    void usage_errors();
    void usage_errors_in_chinese_and_as_json();
    void help_and_version_data();
    void help_and_version();
    void versions_data();
    void versions();
    void versions_as_text_in_each_language_data();
    void versions_as_text_in_each_language();
    void list_data();
    void list();
    void refused_firmware_data();
    void refused_firmware();
    void nothing_to_do();
    void dry_run_sends_only_the_version_queries();
    void another_copy_holds_the_lock_data();
    void another_copy_holds_the_lock();
    void lock_that_cannot_be_set_up();
    void jobs_beside_jobs_data();
    void jobs_beside_jobs();
};

// Each row is a complete wrong command line whose options already carry their values.
// usage_errors() relies on that when it appends --json, which would otherwise be taken as a
// missing value.
void TestCliCommands::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Part of the message is enough; the test searches for it within the text.
    QTest::addColumn<QString>("said");  // in English

    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"flash"} << "unknown command: flash";
    QTest::newRow("two commands") << QStringList{"versions", "list"} << "one command at a time";
    QTest::newRow("unknown option") << QStringList{"versions", "--force"} << "Unknown option 'force'";
    // With one dash the letters are read as joined short options: h is known, while e, l and p are
    // not.
    QTest::newRow("long option with one dash") << QStringList{"-help"} << "Unknown options: e, l, p";
    // An empty value after the equals sign counts as no file.
    QTest::newRow("firmware without its file") << QStringList{"upgrade", "--firmware="} << "--firmware needs a file";
    QTest::newRow("firmware with versions") << QStringList{"versions", "--firmware", "x.bin"}
                                            << "--firmware is an option of upgrade";
    QTest::newRow("dry run with list") << QStringList{"list", "-n"} << "--dry-run is an option of upgrade";
    QTest::newRow("repeat with versions") << QStringList{"versions", "--repeat"} << "--repeat";
    QTest::newRow("quiet with versions") << QStringList{"versions", "--quiet"} << "--quiet is an option of upgrade";
    QTest::newRow("only with list") << QStringList{"list", "--only", "rx"} << "--only is an option of upgrade";
    QTest::newRow("device with list") << QStringList{"list", "--device", "p"}
                                      << "--device is an option of versions, upgrade";
    QTest::newRow("device with scan") << QStringList{"scan-headsets", "-d", "p"} << "--device";
    QTest::newRow("empty device") << QStringList{"versions", "--device", ""} << "--device needs";
    QTest::newRow("device twice") << QStringList{"versions", "--device", "a", "--device", "b"}
                                  << "an option may be given once: --device";
    // The short and long spellings count as one option, even with equal values, and the message
    // names the long one.
    QTest::newRow("device twice, short and long") << QStringList{"versions", "-d", "a", "--device", "a"}
                                                  << "an option may be given once: --device";
    QTest::newRow("flag twice") << QStringList{"upgrade", "-n", "--dry-run"}
                                << "an option may be given once: --dry-run";
    // One valid name does not save the list; the message names the wrong one.
    QTest::newRow("unknown device name") << QStringList{"upgrade", "--only", "tx1,tx3"} << "tx3";
    // Names are matched without regard to case, so rx and RX are the same device given twice.
    QTest::newRow("device named twice") << QStringList{"upgrade", "--only", "rx,RX"} << "--only takes device names";
    QTest::newRow("no device named") << QStringList{"upgrade", "--only="} << "--only takes device names";
}

// A wrong command line is refused with 64 before the lock is taken or any
// device is looked for, in the interface language; with --json its result is
// still a JSON line.
void TestCliCommands::usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    Rig rig;
    // The expected texts of the table are in English, while the sample settings start in Chinese.
    rig.use_language(1);
    // Both forms run on one Rig, so the checks after the loop cover the two runs together.
    for (bool json : {false, true}) {
        const Run r = rig.run(json ? arguments + QStringList{"--json"} : arguments);
        QCOMPARE(r.code, 64);
        if (json) {
            // Even a refusal prints one complete line, so a reader of the JSON output never meets
            // an empty stream.
            QCOMPARE(r.lines.size(), 1);
            QCOMPARE(r.last().value("result").toString(), QString("usage"));
            QCOMPARE(r.last().value("exit").toInt(), 64);
            QVERIFY2(r.last().value("message").toString().contains(said), qPrintable(r.dump()));
            QVERIFY2(r.last().value("message").toString().endsWith("(see --help)"), qPrintable(r.dump()));
        } else {
            // In text form the message belongs to standard error alone.
            QVERIFY2(r.out.isEmpty(), qPrintable(r.dump()));
            QVERIFY2(QString::fromUtf8(r.err).contains(said), qPrintable(r.dump()));
        }
    }
    QVERIFY(rig.rx().log().isEmpty());
    QCOMPARE(rig.rx().enumerations(), 0);
    // The lock's state belongs to the process, not to one run. The Rig's constructor releases the
    // lock, so one taken by an earlier test does not show here.
    QCOMPARE(InstanceLock::state(), InstanceLock::State::NotTried);
    // The log is captured from the Rig's construction on: neither of the two runs wrote a line to
    // it.
    QVERIFY(rig.log.all_parsed().isEmpty());
}

// The usage errors follow the interface language; a command line that asks
// for JSON in any spelling gets its refusal as JSON, one that asks for it
// wrongly too.
void TestCliCommands::usage_errors_in_chinese_and_as_json()
{
    // No use_language() here: the sample settings are in Chinese as they stand.
    Rig rig;
    const Run chinese = rig.run({"versions", "-d", "a", "-d", "b"});
    QCOMPARE(chinese.code, 64);
    // The whole stream is compared, with the program's name in front and one newline at the end.
    QCOMPARE(QString::fromUtf8(chinese.err),
             QString("a4471_upgrader_cli: 选项只能给一次：--device（见 --help）\n"));
    // Three spellings: a flag wrongly given a value, a joined short option before an unknown one,
    // and -j with an unknown command. The request for JSON must be recognised even though the line
    // as a whole is refused.
    for (const QStringList &arguments : {QStringList{"versions", "--json=1"}, QStringList{"-nj", "upgrade", "-x"},
                                         QStringList{"-j", "flash"}}) {
        const Run r = rig.run(arguments);
        QCOMPARE(r.code, 64);
        QVERIFY2(r.lines.size() == 1 && r.non_json_lines == 0, qPrintable(r.dump()));
        QCOMPARE(r.last().value("result").toString(), QString("usage"));
    }
    // "-f" takes the rest as its value: "-fj" is no request for JSON.
    const Run value = rig.run({"-fj", "flash"});
    QCOMPARE(value.code, 64);
    // The empty standard output proves that the refusal was given as text.
    QVERIFY(value.out.isEmpty());
    QVERIFY(rig.log.all_parsed().isEmpty());
}

void TestCliCommands::help_and_version_data()
{
    // The number is what use_language() writes into the settings file.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("usage");
    QTest::newRow("Chinese") << 0 << "用法：a4471_upgrader_cli [选项] <命令>";
    QTest::newRow("English") << 1 << "Usage: a4471_upgrader_cli [options] <command>";
}

void TestCliCommands::help_and_version()
{
    QFETCH(int, language);
    QFETCH(QString, usage);
    Rig rig;
    rig.use_language(language);
    const Run help = rig.run({"--help"});
    QCOMPARE(help.code, 0);
    const QString text = QString::fromUtf8(help.out);
    QVERIFY2(text.startsWith(usage), qPrintable(text.left(200)));
    // Commands and option names are the same in both languages, so one list serves both rows. An
    // option missing from the help text fails here with its name as the message.
    for (const char *word : {"versions", "upgrade", "list", "scan-headsets", "-f, --firmware", "-n, --dry-run",
                             "-j, --json", "-d, --device", "--repeat", "--only", "--reinstall", "--allow-downgrade",
                             "--quiet", "--no-progress", "-h, --help", "-V, --version"})
        QVERIFY2(text.contains(QLatin1String(word)), word);
    // The exit codes, each on a line of its own.
    for (const char *code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  64 ", "\n  74 ", "\n  130 "})
        QVERIFY2(text.contains(QLatin1String(code)), code);
    QVERIFY(help.err.isEmpty());

    // With or without --json: text for a person, on standard output.
    for (const QStringList &arguments : {QStringList{"--version"}, QStringList{"--json", "--version"},
                                         QStringList{"-V"}}) {
        const Run version = rig.run(arguments);
        QCOMPARE(version.code, 0);
        // The version macro is a string literal that the compiler joins with its neighbours, so
        // the comparison is exact down to the newline.
        QCOMPARE(version.out, QByteArray("a4471_upgrader_cli " A4471_TOOL_VERSION "\n"));
        QVERIFY(version.err.isEmpty());
    }
    // --json changes nothing about the help: the text is the same byte for byte, and so is that of
    // the short option.
    QCOMPARE(rig.run({"--help", "--json"}).out, help.out);
    QCOMPARE(rig.run({"-h"}).out, help.out);
    // Checked at the end, so it covers all the runs above: neither help nor version touches a
    // device.
    QVERIFY(rig.rx().log().isEmpty());
    QVERIFY(rig.log.all_parsed().isEmpty());
}

void TestCliCommands::versions_data()
{
    // The three version columns are read when a receiver could be opened. Rows that expect 4 leave
    // them as empty strings.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("tx1");  // "null": not connected
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("rx");

    // TX2 gets a version unlike the others, so a value printed under the wrong device would be
    // noticed.
    QTest::newRow("all three") << Setup([](Rig &r) { r.config().tx2.version = {1, 2, 3, 4}; }) << QStringList{}
                               << 0 << "V1.0.0.3" << "V1.2.3.4" << "V1.0.0.3";
    // For versions, a transmitter that is not connected counts as unread and gives 1, although the
    // other two versions are printed.
    QTest::newRow("TX2 not connected") << Setup([](Rig &r) { r.config().tx2.connected = false; }) << QStringList{}
                                       << 1 << "V1.0.0.3" << "null" << "V1.0.0.3";
    // The receiver is present and can be opened, so the run ends with 1 and not with 4, which
    // stands for no usable receiver.
    QTest::newRow("receiver opened, nothing answers") << Setup([](Rig &r) { r.config().answering_interface = 0; })
                                                      << QStringList{} << 1 << "null" << "null" << "null";
    // The receiver is unplugged here, so the run ends with 4 before anything could be asked.
    QTest::newRow("silent receiver") << Setup([](Rig &r) { r.config().plugged = false; }) << QStringList{} << 4
                                     << "" << "" << "";
    QTest::newRow("two receivers") << Setup([](Rig &r) { r.config().second_receiver = emu::SecondReceiver::After; })
                                   << QStringList{} << 4 << "" << "" << "";
    QTest::newRow("two receivers, one chosen")
        << Setup([](Rig &r) { r.config().second_receiver = emu::SecondReceiver::After; })
        << QStringList{"--device", "emu-hidraw:10d6:b011:if2"} << 0 << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.3";
    QTest::newRow("two receivers, one chosen by serial number")
        << Setup([](Rig &r) { r.config().second_receiver = emu::SecondReceiver::After; })
        << QStringList{"-d", "EMU0001"} << 0 << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.3";
    // The chosen receiver exists, so this is a failed reading with 1, not a missing receiver with
    // 4.
    QTest::newRow("the other one chosen by serial number: it never answers")
        << Setup([](Rig &r) { r.config().second_receiver = emu::SecondReceiver::After; })
        << QStringList{"--device", "EMU0002"} << 1 << "null" << "null" << "null";
    // The path belongs to the second receiver, which this row does not plug in. The one receiver
    // that is there must not be used in its place.
    QTest::newRow("chosen receiver not there") << Setup([](Rig &) {})
                                               << QStringList{"--device", "emu-hidraw:10d6:b011:rx2:if2"} << 4 << ""
                                               << "" << "";
}

// versions reads the three versions as the refresh does (TX1, TX2, RX) and
// prints them; no receiver, or two without --device, is 4 with nothing sent.
void TestCliCommands::versions()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    Rig rig;
    setup(rig);
    const Run r = rig.run(QStringList{"versions", "--json"} + extra);
    QCOMPARE(r.code, code);
    QCOMPARE(r.non_json_lines, 0);
    QCOMPARE(r.last().value("event").toString(), QString("result"));
    QCOMPARE(r.last().value("exit").toInt(), code);
    QVERIFY(rig.rx().violations().isEmpty());
    QCOMPARE(rig.rx().open_handles(), 0);
    // Returns before the version columns are fetched, as these rows have none.
    if (code == 4) {
        QCOMPARE(r.events.size(), 1);
        QCOMPARE(r.last().value("result").toString(), QString("no-receiver"));
        // Tells the two reasons for 4 apart by the emulator's setting: several receivers without a
        // choice, or none that matches. A chosen path that is not there gives the second message.
        const bool two = rig.config().second_receiver != emu::SecondReceiver::None;
        QCOMPARE(r.last().value("message").toString(), two ? QString("检测到多个接收器，请只连接一个") : QString("设备未连接"));
        QVERIFY(rig.rx().written().isEmpty());
        return;
    }
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, rx);
    QCOMPARE(r.events.size(), 2);
    const QJsonObject v = r.events.first();
    QCOMPARE(v.value("event").toString(), QString("versions"));
    // The event's name and the three devices, nothing more. A device that was not read is present
    // as null; its key is not left out.
    QCOMPARE(v.keys().size(), 4);
    // A key that is missing would give an undefined value, for which isNull() is false. It would
    // come out as an empty string and not pass for "null".
    const auto text = [](const QJsonValue &value) { return value.isNull() ? QString("null") : value.toString(); };
    QCOMPARE(text(v.value("tx1")), tx1);
    QCOMPARE(text(v.value("tx2")), tx2);
    QCOMPARE(text(v.value("rx")), rx);
    // Each device that did not answer is named: the reading is not whole.
    QJsonArray unread;
    // Goes through the devices in the order TX1, TX2, RX, which is also the order expected in the
    // unread list and in the message.
    for (const auto &[name, version] : {std::pair<QString, QString>{"TX1", tx1}, {"TX2", tx2}, {"RX", rx}})
        if (version == "null")
            unread.append(name);
    QCOMPARE(r.last().value("result").toString(), code == 0 ? QString("success") : QString("failed"));
    QCOMPARE(r.last().value("unread").toArray(), unread);
    if (code == 1)
        QCOMPARE(r.last().value("message").toString(),
                 "未读到版本：" + QVariant(unread.toVariantList()).toStringList().join("、"));
    // Exactly the refresh's three queries, on the chosen receiver (a
    // receiver that answers nothing is not asked further).
    if (tx1 != "null")
        QCOMPARE(rig.rx().written(), (QList<QByteArray>{tx1_query, tx2_query, rx_query}));
    QVERIFY(!rig.rx().written().isEmpty());
    // EMU0002 is the second receiver's serial number; the rows that choose the first one, by path
    // or by number, must write to that one alone.
    const bool second_chosen = extra.contains("EMU0002");
    for (const emu::LogEntry &w : rig.rx().entries(emu::LogEntry::Written))
        QCOMPARE(w.second_receiver, second_chosen);
}

void TestCliCommands::versions_as_text_in_each_language_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");
    // The label of the receiver's line differs in kind between the languages, so the lines are
    // written out whole for each.
    QTest::newRow("Chinese") << 0 << QStringList{"TX1版本号: V1.0.0.3", "TX2版本号: 设备未连接", "设备版本号: V1.0.0.5"}
                             << "未读到版本：TX2";
    QTest::newRow("English") << 1 << QStringList{"TX1 ver: V1.0.0.3", "TX2 ver: Not connected", "RX ver: V1.0.0.5"}
                             << "No version read from TX2";
}

// Text output: one line per device, with the window's labels and its
// not-connected text, in the interface language.
void TestCliCommands::versions_as_text_in_each_language()
{
    QFETCH(int, language);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);
    Rig rig;
    rig.use_language(language);
    rig.config().tx2.connected = false;
    // A version unlike TX1's, so that the receiver's line cannot be filled from another device.
    rig.config().rx.version = {1, 0, 0, 5};
    const Run r = rig.run({"versions"});
    // What was read on standard output; what was not, on standard error.
    QCOMPARE(r.code, 1);
    // TX2 appears in both streams: its line here says that it is not connected, and the message on
    // standard error names it as unread.
    QCOMPARE(r.lines, expected);
    QCOMPARE(QString::fromUtf8(r.err), error + '\n');
}

void TestCliCommands::list_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("receivers");  // "path serial"

    QTest::newRow("one") << Setup([](Rig &) {}) << 0 << QStringList{"emu-hidraw:10d6:b011:if2 EMU0001"};
    // The second receiver has no serial number. Its expected entry therefore ends with the blank
    // that the test puts between path and serial.
    QTest::newRow("two") << Setup([](Rig &r) {
        r.config().second_receiver = emu::SecondReceiver::After;
        r.config().serial = QStringLiteral("SN-A");
        r.config().second_serial = QString();
    }) << 0 << QStringList{"emu-hidraw:10d6:b011:if2 SN-A", "emu-hidraw:10d6:b011:rx2:if2 "};
    QTest::newRow("none") << Setup([](Rig &r) { r.config().plugged = false; }) << 4 << QStringList{};
}

// list prints every receiver's path (the one --device takes) and USB serial
// number, and opens none of them.
void TestCliCommands::list()
{
    QFETCH(Setup, setup);
    QFETCH(int, code);
    QFETCH(QStringList, receivers);
    Rig rig;
    setup(rig);
    const Run r = rig.run({"list", "--json"});
    QCOMPARE(r.code, code);
    QStringList listed;
    for (const QJsonObject &e : r.of("receiver"))
        listed << e.value("path").toString() + ' ' + e.value("serial").toString();
    QCOMPARE(listed, receivers);
    // One event for each receiver, and the result.
    QCOMPARE(r.events.size(), receivers.size() + 1);
    QCOMPARE(r.last().value("exit").toInt(), code);
    // Has to be checked before the loop below, whose runs do open receivers.
    QCOMPARE(rig.rx().opens(), 0);

    // Each listed path opens that receiver with --device.
    for (const QJsonObject &e : r.of("receiver")) {
        // Clears the record of the run before, so that the writes checked below belong to this
        // receiver.
        rig.rx().clear_log();
        const Run v = rig.run({"versions", "--json", "--device", e.value("path").toString()});
        // The second receiver's path is the one with "rx2" in it.
        const bool second = e.value("path").toString().contains("rx2");
        // The second receiver takes what is written and never answers.
        QCOMPARE(v.code, second ? 1 : 0);
        // Without this, the loop that follows would pass even if nothing had been written.
        QVERIFY(!rig.rx().written().isEmpty());
        for (const emu::LogEntry &w : rig.rx().entries(emu::LogEntry::Written))
            QCOMPARE(w.second_receiver, second);
    }
}

void TestCliCommands::refused_firmware_data()
{
    // A name that ends with a slash is created as a folder.
    QTest::addColumn<QString>("file");       // created below the folder; "" none
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");

    const QByteArray some(100, 'x');
    // The file is in the searched folder but has no version in its name, so the search passes over
    // it and reports that it found none.
    QTest::newRow("ini without firmware") << "ini/firmware.bin" << some << QStringList{}
                                          << "没有找到升级文件";
    QTest::newRow("given name without a version") << "elsewhere/app.bin" << some
                                                  << QStringList{"--firmware", "elsewhere/app.bin"} << "app.bin";
    // The name obeys the rules, so the missing file itself is the reason for the refusal.
    QTest::newRow("given file missing") << "" << QByteArray() << QStringList{"--firmware", "V1.0.0.4_gone.bin"}
                                        << "V1.0.0.4_gone.bin";
    QTest::newRow("given file empty") << "elsewhere/V1.0.0.4_app.bin" << QByteArray()
                                      << QStringList{"--firmware", "elsewhere/V1.0.0.4_app.bin"}
                                      << "固件文件不能使用：V1.0.0.4_app.bin（文件为空）";
    // The table's name has the slash that makes it a folder; the command line gets it without, so
    // that it looks like an ordinary firmware file.
    QTest::newRow("given folder") << "elsewhere/V1.0.0.4_dir.bin/" << QByteArray()
                                  << QStringList{"--firmware", "elsewhere/V1.0.0.4_dir.bin"}
                                  << "固件文件不能使用：V1.0.0.4_dir.bin（不是普通文件）";
    // A file found by the search goes through the same check of its contents as a named one.
    QTest::newRow("ini file empty") << "ini/V1.0.0.4_app.bin" << QByteArray() << QStringList{}
                                    << "固件文件不能使用：V1.0.0.4_app.bin（文件为空）";
    // The name rules of the search hold for a file named on the command line too.
    QTest::newRow("given name not ending in .bin") << "elsewhere/V1.0.0.4_app.bin.bak" << some
                                                   << QStringList{"--firmware", "elsewhere/V1.0.0.4_app.bin.bak"}
                                                   << "V1.0.0.4_app.bin.bak";
    QTest::newRow("given hex file") << "elsewhere/V1.0.0.4.hex" << some
                                    << QStringList{"--firmware", "elsewhere/V1.0.0.4.hex"} << "V1.0.0.4.hex";
}

// A file that cannot be flashed ends the run with 1 before any device is
// addressed: nothing is listed, opened or written.
void TestCliCommands::refused_firmware()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    Rig rig;
    // The row of the missing file creates nothing.
    if (!file.isEmpty()) {
        // Makes the parent folder first, since opening a file does not create one:
        // "elsewhere/app.bin" gives "elsewhere".
        QDir().mkpath(rig.path(QFileInfo(file).path()));
        if (file.endsWith('/'))
            QDir().mkpath(rig.path(file));
        else
            QVERIFY(cli_test::write_file(rig.path(file), bytes));
    }
    const Run r = rig.run(QStringList{"upgrade", "--json"} + options);
    QCOMPARE(r.code, 1);
    // A lone result: the run ended before a firmware event was printed.
    QCOMPARE(r.events.size(), 1);
    QCOMPARE(r.last().value("result").toString(), QString("failed"));
    QVERIFY2(r.last().value("message").toString().contains(said), qPrintable(r.dump()));
    QVERIFY(rig.rx().log().isEmpty());
    QCOMPARE(rig.rx().enumerations(), 0);
    // A refused file leaves no trace in the history, since no device was ever part of a job.
    QVERIFY(!QFile::exists(rig.path("upgrade_history.csv")));
}

// Every connected device already has the file's version: 2, and nothing but
// the version queries is sent.
void TestCliCommands::nothing_to_do()
{
    Rig rig;
    rig.image(630);
    rig.config().rx.version = {1, 0, 0, 4};
    rig.config().tx1.version = {1, 0, 0, 4};
    // A transmitter that is not connected does not stand in the way of 2, unlike in the versions
    // command, where it makes the reading incomplete.
    rig.config().tx2.connected = false;
    const Run r = rig.run({"upgrade", "--json"});
    QCOMPARE(r.code, 2);
    QCOMPARE(r.non_json_lines, 0);
    // The plan is printed even though it is empty.
    QCOMPARE(r.names(), (QStringList{"firmware", "versions", "plan", "result"}));
    QCOMPARE(r.of("plan").first().value("devices").toArray().size(), 0);
    QCOMPARE(r.last().value("result").toString(), QString("nothing-to-do"));
    QCOMPARE(r.last().value("message").toString(), QString("已是最新版本"));
    // The exact list also shows that the versions are not read a second time when nothing was
    // upgraded.
    QCOMPARE(rig.rx().written(), (QList<QByteArray>{tx1_query, tx2_query, rx_query}));

    // Runs on the same Rig: the first run changed no device, so the outcome must be the same.
    const Run text = rig.run({"upgrade"});
    QCOMPARE(text.code, 2);
    QCOMPARE(text.lines.last(), QString("已是最新版本"));
}

// --dry-run prints the versions and the plan and sends nothing but the
// version queries; the file is still checked first.
void TestCliCommands::dry_run_sends_only_the_version_queries()
{
    Rig rig;
    // image() returns the full path, which the firmware event must show although the file was
    // found by the search.
    const QString file = rig.image(6300);
    // TX2 already has the file's version and so drops out of the plan, which leaves TX1 and RX.
    rig.config().tx2.version = {1, 0, 0, 4};
    const Run r = rig.run({"upgrade", "--dry-run", "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.non_json_lines, 0);
    QCOMPARE(r.names(), (QStringList{"firmware", "versions", "plan", "result"}));
    const QJsonObject firmware = r.events.first();
    QCOMPARE(firmware.value("path").toString(), file);
    QCOMPARE(firmware.value("version").toString(), QString("V1.0.0.4"));
    QCOMPARE(firmware.value("size").toInt(), 6300);
    QCOMPARE(r.of("plan").first().value("devices").toArray(), (QJsonArray{"TX1", "RX"}));
    QCOMPARE(r.last().value("result").toString(), QString("success"));
    QCOMPARE(rig.rx().written(), (QList<QByteArray>{tx1_query, tx2_query, rx_query}));
    QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
    // A dry run is no job, so no history file appears.
    QVERIFY(!QFile::exists(rig.path("upgrade_history.csv")));

    // As text: the plan in the interface's words.
    const Run text = rig.run({"upgrade", "--dry-run"});
    // The second run gets the same plan because the dry run left the versions as they were.
    QCOMPARE(text.code, 0);
    QVERIFY2(text.lines.contains("升级：TX1、RX"), qPrintable(text.dump()));
}

void TestCliCommands::another_copy_holds_the_lock_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("versions") << QStringList{"versions", "--json"};
    QTest::newRow("upgrade") << QStringList{"upgrade", "--json"};
    // list is refused as well while a window holds the lock, though it may run beside a
    // command-line job.
    QTest::newRow("list") << QStringList{"list", "--json"};
    QTest::newRow("scan-headsets") << QStringList{"scan-headsets", "--json"};
}

// A window holds the machine's lock: 3, naming the window, before any device
// is looked for and without a line of log.
void TestCliCommands::another_copy_holds_the_lock()
{
    QFETCH(QStringList, arguments);
    Rig rig;
    // A usable firmware file, so that the upgrade row can end with nothing but the lock as its
    // reason.
    rig.image(630);
    // The holder has to be another process, because the lock's state in this one belongs to the
    // run under test.
    QProcess holder;
    holder.start(QStringLiteral(LOCK_CHILD_PATH), {rig.lock_path()});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    // Waiting for this line makes sure that the lock is taken before the run starts; without it
    // the two would race.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    const Run r = rig.run(arguments);
    // The child is let go before the checks, because a failed check returns from the function at
    // once.
    holder.closeWriteChannel();
    holder.waitForFinished(10000);

    QCOMPARE(r.code, 3);
    QCOMPARE(r.lines.size(), 1);
    QCOMPARE(r.last().value("result").toString(), QString("busy"));
    QCOMPARE(r.last().value("message").toString(),
             QString("升级工具已在运行：窗口独占本机的接收器，命令行任务不能同时运行"));
    QCOMPARE(r.last().value("held_by").toString(), QString("window"));
    // Not even a search for receivers took place, which is more than nothing having been written.
    QCOMPARE(rig.rx().enumerations(), 0);
    QVERIFY(rig.rx().log().isEmpty());
    QVERIFY(rig.log.all_parsed().isEmpty());
}

// A lock that cannot be set up at all: versions are read, an upgrade is
// refused with nothing but the version queries sent.
void TestCliCommands::lock_that_cannot_be_set_up()
{
    Rig rig;
    rig.image(630);
    QVERIFY(QDir().mkpath(rig.lock_path()));  // a folder where the lock file should be
    // Reading versions changes no device, so it goes ahead without the lock.
    const Run versions = rig.run({"versions", "--json"});
    QCOMPARE(versions.code, 0);
    QCOMPARE(versions.of("versions").size(), 1);

    // Drops the queries of the versions run, so that the writes below are those of the upgrade
    // alone.
    rig.rx().clear_log();
    const Run upgrade = rig.run({"upgrade", "--json"});
    QCOMPARE(upgrade.code, 3);
    QCOMPARE(upgrade.last().value("result").toString(), QString("busy"));
    // Just the beginning is fixed; what follows in the message is left open.
    QVERIFY2(upgrade.last().value("message").toString().startsWith("无法确认本机没有其他升级工具在运行"),
             qPrintable(upgrade.dump()));
    // Compares each write on its own, so it asks for no order or number of queries, only that
    // nothing else was sent.
    for (const QByteArray &w : rig.rx().written())
        QVERIFY(w == tx1_query || w == tx2_query || w == rx_query);
    QCOMPARE(rig.rx().enter_commands(emu::RX), 0);
}

void TestCliCommands::jobs_beside_jobs_data()
{
    QTest::addColumn<QString>("held");        // the receiver another job holds
    QTest::addColumn<int>("sets");            // receivers on the bus
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");

    QTest::newRow("upgrade of the receiver another job has") << "EMU0001" << 1 << QStringList{"upgrade", "--json"} << 3;
    QTest::newRow("versions of the receiver another job has") << "EMU0001" << 1 << QStringList{"versions", "--json"}
                                                              << 3;
    // The other process names the receiver by its serial number and this run by its path. Both
    // must lead to the same lock.
    QTest::newRow("chosen by path, held by serial number")
        << "EMU0001" << 1 << QStringList{"-d", "emu-hidraw:10d6:b011:if2", "upgrade", "--json"} << 3;
    QTest::newRow("upgrade beside a job on another receiver")
        << "EMU0002" << 2 << QStringList{"-d", "EMU0001", "upgrade", "--json"} << 0;
    // Here the job under test is on the second set and the other process on the first, the reverse
    // of the row above.
    QTest::newRow("versions beside a job on another receiver")
        << "EMU0001" << 2 << QStringList{"-d", "EMU0002", "versions", "--json"} << 0;
    // Listing writes nothing: it runs beside any job.
    QTest::newRow("list beside a job") << "EMU0001" << 2 << QStringList{"list", "--json"} << 0;
}

// Command-line jobs run beside each other, each on a receiver of its own: a
// job on a receiver another job has ends with 3, naming that receiver,
// before anything is written to it; a job on another receiver runs.
void TestCliCommands::jobs_beside_jobs()
{
    QFETCH(QString, held);
    QFETCH(int, sets);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    Rig rig;
    rig.image(630);
    // Comes after the Rig, whose constructor and image() set up the first receiver alone.
    emu::set_receiver_count(sets);
    // Starts at 1, since image() has already prepared receiver 0. The further sets get the same
    // size, 630, and the same version after the restart, so an upgrade could succeed on them too.
    for (int i = 1; i < sets; ++i) {
        emu::Config &c = emu::receiver(i).config();
        c.rx.upgrade.expected_size = 630;
        c.rx.upgrade.verdict_delay_us = 20000;
        c.rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    }
    QProcess other;
    other.start(QStringLiteral(LOCK_CHILD_PATH), {rig.lock_path(), "shared", held});
    QVERIFY(other.waitForStarted());
    QByteArray said;
    // The two lines may arrive in separate pieces, so the loop reads until it has two newlines.
    // Ten seconds without output end it, and the comparison below then fails.
    while (said.count('\n') < 2 && other.waitForReadyRead(10000))
        said += other.readAll();
    QCOMPARE(said, QByteArray("held\nheld\n"));

    const Run r = rig.run(arguments);
    other.closeWriteChannel();
    other.waitForFinished(10000);
    // Gathered from all sets while they still exist; the count goes back to one right after.
    QList<QByteArray> written;
    for (int i = 0; i < sets; ++i)
        written += emu::receiver(i).written();
    // Done before the first check of the run, because a failed check returns at once and would
    // leave two receivers to the next row.
    emu::set_receiver_count(1);

    QVERIFY2(r.code == code || r.print(), "exit code");
    if (code == 3) {
        QCOMPARE(r.last().value("result").toString(), QString("busy"));
        // The message names the receiver by serial number even when the run chose it by path.
        QCOMPARE(r.last().value("message").toString(), QString("升级工具已在运行：接收器 %1 正由另一个命令行任务使用").arg(held));
        QCOMPARE(r.last().value("held_by").toString(), QString("job"));
        QCOMPARE(r.last().value("receiver").toString(), held);
        // Not even a version query may reach a receiver that another job is using.
        QVERIFY(written.isEmpty());
        QVERIFY(!QFile::exists(rig.path("upgrade_history.csv")));
    } else {
        QVERIFY(!r.last().contains("held_by"));
    }
}

// Provides a QCoreApplication, which is enough for the child processes and files used here; no
// window system is needed.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "test_cli_commands.moc"
