#include "upgradehistory.h"

#include "utilities/clock.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

const char kHeader[] =
    "time,tool_version,firmware_file,firmware_version,receiver_serial,device,version_before,version_after,result,"
    "seconds,image_sha256,reason\n";

// "2026-12-16T17:10:00+01:00": local time with its offset from UTC, "+00:00"
// for UTC itself, so that every line tells the moment on its own.
QString iso_time(const QDateTime &time)
{
    if (!time.isValid())
        return QString();
    const int offset = time.offsetFromUtc();
    const QDateTime at = time.toOffsetFromUtc(offset);
    const int minutes = qAbs(offset) / 60;
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A text that a spreadsheet would take for a formula is kept as text: a
// leading ' makes it plain. Only for texts that come from outside the program
// (a file name, a device's serial number).
QString as_plain_text(const QString &text)
{
    static const QString starters = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && starters.contains(text.at(0)))
        return QLatin1Char('\'') + text;
    return text;
}

// One CSV field: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line break.
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString seconds_text(double seconds)
{
    return std::isfinite(seconds) ? QString::number(seconds, 'f', 1) : QString();
}

QByteArray csv_line(const HistoryRow &row)
{
    const QStringList fields = {
        iso_time(row.time),
        row.tool_version,
        as_plain_text(row.firmware_file),
        row.firmware_version,
        as_plain_text(row.receiver_serial),
        row.device,
        row.version_before,
        row.version_after,
        row.result,
        seconds_text(row.seconds),
        row.image_sha256,
        row.reason,
    };
    QStringList out;
    for (const QString &f : fields)
        out << csv_field(f);
    return out.join(QLatin1Char(',')).toUtf8() + '\n';
}

// Other programs hold the file's lock only while they append a few rows: a
// lock still held after this long is somebody else's, and the rows are not
// written rather than the job kept waiting.
constexpr qint64 kLockWaitMs = 5000;
constexpr qint32 kLockRetryMs = 10;

// Tries `try_lock` until it succeeds or the wait is over.
template <typename TryLock>
bool wait_for_lock(TryLock try_lock)
{
    const qint64 deadline = Clock::now_ms() + kLockWaitMs;
    for (;;) {
        if (try_lock())
            return true;
        if (Clock::now_ms() >= deadline)
            return false;
        TimeOut::delay_msec(kLockRetryMs);
    }
}

const char kLockedText[] = "locked by another program";

void log_failure(const QString &path, const QString &reason)
{
    LOG_STMT() << "upgrade history not written:" << QFileInfo(path).absoluteFilePath() << reason;
}

#ifdef Q_OS_UNIX

QString errno_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Appends `lines` to the file at `path`, with the header first when the file
// is new or empty. The name is looked at before it is opened, and the open
// neither follows a symbolic link nor waits for a FIFO's reader; what was
// opened is looked at again. An append that fails half-way is taken back, so
// the file never holds a partial line. Returns the reason of a failure, or an
// empty text.
QString append_lines(const QString &path, const QByteArray &lines)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat seen;
    if (::lstat(name.constData(), &seen) == 0) {
        if (S_ISLNK(seen.st_mode))
            return QStringLiteral("is a symbolic link");
        if (!S_ISREG(seen.st_mode))
            return QStringLiteral("is not a regular file");
    } else if (errno != ENOENT) {
        return errno_text(errno);
    }

    int fd;
    do {
        fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Changed since the look: now a link, or a FIFO without a reader.
        if (errno == ELOOP)
            return QStringLiteral("is a symbolic link");
        if (errno == ENXIO)
            return QStringLiteral("is not a regular file");
        return errno_text(errno);
    }

    // Every program that appends takes the file's lock first, so the header is
    // written once and rows never interleave, whoever appends at once.
    const bool locked = wait_for_lock([fd] {
        int r;
        do {
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        return r == 0;
    });
    if (!locked) {
        ::close(fd);
        return QLatin1String(kLockedText);
    }

    QString reason;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = errno_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("is not a regular file");
    } else {
        QByteArray data;
        if (st.st_size == 0) {
            data = kHeader;
        } else {
            // A file last saved without a final line end (by an editor) gets one first.
            char last = '\n';
            if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                data = "\n";
        }
        data += lines;
        qint64 done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = n < 0 ? errno_text(errno) : QStringLiteral("nothing written");
                break;
            }
            done += n;
        }
        if (!reason.isEmpty() && done > 0 && ::ftruncate(fd, st.st_size) != 0)
            reason += QStringLiteral("; a partial line may remain");
    }
    // Closing the file releases its lock.
    if (::close(fd) != 0 && reason.isEmpty())
        reason = errno_text(errno);
    return reason;
}

#else // Q_OS_UNIX

QString append_lines(const QString &path, const QByteArray &lines)
{
    const QFileInfo seen(path);
    if (seen.isSymLink())
        return QStringLiteral("is a symbolic link");
    if (seen.exists() && !seen.isFile())
        return QStringLiteral("is not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return file.errorString();
#ifdef Q_OS_WIN
    // Every program that appends locks the whole file first (the lock goes
    // with the handle when the file is closed).
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    const bool locked = wait_for_lock([handle] {
        OVERLAPPED at = {};
        return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
    });
    if (!locked)
        return QLatin1String(kLockedText);
#endif
    const qint64 size = file.size();
    QByteArray data;
    if (size == 0) {
        data = kHeader;
    } else if (file.seek(size - 1)) {
        const QByteArray last = file.read(1);
        if (last.size() == 1 && last.at(0) != '\n')
            data = "\n";
        file.seek(size);
    }
    data += lines;
    QString reason;
    if (file.write(data) != data.size() || !file.flush()) {
        reason = file.errorString();
        file.resize(size);
    }
    file.close();
    return reason;
}

#endif // Q_OS_UNIX

} // namespace

QString upgrade_history_path() { return QStringLiteral("upgrade_history.csv"); }

bool append_upgrade_history(const QList<HistoryRow> &rows, const QString &path, QString *error)
{
    if (error)
        error->clear();
    if (rows.isEmpty())
        return true;
    if (path.isEmpty()) {
        log_failure(path, QStringLiteral("no path"));
        if (error)
            *error = QStringLiteral("no path");
        return false;
    }
    QByteArray lines;
    for (const HistoryRow &row : rows)
        lines += csv_line(row);
    const QString reason = append_lines(path, lines);
    if (!reason.isEmpty()) {
        log_failure(path, reason);
        if (error)
            *error = reason;
        return false;
    }
    return true;
}
