// The single-copy lock: what a file left in its place does, and how it is
// shared between processes and users. Each case uses a lock file of its own.

#include "utilities/instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = InstanceLock::State;

// Prepares what lies at the lock's path before the lock is taken.
using Setup = std::function<void(const QString &path, const QString &folder)>;

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

bool running_as_root() { return ::geteuid() == 0; }

const uid_t kNobody = 65534;

// Another process, perhaps of another user, taking the lock through the program's own code.
class Holder
{
public:
    // `job`: {} as the window; {"shared"} or {"shared", serial} as a command-line job.
    explicit Holder(const QString &path, bool as_nobody = false, const QStringList &job = {})
    {
        if (as_nobody)
            p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), QStringLiteral(LOCK_CHILD_PATH), path});
        else
            p.start(QStringLiteral(LOCK_CHILD_PATH), QStringList{path} + job);
        p.waitForStarted(10000);
        // One line a lock.
        const int lines = job.size() > 1 ? 2 : 1;
        QStringList all;
        while (all.size() < lines && (p.canReadLine() || p.waitForReadyRead(10000)))
            while (p.canReadLine() && all.size() < lines)
                all << QString::fromLocal8Bit(p.readLine()).trimmed();
        said = all.value(0);
        said_receiver = all.value(1);
    }
    ~Holder() { end(); }
    void end()
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.closeWriteChannel();
        if (!p.waitForFinished(10000))
            p.kill();
        p.waitForFinished(10000);
    }
    void kill()
    {
        p.kill();
        p.waitForFinished(10000);
    }
    QString said;
    QString said_receiver;
    QProcess p;
};

const QStringList kAsWindow;
QStringList job_on(const QString &serial) { return {QStringLiteral("shared"), serial}; }

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(InstanceLock::State)
Q_DECLARE_METATYPE(InstanceLock::Mode)
Q_DECLARE_METATYPE(InstanceLock::Holder)

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void init() { InstanceLock::release(); }
    void cleanup() { InstanceLock::release(); }
    void what_lies_at_the_path_data();
    void what_lies_at_the_path();
    void a_new_file_is_readable_by_every_user();
    void another_process_holds_it_until_it_dies();
    void another_users_process_and_file();
    void lock_table_data();
    void lock_table();
    void a_job_may_follow_a_window_that_died();
    void receiver_lock_names_data();
    void receiver_lock_names();
};

void TestInstanceLock::what_lies_at_the_path_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<State>("expected");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing") << Setup([](const QString &, const QString &) {}) << State::Held << QString();
    QTest::newRow("empty file") << Setup([](const QString &p, const QString &) { write_file(p, QByteArray()); })
                                << State::Held << QString();
    QTest::newRow("junk") << Setup([](const QString &p, const QString &) { write_file(p, "\x01\xff junk\n\n\0zz"); })
                          << State::Held << QString();
    // What the old per-folder lock file held: a pid of a process long gone.
    QTest::newRow("dead process's pid") << Setup([](const QString &p, const QString &) {
        write_file(p, "999999\na4471_upgrader\nhost\n");
    }) << State::Held << QString();
    QTest::newRow("read-only file") << Setup([](const QString &p, const QString &) {
        write_file(p, "x");
        ::chmod(QFile::encodeName(p).constData(), 0444);
    }) << State::Held << QString();
    // Never followed: the target is not created, opened or changed.
    QTest::newRow("symbolic link") << Setup([](const QString &p, const QString &folder) {
        write_file(folder + QStringLiteral("/target"), "keep");
        QFile::link(folder + QStringLiteral("/target"), p);
    }) << State::Unavailable << QStringLiteral("symbolic link");
    QTest::newRow("dangling symbolic link") << Setup([](const QString &p, const QString &folder) {
        QFile::link(folder + QStringLiteral("/nowhere"), p);
    }) << State::Unavailable << QStringLiteral("symbolic link");
    // Opening a FIFO for reading would wait for a writer.
    QTest::newRow("FIFO") << Setup([](const QString &p, const QString &) {
        ::mkfifo(QFile::encodeName(p).constData(), 0644);
    }) << State::Unavailable << QStringLiteral("not a regular file");
    QTest::newRow("folder") << Setup([](const QString &p, const QString &) { QDir().mkpath(p); })
                            << State::Unavailable << QStringLiteral("not a regular file");
    QTest::newRow("no such folder") << Setup([](const QString &, const QString &) {}) << State::Unavailable
                                    << QStringLiteral("No such file or directory");
}

