// The real command-line program, a4471_upgrader_cli as built for Linux, under
// the receiver on umockdev, with no display at all: no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM. It finds the receiver through the
// system's libhidapi-hidraw and speaks JSON lines.

#include "rx_testbed.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

#include <signal.h>
#include <QtTest>

#include "programfolder.h"

using sysrx::Testbed;

namespace {

struct Run
{
    int exit_code = -1;
    QList<QJsonObject> events;
    QString bad_line;  // the first standard output line that is not a JSON object
    QByteArray err;
};

// Looks at the program while it runs: the process and its standard output so far.
using Watch = std::function<void(QProcess &, const QByteArray &out)>;

// The program's environment under the test bed: no display, umockdev's
// library preloaded over the bed's folder.
QProcessEnvironment cli_environment(const ProgramFolder &folder, const Testbed &bed)
{
    QProcessEnvironment env = folder.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QString preload = Testbed::preload_library();
    if (env.contains(QStringLiteral("LD_PRELOAD")))
        preload += QLatin1Char(':') + env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    env.insert(QStringLiteral("UMOCKDEV_DIR"), bed.root_dir());
    return env;
}

// Runs the program to its end in `folder` against the test bed.
Run run_cli(const ProgramFolder &folder, const Testbed &bed, const QStringList &arguments,
            const Watch &watch = Watch())
{
    const QProcessEnvironment env = cli_environment(folder, bed);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder.root());
    p.start(QStringLiteral(A4471_UPGRADER_CLI_PATH), arguments);
    Run run;
    // The test's own timers (a pull at a moment of the job) run meanwhile.
    QElapsedTimer waited;
    waited.start();
    QByteArray out;
    while (!p.waitForFinished(20)) {
        QCoreApplication::processEvents();
        if (watch) {
            out += p.readAllStandardOutput();
            watch(p, out);
        }
        if (waited.elapsed() > 60000 || p.state() == QProcess::NotRunning)
            break;
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = p.readAllStandardError();
    out += p.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject() && run.bad_line.isEmpty())
            run.bad_line = QString::fromUtf8(line);
        run.events << doc.object();
    }
    return run;
}

QJsonObject first(const Run &run, const QString &event)
{
    for (const QJsonObject &o : run.events)
        if (o.value(QStringLiteral("event")).toString() == event)
            return o;
    return QJsonObject();
}

} // namespace

class TestSystemCli : public QObject
{
    Q_OBJECT

private slots:
    void versions_as_json_without_a_display();
    void versions_of_the_receiver_chosen_by_serial_number_data();
    void versions_of_the_receiver_chosen_by_serial_number();
    void list_as_json();
    void receiver_upgrade_without_a_display();
    void receiver_pulled_during_tx1();
    void receiver_pulled_during_the_check();
    void one_set_that_comes_back_under_new_nodes_data();
    void one_set_that_comes_back_under_new_nodes();
    void two_receivers_listed_and_chosen();
    void two_sets_at_once_data();
    void two_sets_at_once();
};

void TestSystemCli::versions_as_json_without_a_display()
{
    sysrx::Config c;
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.connected = false;
    c.rx_version = {1, 0, 0, 7};
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));

    const Run run = run_cli(folder, bed, {QStringLiteral("versions"), QStringLiteral("--json")});
    // TX2 did not answer: the reading is not whole, and says which.
    QVERIFY2(run.exit_code == 1, run.err.constData());
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    const QJsonObject versions = first(run, QStringLiteral("versions"));
    QCOMPARE(versions.value(QStringLiteral("tx1")).toString(), QStringLiteral("V1.2.3.4"));
    QVERIFY(versions.value(QStringLiteral("tx2")).isNull());
    QCOMPARE(versions.value(QStringLiteral("rx")).toString(), QStringLiteral("V1.0.0.7"));
    QCOMPARE(run.events.last().value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    QCOMPARE(run.events.last().value(QStringLiteral("exit")).toInt(), 1);
    QCOMPARE(run.events.last().value(QStringLiteral("unread")).toArray(), QJsonArray{QStringLiteral("TX2")});
    // Through the third interface alone, the three queries.
    QCOMPARE(bed.written(), QList<QByteArray>({Testbed::report({0x55, 0x48, 0x0D, 0x01}),
                                               Testbed::report({0x55, 0x48, 0x0D, 0x02}),
                                               Testbed::report({0x55, 0x5E, 0x00, 0x03})}));
    QVERIFY(QFile(folder.path(QStringLiteral("debuglog.log"))).size() > 0);
}

