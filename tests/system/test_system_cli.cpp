// The real command-line program, a4471_upgrader_cli as built for Linux, under
// the receiver on umockdev, with no display at all: no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM. It finds the receiver through the
// system's libhidapi-hidraw and speaks JSON lines.

#include "rx_testbed.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

// Runs the program to its end in `folder` against the test bed.
Run run_cli(const ProgramFolder &folder, const Testbed &bed, const QStringList &arguments)
{
    QProcessEnvironment env = folder.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QString preload = Testbed::preload_library();
    if (env.contains(QStringLiteral("LD_PRELOAD")))
        preload += QLatin1Char(':') + env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), preload);
    env.insert(QStringLiteral("UMOCKDEV_DIR"), bed.root_dir());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder.root());
    p.start(QStringLiteral(A4471_UPGRADER_CLI_PATH), arguments);
    Run run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = p.readAllStandardError();
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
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
    void receiver_upgrade_without_a_display();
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
    QVERIFY2(run.exit_code == 0, run.err.constData());
    QVERIFY2(run.bad_line.isEmpty(), qPrintable(run.bad_line));
    const QJsonObject versions = first(run, QStringLiteral("versions"));
    QCOMPARE(versions.value(QStringLiteral("tx1")).toString(), QStringLiteral("V1.2.3.4"));
    QVERIFY(versions.value(QStringLiteral("tx2")).isNull());
    QCOMPARE(versions.value(QStringLiteral("rx")).toString(), QStringLiteral("V1.0.0.7"));
    QCOMPARE(run.events.last().value(QStringLiteral("event")).toString(), QStringLiteral("result"));
    QCOMPARE(run.events.last().value(QStringLiteral("exit")).toInt(), 0);
    // Through the third interface alone, the three queries.
    QCOMPARE(bed.written(), QList<QByteArray>({Testbed::report({0x55, 0x48, 0x0D, 0x01}),
                                               Testbed::report({0x55, 0x48, 0x0D, 0x02}),
                                               Testbed::report({0x55, 0x5E, 0x00, 0x03})}));
    QVERIFY(QFile(folder.path(QStringLiteral("debuglog.log"))).size() > 0);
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

QTEST_GUILESS_MAIN(TestSystemCli)

#include "test_system_cli.moc"
