#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

struct ChildRun
{
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QByteArray out;
};

ChildRun run_child(const QString &dir, const QString &scenario)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(LOG_CHILD_PATH), {scenario});
    p.waitForFinished(30000);
    ChildRun r;
    r.exit_code = p.exitCode();
    r.status = p.exitStatus();
    r.out = p.readAllStandardOutput();
    return r;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void file_and_console_bytes();
    void second_run_truncates();
    void fatal_reaches_console_only();
    void open_failure_is_retried();
    void locale_codec_reset_at_every_message();
    void message_after_exit_close_keeps_file();

private:
    QTemporaryDir dir;
};

void TestLogging::file_and_console_bytes()
{
    QVERIFY(dir.isValid());
    const ChildRun r = run_child(dir.path(), QStringLiteral("messages"));
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exit_code, 0);

    const QByteArray file = read_file(dir.filePath(QStringLiteral("debuglog.log")));
    QList<QByteArray> expected_start = {
        "\n",                                            // empty message
        "Warning: a\r\n\tb\n",                           // line feed rewritten in the file
        "line1\r\nline2\r\n <<a4471-banner>>\n",         // banner keeps its line ends
        "x\r\r\n\ty\n",                                  // without the marker each \n is rewritten
        QByteArray("ab\0cd\n", 6),                        // the file receives the whole text
        "\xe8\xae\xbe\xe5\xa4\x87\xe6\x9c\xaa\xe8\xbf\x9e\xe6\x8e\xa5\n",  // UTF-8 without BOM
        "Critical: c\n",
        "\n",                                            // the empty half of a log statement
    };
    const QByteArray start = expected_start.join();
    QVERIFY2(file.startsWith(start), file.toHex(' ').constData());
    QVERIFY(!file.contains("console"));

    // The statement header, then the located diagnostic of TimeOut.
    const QString rest = QString::fromUtf8(file.mid(start.size()));
    const QRegularExpression statement(QStringLiteral(
        "^\\[ \\S+log_child\\.cpp : \\d+ : main \"\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\" \\] \r\n\thello \r\n\tworld 7 \"q\"\n"));
    QVERIFY2(statement.match(rest).hasMatch(), qPrintable(rest));
    const QRegularExpression located(QStringLiteral(
        "\n\\.\\./a4471_upgrader/utilities/timeout\\.cpp \\d+ TimeOut::set_time_out_msec\\(\\): timeout set is invalid, wrong data is  0\n$"));
    QVERIFY2(located.match(rest).hasMatch(), qPrintable(rest));

    // Standard output: every message, GBK, cut at a NUL, console marker included.
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(r.out.startsWith(QByteArray("\n") + "a\nb\n" + "console: [ \"\\x01\\x02\"\n"));
    QVERIFY(r.out.contains(QByteArray("\nab\n")));
    QVERIFY(!r.out.contains(QByteArray("cd\n")));
    QVERIFY(r.out.contains(gbk->fromUnicode(QStringLiteral("设备未连接")) + "\n"));
    QVERIFY(!r.out.contains("\xe8\xae\xbe"));  // no UTF-8 on the console
}

void TestLogging::second_run_truncates()
{
    QTemporaryDir second;
    QVERIFY(run_child(second.path(), QStringLiteral("messages")).exit_code == 0);
    QVERIFY(read_file(second.filePath(QStringLiteral("debuglog.log"))).size() > 100);
    const ChildRun r = run_child(second.path(), QStringLiteral("second"));
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(read_file(second.filePath(QStringLiteral("debuglog.log"))), QByteArray("second run\n"));
}

void TestLogging::fatal_reaches_console_only()
{
    QTemporaryDir d;
    const ChildRun r = run_child(d.path(), QStringLiteral("fatal"));
    QCOMPARE(r.status, QProcess::CrashExit);
    QVERIFY(r.out.contains("boom\n"));
    QCOMPARE(read_file(d.filePath(QStringLiteral("debuglog.log"))), QByteArray("before\n"));
}

void TestLogging::open_failure_is_retried()
{
    QTemporaryDir d;
    QVERIFY(QDir(d.path()).mkdir(QStringLiteral("debuglog.log")));
    const ChildRun r = run_child(d.path(), QStringLiteral("retry"));
    QCOMPARE(r.exit_code, 0);
    // The console had both; the file opened at the second message and holds only it.
    QCOMPARE(r.out, QByteArray("lost\nkept\n"));
    QCOMPARE(read_file(d.filePath(QStringLiteral("debuglog.log"))), QByteArray("kept\n"));
}

void TestLogging::locale_codec_reset_at_every_message()
{
    QTemporaryDir d;
    const ChildRun r = run_child(d.path(), QStringLiteral("codec"));
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(read_file(d.filePath(QStringLiteral("debuglog.log"))),
             QByteArray("\xe8\xae\xbe\xe5\xa4\x87\nagain\n\"UTF-8\"\n"));
}

void TestLogging::message_after_exit_close_keeps_file()
{
    QTemporaryDir d;
    const ChildRun r = run_child(d.path(), QStringLiteral("late"));
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out, QByteArray("early\nlate\n"));
    // Not opened (and emptied) again for the message that came after the close.
    QCOMPARE(read_file(d.filePath(QStringLiteral("debuglog.log"))), QByteArray("early\n"));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
