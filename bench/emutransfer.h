#ifndef EMUTRANSFER_H
#define EMUTRANSFER_H

// The last image transfer as the emulated receiver saw it, for the
// benchmarks that time a transfer's pace.

#include "emu_receiver.h"
#include "utilities/clock.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench {

// A fresh emulated receiver on which only `target` is behind V1.0.0.4 (the
// transmitter 2 not connected): it takes an image of `image_size` bytes,
// judges it good 20 ms after the last report and comes back with V1.0.0.4.
// The link costs no time of its own: only the program's time is measured.
inline void prepare_upgrade_of(emu::Target target, int image_size)
{
    emu::Receiver &rx = emu::receiver();
    rx.reset();
    emu::Config &c = rx.config();
    c.io_cost_us = 0;
    c.rx.version = {1, 0, 0, 4};
    c.tx1.version = {1, 0, 0, 4};
    c.tx2.connected = false;
    (target == emu::RX ? c.rx.version : c.tx1.version) = {1, 0, 0, 3};
    emu::UpgradeScript &s = target == emu::RX ? c.rx.upgrade : c.tx1.upgrade;
    s.expected_size = image_size;
    s.verdict_delay_us = 20000;
    s.version_after_restart = emu::Version{1, 0, 0, 4};
}

// First and last data report of the last transfer, from the receiver's log.
struct Transfer
{
    int reports = 0;
    qint64 first_us = -1;
    qint64 last_us = -1;
    std::vector<qint64> gaps_us;  // between consecutive data reports
};

inline Transfer transfer_in_log()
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

// The q-quantile (0 = shortest, 1 = longest) of the gaps between data
// reports, in milliseconds; 0 without gaps.
inline double gap_quantile_ms(const Transfer &t, double q)
{
    std::vector<qint64> gaps = t.gaps_us;
    if (gaps.empty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    return double(gaps[size_t(q * double(gaps.size() - 1))]) / 1000.0;
}

// First to last data report against its floor: one pause per gap.
inline double pace_ratio(const Transfer &t, double pace_ms)
{
    return double(t.last_us - t.first_us) / 1000.0 / (double(t.reports - 1) * pace_ms);
}

// The process's CPU time against the wall time between a transfer's first
// and last data report: every write the receiver takes notes the moment and
// the process's CPU time then. Made after the receiver's reset (which drops
// the hook), before the job.
class TransferCpu
{
public:
    TransferCpu()
    {
        emu::receiver().on_write = [this](emu::Receiver &, const QByteArray &) {
            timespec cpu {};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            samples.push_back({Clock::now_us(), qint64(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000});
        };
    }
    ~TransferCpu() { emu::receiver().on_write = nullptr; }
    TransferCpu(const TransferCpu &) = delete;
    TransferCpu &operator=(const TransferCpu &) = delete;

    // CPU seconds per wall second over the transfer; -1 without one.
    double share(const Transfer &t) const
    {
        const Sample *first = at_or_after(t.first_us);
        const Sample *last = at_or_after(t.last_us);
        if (!first || !last || last->wall_us <= first->wall_us)
            return -1;
        return double(last->cpu_us - first->cpu_us) / double(last->wall_us - first->wall_us);
    }

private:
    struct Sample
    {
        qint64 wall_us;
        qint64 cpu_us;
    };
    // The hook runs just after the write is logged: the first sample at or
    // after the logged moment is that write's.
    const Sample *at_or_after(qint64 wall_us) const
    {
        for (const Sample &s : samples)
            if (s.wall_us >= wall_us)
                return &s;
        return nullptr;
    }
    std::vector<Sample> samples;
};

} // namespace bench

#endif // EMUTRANSFER_H
