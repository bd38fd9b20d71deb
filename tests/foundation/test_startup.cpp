#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QtTest>

#include "programfolder.h"

#include <sys/stat.h>

namespace {

// The program's start-up in a folder of its own (see programfolder.h).
class StartFolder : public ProgramFolder
{
public:
    StartFolder() : ProgramFolder(QStringLiteral(A4471_SAMPLE_INI_DIR)) {}
    QString lock_path() const { return path(QStringLiteral("tmp/a4471_upgrader.lock")); }

    // Starts the program there; `hold` keeps it running until close_now().
    void start(QProcess &p, bool hold = false) const
    {
        p.setWorkingDirectory(root());
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(STARTUP_CHILD_PATH), hold ? QStringList{QStringLiteral("--hold")} : QStringList());
    }
    void close_now() const
    {
        QFile f(path(QStringLiteral("close-now")));
        f.open(QIODevice::WriteOnly);
    }
    QByteArray log() const { return read(QStringLiteral("debuglog.log")); }
};

// Waits until the file holds `text` (the program writes its log as it goes).
bool wait_for_log(const StartFolder &folder, const QByteArray &text, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (folder.log().contains(text))
            return true;
        QTest::qWait(20);
    }
    return false;
}

const QRegularExpression close_last(QStringLiteral(
    "\n\n\\[ \\.\\./a4471_upgrader/mainwindow\\.cpp : \\d+ : on_btn_close_window_clicked \"[^\"]+\" \\] \r\n\t"
    "close window\n$"));

} // namespace

// Runs the program's start-up in a child process, lets it press its own close
// button, and reads the log file it leaves behind.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void start_and_close();
    void second_copy_is_refused();
    void lock_left_by_a_crash_is_taken_over();
    void settings_fifo_does_not_block_start_up();
};

void TestStartup::start_and_close()
{
    StartFolder dir;
    // Left over from an earlier run: must be emptied.
    QFile old(dir.path(QStringLiteral("debuglog.log")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stale line from an earlier run\n");
    old.close();

    QProcess p;
    dir.start(p);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // The lock goes with the process.
    QVERIFY(!QFile::exists(dir.lock_path()));

    QFile log(dir.path(QStringLiteral("debuglog.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY(!text.contains(QStringLiteral("stale line")));

    // The window's construction logs first, then the banner, then "app start",
    // and the close button's statement is the last line.
    const int config = text.indexOf(QStringLiteral("create a config"));
    const int window = text.indexOf(QStringLiteral("1111111111111111111"));
    const int folder = text.indexOf(QStringLiteral("upg_cur_file_Absolute_dir = "));
    const int banner = text.indexOf(QStringLiteral("app build  time is "));
    const int start = text.indexOf(QStringLiteral("app start"));
    QVERIFY(config >= 0 && window > config && folder > window && banner > folder && start > banner);
    QVERIFY(text.left(config).count(QLatin1Char('\n')) <= 1);

    // The banner keeps its own line ends and carries the build date and time.
    const QRegularExpression banner_line(QStringLiteral(
        "\r\n app build  time is  [A-Z][a-z]{2} [ \\d]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d <<a4471-banner>> \n"));
    QVERIFY2(banner_line.match(text).hasMatch(), qPrintable(text.mid(banner - 300, 400)));
    const int banner_begin = text.lastIndexOf(QStringLiteral("a4471 upgrader\r\n"), banner);
    QVERIFY(banner_begin > folder);
    QVERIFY(!text.mid(banner_begin, banner - banner_begin).contains(QLatin1Char('\t')));

    const QRegularExpression app_start(QStringLiteral(
        "\n\n\\[ \\.\\./a4471_upgrader/app\\.cpp : \\d+ : run_application \"[^\"]+\" \\] \r\n\t"
        "app start \r\n\tstart time: \"\\d\\d:\\d\\d:\\d\\d\"\n"));
    QVERIFY2(app_start.match(text).hasMatch(), qPrintable(text.mid(start - 120)));

    QVERIFY2(close_last.match(text).hasMatch(), qPrintable(text.right(200)));
}

void TestStartup::second_copy_is_refused()
{
    StartFolder dir;
    QProcess first;
    dir.start(first, true);
    QVERIFY2(wait_for_log(dir, "app start", 30000), dir.log().constData());
    QVERIFY(QFile::exists(dir.lock_path()));
    const QByteArray before = dir.log();

    // A second copy in the same folder: refused before it logs anything.
    QProcess second;
    dir.start(second);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 2);
    const QString out = QString::fromUtf8(second.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("notice: 提示|升级工具已在运行\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("receiver enumerations: 0\n")), qPrintable(out));
    QCOMPARE(out.count(QStringLiteral("notice: ")), 1);

    // The first copy's log is whole: neither emptied nor written by the second.
    const QByteArray after = dir.log();
    QVERIFY(after.startsWith(before));
    QVERIFY(!after.contains('\0'));
    QCOMPARE(after.count("create a config"), 1);

    dir.close_now();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    const QString text = QString::fromUtf8(dir.log());
    QVERIFY2(close_last.match(text).hasMatch(), qPrintable(text.right(200)));
    QCOMPARE(text.count(QStringLiteral("app start")), 1);
}

void TestStartup::lock_left_by_a_crash_is_taken_over()
{
    StartFolder dir;
    // The lock file of a copy whose process is gone.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForFinished(10000));
    QFile lock(dir.lock_path());
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(gone.processId() ? gone.processId() : 999999) + "\na4471_upgrader\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    QProcess p;
    dir.start(p);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(dir.log().contains("app start"));
}

void TestStartup::settings_fifo_does_not_block_start_up()
{
    StartFolder dir;
    const QString ini = dir.path(QStringLiteral("ini/4471_upgrader.ini"));
    QVERIFY(QFile::remove(ini));
    QVERIFY(::mkfifo(QFile::encodeName(ini).constData(), 0600) == 0);

    QProcess p;
    dir.start(p);
    // Opening the FIFO would block for ever; the window shows and closes instead.
    const bool finished = p.waitForFinished(10000);
    if (!finished)
        p.kill();
    QVERIFY(finished);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray log = dir.log();
    QVERIFY(log.contains("file not exist"));
    QVERIFY(log.contains("close window"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
