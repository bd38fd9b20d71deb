// The upgrade history file: one CSV line per device of a job, appended to a
// file that is never emptied, safe to open in a spreadsheet, and never
// written through a link or into anything but a regular file.

#include "logcapture.h"
#include "process/upgradehistory.h"
#include "virtualclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kHeader =
    "time,tool_version,firmware_file,firmware_version,receiver_serial,device,version_before,version_after,result,"
    "seconds,image_sha256,reason\n";

const char kSha[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

HistoryRow sample_row()
{
    HistoryRow row;
    row.time = QDateTime(QDate(2026, 12, 16), QTime(17, 10, 0), Qt::OffsetFromUTC, 3600);
    row.tool_version = QStringLiteral("V1.0.0.3");
    row.firmware_file = QStringLiteral("V1.0.0.4_app.bin");
    row.firmware_version = QStringLiteral("V1.0.0.4");
    row.receiver_serial = QStringLiteral("SN0042");
    row.device = QStringLiteral("TX1");
    row.version_before = QStringLiteral("V1.0.0.3");
    row.version_after = QStringLiteral("V1.0.0.4");
    row.result = QStringLiteral("upgraded");
    row.seconds = 42.5;
    row.image_sha256 = QLatin1String(kSha);
    return row;
}

const QByteArray kSampleLine = "2026-12-16T17:10:00+01:00,V1.0.0.3,V1.0.0.4_app.bin,V1.0.0.4,SN0042,TX1,V1.0.0.3,V1.0.0.4,"
                               "upgraded,42.5," + QByteArray(kSha) + ",\n";

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The statements of append_upgrade_history's failures.
QStringList failures(const LogCapture &log)
{
    QStringList out;
    for (const LogStatement &s : log.all_parsed())
        if (s.text.startsWith(QLatin1String("upgrade history not written:")))
            out << s.text;
    return out;
}

// Sets one field of a row.
using SetField = std::function<void(HistoryRow &, const QString &)>;

// Puts something at `path` that the history must refuse; what it returns
// lives as long as the case.
using MakeEntry = std::function<std::shared_ptr<void>(const QString &path, const QString &folder)>;

} // namespace

Q_DECLARE_METATYPE(SetField)
Q_DECLARE_METATYPE(MakeEntry)

class TestUpgradeHistory : public QObject
{
    Q_OBJECT

private slots:
    void header_once_then_lines();
    void fields_data();
    void fields();
    void time_has_its_offset_data();
    void time_has_its_offset();
    void existing_content_is_kept_data();
    void existing_content_is_kept();
    void refused_paths_data();
    void refused_paths();
    void failed_write_leaves_the_file_as_it_was();
    void waits_for_the_lock_of_another_program();
    void gives_up_on_a_lock_held_for_good();
    void many_programs_append_at_once();
};

// A new file gets the header, then every append adds only its lines.
void TestUpgradeHistory::header_once_then_lines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    LogCapture log;

    QVERIFY(append_upgrade_history({sample_row()}, path));
    QCOMPARE(read_all(path), kHeader + kSampleLine);

    HistoryRow tx2 = sample_row();
    tx2.device = QStringLiteral("TX2");
    tx2.result = QStringLiteral("failed");
    tx2.version_after.clear();
    tx2.seconds = 3.04;
    tx2.reason = QStringLiteral("no-verdict");
    HistoryRow rx = sample_row();
    rx.device = QStringLiteral("RX");
    rx.result = QStringLiteral("not-attempted");
    rx.version_before.clear();
    rx.version_after.clear();
    rx.seconds = 0;
    rx.reason = QStringLiteral("no-verdict");
    QVERIFY(append_upgrade_history({tx2, rx}, path));

    QCOMPARE(read_all(path),
             kHeader + kSampleLine +
                 "2026-12-16T17:10:00+01:00,V1.0.0.3,V1.0.0.4_app.bin,V1.0.0.4,SN0042,TX2,V1.0.0.3,,failed,3.0," +
                 QByteArray(kSha) + ",no-verdict\n"
                 "2026-12-16T17:10:00+01:00,V1.0.0.3,V1.0.0.4_app.bin,V1.0.0.4,SN0042,RX,,,not-attempted,0.0," +
                 QByteArray(kSha) + ",no-verdict\n");
    QVERIFY(failures(log).isEmpty());
    QCOMPARE(upgrade_history_path(), QStringLiteral("upgrade_history.csv"));
}

