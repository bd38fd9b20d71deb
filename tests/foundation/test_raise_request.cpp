// A second start's request to raise the running window (utilities/raiserequest.h):
// asked and answered, not answered, leftovers of earlier starts, and the
// folder it goes through. The second copy asks from a thread of its own here,
// as it would from its process, while this thread's event loop lets the
// listener answer.

#include "utilities/raiserequest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Answer = RaiseRequest::Answer;
using Watch = RaiseRequest::Watch;

// Asks in `folder` from another thread; this thread's events go on meanwhile.
Answer ask_from_another_thread(const QString &folder, int wait_ms = RaiseRequest::kWaitMs)
{
    Answer answer = Answer::Unavailable;
    std::unique_ptr<QThread> asker(QThread::create([&] { answer = RaiseRequest::ask(folder, wait_ms); }));
    asker->start();
    while (!asker->isFinished())
        QTest::qWait(5);
    asker->wait();
    return answer;
}

// Asks from another thread while this one is stuck: a window that does not
// answer.
Answer ask_while_stuck(const QString &folder, int wait_ms)
{
    Answer answer = Answer::Unavailable;
    std::unique_ptr<QThread> asker(QThread::create([&] { answer = RaiseRequest::ask(folder, wait_ms); }));
    asker->start();
    asker->wait();
    return answer;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString request_name() { return QStringLiteral("request-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

QByteArray line(const char *kind, qint64 ms_from_now)
{
    return QByteArray(kind) + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch() + ms_from_now) + '\n';
}

int mode_of(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const qint64 kHour = 3600 * 1000;

// Prepares what lies in the requests' folder (the listener's) before it
// listens; `outside` is a folder beside it. Returns the entry's name.
using Leftover = std::function<QString(const QString &folder, const QString &outside)>;

// Prepares the folder's path; returns the path to use.
using FolderSetup = std::function<QString(const QString &root)>;

} // namespace

Q_DECLARE_METATYPE(Leftover)
Q_DECLARE_METATYPE(FolderSetup)
Q_DECLARE_METATYPE(RaiseRequest::Watch)

class TestRaiseRequest : public QObject
{
    Q_OBJECT

private slots:
    void answered_data();
    void answered();
    void two_second_starts_at_once();
    void nobody_listens();
    void a_stuck_window_is_not_raised_later();
    void request_waiting_when_the_window_starts_listening();
    void leftovers_neither_raise_nor_block_data();
    void leftovers_neither_raise_nor_block();
    void the_folder_data();
    void the_folder();
    void default_folder_is_the_users_runtime_folder();
};

void TestRaiseRequest::answered_data()
{
    QTest::addColumn<Watch>("how");
    QTest::newRow("watched") << Watch::Notifications;
    QTest::newRow("polled") << Watch::Polling;
}

void TestRaiseRequest::answered()
{
    QFETCH(Watch, how);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    RaiseRequest window(folder);
    QSignalSpy raised(&window, &RaiseRequest::requested);
    QVERIFY2(window.listen(how), qPrintable(window.error()));
    QCOMPARE(window.polling(), how == Watch::Polling);
    QCOMPARE(raised.count(), 0);

    QCOMPARE(ask_from_another_thread(folder), Answer::Raised);
    QCOMPARE(raised.count(), 1);
    // The second copy took its answered request away with it.
    QCOMPARE(entries(folder), QStringList());

    // And again: the window listens on.
    QCOMPARE(ask_from_another_thread(folder), Answer::Raised);
    QCOMPARE(raised.count(), 2);
    QCOMPARE(entries(folder), QStringList());
}

// A double click on the program's icon: two copies ask together, and neither
// takes the other's request or answer for its own.
void TestRaiseRequest::two_second_starts_at_once()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    RaiseRequest window(folder);
    QSignalSpy raised(&window, &RaiseRequest::requested);
    QVERIFY(window.listen());

    Answer first = Answer::Unavailable;
    Answer second = Answer::Unavailable;
    std::unique_ptr<QThread> a(QThread::create([&] { first = RaiseRequest::ask(folder); }));
    std::unique_ptr<QThread> b(QThread::create([&] { second = RaiseRequest::ask(folder); }));
    a->start();
    b->start();
    while (!a->isFinished() || !b->isFinished())
        QTest::qWait(5);
    a->wait();
    b->wait();
    QCOMPARE(first, Answer::Raised);
    QCOMPARE(second, Answer::Raised);
    QVERIFY(raised.count() >= 1 && raised.count() <= 2);
    QCOMPARE(entries(folder), QStringList());
}

// No window of this user listens (the command line holds the lock, or another
// user's window): no answer, and the request is taken back.
void TestRaiseRequest::nobody_listens()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    QCOMPARE(RaiseRequest::ask(folder, 100), Answer::NoAnswer);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(entries(folder), QStringList());
}