void TestSystemCli::versions_of_the_receiver_chosen_by_serial_number_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("its serial number") << QStringLiteral("A4471-0042") << 0;
    QTest::newRow("its path") << QStringLiteral("/dev/hidraw2") << 0;
    QTest::newRow("another serial number") << QStringLiteral("A4471-0043") << 4;
}

// --device takes the receiver's serial number as well as its path (which
// changes with every replug).
void TestSystemCli::versions_of_the_receiver_chosen_by_serial_number()
{
    QFETCH(QString, device);
    QFETCH(int, exit_code);
    sysrx::Config c;
    c.placement.serial = QStringLiteral("A4471-0042");
    c.rx_version = {1, 0, 0, 7};
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));

    const Run run = run_cli(folder, bed, {QStringLiteral("versions"), QStringLiteral("--json"),
                                          QStringLiteral("--device"), device});
    QVERIFY2(run.exit_code == exit_code, run.err.constData());
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    QCOMPARE(run.events.last().value(QStringLiteral("exit")).toInt(), exit_code);
    if (exit_code != 0) {
        QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 0);
        QVERIFY(bed.written().isEmpty());
        return;
    }
    const QJsonObject versions = first(run, QStringLiteral("versions"));
    QCOMPARE(versions.value(QStringLiteral("rx")).toString(), QStringLiteral("V1.0.0.7"));
    QCOMPARE(bed.written().size(), 3);
}

// Each receiver's path and serial number, as --device takes them.
void TestSystemCli::list_as_json()
{
    sysrx::Config c;
    c.placement.serial = QStringLiteral("A4471-0042");
    c.placement.first_node = 4;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));

    const Run run = run_cli(folder, bed, {QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    QList<QJsonObject> receivers;
    for (const QJsonObject &o : run.events)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("receiver"))
            receivers << o;
    QCOMPARE(receivers.size(), 1);
    QCOMPARE(receivers.first().value(QStringLiteral("path")).toString(), QStringLiteral("/dev/hidraw6"));
    QCOMPARE(receivers.first().value(QStringLiteral("serial")).toString(), QStringLiteral("A4471-0042"));
    // Listing opens nothing.
    QCOMPARE(bed.opens(0) + bed.opens(1) + bed.opens(2), 0);
}

