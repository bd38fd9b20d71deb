// A second start of the window program: it brings the running window to the
// front and ends, or, where the window cannot come (the command line holds
// the lock, the window does not answer, another user's window), it shows the
// notice that the upgrader runs. Leftovers of earlier starts neither block nor
// fool a start. And what the desktop knows the window by: its class on X11
// and its icons.
//
// The copies are the program's own start-up (startup_child) and the real demo
// program. The test runs in a mount namespace of its own with an empty /tmp
// (privatetmp.h), so the copies it starts at once take a single-copy lock and
// X displays of their own; where the system allows none, it shares the
// machine's lock like the other start-up tests.

#include "privatetmp.h"
#include "programfolder.h"
#include "realwait.h"
#include "utilities/instancelock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PrivateTmp private_tmp;

const QString kNotice = QStringLiteral("notice: 提示|升级工具已在运行\n");
const QString kRaised = QStringLiteral("raised by a second start");
const qint64 kHour = 3600 * 1000;

// A folder to start a copy in (programfolder.h). A copy started from another
// folder by the same user shares the first one's runtime folder.
class Folder : public ProgramFolder
{
public:
    Folder() : ProgramFolder(QStringLiteral(A4471_SAMPLE_INI_DIR)), runtime(path(QStringLiteral("run"))) {}

    void same_user_as(const Folder &other) { runtime = other.runtime; }
    QString requests() const { return runtime + QStringLiteral("/a4471_upgrader"); }
    QStringList requests_left() const
    {
        return QDir(requests()).entryList({QStringLiteral("request-*")}, QDir::AllEntries | QDir::System);
    }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = environment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return e;
    }
    void start(QProcess &p, const QString &program, const QStringList &arguments = QStringList(),
               const QString &as_user = QString()) const
    {
        p.setWorkingDirectory(root());
        p.setProcessEnvironment(env());
        if (as_user.isEmpty()) {
            p.start(program, arguments);
            return;
        }
        p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + as_user,
                                                       QStringLiteral("--regid=") + as_user,
                                                       QStringLiteral("--clear-groups"), program} +
                                               arguments);
    }
    void close_now() const
    {
        QFile f(path(QStringLiteral("close-now")));
        f.open(QIODevice::WriteOnly);
    }
    QString log() const { return QString::fromUtf8(read(QStringLiteral("debuglog.log"))); }

private:
    QString runtime;
};

// A copy of the program that is stopped, resumed and ended on every way out of the test.
class Copy
{
public:
    ~Copy() { end(); }
    void end()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGCONT);
        process.kill();
        process.waitForFinished(10000);
    }
    bool stop() { return ::kill(pid_t(process.processId()), SIGSTOP) == 0; }
    bool resume() { return ::kill(pid_t(process.processId()), SIGCONT) == 0; }
    QString output() { return QString::fromUtf8(process.readAllStandardOutput()); }
    QProcess process;
};

// The window of the copy in `folder` listens for second starts.
bool listening(const Folder &folder)
{
    return wait_for([&] { return folder.log().contains(QStringLiteral("app start")) && QFileInfo(folder.requests()).isDir(); });
}

// The machine's single-copy lock is free (no copy of the program runs).
bool lock_is_free()
{
    const bool free = InstanceLock::acquire() == InstanceLock::State::Held;
    InstanceLock::release();
    return free;
}

// Another process that holds the single-copy lock without a window, as the
// command line does.
class LockHolder
{
public:
    LockHolder()
    {
        process.start(QStringLiteral(LOCK_CHILD_PATH), {InstanceLock::default_name()});
        process.waitForStarted(10000);
        process.waitForReadyRead(10000);
        said = QString::fromLocal8Bit(process.readLine()).trimmed();
    }
    ~LockHolder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(10000);
    }
    QProcess process;
    QString said;
};

// A second copy started from `folder`; its output once it has ended.
struct SecondCopy
{
    bool ended = false;
    int exit_code = -1;
    QString output;
};

SecondCopy start_second_copy(const Folder &folder, const QString &program = QStringLiteral(STARTUP_CHILD_PATH))
{
    QProcess p;
    folder.start(p, program);
    SecondCopy result;
    result.ended = p.waitForFinished(30000);
    if (!result.ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    result.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.output = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromLocal8Bit(p.readAllStandardError());
    return result;
}

QByteArray entry(const char *kind, qint64 ms_from_now)
{
    return QByteArray(kind) + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch() + ms_from_now) + '\n';
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

enum class Holder { CommandLine, StuckWindow, OtherUsersWindow };

} // namespace

Q_DECLARE_METATYPE(Holder)

class TestSecondStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void second_start_raises_the_window();
    void second_demo_raises_the_demo();
    void notice_when_the_window_cannot_come_data();
    void notice_when_the_window_cannot_come();
    void leftovers_of_a_dead_window_neither_block_nor_fool();
    void a_stop_signal_ends_the_notice_of_a_second_copy_data();
    void a_stop_signal_ends_the_notice_of_a_second_copy();
    void window_class_and_icons_on_x11();
};

void TestSecondStart::initTestCase()
{
    if (private_tmp.ok)
        qInfo("a private /tmp: the copies' lock and displays are this test's own");
    else
        qInfo("no private /tmp (%s): the copies take the machine's lock", private_tmp.why.c_str());
    QVERIFY2(lock_is_free(), "another copy of the upgrader runs on this machine");
}

// The same user starts the program again from elsewhere while its window is
// minimized behind another window.
void TestSecondStart::second_start_raises_the_window()
{
    Folder first_folder;
    Copy first;
    first_folder.start(first.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--hold"), QStringLiteral("--minimize")});
    QVERIFY2(listening(first_folder), qPrintable(first_folder.log().right(500)));
    QVERIFY(wait_for([&] { return QFile::exists(first_folder.path(QStringLiteral("minimized"))); }));

    Folder second_folder;
    second_folder.same_user_as(first_folder);
    const SecondCopy second = start_second_copy(second_folder);
    QVERIFY2(second.ended && second.exit_code == 0, qPrintable(second.output));
    // No notice, no receiver looked for, no log of its own.
    QVERIFY2(!second.output.contains(QStringLiteral("notice: ")), qPrintable(second.output));
    QVERIFY2(second.output.contains(QStringLiteral("receiver enumerations: 0\n")), qPrintable(second.output));
    QVERIFY(!QFile::exists(second_folder.path(QStringLiteral("debuglog.log"))));
    QCOMPARE(second_folder.requests_left(), QStringList());

    QCOMPARE(first_folder.log().count(kRaised), 1);
    first_folder.close_now();
    QVERIFY(first.process.waitForFinished(30000));
    QCOMPARE(first.process.exitCode(), 0);
    const QString out = first.output();
    // Restored and active again.
    QVERIFY2(out.contains(QStringLiteral("window: visible=1 minimized=0 active=1\n")), qPrintable(out));
    // What the desktop knows it by: a4471_upgrader, whatever the file is called.
    const QString sizes = QStringLiteral("16x16,24x24,32x32,48x48,64x64,128x128,256x256");
    QVERIFY2(out.contains(QStringLiteral("desktop: application=a4471_upgrader desktop_file=a4471_upgrader "
                                         "program=a4471_upgrader icon=%1 window_icon=%1\n")
                              .arg(sizes)),
             qPrintable(out));
    QCOMPARE(first_folder.log().count(kRaised), 1);
}

// The demo program as a user starts it, twice.
void TestSecondStart::second_demo_raises_the_demo()
{
#ifndef A4471_DEMO_PATH
    QSKIP("the demo program is not built");
#else
    Folder first_folder;
    Copy first;
    first_folder.start(first.process, QStringLiteral(A4471_DEMO_PATH));
    QVERIFY2(listening(first_folder), qPrintable(first_folder.log().right(500)));

    Folder second_folder;
    second_folder.same_user_as(first_folder);
    // A notice would wait for its OK: the copy would not end.
    const SecondCopy second = start_second_copy(second_folder, QStringLiteral(A4471_DEMO_PATH));
    QVERIFY2(second.ended, "the second demo did not end");
    QVERIFY2(second.exit_code == 0, qPrintable(second.output));
    QVERIFY(!QFile::exists(second_folder.path(QStringLiteral("debuglog.log"))));
    QCOMPARE(second_folder.requests_left(), QStringList());
    QVERIFY(wait_for([&] { return first_folder.log().contains(kRaised); }));
    QCOMPARE(first_folder.log().count(kRaised), 1);
    QCOMPARE(first.process.state(), QProcess::Running);
    first.process.terminate();
    QVERIFY(first.process.waitForFinished(30000));
#endif
}

void TestSecondStart::notice_when_the_window_cannot_come_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::newRow("the command line holds the lock") << Holder::CommandLine;
    QTest::newRow("the window does not answer") << Holder::StuckWindow;
    QTest::newRow("another user's window") << Holder::OtherUsersWindow;
}

