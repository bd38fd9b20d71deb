// Stop signals sent to the command line from outside, in a child process
// (cli_child: the command line over the emulated receiver, real clock), and
// the log file it leaves.

#include "cli_fixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

// The last statement of a log file as the program writes it.
LogStatement last_statement(const QString &path)
{
    const QString text = QString::fromUtf8(cli_test::read_file(path));
    // Each statement starts on a line of its own with "[ ".
    const int at = text.lastIndexOf(QLatin1String("\n[ "));
    LogStatement s;
    QString block = text.mid(at + 1);
    while (block.endsWith('\n') || block.endsWith('\r'))
        block.chop(1);
    LogCapture::parse_file_statement(block, &s);
    return s;
}

} // namespace

class TestCliSignals : public QObject
{
    Q_OBJECT

private slots:
    void ctrl_c_twice_mid_transfer();
    void signal_outside_a_transfer_stops_at_once_data();
    void signal_outside_a_transfer_stops_at_once();
    void jobs_side_by_side_keep_their_own_logs();
};

// Two Ctrl-C during the receiver's transfer: a warning, then the job stops;
// the log file ends with the program's last statement; 130.
void TestCliSignals::ctrl_c_twice_mid_transfer()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ini");
    QVERIFY(cli_test::write_file(dir.filePath("ini/V1.0.0.4_app.bin"), cli_test::image_bytes(63 * 4000)));
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.start(QStringLiteral(CLI_CHILD_PATH), {"receiver", dir.filePath("lock"), "upgrade", "--json"});
    QVERIFY(child.waitForStarted());

    QByteArray out;
    QVERIFY2(wait_for([&] {
                 out += child.readAllStandardOutput();
                 return out.contains("\"step\":\"sending\"") || child.state() != QProcess::Running;
             }, 20000),
             out.constData());
    QVERIFY2(child.state() == QProcess::Running, out.constData());
    ::kill(pid_t(child.processId()), SIGINT);
    QByteArray err;
    QVERIFY(wait_for([&] {
        err += child.readAllStandardError();
        return err.contains("现在停止可能损坏设备固件");
    }, 5000));
    QVERIFY(child.state() == QProcess::Running);
    ::kill(pid_t(child.processId()), SIGINT);
    QVERIFY(child.waitForFinished(10000));
    out += child.readAllStandardOutput();

    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 130);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    for (const QByteArray &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("result").toString(), QString("stopped"));
    QVERIFY(!out.contains("\"device\":\"RX\",\"step\":\"done\""));

    const QString log = dir.filePath("debuglog.log");
    const QByteArray text = cli_test::read_file(log);
    QVERIFY(text.contains("upgrade stopped on request"));
    QVERIFY(text.contains("upgrade stopped; link closed"));
    QVERIFY(text.endsWith("exit code = 130\n"));
    QCOMPARE(last_statement(log).text, QString("command line end: \"stopped\" exit code = 130"));
    QVERIFY(cli_test::read_file(dir.filePath("upgrade_history.csv")).contains(",RX,V1.0.0.3,,failed,"));
}

void TestCliSignals::signal_outside_a_transfer_stops_at_once_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
}

// While the versions are read (silent devices take seconds) a signal ends the
// program at once, with its result line and a complete log.
void TestCliSignals::signal_outside_a_transfer_stops_at_once()
{
    QFETCH(int, signal_number);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.start(QStringLiteral(CLI_CHILD_PATH), {"silent", dir.filePath("lock"), "versions", "--json"});
    QVERIFY(child.waitForStarted());
    const QString log = dir.filePath("debuglog.log");
    QVERIFY(wait_for([&] { return cli_test::read_file(log).contains("command line start"); }, 10000));
    QTest::qWait(300);  // into the first of the three queries
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(child.processId()), signal_number);
    QVERIFY(child.waitForFinished(10000));
    // The reading would go on for seconds.
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 130);
    QCOMPARE(child.readAllStandardOutput(),
             QByteArray("{\"event\":\"result\",\"result\":\"stopped\",\"exit\":130,\"message\":\"已停止\"}\n"));
    const QByteArray text = cli_test::read_file(log);
    QVERIFY2(text.contains("signal \"" + name.toUtf8() + "\" exit"), text.right(600).constData());
    QCOMPARE(last_statement(log).text, QString("command line end: \"stopped\" exit code = 130"));
}

// Two jobs in one folder: the first keeps debuglog.log, the second (on the
// receiver the first has: busy) logs to a file named by its receiver and
// leaves the first one's log alone.
void TestCliSignals::jobs_side_by_side_keep_their_own_logs()
{
    QTemporaryDir dir;
    QProcess first;
    first.setWorkingDirectory(dir.path());
    first.start(QStringLiteral(CLI_CHILD_PATH), {"silent", dir.filePath("lock"), "versions", "--json"});
    QVERIFY(first.waitForStarted());
    const QString log = dir.filePath("debuglog.log");
    QVERIFY(wait_for([&] { return cli_test::read_file(log).contains("command line start"); }, 10000));

    QProcess second;
    second.setWorkingDirectory(dir.path());
    second.start(QStringLiteral(CLI_CHILD_PATH), {"silent", dir.filePath("lock"), "-d", "EMU0001", "versions", "--json"});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 3);
    QVERIFY(QJsonDocument::fromJson(second.readAllStandardOutput()).object().value("message").toString().contains(
        "EMU0001"));
    QVERIFY(second.readAllStandardError().contains("debuglog.log is in use by another program; logging to "
                                                   "debuglog-EMU0001.log"));
    const QByteArray own = cli_test::read_file(dir.filePath("debuglog-EMU0001.log"));
    QVERIFY2(own.contains("command line start: \"-d EMU0001 versions --json\""), own.constData());
    QVERIFY(own.contains("in use by another job"));
    QCOMPARE(last_statement(dir.filePath("debuglog-EMU0001.log")).text,
             QString("command line end: \"busy\" exit code = 3"));

    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 130);
    const QByteArray text = cli_test::read_file(log);
    QVERIFY(text.contains("command line start: \"versions --json\""));
    QVERIFY2(!text.contains("EMU0001"), text.constData());
    QCOMPARE(last_statement(log).text, QString("command line end: \"stopped\" exit code = 130"));
}

QTEST_GUILESS_MAIN(TestCliSignals)
#include "test_cli_signals.moc"
