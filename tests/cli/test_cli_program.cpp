// The command-line programs themselves, as a user starts them: the demo's
// (a4471_upgrader_cli_demo, over the emulated receiver) in a folder with the
// sample ini/, and the product's (a4471_upgrader_cli) without a display.
// They take the machine's own single-copy lock, the window's.

#include "cli_fixture.h"
#include "programfolder.h"

#include <QProcess>
#include <QtTest>

namespace {

// The machine's single-copy lock is free (no copy of the program runs).
bool machine_lock_is_free()
{
    const bool free = InstanceLock::acquire() == InstanceLock::State::Held;
    InstanceLock::release();
    return free;
}

// The environment of a console without any display.
QProcessEnvironment no_display(const ProgramFolder &folder)
{
    QProcessEnvironment env = folder.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

QList<QJsonObject> json_lines(const QByteArray &out)
{
    QList<QJsonObject> events;
    for (const QByteArray &line : out.trimmed().split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        events << (doc.isObject() ? doc.object() : QJsonObject{{"not json", QString::fromUtf8(line)}});
    }
    return events;
}

} // namespace

class TestCliProgram : public QObject
{
    Q_OBJECT

private slots:
    void versions_on_the_demo_receiver();
    void another_copy_holds_the_machine_lock();
    void product_program_needs_no_display();
};

void TestCliProgram::versions_on_the_demo_receiver()
{
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    QProcess p;
    p.setWorkingDirectory(folder.root());
    p.setProcessEnvironment(no_display(folder));
    p.start(QStringLiteral(CLI_DEMO_PATH), {"versions", "--json"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    QVERIFY2(!out.contains("Cmd"), out.constData());
    QCOMPARE(json_lines(out), (QList<QJsonObject>{
                         {{"event", "versions"}, {"tx1", "V1.0.0.3"}, {"tx2", "V1.0.0.3"}, {"rx", "V1.0.0.3"}},
                         {{"event", "result"}, {"result", "success"}, {"exit", 0}, {"message", ""}}}));
    // The log file has the refresh's lines; standard output had none of them.
    const QByteArray log = folder.read("debuglog.log");
    QVERIFY(log.contains("Cmd  \"5e\" Version =  \"01\" \"00\" \"00\" \"03\""));
    QVERIFY(log.contains("command line end: \"success\" exit code = 0"));
}

// The window's lock is the command line's: held by another process, the
// program ends with 3 and touches neither the receiver nor the log file.
void TestCliProgram::another_copy_holds_the_machine_lock()
{
    QVERIFY2(machine_lock_is_free(), "another copy of the upgrader runs on this machine");
    QProcess holder;
    holder.start(QStringLiteral(LOCK_CHILD_PATH), {InstanceLock::default_name()});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    for (const QStringList &arguments : {QStringList{"upgrade", "--json"}, QStringList{"versions", "--json"}}) {
        QProcess p;
        p.setWorkingDirectory(folder.root());
        p.setProcessEnvironment(no_display(folder));
        p.start(QStringLiteral(CLI_DEMO_PATH), arguments);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(json_lines(p.readAllStandardOutput()),
                 (QList<QJsonObject>{{{"event", "result"}, {"result", "busy"}, {"exit", 3},
                                      {"message", "升级工具已在运行：窗口独占本机的接收器，命令行任务不能同时运行"},
                                      {"held_by", "window"}}}));
    }
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(!QFile::exists(folder.path("debuglog.log")));
    QVERIFY(!QFile::exists(folder.path("upgrade_history.csv")));
}

// The product's program starts and answers with no display and no platform
// plugin at all.
void TestCliProgram::product_program_needs_no_display()
{
    ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
    for (const char *option : {"--version", "--help"}) {
        QProcess p;
        p.setWorkingDirectory(folder.root());
        p.setProcessEnvironment(no_display(folder));
        p.start(QStringLiteral(CLI_PATH), {QLatin1String(option)});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("a4471_upgrader_cli"));
        QVERIFY(p.readAllStandardError().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestCliProgram)
#include "test_cli_program.moc"
