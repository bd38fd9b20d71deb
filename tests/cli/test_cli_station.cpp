// The station (a4471_upgrader_cli station) over four emulated sets, in child
// processes (station_child): each set upgraded by a job of its own, one of
// them failing; what the station says in JSON and in text, its summary, its
// exit code and the history rows; --max; and the two stop signals.

#include "cli_fixture.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

const QStringList kSerials = {"EMU0001", "EMU0002", "EMU0003", "EMU0004"};

// A folder with the sample settings and a firmware file, and a station
// running in it.
class StationRun
{
public:
    explicit StationRun(int image_size)
    {
        QDir(dir.path()).mkpath(QStringLiteral("ini"));
        QFile::copy(QStringLiteral(A4471_SAMPLE_INI_DIR "/4471_upgrader.ini"), dir.filePath("ini/4471_upgrader.ini"));
        contents = cli_test::image_bytes(image_size);
        cli_test::write_file(dir.filePath("ini/V1.0.0.4_app.bin"), contents);
        process.setWorkingDirectory(dir.path());
    }
    ~StationRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(const QStringList &arguments)
    {
        process.start(QStringLiteral(STATION_CHILD_PATH), arguments);
        process.waitForStarted(10000);
    }
    // Standard output so far.
    const QByteArray &out()
    {
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return output;
    }
    QList<QJsonObject> events()
    {
        QList<QJsonObject> list;
        for (const QByteArray &line : out().split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    }
    QList<QJsonObject> of(const QString &name)
    {
        QList<QJsonObject> list;
        for (const QJsonObject &e : events())
            if (e.value("event").toString() == name)
                list << e;
        return list;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    bool end()
    {
        const bool ended = process.waitForFinished(30000);
        out();
        return ended;
    }
    QString dump() { return QString::fromUtf8(out().right(4000) + "\n--- stderr ---\n" + errors.right(3000)); }
    QStringList history() const
    {
        QStringList lines =
            QString::fromUtf8(cli_test::read_file(dir.filePath("upgrade_history.csv"))).split('\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst();  // the header
        return lines;
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray contents;
    QByteArray output;
    QByteArray errors;
};

} // namespace

class TestCliStation : public QObject
{
    Q_OBJECT

private slots:
    void four_sets_one_failing_data();
    void four_sets_one_failing();
    void four_sets_in_text();
    void two_stop_signals_stop_the_jobs();
    void usage_data();
    void usage();
};

void TestCliStation::four_sets_one_failing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("most");   // sets at once
    QTest::newRow("eight at once") << QStringList{"station", "--json"} << 4;
    QTest::newRow("two at once") << QStringList{"station", "--json", "--max", "2"} << 2;
}

// Four sets plugged in, EMU0003's receiver judging the image bad: each set
// upgraded by its own job, the three others exactly; then Ctrl-C ends the
// station with its summary and 1.
void TestCliStation::four_sets_one_failing()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, most);
    StationRun run(63 * 40 + 5);
    run.start(arguments);
    QVERIFY2(wait_for([&] { return run.of("set").size() == 4 || run.process.state() != QProcess::Running; }, 60000),
             qPrintable(run.dump()));
    QVERIFY2(run.process.state() == QProcess::Running, qPrintable(run.dump()));
    // A finished set waits to be unplugged: nothing more starts.
    QTest::qWait(1500);
    QCOMPARE(run.of("set-started").size(), 4);
    run.signal(SIGINT);
    QVERIFY(run.end());
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.process.exitCode() == 1, qPrintable(run.dump()));

    const QList<QJsonObject> events = run.events();
    // Every event says which set it is of; the station's own say none.
    int running = 0;
    int most_running = 0;
    QSet<QString> seen;
    for (const QJsonObject &e : events) {
        QVERIFY2(e.contains("serial"), qPrintable(QJsonDocument(e).toJson()));
        const QString name = e.value("event").toString();
        const QJsonValue serial = e.value("serial");
        if (name == "firmware" || name == "summary" || name == "result") {
            QVERIFY(serial.isNull());
            continue;
        }
        QVERIFY2(kSerials.contains(serial.toString()), qPrintable(QJsonDocument(e).toJson()));
        seen << serial.toString();
        if (name == "set-started")
            most_running = qMax(most_running, ++running);
        if (name == "set")
            --running;
        // A set's job speaks for its own receiver only.
        if (name == "device")
            QCOMPARE(e.value("device").toString(), QString("RX"));
    }
    QCOMPARE(seen.size(), 4);
    QCOMPARE(most_running, most);

    QMap<QString, QJsonObject> sets;
    for (const QJsonObject &e : run.of("set"))
        sets.insert(e.value("serial").toString(), e);
    QCOMPARE(sets.keys(), kSerials);
    for (const QString &serial : kSerials) {
        const QJsonObject s = sets.value(serial);
        const bool fails = serial == "EMU0003";
        QCOMPARE(s.value("result").toString(), fails ? QString("failed") : QString("success"));
        QCOMPARE(s.value("exit").toInt(), fails ? 1 : 0);
        if (fails)
            QCOMPARE(s.value("reason").toObject().value("code").toString(), QString("verdict-failed"));
        else
            QVERIFY(s.value("reason").isNull());
        // Each job verified its own receiver: the version after is the file's.
        bool verified = false;
        for (const QJsonObject &e : run.of("device"))
            if (e.value("serial").toString() == serial)
                verified = e.value("verified").toBool() && e.value("after").toString() == "V1.0.0.4";
        QCOMPARE(verified, !fails);
        // And logged to a file of its own.
        QVERIFY(cli_test::read_file(run.dir.filePath("debuglog-" + serial + ".log")).contains("command line start"));
    }
    const QJsonObject summary = run.of("summary").value(0);
    QCOMPARE(summary.value("sets").toInt(), 4);
    QCOMPARE(summary.value("succeeded").toInt(), 3);
    QCOMPARE(summary.value("failed").toInt(), 1);
    QCOMPARE(summary.value("nothing_to_do").toInt(), 0);
    QCOMPARE(events.last().value("event").toString(), QString("result"));
    QCOMPARE(events.last().value("result").toString(), QString("failed"));
    QCOMPARE(events.last().value("exit").toInt(), 1);

    // A history row of each set's receiver, whole.
    const QStringList rows = run.history();
    QCOMPARE(rows.size(), 4);
    for (const QString &serial : kSerials) {
        const QStringList of_set = rows.filter("," + serial + ",RX,");
        QCOMPARE(of_set.size(), 1);
        QVERIFY2(of_set.first().contains(serial == "EMU0003" ? ",failed," : ",upgraded,"), qPrintable(of_set.first()));
    }
    // The station's own log is debuglog.log.
    const QByteArray log = cli_test::read_file(run.dir.filePath("debuglog.log"));
    QVERIFY(log.contains("command line start: \"" + arguments.join(' ').toUtf8() + "\""));
    QVERIFY(log.contains("station end: sets 4 succeeded 3 failed 1"));
}

