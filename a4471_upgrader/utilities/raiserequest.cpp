#include "raiserequest.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUuid>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kRequestPrefix[] = "request-";
const QByteArray kAsked = QByteArrayLiteral("a4471-raise ");
const QByteArray kAnswered = QByteArrayLiteral("a4471-raised ");
// A request file holds one short line; anything longer is not one.
const qint64 kMostBytes = 64;

QString failure(const QString &folder, const QString &what)
{
    return folder + QStringLiteral(": ") + what;
}

// Makes `folder` when it is not there and checks it is the user's own real
// folder, closed to everybody else.
bool prepare_folder(const QString &folder, QString *why)
{
    if (folder.isEmpty()) {
        *why = QStringLiteral("no per-user folder");
        return false;
    }
#ifdef Q_OS_WIN
    // The local application data of the user's profile: closed to other
    // users already.
    if (!QDir().mkpath(folder)) {
        *why = failure(folder, QStringLiteral("cannot be made"));
        return false;
    }
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir()) {
        *why = failure(folder, info.isSymLink() ? QStringLiteral("symbolic link") : QStringLiteral("not a folder"));
        return false;
    }
    return true;
#else
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = failure(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Opened as it is: a symbolic link in its place is not followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link;
        if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            *why = failure(folder, QStringLiteral("symbolic link"));
        else if (error == ENOTDIR)
            *why = failure(folder, QStringLiteral("not a folder"));
        else
            *why = failure(folder, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        *why = failure(folder, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (st.st_uid != ::geteuid()) {
        *why = failure(folder, QStringLiteral("owned by another user"));
        ok = false;
    } else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        *why = failure(folder, QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    }
    ::close(fd);
    return ok;
#endif
}

// What a request file holds: its kind and the time in it.
struct Entry
{
    enum Kind {
        Other,    // not a regular file: never opened (a FIFO would block)
        Junk,     // a regular file that holds neither a request nor an answer
        Request,
        Answer
    } kind = Other;
    qint64 ms = 0;
};

Entry read_entry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return {};
    Entry junk;
    junk.kind = Entry::Junk;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return junk;
    const QByteArray text = f.read(kMostBytes + 1);
    if (text.size() > kMostBytes || !text.endsWith('\n'))
        return junk;
    Entry entry;
    QByteArray number;
    if (text.startsWith(kAnswered)) {
        entry.kind = Entry::Answer;
        number = text.mid(kAnswered.size());
    } else if (text.startsWith(kAsked)) {
        entry.kind = Entry::Request;
        number = text.mid(kAsked.size());
    } else {
        return junk;
    }
    bool ok = false;
    entry.ms = number.trimmed().toLongLong(&ok);
    return ok ? entry : junk;
}

// Written aside and renamed into place: a reader sees the whole line or the
// file as it was, and a symbolic link in its place is replaced, not followed.
bool write_entry(const QString &path, const QByteArray &kind)
{
    // On Windows the rename fails while the other side has the file open for
    // its look: tried again a moment later.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            QThread::msleep(5);
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            continue;
        const QByteArray text = kind + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\n';
        if (f.write(text) == text.size() && f.commit())
            return true;
    }
    return false;
}

bool is_leftover(const Entry &entry)
{
    return qAbs(QDateTime::currentMSecsSinceEpoch() - entry.ms) > RaiseRequest::kLeftoverMs;
}

// A request file's name: the prefix and a UUID, nothing else (QSaveFile's
// files on their way have a suffix).
bool is_request_name(const QString &name)
{
    const QString id = name.mid(int(sizeof(kRequestPrefix)) - 1);
    return name.startsWith(QLatin1String(kRequestPrefix)) && id.size() == 36 && !QUuid(id).isNull();
}

} // namespace

QString RaiseRequest::default_folder()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    return base.isEmpty() ? QString() : base + QStringLiteral("/a4471_upgrader");
}

RaiseRequest::Answer RaiseRequest::ask(const QString &folder, int wait_ms, QString *why)
{
    QString failed;
    if (!prepare_folder(folder, &failed)) {
        if (why)
            *why = failed;
        return Answer::Unavailable;
    }
#ifdef Q_OS_WIN
    // Only the program the user has just started may take the foreground:
    // it lends that to the running window, which could not take it itself.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    const QString path = folder + QLatin1Char('/') + QLatin1String(kRequestPrefix) +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!write_entry(path, kAsked)) {
        QFile::remove(path);
        if (why)
            *why = failure(path, QStringLiteral("cannot be written"));
        return Answer::Unavailable;
    }
    QElapsedTimer waited;
    waited.start();
    bool answered = false;
    for (;;) {
        answered = read_entry(path).kind == Entry::Answer;
        if (answered || waited.elapsed() >= wait_ms)
            break;
        QThread::msleep(20);
    }
    // Withdrawn when not answered: a window that wakes up later finds nothing.
    QFile::remove(path);
    return answered ? Answer::Raised : Answer::NoAnswer;
}

RaiseRequest::RaiseRequest(const QString &folder, QObject *parent) : QObject(parent), where(folder) {}

RaiseRequest::~RaiseRequest() = default;

bool RaiseRequest::listen(Watch how)
{
    if (listening())
        return true;
    why.clear();
    if (!prepare_folder(where, &why))
        return false;
    if (how == Watch::Notifications) {
        watcher = new QFileSystemWatcher(this);
        if (watcher->addPath(where)) {
            connect(watcher, &QFileSystemWatcher::directoryChanged, this, &RaiseRequest::look);
        } else {
            delete watcher;
            watcher = nullptr;
        }
    }
    if (!watcher) {
        poll = new QTimer(this);
        poll->setInterval(kPollMs);
        connect(poll, &QTimer::timeout, this, &RaiseRequest::look);
        poll->start();
    }
    look();
    return true;
}

void RaiseRequest::look()
{
    const QStringList names = QDir(where).entryList({QLatin1String(kRequestPrefix) + QLatin1Char('*')},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    bool asked = false;
    for (const QString &name : names) {
        if (!is_request_name(name))
            continue;
        const QString path = where + QLatin1Char('/') + name;
        const Entry entry = read_entry(path);
        if (entry.kind == Entry::Other)
            continue;
        if (entry.kind == Entry::Junk || is_leftover(entry)) {
            QFile::remove(path);
            continue;
        }
        if (entry.kind == Entry::Request) {
            write_entry(path, kAnswered);
            asked = true;
        }
    }
    if (asked)
        emit requested();
}
