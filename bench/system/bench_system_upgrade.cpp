// Measures, on the real clock, through the system's libhidapi-hidraw against
// the receiver on umockdev (tests/system/testbed):
//  - one exchange: a command written and its answer read back, as the refresh
//    does it (the cost of the path itself, per report);
//  - the receiver's image transfer, 3 runs: time / floor, where the floor is
//    one data report per 1 ms (time = first to last data report as the
//    receiver sees them, plus the last report's own millisecond), and the
//    99th percentile of the gaps between data reports.
// The program logs as in production (standard output and debuglog.log, in a
// temporary folder); standard output is sent to /dev/null while it runs and
// the figures go to the original standard output.

#include "../benchcommon.h"
#include "hid_api.h"
#include "loghandler.h"
#include "process/deviceupgrade.h"
#include "rx_testbed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const int kImageSize = 128 * 1024;
const int kRuns = 3;
const int kExchanges = 500;
FILE *results = stdout;

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

// Writes the receiver's version query and reads its answer, again and again,
// straight through hidapi: milliseconds per exchange (median, p99), or -1.
bool exchanges(double *median_ms, double *p99_ms)
{
    sysrx::Config c;
    c.answer_delay_us = 0;
    sysrx::Testbed bed(c);
    if (!bed.ok())
        return false;
    hid_device *h = hid_open_path("/dev/hidraw2");
    if (!h)
        return false;
    std::vector<double> took;
    unsigned char query[64] = {0x55, 0x5E, 0x00, 0x03};
    unsigned char answer[64];
    for (int i = 0; i < kExchanges; ++i) {
        const double t0 = now_ms();
        if (hid_write(h, query, sizeof(query)) != 64 || hid_read_timeout(h, answer, sizeof(answer), 1000) != 64 ||
            answer[1] != 0x5E) {
            hid_close(h);
            return false;
        }
        took.push_back(now_ms() - t0);
    }
    hid_close(h);
    *median_ms = quantile(took, 0.5);
    *p99_ms = quantile(took, 0.99);
    return true;
}

struct Run
{
    int reports = 0;
    double ratio = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

// One upgrade of the receiver; the figures of its transfer.
bool transfer(const QString &image, qint64 size, Run *out)
{
    sysrx::Config c;
    c.expected_size = size;
    c.verdict_delay_us = 20000;
    sysrx::Testbed bed(c);
    if (!bed.ok())
        return false;
    const quint8 targets[3] = {1, 0, 0};
    DeviceUpgrade job(image, 100, targets);
    if (job.vq_upg_devie_rx(0) != 0)
        return false;
    // The data reports: every report written after the enter command up to the restart.
    std::vector<qint64> at;
    bool entered = false;
    for (const sysrx::Report &r : bed.reports()) {
        if (r.kind != sysrx::Report::Written || r.interface != 2)
            continue;
        if (!entered) {
            entered = r.bytes.startsWith(QByteArray::fromHex("555500"));
            continue;
        }
        if (r.bytes.startsWith(QByteArray::fromHex("557200")) && r.bytes.count('\0') == 62)
            break;
        at.push_back(r.time_us);
    }
    const int reports = int((size + 62) / 63);
    if (int(at.size()) != reports || bed.data_reports(sysrx::RX) != reports)
        return false;
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i)
        gaps.push_back(double(at[i] - at[i - 1]) / 1000.0);
    out->reports = reports;
    out->ratio = (double(at.back() - at.front()) / 1000.0 + 1.0) / double(reports);
    out->p99_ms = quantile(gaps, 0.99);
    out->max_ms = quantile(gaps, 1.0);
    return true;
}

QByteArray load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    sysrx::Testbed::run_under_preload(argv);

    // Figures to the real standard output; the program's own log lines to /dev/null.
    results = bench::figures_to_stdout_program_to_null();

    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    install_log_handler();

    const QString image = folder.filePath(QStringLiteral("V1.0.0.4_app.bin"));
    if (!bench::write_image(image, kImageSize))
        return 1;
    std::fprintf(results, "bench_system_upgrade: system libhidapi-hidraw, receiver on umockdev, real clock, "
                          "production logging\n");
    std::fprintf(results, "load average at start: %s\n", load_average().constData());

    double median_ms = 0, p99_ms = 0;
    if (!exchanges(&median_ms, &p99_ms)) {
        std::fprintf(results, "exchange: failed\n");
        return 1;
    }
    std::fprintf(results, "%-30s %d exchanges, median %.3f ms, p99 %.3f ms\n", "write + read of one report:",
                 kExchanges, median_ms, p99_ms);

    std::vector<double> ratios;
    for (int run = 1; run <= kRuns; ++run) {
        Run r;
        if (!transfer(image, kImageSize, &r)) {
            std::fprintf(results, "RX transfer run %d failed\n", run);
            return 1;
        }
        std::fprintf(results, "  run %d: %d reports, transfer/floor %.3f, p99 gap %.3f ms, max gap %.3f ms\n", run,
                     r.reports, r.ratio, r.p99_ms, r.max_ms);
        ratios.push_back(r.ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    std::fprintf(results, "%-30s min %.3f / median %.3f / max %.3f (floor: 1 ms per data report)\n",
                 "RX transfer / floor:", ratios.front(), ratios[ratios.size() / 2], ratios.back());
    return 0;
}