void TestUpgradeHistory::fields_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<SetField>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");  // the field as written

    const SetField file = [](HistoryRow &r, const QString &v) { r.firmware_file = v; };
    const SetField serial = [](HistoryRow &r, const QString &v) { r.receiver_serial = v; };
    const SetField before = [](HistoryRow &r, const QString &v) { r.version_before = v; };
    const SetField after = [](HistoryRow &r, const QString &v) { r.version_after = v; };
    const SetField tool = [](HistoryRow &r, const QString &v) { r.tool_version = v; };
    const SetField device = [](HistoryRow &r, const QString &v) { r.device = v; };
    const SetField sha = [](HistoryRow &r, const QString &v) { r.image_sha256 = v; };
    const SetField reason = [](HistoryRow &r, const QString &v) { r.reason = v; };

    // RFC 4180: quoted when holding a comma, a quote, CR or LF; quotes doubled.
    QTest::newRow("file: comma") << 2 << file << "V1.0.0.4,app.bin" << QByteArray("\"V1.0.0.4,app.bin\"");
    QTest::newRow("file: quote") << 2 << file << "V1.0.0.4 \"new\".bin" << QByteArray("\"V1.0.0.4 \"\"new\"\".bin\"");
    QTest::newRow("file: line feed") << 2 << file << "a\nb.bin" << QByteArray("\"a\nb.bin\"");
    QTest::newRow("file: carriage return") << 2 << file << "a\rb.bin" << QByteArray("\"a\rb.bin\"");
    QTest::newRow("file: only a quote") << 2 << file << "\"" << QByteArray("\"\"\"\"");
    QTest::newRow("file: UTF-8") << 2 << file << QStringLiteral("固件 V1.0.0.4.bin")
                                 << QStringLiteral("固件 V1.0.0.4.bin").toUtf8();
    QTest::newRow("file: empty") << 2 << file << QString() << QByteArray();
    QTest::newRow("file: minus inside stays") << 2 << file << "V1-0.bin" << QByteArray("V1-0.bin");
    // Texts from outside that a spreadsheet would run as formulas.
    QTest::newRow("file: =") << 2 << file << "=1+2" << QByteArray("'=1+2");
    QTest::newRow("file: +") << 2 << file << "+1" << QByteArray("'+1");
    QTest::newRow("file: -") << 2 << file << "-1.bin" << QByteArray("'-1.bin");
    QTest::newRow("file: @") << 2 << file << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("file: formula with a comma, quoted after")
        << 2 << file << "=HYPERLINK(\"x\",\"y\")" << QByteArray("\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"");
    QTest::newRow("serial: =") << 4 << serial << "=cmd|' /C calc'!A0" << QByteArray("'=cmd|' /C calc'!A0");
    QTest::newRow("serial: -") << 4 << serial << "-42" << QByteArray("'-42");
    QTest::newRow("serial: tab") << 4 << serial << "\t=1" << QByteArray("'\t=1");
    QTest::newRow("serial: comma") << 4 << serial << "A,B" << QByteArray("\"A,B\"");
    QTest::newRow("serial: plain") << 4 << serial << "0123ABC" << QByteArray("0123ABC");
    // The program's own texts are written as they are, quoted when needed.
    QTest::newRow("version before: minus stays") << 6 << before << "-V1.0.0.3" << QByteArray("-V1.0.0.3");
    QTest::newRow("version after: plus stays") << 7 << after << "+V1.0.0.4" << QByteArray("+V1.0.0.4");
    QTest::newRow("tool version: = stays") << 1 << tool << "=V1" << QByteArray("=V1");
    QTest::newRow("tool version: comma quoted") << 1 << tool << "V1,0" << QByteArray("\"V1,0\"");
    QTest::newRow("device: quote quoted") << 5 << device << "T\"X" << QByteArray("\"T\"\"X\"");
    // The two last columns: the image's hash (empty when no image was read) and the reason's code word.
    QTest::newRow("image hash: none") << 10 << sha << QString() << QByteArray();
    QTest::newRow("reason: a code word") << 11 << reason << "wrong-version" << QByteArray("wrong-version");
}

