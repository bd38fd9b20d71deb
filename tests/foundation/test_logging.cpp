#include "utilities/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct ChildRun
{
    bool finished = false;
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QByteArray out;
};

// Runs the child in dir; one that has not finished after timeout_ms is killed.
ChildRun run_child(const QString &dir, const QString &scenario, const QStringList &more = {},
                   int timeout_ms = 30000)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(LOG_CHILD_PATH), QStringList{scenario} + more);
    ChildRun r;
    r.finished = p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exit_code = p.exitCode();
    r.status = p.exitStatus();
    r.out = p.readAllStandardOutput();
    return r;
}

const QByteArray not_regular_notice = "debuglog.log is not a regular file; logging to standard output only\n";
const QByteArray replaced_notice = "debuglog.log was a link to another file; replaced by a new log file\n";

#ifdef Q_OS_UNIX
// What stands at a path, without following a link.
enum class Kind { None, Regular, Folder, Fifo, Link, Other };

Kind kind_of(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Kind::None;
    if (S_ISREG(st.st_mode))
        return Kind::Regular;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    if (S_ISFIFO(st.st_mode))
        return Kind::Fifo;
    if (S_ISLNK(st.st_mode))
        return Kind::Link;
    return Kind::Other;
}

bool make_fifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
#endif

// Makes an entry at the path of the log file; `outside` is a folder of its own for a link's target.
using MakeLogEntry = std::function<bool(const QString &log_path, const QString &outside)>;

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

} // namespace

Q_DECLARE_METATYPE(MakeLogEntry)

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void stamp_is_the_local_time();
    void file_and_console_bytes();
    void second_run_truncates();
    void fatal_reaches_console_only();
    void open_failure_is_retried();
    void locale_codec_reset_at_every_message();
    void message_after_exit_close_keeps_file();
    void not_a_regular_file_data();
    void not_a_regular_file();
    void link_is_replaced_data();
    void link_is_replaced();
    void full_disk_then_free_data();
    void full_disk_then_free();

private:
    QTemporaryDir dir;
};

// The statement's time is the local time to the millisecond, also across
// the turn of a second (its text up to the seconds is kept for a second).
void TestLogging::stamp_is_the_local_time()
{
    QDateTime previous;
    QElapsedTimer spent;
    spent.start();
    int seconds_turned = 0;
    while (spent.elapsed() < 1300) {
        const QDateTime before = QDateTime::currentDateTime();
        const QString stamp = logging::stamp_now();
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime read = QDateTime::fromString(stamp, QStringLiteral("yyyy/MM/dd hh:mm:ss:zzz"));
        QVERIFY2(read.isValid(), qPrintable(stamp));
        QVERIFY2(before <= read && read <= after,
                 qPrintable(stamp + QStringLiteral(" outside ") + before.toString(Qt::ISODateWithMs) +
                            QStringLiteral(" .. ") + after.toString(Qt::ISODateWithMs)));
        if (previous.isValid()) {
            QVERIFY(previous <= read);
            if (previous.time().second() != read.time().second())
                ++seconds_turned;
        }
        previous = read;
    }
    QVERIFY(seconds_turned >= 1);
}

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
    // The console had both, and was told once that the file was not one; the
    // file opened at the second message and holds only it.
    QCOMPARE(r.out, QByteArray("lost\n") + not_regular_notice + "kept\n");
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

// Something other than a regular file at the log's name: the program neither
// waits for it nor writes into it, logs to standard output only and says so once.
void TestLogging::not_a_regular_file_data()
{
    QTest::addColumn<MakeLogEntry>("make");
    QTest::addColumn<int>("kind");
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO without reader")
        << MakeLogEntry([](const QString &log, const QString &) { return make_fifo(log); }) << int(Kind::Fifo);
    QTest::newRow("folder") << MakeLogEntry([](const QString &log, const QString &) { return QDir().mkdir(log); })
                            << int(Kind::Folder);
#endif
}

void TestLogging::not_a_regular_file()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs and lstat are POSIX");
#else
    QFETCH(MakeLogEntry, make);
    QFETCH(int, kind);
    QTemporaryDir d;
    QTemporaryDir outside;
    const QString log = d.filePath(QStringLiteral("debuglog.log"));
    QVERIFY(make(log, outside.path()));

    const ChildRun r = run_child(d.path(), QStringLiteral("three"), {}, 10000);
    QVERIFY2(r.finished, "the program hung at the log file");
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out, QByteArray("one\n") + not_regular_notice + "two\nthree\n");
    QCOMPARE(int(kind_of(log)), kind);
    if (kind == int(Kind::Folder))
        QVERIFY(QDir(log).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
#endif
}

