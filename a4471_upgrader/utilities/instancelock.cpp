#include "instancelock.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QFile>

namespace InstanceLock {

namespace {

State current = State::NotTried;
QString why;

#ifdef Q_OS_WIN
HANDLE mutex = nullptr;

QString system_error(DWORD code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
    if (text)
        LocalFree(text);
    return message;
}

State take(const QString &name)
{
    const std::wstring wide = name.toStdWString();
    HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
    const DWORD error = GetLastError();
    if (h && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return State::HeldElsewhere;
    }
    // A mutex made by another user's copy exists but may not be opened.
    if (!h && error == ERROR_ACCESS_DENIED)
        return State::HeldElsewhere;
    if (!h) {
        why = name + QStringLiteral(": ") + system_error(error);
        return State::Unavailable;
    }
    mutex = h;
    return State::Held;
}

void give_back()
{
    if (mutex)
        CloseHandle(mutex);
    mutex = nullptr;
}
#else
int lock_fd = -1;

QString unavailable(const QString &name, const char *what)
{
    return name + QStringLiteral(": ") + QString::fromUtf8(what);
}

// Opens the lock file read-only, creating it when it is not there. Never
// follows a symbolic link and never blocks (a FIFO in its place).
int open_lock_file(const QByteArray &path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Readable by every user whatever the umask, so that their copies
            // can lock it too.
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // Made by another copy in between: open it as it is.
    }
    return -1;
}

State take(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    const int fd = open_lock_file(path);
    if (fd < 0) {
        const int error = errno;
        why = error == ELOOP ? unavailable(name, "symbolic link") : unavailable(name, std::strerror(error));
        return State::Unavailable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = unavailable(name, "not a regular file");
        return State::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return State::HeldElsewhere;
        why = unavailable(name, std::strerror(error));
        return State::Unavailable;
    }
    lock_fd = fd;
    return State::Held;
}

void give_back()
{
    if (lock_fd >= 0)
        ::close(lock_fd);
    lock_fd = -1;
}
#endif

} // namespace

QString default_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Global\\a4471_upgrader");
#else
    // Fixed, not the temporary folder of the user: every user and every
    // TMPDIR meets the same file.
    return QStringLiteral("/tmp/a4471_upgrader.lock");
#endif
}

State acquire(const QString &name)
{
    if (current == State::Held)
        return current;
    why.clear();
    current = take(name);
    return current;
}

State state() { return current; }

QString reason() { return why; }

void release()
{
    give_back();
    current = State::NotTried;
    why.clear();
}

} // namespace InstanceLock
