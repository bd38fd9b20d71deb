// The single-copy lock: what a file left in its place does, and how it is
// shared between processes and users. Each case uses a lock file of its own.

#include "utilities/instancelock.h"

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
    explicit Holder(const QString &path, bool as_nobody = false)
    {
        if (as_nobody)
            p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), QStringLiteral(LOCK_CHILD_PATH), path});
        else
            p.start(QStringLiteral(LOCK_CHILD_PATH), {path});
        p.waitForStarted(10000);
        p.waitForReadyRead(10000);
        said = QString::fromLocal8Bit(p.readLine()).trimmed();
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
    QProcess p;
};

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(InstanceLock::State)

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

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instancelock.moc"
