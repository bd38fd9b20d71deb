#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the program's start-up in a child process, lets it press its own close
// button, and reads the log file it leaves behind.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void start_and_close();
};

void TestStartup::start_and_close()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ini")));
    QVERIFY(QFile::copy(QStringLiteral(A4471_SAMPLE_INI), dir.filePath(QStringLiteral("ini/4471_upgrader.ini"))));
    QFile firmware(dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(100, 'x'));
    firmware.close();
    // Left over from an earlier run: must be emptied.
    QFile old(dir.filePath(QStringLiteral("debuglog.log")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stale line from an earlier run\n");
    old.close();

    QProcess p;
    p.setWorkingDirectory(dir.path());
    // exit(0) from the close button leaves the font caches of a live
    // application behind; that is the intended way out, not a leak to chase.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(STARTUP_CHILD_PATH), QStringList());
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    QFile log(dir.filePath(QStringLiteral("debuglog.log")));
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

    const QRegularExpression close_last(QStringLiteral(
        "\n\n\\[ \\.\\./a4471_upgrader/mainwindow\\.cpp : \\d+ : on_btn_close_window_clicked \"[^\"]+\" \\] \r\n\t"
        "close window\n$"));
    QVERIFY2(close_last.match(text).hasMatch(), qPrintable(text.right(200)));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
