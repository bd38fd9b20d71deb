#ifndef SERIALFIXTURE_H
#define SERIALFIXTURE_H

#include "utilities/timeout.h"
#include "utilities/uart.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

// "AA DD 01" -> bytes
inline QByteArray hx(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Turns the event loop, one virtual millisecond per turn, until the
// condition holds; false when it still does not after max_turns.
inline bool turn_until(const std::function<bool()> &done, int max_turns = 2000)
{
    for (int i = 0; i < max_turns; ++i) {
        if (done())
            return true;
        TimeOut::delay_msec(1);
    }
    return done();
}

inline bool wait_fifo(Uart &uart, int bytes)
{
    return turn_until([&] { return uart.get_fifo_len() >= bytes; });
}

// The test suites of this executable.
int run_uart_tests(int argc, char **argv);
int run_frame_tests(int argc, char **argv);
int run_command_tests(int argc, char **argv);
int run_devicecheck_tests(int argc, char **argv);

#endif // SERIALFIXTURE_H
