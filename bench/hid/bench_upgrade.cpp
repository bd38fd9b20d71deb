// Measures, on the real clock against the emulated receiver:
//  - the pace of an image transfer to the receiver and to a transmitter,
//    against its floor (one report per 1 ms, or per 2 ms);
//  - the CPU share of a 10 s wait and of a whole transmitter upgrade;
//  - the peak resident memory during the upgrades;
//  - over 3 runs each, on a quiet machine and with both cores kept busy by
//    two spinning child processes: transfer time / floor, the CPU share of
//    the process during the transfer, and the 99th percentile of the gaps
//    between data reports (min / median / max of the runs).
// The program logs as in production (standard output and debuglog.log, in a
// temporary folder); standard output is sent to /dev/null while it runs and
// the figures go to the original standard output.

#include "../benchcommon.h"
#include "../emutransfer.h"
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
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using bench::Transfer;
using bench::transfer_in_log;
using bench::pace_ratio;
using bench::gap_quantile_ms;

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

// The q-quantile (0..1) of the gaps between data reports, in ms.
void report_transfer(const char *name, const Transfer &t, double pace_ms)
{
    const double took_ms = double(t.last_us - t.first_us) / 1000.0;
    const double floor_ms = double(t.reports - 1) * pace_ms;
    std::fprintf(results, "%-34s %5d reports, %9.1f ms first to last, floor %9.1f ms, ratio %.3f (goal <= 1.01)\n",
                 name, t.reports, took_ms, floor_ms, pace_ratio(t, pace_ms));
    if (t.gaps_us.empty())
        return;
    std::fprintf(results, "%-34s min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", "  report to report:",
                 gap_quantile_ms(t, 0), gap_quantile_ms(t, 0.5), gap_quantile_ms(t, 0.99), gap_quantile_ms(t, 1));
}

