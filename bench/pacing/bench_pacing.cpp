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
//   bench_pacing [reports]     (default 2000 per row)

#include "utilities/clock.h"
#include "utilities/timeout.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Method { Pacer, BusyWait, Sleep };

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

Row pace(Method m, qint64 pause_us, int reports)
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
                std::printf("%-10s %-6s %-10s %8lld %8lld %8lld %8.3f %8.3f %6.3f", spinners ? "2 spinners" : "quiet",
                            pause_us == 1000 ? "1 ms" : "2 ms", name(m), static_cast<long long>(r.median_us),
                            static_cast<long long>(r.p99_us), static_cast<long long>(r.shortest_us), r.median_ratio,
                            r.total_ratio, r.cpu);
                // The pacer's spin as learned by the end of its row.
                if (m == Method::Pacer)
                    std::printf(" %lld us", static_cast<long long>(TimeOut::spin_margin_us()));
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        stop_spinners(load);
    }
    if (under) {
        std::printf("a gap under the pause\n");
        return 1;
    }
    return 0;
}
