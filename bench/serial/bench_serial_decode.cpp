// Decodes 1 MiB and 2 MiB of back-to-back device frames through the Uart
// FIFO and prints both times and their ratio. A linear decoder gives a ratio
// near 2; the goal is at most 2.2.
//
// Two ways of feeding: the whole stream in the FIFO at once (the FIFO's
// worst case: every byte is taken from the front of a large buffer), and
// 64-byte reads decoded as they come, as the port delivers them.

#include "process/communication.h"
#include "utilities/uart.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray frame(quint8 cmd, const QByteArray &payload)
{
    QByteArray f;
    f.append(char(0xAA)).append(char(0xDD)).append(char(cmd));
    f.append(char(payload.size() & 0xFF)).append(char(payload.size() >> 8));
    f.append(payload);
    char x = 0;
    for (char c : f)
        x ^= c;
    f.append(x);
    return f;
}

// Frames of assorted commands and lengths, up to the given size.
QByteArray stream_of(int bytes, int *frames)
{
    static const quint8 codes[] = {0xA5, 0xB1, 0xE3, 0xE4, 0xE5, 0xF8, 0x07};
    QByteArray s;
    s.reserve(bytes + 256);
    *frames = 0;
    for (int i = 0;; ++i) {
        QByteArray payload(i % 97, char(0x30 + i % 40));
        const QByteArray f = frame(codes[i % 7], payload);
        if (s.size() + f.size() > bytes)
            break;
        s.append(f);
        ++*frames;
    }
    return s;
}

// Milliseconds to decode the stream; false when a frame went missing.
bool decode(Uart &uart, const QByteArray &stream, int frames, bool all_at_once, double *ms)
{
    uart.clear_fifo();
    Communication com(&uart);
    int decoded = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (all_at_once) {
        uart.append_fifo(stream);
        while (uart.get_fifo_len() > 0)
            decoded += com.read_data(false) ? 1 : 0;
    } else {
        for (int pos = 0; pos < stream.size(); pos += 64) {
            uart.append_fifo(stream.mid(pos, 64));
            while (uart.get_fifo_len() > 0)
                decoded += com.read_data(false) ? 1 : 0;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return decoded == frames;
}

bool best_of(Uart &uart, int bytes, bool all_at_once, double *best)
{
    int frames = 0;
    const QByteArray stream = stream_of(bytes, &frames);
    *best = 1e300;
    for (int run = 0; run < 3; ++run) {
        double ms = 0;
        if (!decode(uart, stream, frames, all_at_once, &ms)) {
            std::fprintf(stderr, "decoding lost frames\n");
            return false;
        }
        *best = std::min(*best, ms);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Each decoded frame writes log statements stamped with the local time; a
    // fixed zone keeps the C library from re-reading its zone file each time.
    setenv("TZ", "UTC", 1);
    tzset();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(silent);
    Uart uart(QStringLiteral("/dev/a4471-bench-no-port"), 115200, 8, QStringLiteral("N"), 1);

    const int mib = 1 << 20;
    bool ok = true;
    for (bool all_at_once : {true, false}) {
        double one = 0;
        double two = 0;
        ok = ok && best_of(uart, mib, all_at_once, &one) && best_of(uart, 2 * mib, all_at_once, &two);
        if (!ok)
            break;
        const double ratio = two / one;
        std::printf("%s\n  1 MiB: %8.1f ms\n  2 MiB: %8.1f ms\n  ratio: %8.2f (goal <= 2.2: %s)\n",
                    all_at_once ? "whole stream in the FIFO" : "64-byte reads", one, two, ratio,
                    ratio <= 2.2 ? "met" : "missed");
    }
    return ok ? 0 : 1;
}
