#ifndef SERIALFIXTURE_H
#define SERIALFIXTURE_H

#include "emulatorclock.h"
#include "headsetemulator.h"
#include "process/communication.h"
#include "utilities/timeout.h"
#include "utilities/uart.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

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

// A headset on a pseudo-terminal, the product's port on it and a
// Communication over that port, all on the emulator's virtual clock.
struct LinkOverPty
{
    // False when the pseudo-terminal or the port could not be opened.
    bool open_link()
    {
        close_link();
        clock.reset(new EmulatorClock);
        emu.reset(new HeadsetEmulator);
        if (!emu->is_ready())
            return false;
        uart.reset(new Uart(emu->port_name(), 115200, 8, "N", 1));
        if (!uart->is_open())
            return false;
        com.reset(new Communication(uart.get()));
        return true;
    }
    void close_link()
    {
        com.reset();
        uart.reset();
        emu.reset();
        clock.reset();
    }

    std::unique_ptr<EmulatorClock> clock;
    std::unique_ptr<HeadsetEmulator> emu;
    std::unique_ptr<Uart> uart;
    std::unique_ptr<Communication> com;
};

// The test suites of this executable.
int run_uart_tests(int argc, char **argv);
int run_bytefifo_tests(int argc, char **argv);
int run_framedecoder_tests(int argc, char **argv);
int run_frame_tests(int argc, char **argv);
int run_command_tests(int argc, char **argv);
int run_devicecheck_tests(int argc, char **argv);

#endif // SERIALFIXTURE_H