void TestInstanceLock::what_lies_at_the_path()
{
    QFETCH(Setup, setup);
    QFETCH(State, expected);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));
    if (QByteArray(QTest::currentDataTag()) == "no such folder")
        path = dir.filePath(QStringLiteral("gone/a4471_upgrader.lock"));
    setup(path, dir.path());

    QCOMPARE(InstanceLock::acquire(path), expected);
    QCOMPARE(InstanceLock::state(), expected);
    if (expected == State::Unavailable) {
        QVERIFY2(InstanceLock::reason().startsWith(path) && InstanceLock::reason().contains(reason),
                 qPrintable(InstanceLock::reason()));
    } else {
        QVERIFY(InstanceLock::reason().isEmpty());
        // Held for real: a second process is refused.
        Holder other(path);
        QCOMPARE(other.said, QStringLiteral("elsewhere"));
    }
    if (QFile::exists(dir.filePath(QStringLiteral("target")))) {
        QFile target(dir.filePath(QStringLiteral("target")));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("keep"));
    }
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
}

void TestInstanceLock::a_new_file_is_readable_by_every_user()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));
    const mode_t old = ::umask(077);
    const State got = InstanceLock::acquire(path);
    ::umask(old);
    QCOMPARE(got, State::Held);
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 0777), 0644);
}

void TestInstanceLock::another_process_holds_it_until_it_dies()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));
    Holder first(path);
    QCOMPARE(first.said, QStringLiteral("held"));
    QCOMPARE(InstanceLock::acquire(path), State::HeldElsewhere);
    QVERIFY(InstanceLock::reason().isEmpty());

    // Killed without a chance to clean up: the system lets go of the lock.
    first.kill();
    QVERIFY(QFile::exists(path));
    QCOMPARE(InstanceLock::acquire(path), State::Held);
    QCOMPARE(InstanceLock::acquire(path), State::Held);  // asking again changes nothing
    Holder second(path);
    QCOMPARE(second.said, QStringLiteral("elsewhere"));
}

void TestInstanceLock::another_users_process_and_file()
{
    if (!running_as_root())
        QSKIP("needs root to run a process as another user");
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    const QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));

    // Another user's copy made the file and holds it.
    {
        Holder theirs(path, true);
        QCOMPARE(theirs.said, QStringLiteral("held"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_uid, kNobody);
        QCOMPARE(InstanceLock::acquire(path), State::HeldElsewhere);
    }
    // Its process has gone; the file it left is ours to lock.
    QCOMPARE(InstanceLock::acquire(path), State::Held);
    // And the other way round: our file, locked by the other user's copy once we are gone.
    InstanceLock::release();
    QVERIFY(QFile::remove(path));
    QCOMPARE(InstanceLock::acquire(path), State::Held);
    {
        Holder theirs(path, true);
        QCOMPARE(theirs.said, QStringLiteral("elsewhere"));
    }
    InstanceLock::release();
    Holder theirs(path, true);
    QCOMPARE(theirs.said, QStringLiteral("held"));
}

void TestInstanceLock::lock_table_data()
{
    QTest::addColumn<QStringList>("other");      // what another process holds
    QTest::addColumn<InstanceLock::Mode>("mode"); // how this process asks for the machine's lock
    QTest::addColumn<QString>("receiver");       // and which receiver's lock it then asks for
    QTest::addColumn<State>("machine");
    QTest::addColumn<InstanceLock::Holder>("holder");
    QTest::addColumn<State>("receiver_state");

    using H = InstanceLock::Holder;
    const auto window = InstanceLock::Mode::Exclusive;
    const auto job = InstanceLock::Mode::Shared;
    QTest::newRow("window beside a window") << kAsWindow << window << "" << State::HeldElsewhere << H::Exclusive
                                            << State::NotTried;
    QTest::newRow("job beside a window") << kAsWindow << job << "SN-A" << State::HeldElsewhere << H::Exclusive
                                         << State::NotTried;
    QTest::newRow("window beside a job") << job_on("SN-A") << window << "" << State::HeldElsewhere << H::Shared
                                         << State::NotTried;
    QTest::newRow("window beside a job between receivers") << QStringList{"shared"} << window << ""
                                                           << State::HeldElsewhere << H::Shared << State::NotTried;
    QTest::newRow("two jobs on one receiver") << job_on("SN-A") << job << "SN-A" << State::Held << H::Nobody
                                              << State::HeldElsewhere;
    QTest::newRow("two jobs on two receivers") << job_on("SN-A") << job << "SN-B" << State::Held << H::Nobody
                                               << State::Held;
    // Serial numbers are told apart exactly, as the link tells them.
    QTest::newRow("two jobs, serial numbers in other letters") << job_on("SN-A") << job << "sn-a" << State::Held
                                                               << H::Nobody << State::Held;
}

