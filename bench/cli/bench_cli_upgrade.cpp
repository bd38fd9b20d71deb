// Measures, on the real clock against the emulated receiver, the pace of the
// receiver's image transfer when the job runs under the command line: as
// text, as JSON lines, and as text with the terminal's progress bar, beside
// the engine's runner alone, in one run. Each figure is first to last data
// report against its floor (one report per 1 ms), the 99th percentile of the
// gaps between data reports and the process's CPU time per wall second
// between the first and last of them; the command line's output must never
// slow the pacing. Goals: ratio <= 1.01, p99 gap <= 1.15 ms, CPU <= 0.10.
//
// The program logs to debuglog.log in a temporary folder; its standard output
// and standard error go to /dev/null, the figures to the real standard output.

#include "../benchcommon.h"
#include "../emutransfer.h"
#include "cli/commandline.h"
#include "emu_receiver.h"
#include "loghandler.h"
#include "process/upgraderunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

const int kImageSize = 256 * 1024;
FILE *results = stdout;

void measure(const char *name, const std::function<bool()> &job)
{
    bench::prepare_upgrade_of(emu::RX, kImageSize);
    const bench::TransferCpu cpu;
    const bool ok = job();
    const bench::Transfer t = bench::transfer_in_log();
    std::fprintf(results, "%-38s %5d reports, ratio %.3f, p99 gap %.3f ms, cpu/wall %.3f%s\n", name, t.reports,
                 bench::pace_ratio(t, 1.0), bench::gap_quantile_ms(t, 0.99), cpu.share(t), ok ? "" : "  [the job failed]");
}

bool run_cli(const QStringList &arguments, bool terminal, const QString &lock)
{
    QFile out(QStringLiteral("/dev/null"));
    QFile err(QStringLiteral("/dev/null"));
    if (!out.open(QIODevice::WriteOnly) || !err.open(QIODevice::WriteOnly))
        return false;
    CommandLine cli(&out, &err);
    cli.set_terminal(terminal);
    cli.set_lock_name(lock);
    cli.set_log_file(false);  // installed once for every run
    return cli.run(QStringList{QStringLiteral("a4471_upgrader_cli")} + arguments) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    results = bench::figures_to_stdout_program_to_null();
    // Standard error too: the bar and the warnings of the command line.
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    // Every run logs alike, as the command line does: debuglog.log only.
    install_log_handler(LogEcho::None);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("ini")))
        return 1;
    QDir::setCurrent(dir.path());
    QFile::copy(QStringLiteral(A4471_SAMPLE_INI_DIR "/4471_upgrader.ini"), QStringLiteral("ini/4471_upgrader.ini"));
    if (!bench::write_image(QStringLiteral("ini/V1.0.0.4_app.bin"), kImageSize))
        return 1;
    const QString lock = dir.filePath(QStringLiteral("bench.lock"));
    const QString firmware = dir.filePath(QStringLiteral("ini/V1.0.0.4_app.bin"));

    std::fprintf(results, "receiver transfer of %d bytes, real clock, emulated receiver "
                          "(goals: ratio <= 1.01, p99 gap <= 1.15 ms, cpu/wall <= 0.10)\n", kImageSize);
    for (int round = 1; round <= 2; ++round) {
        std::fprintf(results, "round %d\n", round);
        measure("  engine's runner alone", [&] {
            UpgradeRunner runner(firmware, QStringLiteral("V1.0.0.4"));
            return runner.run() == JobResult::Success;
        });
        measure("  command line, text", [&] { return run_cli({QStringLiteral("upgrade")}, false, lock); });
        measure("  command line, --json", [&] {
            return run_cli({QStringLiteral("upgrade"), QStringLiteral("--json")}, false, lock);
        });
        measure("  command line, text and progress bar", [&] {
            return run_cli({QStringLiteral("upgrade")}, true, lock);
        });
    }
    return 0;
}
