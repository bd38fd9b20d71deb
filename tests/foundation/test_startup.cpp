#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QtTest>

#include "programfolder.h"
#include "utilities/instancelock.h"

#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program's start-up in a folder of its own (see programfolder.h).
class StartFolder : public ProgramFolder
{
public:
    StartFolder() : ProgramFolder(QStringLiteral(A4471_SAMPLE_INI_DIR)) {}

    // Starts the program there; `hold` keeps it running until close_now().
    void start(QProcess &p, bool hold = false) const
    {
        start(p, hold ? QStringList{QStringLiteral("--hold")} : QStringList());
    }
    void start(QProcess &p, const QStringList &arguments, const QString &as_user = QString()) const
    {
        p.setWorkingDirectory(root());
        p.setProcessEnvironment(environment());
        if (as_user.isEmpty()) {
            p.start(QStringLiteral(STARTUP_CHILD_PATH), arguments);
            return;
        }
        p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + as_user,
                                                       QStringLiteral("--regid=") + as_user,
                                                       QStringLiteral("--clear-groups"),
                                                       QStringLiteral(STARTUP_CHILD_PATH)} +
                                               arguments);
    }
    // A small firmware file in place of the sample's, for a quick upgrade.
    QByteArray use_small_firmware() const
    {
        const QByteArray bytes = QByteArray(63 * 100 + 5, '\x5a');
        QFile f(path(QStringLiteral("ini/V1.0.0.4_app.bin")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write the firmware file");
        return bytes;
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

// The machine's single-copy lock is free (no copy of the program runs).
bool machine_lock_is_free()
{
    const bool free = InstanceLock::acquire() == InstanceLock::State::Held;
    InstanceLock::release();
    return free;
}

const char kMachineLock[] = "/tmp/a4471_upgrader.lock";
const uid_t kNobody = 65534;

// Prepares the machine's lock file before a start.
using LockSetup = std::function<void(const QString &path)>;

const QRegularExpression close_last(QStringLiteral(
    "\n\n\\[ \\.\\./a4471_upgrader/mainwindow\\.cpp : \\d+ : on_btn_close_window_clicked \"[^\"]+\" \\] \r\n\t"
    "close window\n$"));

} // namespace

Q_DECLARE_METATYPE(LockSetup)

// Runs the program's start-up in a child process, lets it press its own close
// button, and reads the log file it leaves behind.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void start_and_close();
    void second_copy_is_refused_data();
    void second_copy_is_refused();
    void leftover_lock_file_never_blocks_data();
    void leftover_lock_file_never_blocks();
    void settings_fifo_does_not_block_start_up();
    void signal_during_a_transfer_waits_for_the_job_data();
    void signal_during_a_transfer_waits_for_the_job();
    void signal_without_a_job_ends_at_once();
    void closed_standard_output_does_not_stop_the_job();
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
    QVERIFY(machine_lock_is_free());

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

void TestStartup::second_copy_is_refused_data()
{
    QTest::addColumn<QString>("user");
    // Each copy has its own temporary, runtime and current folders, as two
    // users would: the lock is the machine's all the same, and the second copy
    // cannot reach the first one's window (it waits for it a second in vain).
    QTest::newRow("another temporary folder") << QString();
    QTest::newRow("another user") << QStringLiteral("65534");
}

void TestStartup::second_copy_is_refused()
{
    QFETCH(QString, user);
    if (!user.isEmpty() && ::geteuid() != 0)
        QSKIP("needs root to start a copy as another user");
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    StartFolder dir;
    QProcess first;
    dir.start(first, true);
    QVERIFY2(wait_for_log(dir, "app start", 30000), dir.log().constData());
    const QByteArray before = dir.log();

    // A second copy elsewhere: refused before it logs anything or looks for a receiver.
    StartFolder elsewhere;
    if (!user.isEmpty())
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"),
                                                            elsewhere.root()}) == 0);
    QVERIFY(elsewhere.environment().value(QStringLiteral("TMPDIR")) !=
            dir.environment().value(QStringLiteral("TMPDIR")));
    QProcess second;
    elsewhere.start(second, QStringList(), user);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(second.readAllStandardOutput());
    QVERIFY2(second.exitCode() == 2, qPrintable(out + QString::fromLocal8Bit(second.readAllStandardError())));
    QVERIFY2(out.contains(QStringLiteral("notice: 提示|升级工具已在运行\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("receiver enumerations: 0\n")), qPrintable(out));
    QCOMPARE(out.count(QStringLiteral("notice: ")), 1);
    QVERIFY(!QFile::exists(elsewhere.path(QStringLiteral("debuglog.log"))));

    // The first copy's log is whole: neither emptied nor written by the second.
    const QByteArray after = dir.log();
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.count("create a config"), 1);

    dir.close_now();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    const QString text = QString::fromUtf8(dir.log());
    QVERIFY2(close_last.match(text).hasMatch(), qPrintable(text.right(200)));
    QCOMPARE(text.count(QStringLiteral("app start")), 1);
    QVERIFY(machine_lock_is_free());
}

void TestStartup::leftover_lock_file_never_blocks_data()
{
    QTest::addColumn<LockSetup>("setup");
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
    };
    QTest::newRow("empty") << LockSetup([write](const QString &p) { write(p, QByteArray()); });
    QTest::newRow("junk") << LockSetup([write](const QString &p) { write(p, "\xff\xfe junk \x01\n"); });
    // What a copy that crashed used to leave: its pid, long gone.
    QTest::newRow("dead process") << LockSetup([write](const QString &p) {
        QProcess gone;
        gone.start(QStringLiteral("true"), QStringList());
        gone.waitForFinished(10000);
        write(p, QByteArray::number(gone.processId()) + "\na4471_upgrader\nhost\n");
    });
    QTest::newRow("another user's, read-only") << LockSetup([write](const QString &p) {
        write(p, "4242\n");
        if (::geteuid() == 0 && ::chown(QFile::encodeName(p).constData(), kNobody, kNobody) != 0)
            qFatal("chown");
        ::chmod(QFile::encodeName(p).constData(), 0444);
    });
}