// Each field of a line, as written: the other fields stay as they are.
void TestUpgradeHistory::fields()
{
    QFETCH(int, column);
    QFETCH(SetField, set);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    HistoryRow row = sample_row();
    set(row, value);

    QVERIFY(append_upgrade_history({row}, path));

    QList<QByteArray> fields = kSampleLine.chopped(1).split(',');
    fields[column] = expected;
    QCOMPARE(read_all(path), kHeader + fields.join(',') + '\n');
}

void TestUpgradeHistory::time_has_its_offset_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");  // empty: any offset, checked against the time itself

    QTest::newRow("UTC+1") << QDateTime(QDate(2026, 12, 16), QTime(17, 10, 0), Qt::OffsetFromUTC, 3600)
                           << "2026-12-16T17:10:00+01:00";
    QTest::newRow("UTC-05:30") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, -(5 * 3600 + 1800))
                               << "2026-01-02T03:04:05-05:30";
    QTest::newRow("UTC itself: +00:00, never Z") << QDateTime(QDate(2026, 6, 1), QTime(0, 0, 1), Qt::UTC)
                                                 << "2026-06-01T00:00:01+00:00";
    QTest::newRow("a time zone (Shanghai)")
        << QDateTime(QDate(2026, 12, 16), QTime(8, 0, 0), QTimeZone(QByteArrayLiteral("Asia/Shanghai")))
        << "2026-12-16T08:00:00+08:00";
    QTest::newRow("a time zone in summer time (Berlin)")
        << QDateTime(QDate(2026, 7, 1), QTime(12, 0, 0), QTimeZone(QByteArrayLiteral("Europe/Berlin")))
        << "2026-07-01T12:00:00+02:00";
    QTest::newRow("milliseconds dropped") << QDateTime(QDate(2026, 12, 16), QTime(17, 10, 0, 999), Qt::OffsetFromUTC, 0)
                                          << "2026-12-16T17:10:00+00:00";
    QTest::newRow("local time of this machine") << QDateTime::currentDateTime() << QString();
}

// The time of a line names its moment on its own: local time with its offset.
void TestUpgradeHistory::time_has_its_offset()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QVERIFY(time.isValid());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    HistoryRow row = sample_row();
    row.time = time;

    QVERIFY(append_upgrade_history({row}, path));

    const QByteArray line = read_all(path).mid(kHeader.size());
    const QString written = QString::fromUtf8(line.left(line.indexOf(',')));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                 .match(written)
                 .hasMatch(),
             qPrintable(written));
    if (!expected.isEmpty())
        QCOMPARE(written, expected);
    // Read back, it is the same moment, to the second.
    const QDateTime back = QDateTime::fromString(written, Qt::ISODate);
    QVERIFY(back.isValid());
    QCOMPARE(back.toSecsSinceEpoch(), time.toSecsSinceEpoch());
    QCOMPARE(back.offsetFromUtc(), time.offsetFromUtc());
}

void TestUpgradeHistory::existing_content_is_kept_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("kept");  // what stands before the new line

    const QByteArray old_line = "2025-01-01T00:00:00+08:00,V1.0.0.2,V1.0.0.3_app.bin,V1.0.0.3,,RX,V1.0.0.2,,upgraded,61.0\n";
    QTest::newRow("header and a line") << kHeader + old_line << kHeader + old_line;
    // Written before the hash and the reason were recorded: kept as it is, new lines have them.
    const QByteArray ten_columns = kHeader.left(kHeader.indexOf(",image_sha256")) + '\n';
    QTest::newRow("file of ten columns") << ten_columns + old_line << ten_columns + old_line;
    QTest::newRow("empty file: header first") << QByteArray() << kHeader;
    QTest::newRow("no final line end: one is added")
        << kHeader + old_line.chopped(1) << kHeader + old_line;
    QTest::newRow("CRLF lines of a spreadsheet") << QByteArray("a,b\r\nc,d\r\n") << QByteArray("a,b\r\nc,d\r\n");
    QTest::newRow("content without a header: none added") << QByteArray("notes\n") << QByteArray("notes\n");
}