void TestSystemCli::receiver_upgrade_without_a_display()
{
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    // A small image, so that the transfer of one report per millisecond is short.
    QByteArray image(63 * 150 + 11, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(1 + i % 251);
    QFile f(folder.path(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(image);
    f.close();

    sysrx::Config c;
    c.tx1.version = {1, 0, 0, 4};
    c.tx2.version = {1, 0, 0, 4};
    c.expected_size = image.size();
    c.rx_version_after_restart = sysrx::Version{1, 0, 0, 4};
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    const Run run = run_cli(folder, bed, {QStringLiteral("upgrade"), QStringLiteral("--json")});
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    QCOMPARE(bed.image(sysrx::RX).left(image.size()), image);
    QCOMPARE(bed.restarts(), 1);
    const QJsonObject device = first(run, QStringLiteral("device"));
    QCOMPARE(device.value(QStringLiteral("device")).toString(), QStringLiteral("RX"));
    QCOMPARE(device.value(QStringLiteral("result")).toString(), QStringLiteral("upgraded"));
    QCOMPARE(device.value(QStringLiteral("verified")).toBool(), true);
    QCOMPARE(run.events.last().value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
    QVERIFY(QFile::exists(folder.path(QStringLiteral("upgrade_history.csv"))));
}

namespace {

// A firmware file of `size` bytes in the folder's ini/.
QByteArray write_image(const ProgramFolder &folder, int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(1 + i % 251);
    QFile f(folder.path(QStringLiteral("ini/V1.0.0.4_app.bin")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(image);
    return image;
}

QJsonObject reason_of(const Run &run)
{
    return run.events.isEmpty() ? QJsonObject() : run.events.last().value(QStringLiteral("reason")).toObject();
}

} // namespace

// Pulls the receiver out `delay_ms` after `ready` first holds.
class PullAt
{
public:
    PullAt(Testbed &bed, std::function<bool()> ready, int delay_ms = 0)
    {
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [this, &bed, ready, delay_ms] {
            if (pulled)
                return;
            if (!seen.isValid()) {
                if (!ready())
                    return;
                seen.start();
            }
            if (seen.elapsed() < delay_ms)
                return;
            pulled = true;
            bed.pull();
            since.start();
        });
        watch.start();
    }
    // Once the program's log holds `mark`.
    static std::function<bool()> logged(const ProgramFolder &folder, const QString &mark)
    {
        return [&folder, mark] { return QString::fromUtf8(folder.read(QStringLiteral("debuglog.log"))).contains(mark); };
    }
    bool pulled = false;
    QElapsedTimer since;

private:
    QElapsedTimer seen;
    QTimer watch;
};

// The receiver pulled out while TX1 restarts after its verdict: the job ends
// at once (the wait looks for the receiver twice a second) and says where.
// (The test bed's nodes block a write once pulled, unlike hidraw, whose
// writes fail: so the pull comes in a wait, not in the middle of the writes.)
void TestSystemCli::receiver_pulled_during_tx1()
{
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    const QByteArray image = write_image(folder, 63 * 20);
    sysrx::Config c;
    c.tx2.version = {1, 0, 0, 4};
    c.rx_version = {1, 0, 0, 4};
    c.expected_size = image.size();
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    // Half a second after TX1 has its whole image: its verdict has come, and
    // the job waits 6 s before it restarts TX1.
    PullAt pull(bed, [&bed] { return !bed.events().filter(QStringLiteral(": image complete TX1")).isEmpty(); }, 500);
    const Run run = run_cli(folder, bed, {QStringLiteral("upgrade"), QStringLiteral("--json")});
    QVERIFY(pull.pulled);
    const qint64 after_pull_ms = pull.since.elapsed();
    QVERIFY2(run.exit_code == 1, qPrintable(QString::fromUtf8(folder.read(QStringLiteral("debuglog.log"))).right(3000)));
    // The program ended soon after the pull, not at the end of the 6 s wait.
    QVERIFY2(after_pull_ms < 3000, qPrintable(QString::number(after_pull_ms)));
    const QJsonObject reason = reason_of(run);
    QCOMPARE(reason.value(QStringLiteral("code")).toString(), QStringLiteral("receiver-pulled"));
    QCOMPARE(reason.value(QStringLiteral("device")).toString(), QStringLiteral("TX1"));
    QCOMPARE(reason.value(QStringLiteral("step")).toString(), QStringLiteral("restarting"));
    QCOMPARE(reason.value(QStringLiteral("message")).toString(), QStringLiteral("接收器在 TX1 重启时被拔出"));
    QCOMPARE(bed.restarts(), 0);
    const QString history = QString::fromUtf8(folder.read(QStringLiteral("upgrade_history.csv")));
    QVERIFY2(history.contains(QStringLiteral(",TX1,V1.0.0.3,,failed,")), qPrintable(history));
    QVERIFY2(history.trimmed().endsWith(QStringLiteral(",receiver-pulled")), qPrintable(history));
}

// Pulled out while the job waits for TX1 to come back: the receiver the job
// restarted never comes back, and TX1 is not taken for upgraded.
void TestSystemCli::receiver_pulled_during_the_check()
{
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    const QByteArray image = write_image(folder, 63 * 20);
    sysrx::Config c;
    c.tx2.version = {1, 0, 0, 4};
    c.rx_version = {1, 0, 0, 4};
    c.expected_size = image.size();
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));

    PullAt pull(bed, PullAt::logged(folder, QStringLiteral("等待设备重新连接")));
    const Run run = run_cli(folder, bed, {QStringLiteral("upgrade"), QStringLiteral("--json")});
    QVERIFY(pull.pulled);
    QVERIFY2(run.exit_code == 1, run.err.constData());
    const QJsonObject reason = reason_of(run);
    QCOMPARE(reason.value(QStringLiteral("code")).toString(), QStringLiteral("not-back"));
    QCOMPARE(reason.value(QStringLiteral("device")).toString(), QStringLiteral("TX1"));
    QCOMPARE(reason.value(QStringLiteral("step")).toString(), QStringLiteral("checking"));
    QCOMPARE(reason.value(QStringLiteral("message")).toString(), QStringLiteral("TX1 未在 20 秒内重新连接"));
    QCOMPARE(first(run, QStringLiteral("device")).value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
}

namespace {

// The second receiver of a bus: port 1-5, nodes hidraw10..12.
sysrx::Config second_set(sysrx::Config c)
{
    c.placement.port = QStringLiteral("1-5");
    c.placement.serial = QStringLiteral("A4471-0002");
    c.placement.first_node = 10;
    return c;
}

// The program started under the test bed, not waited for.
std::unique_ptr<QProcess> start_cli(const ProgramFolder &folder, const Testbed &bed, const QStringList &arguments)
{
    const QProcessEnvironment env = cli_environment(folder, bed);
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(folder.root());
    p->start(QStringLiteral(A4471_UPGRADER_CLI_PATH), arguments);
    return p;
}

QList<QJsonObject> json_events(const QByteArray &out)
{
    QList<QJsonObject> events;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    return events;
}

} // namespace

// Two receivers on one bus, each in a port of its own: both listed, each
// with its own third node, and --device (path or serial number) reaches the
// one it names and no other. (hidapi's hidraw backend lists the devices in
// the order of their sysfs paths, one receiver's interfaces after the
// other's; the emulated receivers of test_hid_api come interleaved.)
void TestSystemCli::two_receivers_listed_and_chosen()
{
    sysrx::Config c;
    c.placement.serial = QStringLiteral("A4471-0001");
    c.rx_version = {1, 0, 0, 1};
    Testbed first_bed(c);
    QVERIFY2(first_bed.ok(), qPrintable(first_bed.error()));
    sysrx::Config c2 = second_set(c);
    c2.rx_version = {1, 0, 0, 2};
    Testbed second_bed(c2, first_bed);
    QVERIFY2(second_bed.ok(), qPrintable(second_bed.error()));
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));

    const Run list = run_cli(folder, first_bed, {QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY2(list.exit_code == 0, list.err.constData());
    QStringList receivers;
    for (const QJsonObject &o : list.events)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("receiver"))
            receivers << o.value(QStringLiteral("path")).toString() + QLatin1Char(' ')
                             + o.value(QStringLiteral("serial")).toString() + QLatin1Char(' ')
                             + o.value(QStringLiteral("port")).toString();
    QCOMPARE(receivers, QStringList({"/dev/hidraw2 A4471-0001 1-4", "/dev/hidraw12 A4471-0002 1-5"}));

    for (const QString &device : {QStringLiteral("A4471-0002"), QStringLiteral("/dev/hidraw12")}) {
        const Run run = run_cli(folder, first_bed,
                                {QStringLiteral("versions"), QStringLiteral("--json"), QStringLiteral("-d"), device});
        QVERIFY2(run.exit_code == 0, run.err.constData());
        QCOMPARE(first(run, QStringLiteral("versions")).value(QStringLiteral("rx")).toString(),
                 QStringLiteral("V1.0.0.2"));
    }
    QCOMPARE(second_bed.written().size(), 6);
    QVERIFY(first_bed.written().isEmpty());
    // Without a choice: two receivers, none written.
    const Run plain = run_cli(folder, first_bed, {QStringLiteral("versions"), QStringLiteral("--json")});
    QCOMPARE(plain.exit_code, 4);
    QVERIFY(first_bed.written().isEmpty());
    QCOMPARE(second_bed.written().size(), 6);
}

void TestSystemCli::two_sets_at_once_data()
{
    QTest::addColumn<int>("second_pulled_after");  // data reports; -1: never
    QTest::newRow("both to their end") << -1;
    QTest::newRow("the second pulled mid-transfer") << 40;
}

// Two jobs at once, each on a receiver of its own, through the system's
// hidapi: each receiver gets exactly the file; one pulled out mid-transfer
// fails alone and the other goes on to its end, exact.
void TestSystemCli::two_sets_at_once()
{
    QFETCH(int, second_pulled_after);
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    const QByteArray image = write_image(folder, 63 * 300 + 7);
    sysrx::Config c;
    c.placement.serial = QStringLiteral("A4471-0001");
    c.tx1.version = {1, 0, 0, 4};
    c.tx2.version = {1, 0, 0, 4};
    c.expected_size = image.size();
    c.rx_version_after_restart = sysrx::Version{1, 0, 0, 4};
    Testbed first_bed(c);
    QVERIFY2(first_bed.ok(), qPrintable(first_bed.error()));
    sysrx::Config c2 = second_set(c);
    c2.unplug_after_data_reports = second_pulled_after;
    Testbed second_bed(c2, first_bed);
    QVERIFY2(second_bed.ok(), qPrintable(second_bed.error()));

    auto one = start_cli(folder, first_bed, {"-d", "A4471-0001", "upgrade", "--json"});
    auto two = start_cli(folder, first_bed, {"-d", "A4471-0002", "upgrade", "--json"});
    QVERIFY(one->waitForFinished(60000));
    QVERIFY(two->waitForFinished(60000));
    const QList<QJsonObject> first_events = json_events(one->readAllStandardOutput());
    const QList<QJsonObject> second_events = json_events(two->readAllStandardOutput());
    QVERIFY2(one->exitCode() == 0, one->readAllStandardError().constData());
    QCOMPARE(first_events.last().value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QVERIFY2(first_bed.image(sysrx::RX).left(image.size()) == image, qPrintable(first_bed.dump().right(2000)));
    QCOMPARE(first_bed.data_reports(sysrx::RX), 301);
    QVERIFY2(first_bed.violations().isEmpty(), qPrintable(first_bed.dump()));
    if (second_pulled_after < 0) {
        QVERIFY2(two->exitCode() == 0, two->readAllStandardError().constData());
        QCOMPARE(second_bed.image(sysrx::RX).left(image.size()), image);
        QCOMPARE(second_bed.data_reports(sysrx::RX), 301);
        QVERIFY2(second_bed.violations().isEmpty(), qPrintable(second_bed.dump()));
    } else {
        QCOMPARE(two->exitCode(), 1);
        QCOMPARE(second_events.last().value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        // The test bed's nodes take writes after a pull (hidraw's fail): the
        // job ends at the verdict it waits for, or at the failed write.
        const QString code =
            second_events.last().value(QStringLiteral("reason")).toObject().value(QStringLiteral("code")).toString();
        QVERIFY2(code == QLatin1String("receiver-pulled") || code == QLatin1String("no-verdict"), qPrintable(code));
        QVERIFY(second_bed.unplugged());
        QCOMPARE(second_bed.data_reports(sysrx::RX), second_pulled_after);
        QVERIFY(QString::fromUtf8(folder.read(QStringLiteral("upgrade_history.csv")))
                    .contains(QStringLiteral(",A4471-0002,RX,V1.0.0.3,,failed,")));
    }
    // One history file, a whole row of each.
    const QString history = QString::fromUtf8(folder.read(QStringLiteral("upgrade_history.csv")));
    QCOMPARE(history.count(QStringLiteral(",A4471-0001,RX,")), 1);
    QCOMPARE(history.count(QStringLiteral(",A4471-0002,RX,")), 1);
    // Each job wrote a log; the one that came second, beside the first, its own.
    const QString logs = QString::fromUtf8(folder.read(QStringLiteral("debuglog-A4471-0001.log"))
                                           + folder.read(QStringLiteral("debuglog-A4471-0002.log")));
    QCOMPARE(QString::fromUtf8(folder.read(QStringLiteral("debuglog.log"))).count(QStringLiteral("command line start")),
             1);
    QCOMPARE(logs.count(QStringLiteral("command line start")), 1);
}

// Under the preload library, so that a pull is announced as on a real bus.
int main(int argc, char **argv)
{
    Testbed::run_under_preload(argv);
    QCoreApplication app(argc, argv);
    TestSystemCli test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_cli.moc"

void TestSystemCli::one_set_that_comes_back_under_new_nodes_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("with a serial number") << QStringLiteral("A4471-0042");
    QTest::newRow("without one: known by its USB port") << QString();
}

// upgrade --repeat: the receiver restarts at the end of its job and comes
// back under new hidraw nodes in the same port. That is the same set, not a
// new one: the loop waits until it is pulled out, and then for the next.
void TestSystemCli::one_set_that_comes_back_under_new_nodes()
{
    QFETCH(QString, serial);
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    const QByteArray image = write_image(folder, 63 * 100 + 5);
    sysrx::Config c;
    c.placement.serial = serial;
    c.tx1.version = {1, 0, 0, 4};
    c.tx2.version = {1, 0, 0, 4};
    c.expected_size = image.size();
    c.rx_version_after_restart = sysrx::Version{1, 0, 0, 4};
    c.restart_off_bus_ms = 1500;
    Testbed bed(c);
    QVERIFY2(bed.ok(), qPrintable(bed.error()));
    const QString first_node = bed.node();

    QString node_after_restart;
    int waits_before_pull = 0;
    bool pulled = false;
    bool stopped = false;
    const Run run = run_cli(folder, bed, {QStringLiteral("upgrade"), QStringLiteral("--repeat"), QStringLiteral("--json")},
                            [&](QProcess &p, const QByteArray &out) {
                                // The set is done: pull it out once it is back.
                                if (!pulled && out.contains("\"event\":\"set\"") && bed.on_bus()) {
                                    node_after_restart = bed.node();
                                    waits_before_pull = out.count("\"event\":\"waiting\"");
                                    bed.pull();
                                    pulled = true;
                                }
                                // Waiting for the next set: the loop ends.
                                if (pulled && !stopped && out.count("\"event\":\"waiting\"") > waits_before_pull) {
                                    ::kill(pid_t(p.processId()), SIGINT);
                                    stopped = true;
                                }
                            });
    QString said;
    for (const QJsonObject &o : run.events)
        said += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + '\n';
    QVERIFY2(run.exit_code == 0, qPrintable(QString("exit %1\n").arg(run.exit_code) + said + run.err + bed.dump()));
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    QVERIFY(pulled && stopped);
    QVERIFY2(node_after_restart != first_node, qPrintable(node_after_restart));
    QCOMPARE(bed.image(sysrx::RX).left(image.size()), image);
    QCOMPARE(bed.restarts(), 1);
    QList<QJsonObject> sets;
    for (const QJsonObject &o : run.events)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("set"))
            sets << o;
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets.first().value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QCOMPARE(first(run, QStringLiteral("summary")).value(QStringLiteral("sets")).toInt(), 1);
    QVERIFY2(bed.violations().isEmpty(), qPrintable(bed.dump()));
}