// The window's event loop is held up while the second copy waits: no answer;
// when the window goes on, the request has been withdrawn and it stays where
// it is.
void TestRaiseRequest::a_stuck_window_is_not_raised_later()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    RaiseRequest window(folder);
    QSignalSpy raised(&window, &RaiseRequest::requested);
    QVERIFY(window.listen(Watch::Notifications));
    QVERIFY(!window.polling());

    QCOMPARE(ask_while_stuck(folder, 200), Answer::NoAnswer);
    QCOMPARE(entries(folder), QStringList());
    // The watch's news of the request's coming and going is handled now.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(raised.count(), 0);
    QCOMPARE(entries(folder), QStringList());
}

// A second copy asked while the window was still starting: it is answered
// as soon as the window listens.
void TestRaiseRequest::request_waiting_when_the_window_starts_listening()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    QVERIFY(QDir().mkdir(folder));
    const QString name = request_name();
    QVERIFY(write_file(folder + QLatin1Char('/') + name, line("a4471-raise", -200)));

    RaiseRequest window(folder);
    QSignalSpy raised(&window, &RaiseRequest::requested);
    QVERIFY(window.listen());
    QCOMPARE(raised.count(), 1);
    QVERIFY2(read_file(folder + QLatin1Char('/') + name).startsWith("a4471-raised "),
             read_file(folder + QLatin1Char('/') + name).constData());
}

void TestRaiseRequest::leftovers_neither_raise_nor_block_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("removed");
    const auto file = [](const QByteArray &bytes) {
        return Leftover([bytes](const QString &folder, const QString &) {
            const QString name = request_name();
            if (!write_file(folder + QLatin1Char('/') + name, bytes))
                qFatal("cannot write the leftover");
            return name;
        });
    };
    // A second start whose window died before answering, and a little later
    // the next window starts.
    QTest::newRow("request an hour old") << file(line("a4471-raise", -kHour)) << true;
    // An answer its second copy never collected: it was killed.
    QTest::newRow("answer an hour old") << file(line("a4471-raised", -kHour)) << true;
    QTest::newRow("request from an hour ahead") << file(line("a4471-raise", kHour)) << true;
    QTest::newRow("empty") << file(QByteArray()) << true;
    QTest::newRow("junk") << file("\x01\xff junk\n") << true;
    QTest::newRow("no time") << file("a4471-raise \n") << true;
    QTest::newRow("too long") << file("a4471-raise " + QByteArray(80, '1') + '\n') << true;
    // Not regular files: passed over, never followed or opened.
    QTest::newRow("symbolic link to a fresh request") << Leftover([](const QString &folder, const QString &outside) {
        const QString target = outside + QStringLiteral("/elsewhere");
        write_file(target, line("a4471-raise", 0));
        const QString name = request_name();
        QFile::link(target, folder + QLatin1Char('/') + name);
        return name;
    }) << false;
    QTest::newRow("FIFO") << Leftover([](const QString &folder, const QString &) {
        const QString name = request_name();
        ::mkfifo(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), 0600);
        return name;
    }) << false;
    QTest::newRow("folder") << Leftover([](const QString &folder, const QString &) {
        const QString name = request_name();
        QDir(folder).mkdir(name);
        return name;
    }) << false;
    // Other names are not requests, whatever they hold: a file on its way
    // (written aside before its rename), or anything else.
    QTest::newRow("file on its way") << Leftover([](const QString &folder, const QString &) {
        const QString name = request_name() + QStringLiteral(".Ab12Cd");
        write_file(folder + QLatin1Char('/') + name, line("a4471-raise", 0));
        return name;
    }) << false;
    QTest::newRow("another name") << Leftover([](const QString &folder, const QString &) {
        write_file(folder + QStringLiteral("/request-1"), line("a4471-raise", 0));
        return QStringLiteral("request-1");
    }) << false;
}