// A link at the log's name: whatever it leads to is neither written, emptied
// nor created; the link gives way to a regular file that holds the log.
void TestLogging::link_is_replaced_data()
{
    QTest::addColumn<MakeLogEntry>("make");
    QTest::addColumn<int>("target_kind");  // what the target is afterwards (unchanged)
#ifdef Q_OS_UNIX
    const auto target = [](const QString &outside) { return outside + QStringLiteral("/precious.txt"); };
    QTest::newRow("symbolic link to a file")
        << MakeLogEntry([target](const QString &log, const QString &outside) {
               return write_bytes(target(outside), "precious\n") &&
                      QFile::link(target(outside), log);
           })
        << int(Kind::Regular);
    QTest::newRow("dangling symbolic link")
        << MakeLogEntry([target](const QString &log, const QString &outside) {
               return QFile::link(target(outside), log);
           })
        << int(Kind::None);
    QTest::newRow("symbolic link to a FIFO")
        << MakeLogEntry([target](const QString &log, const QString &outside) {
               return make_fifo(target(outside)) && QFile::link(target(outside), log);
           })
        << int(Kind::Fifo);
    QTest::newRow("hard link to a file")
        << MakeLogEntry([target](const QString &log, const QString &outside) {
               return write_bytes(target(outside), "precious\n") &&
                      ::link(QFile::encodeName(target(outside)).constData(), QFile::encodeName(log).constData()) == 0;
           })
        << int(Kind::Regular);
#endif
}

void TestLogging::link_is_replaced()
{
#ifndef Q_OS_UNIX
    QSKIP("links are made with POSIX calls here");
#else
    QFETCH(MakeLogEntry, make);
    QFETCH(int, target_kind);
    QTemporaryDir d;
    QTemporaryDir outside;
    const QString log = d.filePath(QStringLiteral("debuglog.log"));
    const QString target = outside.filePath(QStringLiteral("precious.txt"));
    QVERIFY(make(log, outside.path()));

    const ChildRun r = run_child(d.path(), QStringLiteral("three"), {}, 10000);
    QVERIFY2(r.finished, "the program hung at the log file");
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out, QByteArray("one\n") + replaced_notice + "two\nthree\n");

    QCOMPARE(int(kind_of(target)), target_kind);
    if (target_kind == int(Kind::Regular)) {
        QCOMPARE(read_file(target), QByteArray("precious\n"));
        QCOMPARE(QFileInfo(target).size(), qint64(9));
    }
    QCOMPARE(int(kind_of(log)), int(Kind::Regular));
    QCOMPARE(read_file(log), QByteArray("one\ntwo\nthree\n"));
#endif
}

// The disk fills while ten lines of ten bytes are logged ("full 0000" ..
// "full 0009"), then has room again: the file goes on with a line that says
// how many were lost, a cut line ends before it, and the later lines are whole.
void TestLogging::full_disk_then_free_data()
{
    QTest::addColumn<int>("room");         // bytes the file may grow by while full
    QTest::addColumn<int>("second_room");  // then for the line "middle" (negative: no such step)
    QTest::addColumn<QByteArray>("expected");

    const QByteArray start = "start\n";
    const QByteArray after = "after 1\nafter 2\n";
    QTest::newRow("cut in a line") << 25 << -1
                                   << start + "full 0000\nfull 0001\nfull \n[log: 8 lines lost]\n" + after;
    QTest::newRow("full at a line end") << 20 << -1
                                        << start + "full 0000\nfull 0001\n[log: 8 lines lost]\n" + after;
    QTest::newRow("no room at all") << 0 << -1 << start + "[log: 10 lines lost]\n" + after;
    QTest::newRow("one line lost") << 90 << -1
                                   << start +
                                          "full 0000\nfull 0001\nfull 0002\nfull 0003\nfull 0004\nfull 0005\n"
                                          "full 0006\nfull 0007\nfull 0008\n[log: 1 line lost]\n" +
                                          after;
    // Room again, but too little for the note: the note is cut, counted on.
    QTest::newRow("note cut too") << 25 << 8
                                  << start + "full 0000\nfull 0001\nfull \n[log: 8\n[log: 9 lines lost]\n" + after;
    QTest::newRow("room for the note only") << 25 << 21
                                            << start + "full 0000\nfull 0001\nfull \n[log: 8 lines lost]\n"
                                                       "[log: 1 line lost]\n" + after;
}

void TestLogging::full_disk_then_free()
{
#ifndef Q_OS_UNIX
    QSKIP("the full disk is made with setrlimit");
#else
    QFETCH(int, room);
    QFETCH(int, second_room);
    QFETCH(QByteArray, expected);
    QTemporaryDir d;
    const ChildRun r = run_child(d.path(), QStringLiteral("full"),
                                 {QString::number(room), QString::number(second_room)});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exit_code, 0);
    const QByteArray file = read_file(d.filePath(QStringLiteral("debuglog.log")));
    QCOMPARE(file, expected);
    // Standard output is no file: it had every line.
    QVERIFY(r.out.contains("full 0009\n"));
#endif
}

QTEST_GUILESS_MAIN(TestLogging)
#include "test_logging.moc"