// Who may run beside whom: one window alone; command-line jobs beside each
// other, each on a receiver of its own.
void TestInstanceLock::lock_table()
{
    QFETCH(QStringList, other);
    QFETCH(InstanceLock::Mode, mode);
    QFETCH(QString, receiver);
    QFETCH(State, machine);
    QFETCH(InstanceLock::Holder, holder);
    QFETCH(State, receiver_state);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));
    Holder theirs(path, false, other);
    QCOMPARE(theirs.said, QStringLiteral("held"));
    if (other.size() > 1)
        QCOMPARE(theirs.said_receiver, QStringLiteral("held"));

    QCOMPARE(InstanceLock::acquire(path, mode), machine);
    QCOMPARE(InstanceLock::holder(), holder);
    QVERIFY(InstanceLock::reason().isEmpty());
    if (machine == State::Held && !receiver.isEmpty()) {
        const QString name = InstanceLock::receiver_lock_name(receiver, QString(), path);
        QCOMPARE(InstanceLock::acquire_receiver(name), receiver_state);
        QCOMPARE(InstanceLock::receiver_state(), receiver_state);
        QVERIFY(InstanceLock::receiver_reason().isEmpty());
    }
    QCOMPARE(InstanceLock::receiver_state(), receiver_state);

    // Once the other process is gone, whatever was refused is free.
    theirs.end();
    InstanceLock::release();
    QCOMPARE(InstanceLock::acquire(path, mode), State::Held);
    if (!receiver.isEmpty())
        QCOMPARE(InstanceLock::acquire_receiver(InstanceLock::receiver_lock_name(receiver, QString(), path)),
                 State::Held);
    // And what this process holds now refuses the other's locks in turn.
    Holder again(path, false, other);
    const bool both_jobs = mode == InstanceLock::Mode::Shared && !other.isEmpty();
    QCOMPARE(again.said, both_jobs ? QStringLiteral("held") : QStringLiteral("elsewhere"));
    if (other.size() > 1 && again.said == QLatin1String("held"))
        QCOMPARE(again.said_receiver, receiver == other.at(1) ? QStringLiteral("elsewhere") : QStringLiteral("held"));
}

// A window killed without a chance to clean up leaves nothing that keeps a
// command-line job out, and the job's receiver lock goes with the job.
void TestInstanceLock::a_job_may_follow_a_window_that_died()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4471_upgrader.lock"));
    Holder window(path);
    QCOMPARE(window.said, QStringLiteral("held"));
    window.kill();
    QCOMPARE(InstanceLock::acquire(path, InstanceLock::Mode::Shared), State::Held);
    const QString name = InstanceLock::receiver_lock_name(QStringLiteral("SN-A"), QString(), path);
    QCOMPARE(InstanceLock::acquire_receiver(name), State::Held);
    QCOMPARE(InstanceLock::acquire_receiver(name), State::Held);  // asking again changes nothing
    {
        Holder job(path, false, job_on(QStringLiteral("SN-A")));
        QCOMPARE(job.said, QStringLiteral("held"));
        QCOMPARE(job.said_receiver, QStringLiteral("elsewhere"));
    }
    InstanceLock::release_receiver();
    Holder job(path, false, job_on(QStringLiteral("SN-A")));
    QCOMPARE(job.said_receiver, QStringLiteral("held"));
}

void TestInstanceLock::receiver_lock_names_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("serial number") << "SN0042" << "/dev/hidraw3" << "/tmp/a4471_upgrader.rx-serial-SN0042.lock";
    QTest::newRow("no serial number: the path") << "" << "/dev/hidraw3"
                                                << "/tmp/a4471_upgrader.rx-path-%2Fdev%2Fhidraw3.lock";
    // A device names itself: nothing of it may leave the folder or hide.
    QTest::newRow("serial number with a folder in it") << "../../etc/x" << ""
                                                       << "/tmp/a4471_upgrader.rx-serial-..%2F..%2Fetc%2Fx.lock";
    QTest::newRow("serial number with spaces and wide letters") << "A Bé" << ""
                                                                << "/tmp/a4471_upgrader.rx-serial-A%20B%C3%A9.lock";
    QTest::newRow("a path that looks like a serial number") << "" << "SN0042"
                                                            << "/tmp/a4471_upgrader.rx-path-SN0042.lock";
    QTest::newRow("serial number too long for a file name")
        << QString(300, QLatin1Char('7')) << ""
        << "/tmp/a4471_upgrader.rx-serial-sha256-"
               + QString::fromLatin1(QCryptographicHash::hash(QByteArray(300, '7'), QCryptographicHash::Sha256)
                                         .toHex())
               + ".lock";
}

void TestInstanceLock::receiver_lock_names()
{
    QFETCH(QString, serial);
    QFETCH(QString, path);
    QFETCH(QString, name);
    const QString got =
        InstanceLock::receiver_lock_name(serial, path, QStringLiteral("/tmp/a4471_upgrader.lock"));
    QCOMPARE(got, name);
    QVERIFY(QFileInfo(got).fileName().toUtf8().size() < 255);
    QCOMPARE(QFileInfo(got).absolutePath(), QStringLiteral("/tmp"));
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instancelock.moc"
