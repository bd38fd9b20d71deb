// Measures, on the real clock against the emulated receiver:
//  - the pace of an image transfer to the receiver and to a transmitter,
//    against its floor (one report per 1 ms, or per 2 ms);
//  - the CPU share of a 10 s wait and of a whole transmitter upgrade;
//  - the peak resident memory during the upgrades.
// The program logs as in production (standard output and debuglog.log, in a
// temporary folder); standard output is sent to /dev/null while it runs and
// the figures go to the original standard output.

#include "emu_receiver.h"
#include "loghandler.h"
#include "process/deviceupgrade.h"
#include "utilities/timeout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const int kImageSize = 256 * 1024;
FILE *results = stdout;

double wall_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpu_s()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long maxrss_kib()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void prepare_receiver(qint64 image_size)
{
    emu::Receiver &rx = emu::receiver();
    rx.reset();
    emu::Config &c = rx.config();
    c.io_cost_us = 0;  // only the program's own time is measured
    for (emu::UpgradeScript *s : {&c.rx.upgrade, &c.tx1.upgrade, &c.tx2.upgrade}) {
        s->expected_size = image_size;
        s->verdict_delay_us = 20000;
    }
}

// First and last data report of the last transfer, from the receiver's log.
struct Transfer
{
    int reports = 0;
    qint64 first_us = -1;
    qint64 last_us = -1;
    std::vector<qint64> gaps_us;  // between consecutive data reports
};

Transfer transfer_in_log()
{
    Transfer t;
    bool receiving = false;
    for (const emu::LogEntry &e : emu::receiver().log()) {
        if (e.kind == emu::LogEntry::Event && e.note.startsWith(QLatin1String("upgrade mode")))
            receiving = true;
        if (e.kind == emu::LogEntry::Event && e.note.startsWith(QLatin1String("image complete")))
            receiving = false;
        if (!receiving || e.kind != emu::LogEntry::Written)
            continue;
        // After entering, a transmitter first gets the start command 0x41 01.
        if (t.reports == 0 && e.bytes.startsWith(QByteArray::fromHex("554101")) && e.bytes.count('\0') == 61)
            continue;
        if (t.first_us < 0)
            t.first_us = e.time_us;
        else
            t.gaps_us.push_back(e.time_us - t.last_us);
        t.last_us = e.time_us;
        ++t.reports;
    }
    return t;
}

void report_transfer(const char *name, const Transfer &t, double pace_ms)
{
    const double took_ms = double(t.last_us - t.first_us) / 1000.0;
    const double floor_ms = double(t.reports - 1) * pace_ms;
    std::fprintf(results, "%-34s %5d reports, %9.1f ms first to last, floor %9.1f ms, ratio %.3f (goal <= 1.10)\n",
                 name, t.reports, took_ms, floor_ms, took_ms / floor_ms);
    std::vector<qint64> gaps = t.gaps_us;
    if (gaps.empty())
        return;
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&gaps](double q) { return double(gaps[size_t(q * double(gaps.size() - 1))]) / 1000.0; };
    std::fprintf(results, "%-34s min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", "  report to report:", at(0),
                 at(0.5), at(0.99), at(1));
}

// The machine's load when the figures were taken (Linux), or an empty text.
QByteArray load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readLine().trimmed();
}

} // namespace

int main(int argc, char *argv[])
{
    // Figures to the real standard output; the program's own log lines to /dev/null.
    const int real_out = dup(1);
    results = fdopen(real_out, "w");
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    setvbuf(results, nullptr, _IOLBF, 0);

    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    install_log_handler();

    const QString image = folder.filePath(QStringLiteral("V1.0.0.4_app.bin"));
    {
        QByteArray bytes(kImageSize, '\0');
        for (int i = 0; i < kImageSize; ++i)
            bytes[i] = char(1 + (i * 7) % 251);
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kImageSize)
            return 1;
    }
    const long rss_start = maxrss_kib();
    std::fprintf(results, "bench_upgrade: 256 KiB image, emulated receiver, real clock, production logging\n");
    std::fprintf(results, "load average at start: %s\n", load_average().constData());

    // A wait that keeps the event loop turning.
    {
        const double c0 = cpu_s(), w0 = wall_s();
        TimeOut::delay_msec(10000);
        const double c = cpu_s() - c0, w = wall_s() - w0;
        std::fprintf(results, "%-34s wall %7.3f s, cpu %6.3f s, cpu/wall %.4f (goal <= 0.05)\n",
                     "delay_msec(10000):", w, c, c / w);
    }

    // Receiver.
    {
        prepare_receiver(kImageSize);
        const quint8 targets[3] = {1, 0, 0};
        DeviceUpgrade job(image, 100, targets);
        const double c0 = cpu_s(), w0 = wall_s();
        const int r = job.vq_upg_devie_rx(0);
        const double c = cpu_s() - c0, w = wall_s() - w0;
        if (r != 0) {
            std::fprintf(results, "RX upgrade failed: %d\n", r);
            return 1;
        }
        report_transfer("RX transfer (1 ms pace):", transfer_in_log(), 1.0);
        std::fprintf(results, "%-34s wall %7.3f s, cpu %6.3f s, cpu/wall %.4f\n", "whole RX upgrade:", w, c, c / w);
    }

    // Transmitter 1.
    {
        prepare_receiver(kImageSize);
        const quint8 targets[3] = {0, 1, 0};
        DeviceUpgrade job(image, 100, targets);
        const double c0 = cpu_s(), w0 = wall_s();
        const int r = job.vq_upg_devie_tx(1);
        const double c = cpu_s() - c0, w = wall_s() - w0;
        if (r != 0) {
            std::fprintf(results, "TX1 upgrade failed: %d\n", r);
            return 1;
        }
        report_transfer("TX1 transfer (2 ms pace):", transfer_in_log(), 2.0);
        std::fprintf(results, "%-34s wall %7.3f s, cpu %6.3f s, cpu/wall %.4f\n", "whole TX1 upgrade:", w, c, c / w);
    }

    const long rss_end = maxrss_kib();
    std::fprintf(results, "%-34s %ld KiB at start, %ld KiB after both upgrades (+%ld KiB)\n", "peak memory (maxrss):",
                 rss_start, rss_end, rss_end - rss_start);
    emu::receiver().reset();
    return 0;
}
