#include "instancelock.h"

#ifdef Q_OS_WIN
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

namespace InstanceLock {

namespace {

#ifdef Q_OS_WIN
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;
#else
using Handle = int;
const Handle kNoHandle = -1;
#endif

// One lock file held by this process.
struct Held
{
    State state = State::NotTried;
    QString why;
    QString name;
    Handle handle = kNoHandle;
};

Held machine;
Held receiver;
Holder holding = Holder::Nobody;

QString unavailable(const QString &name, const QString &what) { return name + QStringLiteral(": ") + what; }

#ifdef Q_OS_WIN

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

bool lock_range(HANDLE h, bool exclusive)
{
    OVERLAPPED at = {};
    return LockFileEx(h, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_range(HANDLE h)
{
    OVERLAPPED at = {};
    UnlockFileEx(h, 0, 1, 0, &at);
}

// Opens (or makes) the lock file and locks its first byte without waiting.
State take(const QString &name, bool exclusive, Handle *out, QString *why, Holder *seen)
{
    const std::wstring wide = name.toStdWString();
    // Never through a reparse point (a link to some other file).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        *why = unavailable(name, QStringLiteral("not a regular file"));
        return State::Unavailable;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = unavailable(name, system_error(GetLastError()));
        return State::Unavailable;
    }
    if (!lock_range(h, exclusive)) {
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            CloseHandle(h);
            *why = unavailable(name, system_error(error));
            return State::Unavailable;
        }
        if (seen) {
            // A shared lock still to be had: the holders share it.
            *seen = Holder::Exclusive;
            if (exclusive && lock_range(h, false)) {
                *seen = Holder::Shared;
                unlock_range(h);
            }
        }
        CloseHandle(h);
        return State::HeldElsewhere;
    }
    *out = h;
    return State::Held;
}

void give_back(Held &lock)
{
    if (lock.handle != kNoHandle)
        CloseHandle(lock.handle);
    lock.handle = kNoHandle;
}

#else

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

int try_flock(int fd, int operation)
{
    int r;
    do {
        r = ::flock(fd, operation | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r;
}

State take(const QString &name, bool exclusive, Handle *out, QString *why, Holder *seen)
{
    const QByteArray path = QFile::encodeName(name);
    const int fd = open_lock_file(path);
    if (fd < 0) {
        const int error = errno;
        *why = error == ELOOP ? unavailable(name, QStringLiteral("symbolic link"))
                              : unavailable(name, QString::fromLocal8Bit(std::strerror(error)));
        return State::Unavailable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = unavailable(name, QStringLiteral("not a regular file"));
        return State::Unavailable;
    }
    if (try_flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            *why = unavailable(name, QString::fromLocal8Bit(std::strerror(error)));
            return State::Unavailable;
        }
        if (seen) {
            // A shared lock still to be had: the holders share it.
            *seen = Holder::Exclusive;
            if (exclusive && try_flock(fd, LOCK_SH) == 0) {
                *seen = Holder::Shared;
                ::flock(fd, LOCK_UN);
            }
        }
        ::close(fd);
        return State::HeldElsewhere;
    }
    *out = fd;
    return State::Held;
}

void give_back(Held &lock)
{
    if (lock.handle != kNoHandle)
        ::close(lock.handle);
    lock.handle = kNoHandle;
}

#endif

// Letters, digits and "-_." as they are, anything else as %XX of its UTF-8.
QString file_name_part(const QString &text)
{
    const QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArray("-_."));
    // Room for the rest of the name within a file name's 255 bytes.
    if (encoded.size() <= 160)
        return QString::fromLatin1(encoded);
    return QStringLiteral("sha256-")
           + QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

QString default_name()
{
#ifdef Q_OS_WIN
    // The machine's program data folder: the same for every user and session.
    QString folder = QStringLiteral("C:\\ProgramData");
    PWSTR known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK && known)
        folder = QString::fromWCharArray(known);
    CoTaskMemFree(known);
    return folder + QStringLiteral("\\a4471_upgrader.lock");
#else
    // Fixed, not the temporary folder of the user: every user and every
    // TMPDIR meets the same file.
    return QStringLiteral("/tmp/a4471_upgrader.lock");
#endif
}

State acquire(const QString &name, Mode mode)
{
    if (machine.state == State::Held)
        return machine.state;
    machine.why.clear();
    holding = Holder::Nobody;
    machine.state = take(name, mode == Mode::Exclusive, &machine.handle, &machine.why, &holding);
    machine.name = name;
    return machine.state;
}

State state() { return machine.state; }

QString reason() { return machine.why; }

Holder holder() { return holding; }

void release()
{
    release_receiver();
    give_back(machine);
    machine = Held();
    holding = Holder::Nobody;
}

QString receiver_lock_name(const QString &serial, const QString &path, const QString &machine_name)
{
    QString base = machine_name;
    if (base.endsWith(QLatin1String(".lock")))
        base.chop(5);
    const QString key = serial.isEmpty() ? QStringLiteral("path-") + file_name_part(path)
                                         : QStringLiteral("serial-") + file_name_part(serial);
    return base + QStringLiteral(".rx-") + key + QStringLiteral(".lock");
}

State acquire_receiver(const QString &name)
{
    if (receiver.state == State::Held && receiver.name == name)
        return receiver.state;
    release_receiver();
    receiver.state = take(name, true, &receiver.handle, &receiver.why, nullptr);
    receiver.name = name;
    return receiver.state;
}

State receiver_state() { return receiver.state; }

QString receiver_reason() { return receiver.why; }

void release_receiver()
{
    give_back(receiver);
    receiver = Held();
}

} // namespace InstanceLock