// What the file holds already is never emptied, rewritten or taken for
// empty; a new line always starts a line of its own.
void TestUpgradeHistory::existing_content_is_kept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    QVERIFY(write_file(path, before));

    QVERIFY(append_upgrade_history({sample_row()}, path));
    QCOMPARE(read_all(path), kept + kSampleLine);
    QVERIFY(append_upgrade_history({sample_row()}, path));
    QCOMPARE(read_all(path), kept + kSampleLine + kSampleLine);
}

void TestUpgradeHistory::refused_paths_data()
{
    QTest::addColumn<MakeEntry>("make");
    QTest::addColumn<QString>("reason");  // a pattern

    QTest::newRow("a folder") << MakeEntry([](const QString &path, const QString &) {
        QDir().mkpath(path);
        return std::shared_ptr<void>();
    }) << "is not a regular file";
    QTest::newRow("a FIFO without a reader") << MakeEntry([](const QString &path, const QString &) {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        return std::shared_ptr<void>();
    }) << "is not a regular file";
    // A writer's open would go through at once: the FIFO must be seen before.
    QTest::newRow("a FIFO with a reader") << MakeEntry([](const QString &path, const QString &) {
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        return std::shared_ptr<void>(new int(fd), [](int *p) {
            char buf[64];
            const ssize_t n = *p >= 0 ? ::read(*p, buf, sizeof buf) : -1;
            if (*p >= 0)
                ::close(*p);
            delete p;
            if (n > 0)
                qFatal("the history was written into a FIFO");
        });
    }) << "is not a regular file";
    QTest::newRow("a link to a file") << MakeEntry([](const QString &path, const QString &folder) {
        const QString target = folder + QStringLiteral("/elsewhere.csv");
        write_file(target, "kept\n");
        QFile::link(target, path);
        return std::shared_ptr<void>();
    }) << "is a symbolic link";
    QTest::newRow("a dangling link") << MakeEntry([](const QString &path, const QString &folder) {
        QFile::link(folder + QStringLiteral("/elsewhere.csv"), path);
        return std::shared_ptr<void>();
    }) << "is a symbolic link";
    QTest::newRow("a link to /dev/null") << MakeEntry([](const QString &path, const QString &) {
        QFile::link(QStringLiteral("/dev/null"), path);
        return std::shared_ptr<void>();
    }) << "is a symbolic link";
    QTest::newRow("/dev/null itself") << MakeEntry([](const QString &, const QString &) {
        return std::shared_ptr<void>();
    }) << "is not a regular file";
    QTest::newRow("a folder that does not exist") << MakeEntry([](const QString &, const QString &) {
        return std::shared_ptr<void>();
    }) << "No such file or directory";
    QTest::newRow("a folder without write permission") << MakeEntry([](const QString &path, const QString &) {
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return std::shared_ptr<void>(nullptr, [folder](void *) {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        });
    }) << "Permission denied";
    // Not even root may create a file there.
    QTest::newRow("a folder of the kernel (/sys)") << MakeEntry([](const QString &, const QString &) {
        return std::shared_ptr<void>();
    }) << "Permission denied|Read-only file system";
}