void TestSecondStart::notice_when_the_window_cannot_come()
{
    QFETCH(Holder, holder);
    if (holder == Holder::OtherUsersWindow && !private_tmp.real_root)
        QSKIP("needs root to start a copy as another user");
    Folder first_folder;
    Folder second_folder;
    std::unique_ptr<LockHolder> command_line;
    Copy window;
    switch (holder) {
    case Holder::CommandLine:
        command_line.reset(new LockHolder);
        QCOMPARE(command_line->said, QStringLiteral("held"));
        second_folder.same_user_as(first_folder);
        break;
    case Holder::StuckWindow:
        first_folder.start(window.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--hold")});
        QVERIFY2(listening(first_folder), qPrintable(first_folder.log().right(500)));
        QVERIFY(window.stop());
        second_folder.same_user_as(first_folder);
        break;
    case Holder::OtherUsersWindow:
        // Its folder is open to it, its runtime folder its own.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), first_folder.root()}) == 0);
        QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("65534:65534"), first_folder.path(QStringLiteral("run"))}) == 0);
        QVERIFY(QFile::setPermissions(first_folder.path(QStringLiteral("run")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        first_folder.start(window.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--hold")},
                           QStringLiteral("65534"));
        QVERIFY2(listening(first_folder), qPrintable(first_folder.log().right(500)));
        break;
    }

    const SecondCopy second = start_second_copy(second_folder);
    QVERIFY2(second.ended && second.exit_code == 2, qPrintable(second.output));
    QVERIFY2(second.output.contains(kNotice), qPrintable(second.output));
    QCOMPARE(second.output.count(QStringLiteral("notice: ")), 1);
    QVERIFY2(second.output.contains(QStringLiteral("receiver enumerations: 0\n")), qPrintable(second.output));
    QVERIFY(!QFile::exists(second_folder.path(QStringLiteral("debuglog.log"))));
    // Its request went with it.
    QCOMPARE(second_folder.requests_left(), QStringList());

    if (holder == Holder::CommandLine)
        return;
    // The window goes on; a request it never answered does not raise it later.
    if (holder == Holder::StuckWindow)
        QVERIFY(window.resume());
    QCOMPARE(window.process.state(), QProcess::Running);
    first_folder.close_now();
    QVERIFY(window.process.waitForFinished(30000));
    QCOMPARE(window.process.exitCode(), 0);
    QVERIFY2(first_folder.log().contains(QStringLiteral("close window")), qPrintable(first_folder.log().right(300)));
    QCOMPARE(first_folder.log().count(kRaised), 0);
}

void TestSecondStart::a_stop_signal_ends_the_notice_of_a_second_copy_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The command line holds the lock, so a second copy shows that the upgrader
// runs; while that notice is up a stop signal ends the copy as it would any
// program, without the notice being answered.
void TestSecondStart::a_stop_signal_ends_the_notice_of_a_second_copy()
{
    QFETCH(int, signal_number);
    Folder folder;
    LockHolder command_line;
    QCOMPARE(command_line.said, QStringLiteral("held"));
    Copy second;
    folder.start(second.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--keep-notices")});
    QVERIFY(second.process.waitForStarted());
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("notice up") && waited.elapsed() < 30000 && second.process.state() == QProcess::Running) {
        second.process.waitForReadyRead(200);
        said += second.process.readAllStandardOutput();
    }
    QVERIFY2(said.contains("notice up"), said.constData());
    QCOMPARE(::kill(pid_t(second.process.processId()), signal_number), 0);
    QVERIFY2(second.process.waitForFinished(10000), "the copy did not end on the signal");
    QCOMPARE(second.process.exitStatus(), QProcess::CrashExit);
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("debuglog.log"))));
}

