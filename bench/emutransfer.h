#ifndef EMUTRANSFER_H
#define EMUTRANSFER_H

// The last image transfer as the emulated receiver saw it, for the
// benchmarks that time a transfer's pace.

#include "emu_receiver.h"

#include <vector>

namespace bench {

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

// First to last data report against its floor: one pause per gap.
inline double pace_ratio(const Transfer &t, double pace_ms)
{
    return double(t.last_us - t.first_us) / 1000.0 / (double(t.reports - 1) * pace_ms);
}

} // namespace bench

#endif // EMUTRANSFER_H