// Anything but a regular file of its own, or a file that cannot be
// created, is refused at once, with the path and the reason logged; the
// call never waits, and nothing a link points to is created or written.
void TestUpgradeHistory::refused_paths()
{
    QFETCH(MakeEntry, make);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QByteArray tag = QTest::currentDataTag();
    QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    if (tag == "/dev/null itself")
        path = QStringLiteral("/dev/null");
    else if (tag == "a folder that does not exist")
        path = dir.filePath(QStringLiteral("gone/upgrade_history.csv"));
    else if (tag == "a folder without write permission")
        path = dir.filePath(QStringLiteral("locked/upgrade_history.csv"));
    else if (tag == "a folder of the kernel (/sys)")
        path = QStringLiteral("/sys/upgrade_history.csv");
    const std::shared_ptr<void> entry = make(path, dir.path());
    if (tag == "a folder without write permission" && ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) == 0)
        QSKIP("this user writes into folders without write permission (root)");
    LogCapture log;

    // On a thread of its own, so that an open waiting on a FIFO fails the
    // case instead of hanging it: a reader then lets that open go.
    std::atomic<bool> finished {false};
    bool result = true;
    QElapsedTimer took;
    took.start();
    std::thread call([&] {
        result = append_upgrade_history({sample_row()}, path);
        finished = true;
    });
    while (!finished && took.elapsed() < 3000)
        QThread::msleep(5);
    const bool in_time = finished;
    if (!in_time) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        call.join();
        if (fd >= 0)
            ::close(fd);
    } else {
        call.join();
    }

    QVERIFY2(in_time, "append_upgrade_history waited on the path");
    QVERIFY(took.elapsed() < 1000);
    QVERIFY(!result);
    const QStringList logged = failures(log);
    QCOMPARE(logged.size(), 1);
    const QRegularExpression expected(QStringLiteral("^upgrade history not written: \"%1\" \"(%2)\"$")
                                          .arg(QRegularExpression::escape(QFileInfo(path).absoluteFilePath()), reason));
    QVERIFY2(expected.match(logged.first()).hasMatch(), qPrintable(logged.first()));
    // What a link points to is neither created nor written.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.csv"));
    if (tag == "a link to a file")
        QCOMPARE(read_all(elsewhere), QByteArray("kept\n"));
    if (tag == "a dangling link")
        QVERIFY(!QFileInfo::exists(elsewhere));
    if (tag == "a folder that does not exist")
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
}

// A write that fails half-way (the file may grow no further, as on a full
// disk) is logged and taken back: the file holds what it held, with no
// partial line that the next append would run on from.
void TestUpgradeHistory::failed_write_leaves_the_file_as_it_was()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    const QByteArray before = kHeader + kSampleLine;
    QVERIFY(write_file(path, before));
    LogCapture log;

    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = rlim_t(before.size() + 20);  // room for 20 bytes of the new line
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool result = append_upgrade_history({sample_row()}, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    QVERIFY(!result);
    const QStringList logged = failures(log);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first(), QStringLiteral("upgrade history not written: \"%1\" \"%2\"")
                                 .arg(QFileInfo(path).absoluteFilePath(), QString::fromLocal8Bit(strerror(EFBIG))));
    QCOMPARE(read_all(path), before);

    // With room again the next append starts a line of its own.
    QVERIFY(append_upgrade_history({sample_row()}, path));
    QCOMPARE(read_all(path), before + kSampleLine);
}

// Another program appending holds the file's lock: the rows follow once it
// lets go, after its rows, with one header.
void TestUpgradeHistory::waits_for_the_lock_of_another_program()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    QVERIFY(write_file(path, kHeader + kSampleLine));
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    bool released = false;
    QTimer::singleShot(200, [&] {
        // The other program's rows go in while it holds the lock.
        QVERIFY(::write(other, kSampleLine.constData(), size_t(kSampleLine.size())) == kSampleLine.size());
        ::close(other);
        released = true;
    });
    QString error;
    QVERIFY(append_upgrade_history({sample_row()}, path, &error));
    QVERIFY(released);
    QVERIFY(error.isEmpty());
    QCOMPARE(read_all(path), kHeader + kSampleLine + kSampleLine + kSampleLine);
}

