#ifndef CHAOS_CAMPAIGN_H
#define CHAOS_CAMPAIGN_H

// The chaos campaign: whole jobs through UpgradeRunner::run() on the virtual
// clock, against the emulated receiver, with random versions, image sizes and
// faults, each checked against the invariants a job must keep.
//
// A seed maps to one Case (versions, size, fault schedule); a Case prints as
// one line and parses back, so that a seed, or a line pasted from a failure,
// replays exactly. A failing case is shrunk to a minimal schedule that still
// breaks the same invariant.

#include "emu_receiver.h"
#include "faultschedule.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace chaos {

// One job: the devices' versions before it (the file is always V1.0.0.4),
// the image's size and the faults.
struct Case
{
    quint64 seed = 0;   // the seed it came from; 0 when written by hand
    // The last part of each device's version V1.0.0.x; 0: a transmitter that
    // is not connected.
    int tx1 = 3;
    int tx2 = 3;
    int rx = 3;
    int size = 63;
    // The firmware file is rewritten with other bytes during the version
    // query, after the job has read it.
    bool rewrite = false;
    emu::FaultSchedule faults;

    // "tx1=3 tx2=0 rx=5 size=4096 rewrite | @w7 stray=550201; ..."
    QString text() const;
    static bool parse(const QString &line, Case *out, QString *error = nullptr);
};

Case case_of_seed(quint64 seed);

// What a job did and which invariants it broke.
struct Outcome
{
    QString result;            // the job's result word ("success", "failed", ...)
    QString reason;            // the job's reason code
    QStringList violations;    // kinds, one per invariant broken (each kind once)
    QStringList details;       // a sentence for each (and for each excused one)
    // A job no host could tell apart from another: a stray with the code of
    // the answer awaited (the protocol has no sequence numbers), a device
    // that judged early and said so only after the last report, two
    // transmitters under one index. Such a job is judged all the same; only
    // the invariants its ambiguity explains are excused, and listed here.
    bool ambiguous = false;
    QStringList excused;
    qint64 virtual_us = 0;     // the job's length on the virtual clock
    QString why_ambiguous;
    // With `trace`: the program's log and the link's history, for a replay.
    QString trace;
};

// Runs the case in `folder` (its image and history file go there).
Outcome run_case(const Case &c, const QString &folder, bool trace = false);

// The smallest schedule (faults taken out one by one, then the rewrite)
// that still breaks invariant `kind`. `runs` counts the jobs it took.
Case shrink(const Case &c, const QString &kind, const QString &folder, int *runs = nullptr);

// A regression table: lines "name | case line", '#' comments and blank lines skipped.
struct Regression
{
    QString name;
    Case c;
    int line = 0;
};
bool read_regressions(const QString &path, QList<Regression> *out, QString *error);

// Runs `work` on a thread of its own and waits for it. That thread has no
// event dispatcher, so the waits of the engine process no events and a job
// on the virtual clock costs only its polls (a program with a
// QCoreApplication would otherwise spend most of a job in its event loop's
// system calls). The campaign needs no events: its signals are direct.
void on_quiet_thread(const std::function<void()> &work);

} // namespace chaos

#endif // CHAOS_CAMPAIGN_H
