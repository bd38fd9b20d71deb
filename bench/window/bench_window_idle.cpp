// The window open and idle: what it costs while nobody touches it, with the
// device watch on the platform's notifications (udev here) and with the
// watch polling the device list once a second. The window is shown on the
// offscreen platform over the emulated receiver, in a folder with the sample
// settings and firmware file; after its first reading it is left alone, and
// the process's CPU time is set against the wall time. The goal is under 1 %
// of one core.
//
//   bench_window_idle [seconds]     (10 by default, for each watch)

#include "../benchcommon.h"
#include "devicewatch.h"
#include "emu_receiver.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 cpu_ns()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    // The window's messages (no log handler here) and Qt's go to standard error.
    if (!std::freopen("/dev/null", "w", stderr))
        return 1;
    // Always the offscreen platform: no display is needed.
    bench::OffscreenArguments arguments(argc, argv);
    QApplication app(arguments.argc(), arguments.argv());
    FILE *out = bench::figures_to_stdout_program_to_null();

    QTemporaryDir folder;
    if (!folder.isValid() ||
        !bench::copy_files(QStringLiteral(A4471_SAMPLE_INI_DIR), folder.filePath(QStringLiteral("ini"))) ||
        !QDir::setCurrent(folder.path())) {
        std::fprintf(out, "cannot set up the program's folder\n");
        return 1;
    }

    std::fprintf(out, "window open and idle, %d s per watch, offscreen, emulated receiver\n", seconds);
    bool all_met = true;
    for (const DeviceWatch::Source source : {DeviceWatch::Source::Native, DeviceWatch::Source::Poll}) {
        DeviceWatch::set_default_source(source);
        emu::receiver().reset();
        MainWindow window;
        window.show();
        // The first reading, then nothing.
        run_events_for(1000);
        const DeviceWatch *watch = window.findChild<DeviceWatch *>();
        const QLabel *rx_row = window.findChild<QLabel *>(QStringLiteral("lb_dev_cur_rx_ver_status"));
        const bool read = rx_row && rx_row->text().startsWith(QLatin1Char('V'));

        QElapsedTimer wall;
        const qint64 cpu_before = cpu_ns();
        wall.start();
        run_events_for(seconds * 1000);
        const qint64 cpu = cpu_ns() - cpu_before;
        const qint64 wall_ns = wall.nsecsElapsed();
        const double percent = 100.0 * double(cpu) / double(wall_ns);
        const bool met = percent < 1.0;
        all_met = all_met && met && read;
        const char *running = !watch ? "none" : watch->source() == DeviceWatch::Source::Native ? "notifications" : "poll 1/s";
        std::fprintf(out, "  watch %-13s  cpu %7.1f ms in %6.2f s wall = %.3f %% of a core  (goal < 1 %%) %s%s\n",
                     running, cpu / 1e6, wall_ns / 1e9, percent, met ? "met" : "MISSED",
                     read ? "" : "  [versions not read]");
    }
    DeviceWatch::set_default_source(DeviceWatch::Source::Native);
    return all_met ? 0 : 1;
}
