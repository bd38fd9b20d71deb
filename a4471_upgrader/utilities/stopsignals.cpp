/*
 * Turns a signal or console event that asks the program to stop into requested(), emitted from the
 * event loop where ordinary Qt code may run. On POSIX the handler puts the signal number into a
 * pipe, and a socket notifier has take_pending() read it back; on Windows the console handler
 * queues the call to the object. Either way nothing is delivered until the event loop runs.
 * end_process() then ends the process under that signal's number.
 */
#include "stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

StopSignals *the_instance = nullptr;

#ifdef Q_OS_WIN
// Console events arrive on a thread of their own: queue them to the object's thread.
BOOL WINAPI console_event(DWORD type)
{
    int number = 0;
    switch (type) {
    case CTRL_C_EVENT:
        number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        number = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
        number = SIGTERM;
        break;
    default:
        return FALSE;
    }
    if (!the_instance)
        return FALSE;
    QMetaObject::invokeMethod(the_instance, "requested", Qt::QueuedConnection, Q_ARG(int, number));
    return TRUE;
}
#else
// The handler only writes the signal number into a pipe; the event loop reads it.
int wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int number)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipe is non-blocking, so a full one drops the byte instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}
#endif

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(console_event, TRUE);
#else
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(wake_pipe) != 0)
        return;
    for (int fd : wake_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier = new QSocketNotifier(wake_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::take_pending);

    // Installed last: the handler needs the open pipe.
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
#endif
}

StopSignals *StopSignals::install()
{
    if (!the_instance)
        the_instance = new StopSignals(QCoreApplication::instance());
    return the_instance;
}

void StopSignals::take_pending()
{
#ifndef Q_OS_WIN
    unsigned char byte = 0;
    // Empties the pipe, one emission per byte; the non-blocking read fails once nothing is left,
    // which ends the loop.
    while (::read(wake_pipe[0], &byte, 1) == 1)
        emit requested(int(byte));
#endif
}

QString StopSignals::name(int signal_number)
{
    switch (signal_number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
#ifdef Q_OS_WIN
    case SIGBREAK:
        return QStringLiteral("SIGBREAK");
#else
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signal_number);
    }
}

void StopSignals::end_process(int signal_number)
{
#ifdef Q_OS_WIN
    std::_Exit(128 + signal_number);
#else
    // With the default action back and the signal unblocked, raise() kills the process, so its
    // parent sees a death by signal.
    std::signal(signal_number, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signal_number);
    // Reached only if raise() returns: SIGTERM (15) gives 143.
    std::_Exit(128 + signal_number);
#endif
}
