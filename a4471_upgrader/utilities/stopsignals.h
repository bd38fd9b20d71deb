#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>
#include <QString>

class QSocketNotifier;

// Requests to stop that come from outside the program: SIGTERM, SIGINT and
// SIGHUP on POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows.
//
// Once installed they no longer end the process by themselves: each one is
// handed to `requested` on the thread that installed it, from its event loop,
// and the program decides (an upgrade in progress must not be cut off in the
// middle of a transfer). SIGPIPE is ignored for good: a reader of standard
// output that goes away must never end the program.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers once for the process; later calls return the
    // same object. Needs the application object.
    static StopSignals *install();

    // The name of a signal number as the log shows it ("SIGTERM").
    static QString name(int signal_number);

    // Ends the process now, as the signal itself would have.
    [[noreturn]] static void end_process(int signal_number);

signals:
    void requested(int signal_number);

private:
    explicit StopSignals(QObject *parent);
    void take_pending();

    QSocketNotifier *notifier = nullptr;
};

#endif // STOPSIGNALS_H
