// The real program, a4471_upgrader as built for Linux, follows the receiver
// on umockdev being plugged in and pulled out: the announcements of its nodes
// reach the program's udev monitor, and within a second it reads the three
// versions, or resets the rows. This process runs with the preload library:
// umockdev looks the devices it announces up through it.

#include "rx_testbed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "systemprogram.h"

using sysrx::Testbed;
using namespace systest;

class TestSystemPlug : public QObject
{
    Q_OBJECT

private slots:
    void program_follows_the_receiver_plugged_in_and_pulled_out();
};

void TestSystemPlug::program_follows_the_receiver_plugged_in_and_pulled_out()
{
    sysrx::Config c;
    c.plugged = false;
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.version = {2, 0, 1, 9};
    c.rx_version = {1, 0, 0, 7};
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    StartFolder folder;
    Program program;
    program.start(folder, bed);
    QVERIFY2(program.process.waitForStarted(10000), qPrintable(program.process.errorString()));

    // The first show finds no receiver; the window is up and watching.
    const QString not_found = QStringLiteral("HID初始化失败!!!");
    QVERIFY2(bed.wait_for([&] { return folder.log().contains(not_found); }, 30000),
             qPrintable(folder.log().right(3000) + QString::fromLocal8Bit(folder.read(QStringLiteral("stderr.txt")))));
    QVERIFY2(!folder.log().contains(QStringLiteral("device notifications unavailable")), qPrintable(folder.log()));

    // Timed from the moment the receiver starts to appear.
    QElapsedTimer since;
    since.start();
    QVERIFY2(bed.plug(), qPrintable(bed.error()));
    const QString rx = rx_line("01000007");
    const bool read = bed.wait_for([&] { return folder.log().contains(rx); }, 1000);
    const qint64 read_ms = since.elapsed();
    QVERIFY2(read, qPrintable(QStringLiteral("not read within 1 s:\n") + folder.log().right(3000) + bed.dump()));
    const QString log = folder.log();
    const int tx1 = log.indexOf(tx_line("01020304"));
    const int tx2 = log.indexOf(tx_line("02000109"));
    QVERIFY2(tx1 >= 0 && tx2 > tx1 && log.indexOf(rx) > tx2, qPrintable(log.right(3000)));
    qInfo("versions read %lld ms after the plug", read_ms);

    // Only the three version queries, through the third interface, once.
    QVERIFY(bed.wait_for([&] { return bed.open_handles(2) == 0; }, 5000));
    const QList<QByteArray> queries = {Testbed::report({0x55, 0x48, 0x0D, 0x01}),
                                       Testbed::report({0x55, 0x48, 0x0D, 0x02}),
                                       Testbed::report({0x55, 0x5E, 0x00, 0x03})};
    QCOMPARE(bed.written(), queries);
    QVERIFY(bed.written(0).isEmpty() && bed.written(1).isEmpty());
    QCOMPARE(bed.opens(2), 1);

    since.restart();
    bed.pull();
    const QString removed = QStringLiteral("receiver removed");
    const bool reset = bed.wait_for([&] { return folder.log().contains(removed); }, 1000);
    const qint64 reset_ms = since.elapsed();
    QVERIFY2(reset, qPrintable(QStringLiteral("not reset within 1 s:\n") + folder.log().right(3000)));
    qInfo("rows reset %lld ms after the pull", reset_ms);

    // Some time later: one reading and one reset, nothing more on the wire.
    QTest::qWait(1500);
    QCOMPARE(folder.log().count(rx), 1);
    QCOMPARE(folder.log().count(removed), 1);
    QCOMPARE(bed.written(), queries);
    QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 1);
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
    QCOMPARE(program.process.state(), QProcess::Running);
    program.stop();
}

int main(int argc, char **argv)
{
    Testbed::run_under_preload(argv);
    QCoreApplication app(argc, argv);
    TestSystemPlug test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_plug.moc"