// Two processes that spin for as long as the object lives: both cores busy.
// They end with the benchmark, however it ends.
class BusyCores
{
public:
    BusyCores()
    {
        const pid_t parent = getpid();
        for (pid_t &pid : pids) {
            pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
        }
        // Let them take their share before anything is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~BusyCores()
    {
        for (pid_t pid : pids) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

    bool started() const { return pids[0] > 0 && pids[1] > 0; }

private:
    pid_t pids[2] = {-1, -1};
};

// One transfer of a paced run.
struct PaceRun
{
    double ratio = 0;     // first to last data report / floor
    double cpu_wall = 0;  // process CPU time / wall time, first to last data report
    double p99_ms = 0;    // 99th percentile of the gaps between data reports
};

// Streams `image` to `target` once and measures the transfer. The receiver
// refuses the image at the end, so that a transmitter's 6 s pause before the
// restart is skipped: only the transfer counts here.
bool paced_run(const QString &image, qint64 image_size, emu::Target target, PaceRun *out)
{
    prepare_receiver(image_size);
    emu::Receiver &rx = emu::receiver();
    for (emu::UpgradeScript *s : {&rx.config().rx.upgrade, &rx.config().tx1.upgrade, &rx.config().tx2.upgrade}) {
        s->verdict = 0;
        s->verdict_delay_us = 0;
    }
    const int reports = int((image_size + 62) / 63);
    double c0 = 0, w0 = 0, c1 = 0, w1 = 0;
    rx.on_write = [&](emu::Receiver &r, const QByteArray &) {
        const int n = r.data_reports(target);
        if (n == 1 && w0 == 0) {
            c0 = cpu_s();
            w0 = wall_s();
        } else if (n == reports && w1 == 0) {
            c1 = cpu_s();
            w1 = wall_s();
        }
    };
    const quint8 targets[3] = {quint8(target == emu::RX), quint8(target == emu::TX1), quint8(target == emu::TX2)};
    DeviceUpgrade job(image, 100, targets);
    const int r = target == emu::RX ? job.vq_upg_devie_rx(0) : job.vq_upg_devie_tx(quint8(target));
    rx.on_write = nullptr;
    const Transfer t = transfer_in_log();
    if (r != -1 || rx.data_reports(target) != reports || t.reports != reports || w1 <= w0)
        return false;
    const double pace_ms = target == emu::RX ? 1.0 : 2.0;
    out->ratio = pace_ratio(t, pace_ms);
    out->cpu_wall = (c1 - c0) / (w1 - w0);
    out->p99_ms = gap_quantile_ms(t, 0.99);
    return true;
}

// min, median and max of three or more figures, through a format of three numbers.
QByteArray spread(std::vector<double> v, const char *format)
{
    std::sort(v.begin(), v.end());
    return QString::asprintf(format, v.front(), v[v.size() / 2], v.back()).toLatin1();
}

// Three runs to RX and to TX1, each on a quiet machine and with both cores
// busy, then the min / median / max of every figure.
bool pace_runs(const QString &image, qint64 image_size)
{
    const int runs = 3;
    struct Series
    {
        const char *name;
        emu::Target target;
        bool loaded;
        const char *goal;
        std::vector<PaceRun> runs;
    };
    std::vector<Series> series = {{"RX quiet", emu::RX, false, "1.01", {}},
                                  {"TX1 quiet", emu::TX1, false, "1.01", {}},
                                  {"RX loaded", emu::RX, true, "1.05", {}},
                                  {"TX1 loaded", emu::TX1, true, "1.05", {}}};
    std::fprintf(results, "\npaced transfers: %lld-byte image (%lld reports), %d runs each; "
                          "loaded = two spinning child processes\n",
                 static_cast<long long>(image_size), static_cast<long long>((image_size + 62) / 63), runs);
    for (int run = 1; run <= runs; ++run) {
        for (bool loaded : {false, true}) {
            std::unique_ptr<BusyCores> busy;
            if (loaded) {
                busy = std::make_unique<BusyCores>();
                if (!busy->started()) {
                    std::fprintf(results, "cannot start the busy processes\n");
                    return false;
                }
            }
            for (Series &s : series) {
                if (s.loaded != loaded)
                    continue;
                PaceRun p;
                if (!paced_run(image, image_size, s.target, &p)) {
                    std::fprintf(results, "%s: run %d failed\n", s.name, run);
                    return false;
                }
                std::fprintf(results, "  run %d %-11s transfer/floor %.3f, cpu/wall %.3f, p99 gap %.3f ms\n", run,
                             s.name, p.ratio, p.cpu_wall, p.p99_ms);
                s.runs.push_back(p);
            }
        }
    }
    std::fprintf(results, "%-12s %-36s %-26s %s\n", "min/med/max", "transfer/floor", "cpu/wall (quiet: <= 0.10)",
                 "p99 gap ms (quiet: <= 1.15 x pause)");
    for (const Series &s : series) {
        std::vector<double> ratio, cpu, p99;
        for (const PaceRun &p : s.runs) {
            ratio.push_back(p.ratio);
            cpu.push_back(p.cpu_wall);
            p99.push_back(p.p99_ms);
        }
        const QByteArray goal = QByteArray(" (goal <= ") + s.goal + ")";
        std::fprintf(results, "%-12s %-36s %-26s %s\n", s.name, (spread(ratio, "%.3f / %.3f / %.3f") + goal).constData(),
                     spread(cpu, "%.3f / %.3f / %.3f").constData(), spread(p99, "%.3f / %.3f / %.3f").constData());
    }
    return true;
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
    results = bench::figures_to_stdout_program_to_null();

    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    install_log_handler();

    const QString image = folder.filePath(QStringLiteral("V1.0.0.4_app.bin"));
    if (!bench::write_image(image, kImageSize))
        return 1;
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

    // Half the image: the runs are many.
    const qint64 paced_size = kImageSize / 2;
    const QString paced_image = folder.filePath(QStringLiteral("V1.0.0.5_app.bin"));
    {
        QFile in(image), out(paced_image);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) ||
            out.write(in.read(paced_size)) != paced_size)
            return 1;
    }
    const bool paced = pace_runs(paced_image, paced_size);
    emu::receiver().reset();
    return paced ? 0 : 1;
}