void TestStartup::leftover_lock_file_never_blocks()
{
    QFETCH(LockSetup, setup);
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    const QString lock = QString::fromLatin1(kMachineLock);
    QFile::remove(lock);
    setup(lock);

    StartFolder dir;
    QProcess p;
    dir.start(p);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(dir.log().contains("app start"));
    QVERIFY(!dir.log().contains("single-copy lock not taken"));
    QVERIFY(QFile::remove(lock));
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

// A stop signal in the middle of a transfer waits for the job: the image is
// completed, the device restarted, and the program then ends as by the close
// button.
void TestStartup::signal_during_a_transfer_waits_for_the_job_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

void TestStartup::signal_during_a_transfer_waits_for_the_job()
{
    QFETCH(int, signal_number);
    QFETCH(QString, name);
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    StartFolder dir;
    const QByteArray image = dir.use_small_firmware();
    QProcess p;
    dir.start(p, {QStringLiteral("--upgrade"), QStringLiteral("--raise=%1").arg(signal_number)});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString log = QString::fromUtf8(dir.log());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(log.right(1500)));

    // Every report went out, the receiver judged and restarted.
    QVERIFY2(out.contains(QStringLiteral("rx image: %1 matches=1 restarts=1\n").arg((image.size() + 62) / 63 * 63)),
             qPrintable(out.right(500)));
    const int deferred = log.indexOf(QStringLiteral("signal \"%1\" deferred until the upgrade ends").arg(name));
    const int last_report = log.indexOf(QStringLiteral("send upgrade file data =  0 ("));
    const int ended = log.indexOf(QStringLiteral("upgrade ended, result =  0 ; stopping as asked"));
    QVERIFY2(deferred >= 0 && last_report > deferred && ended > last_report, qPrintable(log.right(1500)));
    QVERIFY(log.contains(QStringLiteral("burn_progress values =  100")));
    QVERIFY2(log.endsWith(QStringLiteral("\" ] \r\n\tclose window\n")), qPrintable(log.right(300)));
    // Ended at the job's end: no notice, no check afterwards.
    QVERIFY2(!out.contains(QStringLiteral("notice: ")), qPrintable(out));
}

void TestStartup::signal_without_a_job_ends_at_once()
{
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    StartFolder dir;
    QProcess p;
    dir.start(p, true);
    QVERIFY2(wait_for_log(dir, "app start", 30000), dir.log().constData());
    QVERIFY(::kill(pid_t(p.processId()), SIGTERM) == 0);
    QVERIFY(p.waitForFinished(10000));
    // Ended by the signal itself, as it always was; the log says why.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY2(dir.log().contains("signal \"SIGTERM\" exit"), dir.log().right(300).constData());
    QVERIFY(!dir.log().contains("close window"));
    QVERIFY(machine_lock_is_free());
}

// The reader of standard output goes away in the middle of the transfer
// (a console converter that ends): the job and its log go on.
void TestStartup::closed_standard_output_does_not_stop_the_job()
{
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    StartFolder dir;
    const QByteArray image = dir.use_small_firmware();
    QProcess p;
    p.setWorkingDirectory(dir.root());
    p.setProcessEnvironment(dir.environment());
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("\"$0\" --upgrade --mark | grep -m1 -q MARK; exit \"${PIPESTATUS[0]}\""),
             QStringLiteral(STARTUP_CHILD_PATH)});
    QVERIFY(p.waitForFinished(60000));
    const QString log = QString::fromUtf8(dir.log());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1\n").arg(p.exitCode()) + log.right(1500)));
    QCOMPARE(dir.read(QStringLiteral("child-result.txt")),
             QByteArray("rx image: ") + QByteArray::number((image.size() + 62) / 63 * 63) + " matches=1 restarts=1\n");
    QVERIFY(log.contains(QStringLiteral("burn_progress values =  100")));
    QVERIFY(log.contains(QStringLiteral("verify")));
    QVERIFY2(close_last.match(log).hasMatch(), qPrintable(log.right(300)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