// A window was killed; what second starts left beside it stays in the user's
// folder: a request it never answered and an answer its second copy never
// took away.
void TestSecondStart::leftovers_of_a_dead_window_neither_block_nor_fool()
{
    Folder first_folder;
    {
        Copy dead;
        first_folder.start(dead.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--hold")});
        QVERIFY2(listening(first_folder), qPrintable(first_folder.log().right(500)));
        dead.process.kill();
        QVERIFY(dead.process.waitForFinished(10000));
    }
    const QString unanswered = first_folder.requests() + QStringLiteral("/request-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString uncollected = first_folder.requests() + QStringLiteral("/request-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(write_file(unanswered, entry("a4471-raise", -kHour)));
    QVERIFY(write_file(uncollected, entry("a4471-raised", -kHour)));
    Folder second_folder;
    second_folder.same_user_as(first_folder);

    // The command line runs: the old answer is nobody's answer to this copy.
    {
        LockHolder command_line;
        QCOMPARE(command_line.said, QStringLiteral("held"));
        const SecondCopy second = start_second_copy(second_folder);
        QVERIFY2(second.ended && second.exit_code == 2 && second.output.contains(kNotice), qPrintable(second.output));
    }

    // The next window starts as always, and is not raised by the old request.
    Copy window;
    first_folder.start(window.process, QStringLiteral(STARTUP_CHILD_PATH), {QStringLiteral("--hold")});
    QVERIFY(wait_for([&] { return first_folder.log().contains(QStringLiteral("app start")); }));
    QVERIFY2(wait_for([&] { return second_folder.requests_left().isEmpty(); }),
             qPrintable(second_folder.requests_left().join(QLatin1Char(' '))));
    QCOMPARE(first_folder.log().count(kRaised), 0);

    // A second start now raises it, once.
    const SecondCopy second = start_second_copy(second_folder);
    QVERIFY2(second.ended && second.exit_code == 0 && !second.output.contains(QStringLiteral("notice: ")),
             qPrintable(second.output));
    QCOMPARE(first_folder.log().count(kRaised), 1);
    first_folder.close_now();
    QVERIFY(window.process.waitForFinished(30000));
    QCOMPARE(window.process.exitCode(), 0);
}

// On an X display (Xvfb): the demo's window has the class a4471_upgrader
// (WM_CLASS, instance and class alike) and its icon at every size.
void TestSecondStart::window_class_and_icons_on_x11()
{
#if !defined(A4471_DEMO_PATH) || !defined(A4471_XVFB) || !defined(A4471_XWININFO) || !defined(A4471_XPROP)
    QSKIP("needs the demo program, Xvfb, xwininfo and xprop");
#else
    QProcess xvfb;
    // Xvfb picks a free display and says which.
    xvfb.start(QStringLiteral(A4471_XVFB), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1366x900x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
    const auto stop_xvfb = qScopeGuard([&] {
        xvfb.terminate();
        if (!xvfb.waitForFinished(10000))
            xvfb.kill();
        xvfb.waitForFinished(10000);
    });
    QVERIFY(xvfb.waitForStarted(10000));
    QVERIFY(wait_for([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; }));
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
    QVERIFY2(display.size() > 1, qPrintable(QString::fromLocal8Bit(xvfb.readAllStandardError())));

    Folder folder;
    Copy demo;
    QProcessEnvironment env = folder.env();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    demo.process.setProcessEnvironment(env);
    demo.process.setWorkingDirectory(folder.root());
    demo.process.start(QStringLiteral(A4471_DEMO_PATH), QStringList());
    QVERIFY2(listening(folder), qPrintable(folder.log().right(500)));

    const auto x11 = [&](const QString &program, const QStringList &arguments) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(e);
        p.start(program, arguments);
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The window as the X server lists it: its id and (instance class).
    const QRegularExpression ours(QStringLiteral("^\\s*(0x[0-9a-f]+) .*\\(\"a4471_upgrader\" \"a4471_upgrader\"\\)\\s+1170x846"),
                                  QRegularExpression::MultilineOption);
    QString tree;
    QVERIFY2(wait_for([&] {
        tree = x11(QStringLiteral(A4471_XWININFO), {QStringLiteral("-root"), QStringLiteral("-tree")});
        return ours.match(tree).hasMatch();
    }),
             qPrintable(tree));
    QVERIFY2(!tree.contains(QStringLiteral("a4471_upgrader_demo")), qPrintable(tree));
    const QString id = ours.match(tree).captured(1);

    QCOMPARE(x11(QStringLiteral(A4471_XPROP), {QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")}),
             QStringLiteral("WM_CLASS(STRING) = \"a4471_upgrader\", \"a4471_upgrader\"\n"));
    // All of it: without -len xprop shows only the start of a long property.
    const QString icons = x11(QStringLiteral(A4471_XPROP), {QStringLiteral("-len"), QStringLiteral("1000000"),
                                                           QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ICON")});
    QStringList sizes;
    const QRegularExpression icon(QStringLiteral("Icon \\((\\d+) x (\\d+)\\):"));
    for (auto it = icon.globalMatch(icons); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        sizes << m.captured(1) + QLatin1Char('x') + m.captured(2);
    }
    sizes.sort();
    QStringList expected{QStringLiteral("16x16"), QStringLiteral("24x24"), QStringLiteral("32x32"), QStringLiteral("48x48"),
                         QStringLiteral("64x64"), QStringLiteral("128x128"), QStringLiteral("256x256")};
    expected.sort();
    QCOMPARE(sizes, expected);

    demo.process.terminate();
    QVERIFY(demo.process.waitForFinished(30000));
#endif
}

int main(int argc, char **argv)
{
    // Before any thread is started.
    private_tmp = PrivateTmp::enter();
    QCoreApplication app(argc, argv);
    TestSecondStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_second_start.moc"
