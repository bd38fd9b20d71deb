#include "loghandler.h"

#include "utilities/log.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFile>
#include <QFileInfo>
#include <io.h>
#include <windows.h>
#endif

namespace {

const char log_name[] = "debuglog.log";
// The name of the log when another running program writes debuglog.log in
// the same folder (set by install_log_handler); empty: debuglog.log is used
// even then.
QByteArray in_use_name;

// The log file of this run. It is opened only as a regular file of its own:
// whatever else stands at its name (a FIFO, a device, a folder) is left
// alone, and a link is replaced by a new file, so that the log never blocks
// the program and never writes into a file someone pointed it to. Every write
// goes straight to the file (no buffer), and its result is checked.
class LogFile
{
public:
    enum class Opened { Yes, NotRegular, Failed, InUse };

    explicit LogFile(const QByteArray &file_name) : name(file_name) {}
    ~LogFile() { close(); }

    // Opens the file for a new run, emptied, and locks it for the rest of
    // the run. *replaced_link tells whether a link stood at the name and was
    // removed for a new file. InUse: another running program holds it; it is
    // left as it is.
    Opened open(bool *replaced_link);
    // Takes another name before the file is opened.
    void rename(const QByteArray &file_name);
    const QByteArray &file_name() const { return name; }
    bool is_open() const;
    // Writes all of data; returns the number of bytes written before the
    // first failure (data.size() on success).
    qint64 write(const QByteArray &data);
    void close();

private:
    QByteArray name;
#ifdef Q_OS_UNIX
    int fd = -1;
#else
    QFile file{QString::fromLocal8Bit(name)};
#endif
};

void LogFile::rename(const QByteArray &file_name)
{
    name = file_name;
#ifndef Q_OS_UNIX
    file.setFileName(QString::fromLocal8Bit(name));
#endif
}

#ifdef Q_OS_UNIX

LogFile::Opened LogFile::open(bool *replaced_link)
{
    // The name is looked at, then opened without following a link and
    // without waiting for a reader; what was opened is checked again, so a
    // swap between the look and the open is seen. A few rounds cover such
    // swaps; then the next message tries again.
    for (int round = 0; round < 4; ++round) {
        struct stat seen;
        int opened_fd = -1;
        const char *log_name = name.constData();
        if (::lstat(log_name, &seen) == 0) {
            // A symbolic link, or a second name of another file (hard link):
            // writing would change that file. The link goes; its target stays.
            if (S_ISLNK(seen.st_mode) || (S_ISREG(seen.st_mode) && seen.st_nlink > 1)) {
                if (::unlink(log_name) != 0 && errno != ENOENT)
                    return Opened::Failed;
                *replaced_link = true;
                continue;
            }
            if (!S_ISREG(seen.st_mode))
                return Opened::NotRegular;
            opened_fd = ::open(log_name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        } else if (errno == ENOENT) {
            opened_fd = ::open(log_name, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               0666);
        } else {
            return Opened::Failed;
        }
        if (opened_fd < 0) {
            // Changed since the look: now a link (ELOOP), created (EEXIST),
            // removed (ENOENT), a FIFO without reader (ENXIO). Look again.
            if (errno == ELOOP || errno == EEXIST || errno == ENOENT || errno == ENXIO || errno == EINTR)
                continue;
            return Opened::Failed;
        }
        struct stat st;
        if (::fstat(opened_fd, &st) != 0) {
            ::close(opened_fd);
            return Opened::Failed;
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(opened_fd);
            return Opened::NotRegular;
        }
        if (st.st_nlink > 1) {  // linked since the look: the next round replaces it
            ::close(opened_fd);
            continue;
        }
        // Another running program of ours writes it (two jobs side by side
        // in one folder): left to that one, unchanged.
        int locked;
        do {
            locked = ::flock(opened_fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(opened_fd);
            return error == EWOULDBLOCK ? Opened::InUse : Opened::Failed;
        }
        // A regular file: writes may wait for the disk as usual. Only now is it emptied.
        const int flags = ::fcntl(opened_fd, F_GETFL);
        if (flags == -1 || ::fcntl(opened_fd, F_SETFL, flags & ~O_NONBLOCK) == -1 || ::ftruncate(opened_fd, 0) != 0) {
            ::close(opened_fd);
            return Opened::Failed;
        }
        fd = opened_fd;
        return Opened::Yes;
    }
    return Opened::Failed;
}

bool LogFile::is_open() const { return fd >= 0; }

qint64 LogFile::write(const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void LogFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

#else // Q_OS_UNIX

LogFile::Opened LogFile::open(bool *replaced_link)
{
    const QString path = file.fileName();
    QFileInfo seen(path);
    if (seen.isSymLink()) {  // the link goes; its target stays
        if (!QFile::remove(path))
            return Opened::Failed;
        *replaced_link = true;
        seen.refresh();
    }
    if (seen.exists() && !seen.isFile())
        return Opened::NotRegular;
    // ReadWrite does not empty an existing file; NewOnly creates it or fails.
    const QIODevice::OpenMode mode = seen.exists() ? QIODevice::ReadWrite | QIODevice::ExistingOnly
                                                   : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!file.open(mode | QIODevice::Unbuffered))
        return Opened::Failed;
    // Looked at again now that it is open: emptied only when still a regular file.
    const QFileInfo opened(path);
    if (opened.isSymLink() || !opened.isFile()) {
        file.close();
        return Opened::NotRegular;
    }
    // Another running program of ours writes it: left to that one. The lock
    // is on a byte far past any log's end, so it never stands in a write's way.
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        file.close();
        return Opened::InUse;
    }
    if (!file.resize(0)) {
        file.close();
        return Opened::Failed;
    }
    return Opened::Yes;
}

bool LogFile::is_open() const { return file.isOpen(); }

qint64 LogFile::write(const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void LogFile::close() { file.close(); }

#endif // Q_OS_UNIX

QMutex handler_lock;
// Created by the first message that reaches the file; destroyed at normal
// process exit (also exit(0)), which closes the file.
LogFile *log_file = nullptr;
// Set once the file is closed at exit. A message that still comes after that
// (from a late destructor) goes to standard output only: opening the file
// again would empty it.
bool log_closed = false;
// What standard output was told once.
bool said_not_regular = false;
bool said_replaced = false;
// Lines that did not reach the file whole since the last one that did (a
// full disk), and whether the file ends in the middle of a cut line.
quint64 lines_lost = 0;
bool line_cut = false;

void close_log_at_exit()
{
    handler_lock.lock();
    delete log_file;
    log_file = nullptr;
    log_closed = true;
    handler_lock.unlock();
}

LogEcho echo_to = LogEcho::StandardOutput;

// Where a message goes besides the file, and where the file's own notices go.
FILE *console() { return echo_to == LogEcho::StandardOutput ? stdout : stderr; }

void console_only(const char *text)
{
    std::fputs(text, console());
    std::fflush(console());
}

void open_log_file()
{
    bool replaced_link = false;
    LogFile::Opened opened = log_file->open(&replaced_link);
    if (opened == LogFile::Opened::InUse && !in_use_name.isEmpty() && log_file->file_name() != in_use_name) {
        // Beside another program in this folder: a log of this run's own.
        const QByteArray taken = log_file->file_name();
        log_file->rename(in_use_name);
        opened = log_file->open(&replaced_link);
        if (opened == LogFile::Opened::Yes)
            console_only(QByteArray(taken + " is in use by another program; logging to " + in_use_name + "\n")
                             .constData());
    }
    const QByteArray name = log_file->file_name();
    if (replaced_link && !said_replaced) {
        said_replaced = true;
        console_only(QByteArray(name + " was a link to another file; replaced by a new log file\n").constData());
    }
    if (opened == LogFile::Opened::NotRegular && !said_not_regular) {
        said_not_regular = true;
        console_only(QByteArray(name + " is not a regular file; logging to standard output only\n").constData());
    }
    if (opened == LogFile::Opened::InUse && !said_not_regular) {
        said_not_regular = true;
        console_only(QByteArray(name + " is in use by another program; logging to standard output only\n")
                         .constData());
    }
    lines_lost = 0;
    line_cut = false;
}

// Writes one line (with its line end) in one write. After lines were lost,
// the line says how many first, on a line of its own; a line cut by a failed
// write is ended before anything else is written.
void write_log_line(const QByteArray &line)
{
    if (!line_cut && lines_lost == 0) {
        const qint64 written = log_file->write(line);
        if (written != line.size()) {
            lines_lost = 1;
            line_cut = written > 0 && line.at(int(written) - 1) != '\n';
        }
        return;
    }

    QByteArray out;
    if (line_cut)
        out += '\n';
    if (lines_lost > 0)
        out += "[log: " + QByteArray::number(lines_lost) + (lines_lost == 1 ? " line lost]\n" : " lines lost]\n");
    const int note_end = out.size();
    out += line;

    const qint64 written = log_file->write(out);
    if (written == out.size()) {
        lines_lost = 0;
        line_cut = false;
        return;
    }
    if (written >= note_end)
        lines_lost = 0;  // the note made it: only this line is lost since
    ++lines_lost;
    if (written > 0)
        line_cut = out.at(int(written) - 1) != '\n';
}

QString file_line(QtMsgType type, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("%1").arg(msg);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(msg);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(msg);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(msg);
    default:
        return QString();
    }
}

} // namespace

void log_message_handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    handler_lock.lock();

    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::setCodecForLocale(utf8);

