// The window's own cost during a transfer: the window program (MainWindow on
// the offscreen platform, drawing its status line, bar and figure as it goes)
// upgrades the emulated receiver, then transmitter 1, on the real clock,
// three times each. For each transfer: first to last data report against its
// floor (one report per 1 ms, or per 2 ms), the gaps' median and 99th
// percentile, and the whole process's CPU time per wall second between the
// first and last data report. Goals: ratio <= 1.01, p99 gap <= 1.15 x the
// pause, CPU <= 0.10 of a core.
//
//   bench_window_upgrade [runs]     (3 by default)

#include "../benchcommon.h"
#include "../emutransfer.h"
#include "noticerecorder.h"
#include "emu_receiver.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int kImageSize = 256 * 1024;

struct Run
{
    double ratio = 0, median_ms = 0, p99_ms = 0, cpu = 0;
    bool ok = false;
};

Run upgrade_once(emu::Target target)
{
    bench::prepare_upgrade_of(target, kImageSize);
    bench::TransferCpu cpu;
    NoticeRecorder notices;
    MainWindow window;
    window.show();
    // The first reading, at the show.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    QPushButton *upgrade = window.findChild<QPushButton *>(QStringLiteral("btn_upg_ok"));
    Run run;
    if (!upgrade || !upgrade->isEnabled())
        return run;
    // The job runs within the click, to its notice.
    upgrade->click();
    const bench::Transfer t = bench::transfer_in_log();
    const double pause_ms = target == emu::RX ? 1.0 : 2.0;
    run.ok = t.reports == (kImageSize + 62) / 63 && !notices.isEmpty() && emu::receiver().version(target) == emu::Version{1, 0, 0, 4};
    run.ratio = bench::pace_ratio(t, pause_ms);
    run.median_ms = bench::gap_quantile_ms(t, 0.5);
    run.p99_ms = bench::gap_quantile_ms(t, 0.99);
    run.cpu = cpu.share(t);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    bench::OffscreenArguments arguments(argc, argv);
    QApplication app(arguments.argc(), arguments.argv());
    FILE *out = bench::figures_to_stdout_program_to_null();
    if (!std::freopen("/dev/null", "w", stderr))
        return 1;

    QTemporaryDir folder;
    if (!folder.isValid() ||
        !bench::copy_files(QStringLiteral(A4471_SAMPLE_INI_DIR), folder.filePath(QStringLiteral("ini")),
                           QStringLiteral(".ini")) ||
        !QDir::setCurrent(folder.path()) || !bench::write_image(QStringLiteral("ini/V1.0.0.4_app.bin"), kImageSize)) {
        std::fprintf(out, "cannot set up the program's folder\n");
        return 1;
    }

    std::fprintf(out, "the window upgrading, %d-byte image, offscreen, emulated receiver, real clock, %d runs each\n",
                 kImageSize, runs);
    std::fprintf(out, "  %-4s %3s %8s %10s %10s %10s\n", "", "run", "ratio", "median ms", "p99 ms", "cpu/wall");
    bool all_ok = true;
    for (const emu::Target target : {emu::RX, emu::TX1}) {
        const double pause_ms = target == emu::RX ? 1.0 : 2.0;
        std::vector<double> ratios, p99s, cpus;
        for (int i = 1; i <= runs; ++i) {
            const Run r = upgrade_once(target);
            all_ok = all_ok && r.ok;
            std::fprintf(out, "  %-4s %3d %8.3f %10.3f %10.3f %10.3f%s\n", target == emu::RX ? "RX" : "TX1", i, r.ratio,
                         r.median_ms, r.p99_ms, r.cpu, r.ok ? "" : "  [the upgrade failed]");
            ratios.push_back(r.ratio);
            p99s.push_back(r.p99_ms);
            cpus.push_back(r.cpu);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ratio = median(ratios), p99 = median(p99s), cpu = median(cpus);
        const bool met = ratio <= 1.01 && p99 <= 1.15 * pause_ms && cpu <= 0.10;
        std::fprintf(out, "  %-4s med %8.3f %10s %10.3f %10.3f   (goals 1.01, %.2f ms, 0.10) %s\n",
                     target == emu::RX ? "RX" : "TX1", ratio, "", p99, cpu, 1.15 * pause_ms, met ? "met" : "MISSED");
    }
    return all_ok ? 0 : 1;
}
