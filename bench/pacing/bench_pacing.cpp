// The pace of a transfer at its floor, three ways side by side in one run:
//
//   pacer      the program's wait (TimeOut::delay_until_us), with the timer
//              slack a transfer holds (Clock::PromptWakeups)
//   busy-wait  reads the clock until the deadline: the best a pace can do,
//              at a whole core
//   sleep      one plain sleep to the deadline (std::this_thread::sleep_until)
//
// Each paces `reports` writes one pause apart, as the transfer does: the next
// deadline is the previous write plus the pause. For a pause of 1 ms (the
// receiver) and 2 ms (a transmitter), on the machine as it is ("quiet") and
// with two processes spinning beside it ("2 spinners"), it prints the median,
// p99 and shortest gap between writes, the median gap and the whole time as
// ratios to the floor, and the CPU time of the pacing thread per wall second.
//
// Then eight processes pace at once, 1 ms apart, each spending some tens of
// microseconds per report as a transfer's job does (a station's receivers
// all transferring in the same seconds): the worst process's figures and
// the CPU of all eight.
//
//   bench_pacing [reports]     (default 2000 per row)

#include "utilities/clock.h"
#include "utilities/timeout.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Method { Pacer, BusyWait, Sleep };

// A job's own work between two reports (the engine's and the log's), about
// what the command line spends per report besides its wait.
constexpr qint64 kJobWorkUs = 30;

const char *name(Method m)
{
    switch (m) {
    case Method::Pacer:
        return "pacer";
    case Method::BusyWait:
        return "busy-wait";
    case Method::Sleep:
        return "sleep";
    }
    return "?";
}

qint64 thread_cpu_us()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

void wait_until(Method m, qint64 deadline_us)
{
    switch (m) {
    case Method::Pacer:
        TimeOut::delay_until_us(deadline_us);
        break;
    case Method::BusyWait:
        while (Clock::now_us() < deadline_us) {
        }
        break;
    case Method::Sleep: {
        using namespace std::chrono;
        std::this_thread::sleep_until(steady_clock::time_point(microseconds(deadline_us)));
        // steady_clock is the program's clock: a sleep that returned a hair
        // early (it cannot) would show as a gap under the pause.
        break;
    }
    }
}

struct Row
{
    qint64 median_us;
    qint64 p99_us;
    qint64 shortest_us;
    double median_ratio;
    double total_ratio;
    double cpu;
};

// Spends `us` of processor time, as a job's work between two reports does.
void work_for(qint64 us)
{
    const qint64 until = Clock::now_us() + us;
    while (Clock::now_us() < until) {
    }
}

Row pace(Method m, qint64 pause_us, int reports, qint64 work_us = 0)
{
    std::vector<qint64> gaps;
    gaps.reserve(size_t(reports));
    const Clock::PromptWakeups prompt;  // as a transfer holds it; the others do not read it
    const qint64 cpu_before = thread_cpu_us();
    const qint64 first = Clock::now_us();
    qint64 previous = first;
    for (int i = 0; i < reports; ++i) {
        wait_until(m, previous + pause_us);
        const qint64 write = Clock::now_us();
        gaps.push_back(write - previous);
        previous = write;
        work_for(work_us);
    }
    const qint64 wall = previous - first;
    const qint64 cpu = thread_cpu_us() - cpu_before;
    std::sort(gaps.begin(), gaps.end());
    Row r;
    r.median_us = gaps[gaps.size() / 2];
    r.p99_us = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    r.shortest_us = gaps.front();
    r.median_ratio = double(r.median_us) / double(pause_us);
    r.total_ratio = double(wall) / double(pause_us * reports);
    r.cpu = double(cpu) / double(wall);
    return r;
}

// Two processes that spin until killed, as other work on the machine.
std::vector<pid_t> start_spinners(int n)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long x = 0;
            for (;;)
                x = x + 1;
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

void stop_spinners(const std::vector<pid_t> &pids)
{
    for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// `n` processes pace `reports` writes each with method `m`, starting in the
// same millisecond; the row holds the worst process's figures (its median,
// p99, shortest gap and ratios) and the CPU of all of them together.
Row pace_at_once(int n, Method m, qint64 pause_us, int reports, qint64 work_us)
{
    int fds[2];
    if (pipe(fds) != 0)
        return Row{};
    const qint64 start = Clock::now_us() + 50000;
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            TimeOut::delay_until_us(start);
            const Row r = pace(m, pause_us, reports, work_us);
            const ssize_t written = write(fds[1], &r, sizeof r);  // one small write: whole
            _exit(written == ssize_t(sizeof r) ? 0 : 1);
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    close(fds[1]);
    Row worst{0, 0, std::numeric_limits<qint64>::max(), 0, 0, 0};
    Row r;
    while (read(fds[0], &r, sizeof r) == ssize_t(sizeof r)) {
        worst.median_us = std::max(worst.median_us, r.median_us);
        worst.p99_us = std::max(worst.p99_us, r.p99_us);
        worst.shortest_us = std::min(worst.shortest_us, r.shortest_us);
        worst.median_ratio = std::max(worst.median_ratio, r.median_ratio);
        worst.total_ratio = std::max(worst.total_ratio, r.total_ratio);
        worst.cpu += r.cpu;
    }
    close(fds[0]);
    for (const pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    return worst;
}

void print_row(const char *load, qint64 pause_us, Method m, const Row &r)
{
    std::printf("%-10s %-6s %-10s %8lld %8lld %8lld %8.3f %8.3f %6.3f", load, pause_us == 1000 ? "1 ms" : "2 ms", name(m),
                static_cast<long long>(r.median_us), static_cast<long long>(r.p99_us),
                static_cast<long long>(r.shortest_us), r.median_ratio, r.total_ratio, r.cpu);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reports = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;

    std::printf("bench_pacing: %d writes per row, one pause apart; gaps in microseconds; CPU of the pacing thread "
                "per wall second\n",
                reports);
    std::printf("%-10s %-6s %-10s %8s %8s %8s %8s %8s %6s %s\n", "load", "pause", "method", "median", "p99",
                "shortest", "med/flr", "all/flr", "CPU", "margin");
    bool under = false;
    for (const int spinners : {0, 2}) {
        const std::vector<pid_t> load = start_spinners(spinners);
        if (spinners)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const qint64 pause_us : {qint64(1000), qint64(2000)}) {
            for (const Method m : {Method::Pacer, Method::BusyWait, Method::Sleep}) {
                const Row r = pace(m, pause_us, reports);
                under = under || r.shortest_us < pause_us;
                print_row(spinners ? "2 spinners" : "quiet", pause_us, m, r);
                // The pacer's spin as learned by the end of its row.
                if (m == Method::Pacer)
                    std::printf(" %lld us", static_cast<long long>(TimeOut::spin_margin_us()));
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        stop_spinners(load);
    }
    // Eight jobs' transfers at once, each spending 30 us a report: the
    // worst of the eight, and the CPU of all eight (a busy-wait would need
    // eight cores).
    std::printf("%-10s %-6s %-10s (worst of eight processes, each %lld us of work a report; CPU of all eight)\n",
                "8 pacers", "", "", static_cast<long long>(kJobWorkUs));
    for (const Method m : {Method::Pacer, Method::Sleep}) {
        const Row r = pace_at_once(8, m, 1000, reports, kJobWorkUs);
        under = under || r.shortest_us < 1000;
        print_row("8 pacers", 1000, m, r);
        std::printf("\n");
        std::fflush(stdout);
    }
    if (under) {
        std::printf("a gap under the pause\n");
        return 1;
    }
    return 0;
}