    // Standard output sees the text up to its first NUL, in GBK.
    const auto echo = [&msg] {
        const QByteArray utf8_bytes = msg.toUtf8();
        const QString console_text = QString::fromUtf8(utf8_bytes.constData());
        QByteArray out = QTextCodec::codecForName("GBK")->fromUnicode(console_text);
        out.append('\n');
        std::fwrite(out.constData(), 1, size_t(out.size()), console());
        std::fflush(console());
    };
    if (echo_to == LogEcho::StandardOutput)
        echo();

    QString line = file_line(type, msg);
    if (type == QtFatalMsg) {
        if (echo_to == LogEcho::None)
            echo();
        std::abort();
    }

    if (log_closed) {
        handler_lock.unlock();
        return;
    }
    if (!log_file) {
        log_file = new LogFile(log_name);
        std::atexit(close_log_at_exit);
    }
    // Not open yet (or it could not be opened before): try again.
    if (!log_file->is_open())
        open_log_file();

    // Without a copy on standard output, a message the file cannot take still
    // reaches standard error.
    if (echo_to == LogEcho::None && !log_file->is_open())
        echo();

    if (!msg.contains(QLatin1String(LOG_CONSOLE_MARKER)) && log_file->is_open()) {
        if (!msg.contains(QLatin1String(LOG_BANNER_MARKER)))
            line.replace(QLatin1Char('\n'), QLatin1String("\r\n\t"));
        QByteArray bytes = line.toUtf8();
        bytes += '\n';
        write_log_line(bytes);
    }

    handler_lock.unlock();
}

void install_log_handler(LogEcho echo, const QString &in_use_file)
{
    echo_to = echo;
    in_use_name = QFile::encodeName(in_use_file);
    qInstallMessageHandler(log_message_handler);
}

QString device_log_name(const QString &device)
{
    QByteArray part = device.toUtf8().toPercentEncoding("-_.");
    // Within a file name's 255 bytes.
    if (part.size() > 200)
        part = "sha256-" + QCryptographicHash::hash(device.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("debuglog-") + QString::fromLatin1(part) + QStringLiteral(".log");
}