// A lock nobody lets go of: the rows are not written, the reason says why,
// and the job is not kept waiting for more than a few seconds of its clock.
void TestUpgradeHistory::gives_up_on_a_lock_held_for_good()
{
    ScopedVirtualClock clock;
    LogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    QVERIFY(write_file(path, kHeader));
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    const qint64 started = clock.clock().now_us();
    QString error;
    QVERIFY(!append_upgrade_history({sample_row()}, path, &error));
    const qint64 waited_ms = (clock.clock().now_us() - started) / 1000;
    ::close(other);
    QCOMPARE(error, QStringLiteral("locked by another program"));
    QVERIFY2(waited_ms >= 5000 && waited_ms < 6000, qPrintable(QString::number(waited_ms)));
    QCOMPARE(failures(log).size(), 1);
    QCOMPARE(read_all(path), kHeader);
}

namespace {
constexpr int kAppendingPrograms = 8;
constexpr int kAppendsEach = 40;
const char kChildOption[] = "--append-child";

// A row of program `program`'s `append`-th append (two rows each: `second`),
// each one of its own, and long, so that a row takes more than one write if
// anything cuts it.
HistoryRow numbered_row(int program, int append, bool second)
{
    HistoryRow row = sample_row();
    row.receiver_serial = QStringLiteral("SET%1").arg(program);
    row.firmware_file = QStringLiteral("V1.0.0.4_%1.bin").arg(QString(6000, QLatin1Char('x')));
    row.seconds = append + (second ? 0.5 : 0.0);
    return row;
}

QByteArray numbered_line(int program, int append, bool second)
{
    QByteArray line = kSampleLine;
    line.replace("SN0042", "SET" + QByteArray::number(program));
    line.replace("V1.0.0.4_app.bin", "V1.0.0.4_" + QByteArray(6000, 'x') + ".bin");
    line.replace(",42.5,", "," + QByteArray::number(append + (second ? 0.5 : 0.0), 'f', 1) + ",");
    return line;
}
} // namespace

// Programs that append at the same moment, to a file none of them has
// created yet: one header, and every row whole on a line of its own, none
// lost, none twice, each program's rows in the order it appended them.
void TestUpgradeHistory::many_programs_append_at_once()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upgrade_history.csv"));
    const QString start_mark = dir.filePath(QStringLiteral("go"));
    QList<QProcess *> children;
    for (int i = 0; i < kAppendingPrograms; ++i) {
        auto *child = new QProcess(this);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QLatin1String(kChildOption), path, start_mark, QString::number(i)});
        QVERIFY(child->waitForStarted());
        children << child;
    }
    // All start appending together.
    QVERIFY(write_file(start_mark, "go"));
    for (QProcess *child : children) {
        QVERIFY(child->waitForFinished(60000));
        QCOMPARE(child->exitCode(), 0);
        delete child;
    }
    const QByteArray all = read_all(path);
    QVERIFY(all.startsWith(kHeader));
    QList<QByteArray> lines = all.mid(kHeader.size()).split('\n');
    QVERIFY(lines.last().isEmpty());  // the last line end leaves an empty piece
    lines.removeLast();
    QCOMPARE(lines.size(), kAppendingPrograms * kAppendsEach * 2);
    // Each line is a whole row of one program, and each program's rows come
    // in its own order: the next one it appended.
    QVector<int> next(kAppendingPrograms, 0);
    for (const QByteArray &line : lines) {
        const int at = line.indexOf(",SET");
        QVERIFY2(at > 0, line.left(200).constData());
        const int program = line.mid(at + 4, 1).toInt();
        QVERIFY(program >= 0 && program < kAppendingPrograms);
        const int n = next[program]++;
        QCOMPARE(line + '\n', numbered_line(program, n / 2, n % 2 == 1));
    }
    for (int i = 0; i < kAppendingPrograms; ++i)
        QCOMPARE(next.at(i), kAppendsEach * 2);
}

// A child of many_programs_append_at_once: waits for the start mark, then
// appends two rows at a time.
static int append_child(const QString &path, const QString &start_mark, int program)
{
    while (!QFile::exists(start_mark))
        QThread::usleep(200);
    for (int i = 0; i < kAppendsEach; ++i)
        if (!append_upgrade_history({numbered_row(program, i, false), numbered_row(program, i, true)}, path))
            return 1;
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], kChildOption) == 0)
        return append_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    TestUpgradeHistory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_upgrade_history.moc"
