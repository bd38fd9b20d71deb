// The real program, a4471_upgrader as built for Linux, started under the
// receiver on umockdev: it finds the receiver through the system's
// libhidapi-hidraw, opens the third interface and reads the three versions as
// soon as its window is first shown; its log shows them.

#include "rx_testbed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "systemprogram.h"

using sysrx::Testbed;
using namespace systest;

class TestSystemProgram : public QObject
{
    Q_OBJECT

private slots:
    void program_reads_the_versions_when_its_window_is_first_shown();
    void second_copy_with_another_temporary_folder_never_touches_the_receiver();
};

void TestSystemProgram::program_reads_the_versions_when_its_window_is_first_shown()
{
    sysrx::Config c;
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.version = {2, 0, 1, 9};
    c.rx_version = {1, 0, 0, 7};
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    StartFolder folder;
    QVERIFY(QFile::exists(folder.path(QStringLiteral("ini/4471_upgrader.ini"))));

    Program program;
    program.start(folder, bed);
    QVERIFY2(program.process.waitForStarted(10000), qPrintable(program.process.errorString()));

    // Nothing is pressed: the window reads the versions as it first shows.
    const QString rx = rx_line("01000007");
    const bool read = bed.wait_for([&] { return folder.log().contains(rx); }, 30000);
    QVERIFY2(read, qPrintable(folder.log().right(3000) + QString::fromLocal8Bit(folder.read(QStringLiteral("stderr.txt"))) +
                              QLatin1Char('\n') + bed.dump()));
    QCOMPARE(program.process.state(), QProcess::Running);

    // Through the third interface alone: the three queries, answered in order.
    QCOMPARE(bed.written(), QList<QByteArray>({Testbed::report({0x55, 0x48, 0x0D, 0x01}),
                                               Testbed::report({0x55, 0x48, 0x0D, 0x02}),
                                               Testbed::report({0x55, 0x5E, 0x00, 0x03})}));
    QVERIFY(bed.written(0).isEmpty() && bed.written(1).isEmpty());
    QCOMPARE(bed.opens(0) + bed.opens(1), 0);
    QCOMPARE(bed.opens(2), 1);
    QCOMPARE(bed.delivered().size(), 3);
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));

    // The log file and standard output (GBK) carry the three versions, in order.
    const QString log = folder.log();
    const int tx1 = log.indexOf(tx_line("01020304"));
    const int tx2 = log.indexOf(tx_line("02000109"));
    QVERIFY2(tx1 >= 0 && tx2 > tx1 && log.indexOf(rx) > tx2, qPrintable(log.right(3000)));
    QVERIFY(log.contains(QStringLiteral("HID初始化成功!!!")));
    const QString console = folder.console();
    QVERIFY2(console.contains(tx_line("01020304")) && console.contains(tx_line("02000109")) &&
                 console.contains(rx) && console.contains(QStringLiteral("HID初始化成功!!!")),
             qPrintable(console.right(3000)));

    // The link is closed once the versions are in; then the program is ended.
    QVERIFY2(bed.wait_for([&] { return bed.open_handles(2) == 0; }, 5000), qPrintable(bed.dump()));
    program.stop();
    QCOMPARE(program.process.state(), QProcess::NotRunning);
}

// Two copies started as two users of one machine would start them: each in
// its own folder with its own temporary folder. The second never reaches the
// receiver that the first one works with.
void TestSystemProgram::second_copy_with_another_temporary_folder_never_touches_the_receiver()
{
    Testbed bed(sysrx::Config{});
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    StartFolder first_folder;
    Program first;
    first.start(first_folder, bed);
    QVERIFY(first.process.waitForStarted(10000));
    const QString rx = rx_line("01000003");
    QVERIFY2(bed.wait_for([&] { return first_folder.log().contains(rx); }, 30000), qPrintable(bed.dump()));
    QVERIFY(bed.wait_for([&] { return bed.open_handles(2) == 0; }, 5000));
    const QList<QByteArray> before = bed.written();
    QCOMPARE(before.size(), 3);

    StartFolder second_folder;
    QVERIFY(second_folder.environment().value(QStringLiteral("TMPDIR")) !=
            first_folder.environment().value(QStringLiteral("TMPDIR")));
    Program second;
    second.start(second_folder, bed);
    QVERIFY(second.process.waitForStarted(10000));
    // It shows that the upgrader already runs and waits for its OK; a while
    // later it still has opened nothing, written nothing and logged nothing.
    QTest::qWait(2000);
    QCOMPARE(second.process.state(), QProcess::Running);
    QCOMPARE(bed.written(), before);
    QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 1);
    QVERIFY(!QFile::exists(second_folder.path(QStringLiteral("debuglog.log"))));
    QVERIFY(second_folder.read(QStringLiteral("stdout.txt")).isEmpty());
    second.stop();
    first.stop();
    QVERIFY(!first_folder.log().contains(QStringLiteral("single-copy lock not taken")));
}

QTEST_GUILESS_MAIN(TestSystemProgram)

#include "test_system_program.moc"