// Text: a line for each step of a set after its receiver's name, the set's
// outcome, the summary.
void TestCliStation::four_sets_in_text()
{
    StationRun run(63 * 10);
    run.start({"station"});
    QVERIFY2(wait_for([&] { return run.out().count("第 ") >= 8 || run.process.state() != QProcess::Running; }, 60000),
             qPrintable(run.dump()));
    QVERIFY2(wait_for([&] { return QString::fromUtf8(run.out()).count(QRegularExpression("套（EMU000\\d）：")) == 4; },
                      60000),
             qPrintable(run.dump()));
    run.signal(SIGTERM);
    QVERIFY(run.end());
    QCOMPARE(run.process.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(run.out()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.first().startsWith("升级版本号 V1.0.0.4"), qPrintable(run.dump()));
    QCOMPARE(lines.last(), QString("共 4 套：成功 3，失败 1，无需升级 0"));
    for (const QString &line : lines.mid(1, lines.size() - 2))
        QVERIFY2(QRegularExpression("^EMU000[1-4]  \\S").match(line).hasMatch(), qPrintable(line));
    for (const QString &serial : kSerials) {
        const QStringList own = lines.filter(QRegularExpression("^" + serial + "  "));
        QVERIFY2(own.contains(serial + "  RX：发送固件 0/10"), qPrintable(own.join('\n')));
        QVERIFY2(own.last().contains(serial == "EMU0003" ? "：升级失败" : "：升级成功"), qPrintable(own.last()));
        // One line a step: no count repeated.
        QCOMPARE(own.filter("RX：发送固件").size(), 1);
    }
    // The failure's reason on standard error, as the job said it.
    QVERIFY2(QString::fromUtf8(run.errors).contains("升级失败"), qPrintable(run.dump()));
}

// A first Ctrl-C during the transfers starts no new set and lets the jobs
// go on; a second within 5 s stops them as a single job is stopped.
void TestCliStation::two_stop_signals_stop_the_jobs()
{
    StationRun run(63 * 4000);
    run.start({"station", "--json"});
    QVERIFY2(wait_for([&] { return run.out().count("\"step\":\"sending\"") >= 4; }, 60000), qPrintable(run.dump()));
    run.signal(SIGINT);
    QVERIFY(wait_for([&] { return run.errors.contains("不再开始新的一套"); }, 5000));
    QTest::qWait(300);
    QVERIFY(run.process.state() == QProcess::Running);
    QVERIFY(run.of("set").isEmpty());
    run.signal(SIGINT);
    QVERIFY(run.end());
    QCOMPARE(run.process.exitCode(), 1);
    const QList<QJsonObject> sets = run.of("set");
    QCOMPARE(sets.size(), 4);
    for (const QJsonObject &s : sets) {
        QCOMPARE(s.value("result").toString(), QString("stopped"));
        QCOMPARE(s.value("exit").toInt(), 130);
    }
    QCOMPARE(run.of("summary").value(0).value("failed").toInt(), 4);
    // No set was flashed to its end, and each job's rows say so.
    QVERIFY(!run.out().contains("\"step\":\"done\""));
    const QStringList rows = run.history();
    QCOMPARE(rows.size(), 4);
    for (const QString &row : rows)
        QVERIFY2(row.contains(",RX,V1.0.0.3,,failed,"), qPrintable(row));
}

void TestCliStation::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("--max 0") << QStringList{"station", "--max", "0"} << "--max 需要 1 到 64 之间的整数";
    QTest::newRow("--max 65") << QStringList{"station", "--max", "65"} << "--max 需要 1 到 64 之间的整数";
    QTest::newRow("--max two") << QStringList{"station", "--max", "two"} << "--max 需要 1 到 64 之间的整数";
    QTest::newRow("--max of upgrade") << QStringList{"upgrade", "--max", "2"} << "--max 是 station 的选项";
    QTest::newRow("--device of station") << QStringList{"station", "-d", "EMU0001"}
                                         << "--device 是 versions, upgrade 的选项";
    QTest::newRow("--repeat of station") << QStringList{"station", "--repeat"} << "--repeat 是 upgrade 的选项";
    QTest::newRow("--only of station") << QStringList{"station", "--only", "rx"} << "--only 是 upgrade 的选项";
    QTest::newRow("--firmware of list") << QStringList{"list", "-f", "x.bin"}
                                        << "--firmware 是 upgrade, station 的选项";
}

// What the station takes and what it does not, before any receiver is looked at.
void TestCliStation::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    StationRun run(63);
    run.start(arguments + QStringList{"--json"});
    QVERIFY(run.end());
    QCOMPARE(run.process.exitCode(), 64);
    const QList<QJsonObject> events = run.events();
    QCOMPARE(events.size(), 1);
    QVERIFY2(events.first().value("message").toString().contains(message), qPrintable(run.dump()));
    QVERIFY(!QFile::exists(run.dir.filePath("debuglog.log")));
}

QTEST_GUILESS_MAIN(TestCliStation)
#include "test_cli_station.moc"