void TestRaiseRequest::leftovers_neither_raise_nor_block()
{
    QFETCH(Leftover, leftover);
    QFETCH(bool, removed);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a4471_upgrader"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkdir(folder) && QDir().mkdir(outside));
    const QString name = leftover(folder, outside);
    QVERIFY(entries(folder).contains(name));
    const QByteArray outside_before = read_file(outside + QStringLiteral("/elsewhere"));

    RaiseRequest window(folder);
    QSignalSpy raised(&window, &RaiseRequest::requested);
    QVERIFY(window.listen());
    QCOMPARE(raised.count(), 0);
    QCOMPARE(entries(folder), removed ? QStringList() : QStringList{name});

    // The next second start is answered, once.
    QCOMPARE(ask_from_another_thread(folder), Answer::Raised);
    QCOMPARE(raised.count(), 1);
    QCOMPARE(entries(folder), removed ? QStringList() : QStringList{name});
    // What a link points to is never written.
    QCOMPARE(read_file(outside + QStringLiteral("/elsewhere")), outside_before);
    QCOMPARE(entries(outside), outside_before.isNull() ? QStringList() : QStringList{QStringLiteral("elsewhere")});

    // Nor do they fool a second copy when no window listens.
    const RaiseRequest::Answer unanswered = RaiseRequest::ask(root.filePath(QStringLiteral("nobody")), 100);
    QCOMPARE(unanswered, Answer::NoAnswer);
}

void TestRaiseRequest::the_folder_data()
{
    QTest::addColumn<FolderSetup>("setup");
    QTest::addColumn<QString>("refused");  // empty: the folder is used

    const QString name = QStringLiteral("/a4471_upgrader");
    QTest::newRow("not there yet") << FolderSetup([name](const QString &root) { return root + name; })
                                   << QString();
    QTest::newRow("open to everybody") << FolderSetup([name](const QString &root) {
        QDir().mkdir(root + name);
        ::chmod(QFile::encodeName(root + name).constData(), 0777);
        return root + name;
    }) << QString();
    QTest::newRow("symbolic link to a folder") << FolderSetup([name](const QString &root) {
        QDir().mkdir(root + QStringLiteral("/real"));
        QFile::link(root + QStringLiteral("/real"), root + name);
        return root + name;
    }) << QStringLiteral("symbolic link");
    QTest::newRow("a file") << FolderSetup([name](const QString &root) {
        write_file(root + name, "x");
        return root + name;
    }) << QStringLiteral("not a folder");
    QTest::newRow("no runtime folder") << FolderSetup([name](const QString &root) {
        return root + QStringLiteral("/gone") + name;
    }) << QStringLiteral("No such file or directory");
    QTest::newRow("no folder at all") << FolderSetup([](const QString &) { return QString(); })
                                      << QStringLiteral("no per-user folder");
    QTest::newRow("another user's") << FolderSetup([name](const QString &root) {
        QDir().mkdir(root + name);
        if (::chown(QFile::encodeName(root + name).constData(), 65534, 65534) != 0)
            return QString();  // not root: see below
        return root + name;
    }) << QStringLiteral("owned by another user");
}

void TestRaiseRequest::the_folder()
{
    QFETCH(FolderSetup, setup);
    QFETCH(QString, refused);
    if (QByteArray(QTest::currentDataTag()) == "another user's" && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    QTemporaryDir root;
    const QString folder = setup(root.path());

    RaiseRequest window(folder);
    QString why;
    if (!refused.isEmpty()) {
        QVERIFY(!window.listen());
        QVERIFY2(window.error().contains(refused), qPrintable(window.error()));
        QVERIFY(!window.listening());
        QCOMPARE(RaiseRequest::ask(folder, 100, &why), Answer::Unavailable);
        QVERIFY2(why.contains(refused), qPrintable(why));
        // Nothing written through a link.
        QCOMPARE(entries(root.filePath(QStringLiteral("real"))), QStringList());
        return;
    }
    QVERIFY2(window.listen(), qPrintable(window.error()));
    // The user's own, closed to everybody else.
    QCOMPARE(mode_of(folder), 0700);
    QCOMPARE(ask_from_another_thread(folder), Answer::Raised);
}

void TestRaiseRequest::default_folder_is_the_users_runtime_folder()
{
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = RaiseRequest::default_folder();
    if (before.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", before);
    QCOMPARE(folder, runtime.path() + QStringLiteral("/a4471_upgrader"));
}

QTEST_GUILESS_MAIN(TestRaiseRequest)
#include "test_raise_request.moc"
