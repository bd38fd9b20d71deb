#ifndef JOBTIMELINE_H
#define JOBTIMELINE_H

#include "process/deviceupgrade.h"
#include "process/upgradeplan.h"

#include <QVector>

// What an upgrade job spends its time on, in order: each selected device's
// work and each pause the job makes, TX1 · 30 s · TX2 · 60 s · RX, with the
// share of the whole that each takes. A progress bar drawn on this scale
// fills each device's section while that device is worked on and each
// pause's while the job waits.
struct TimelineSection
{
    // A device's work, or the pause before that device.
    UpgradeStatus::Device device = UpgradeStatus::None;
    bool pause = false;
    qint64 expected_msec = 0;
    // Where the section lies on the bar, 0 to 1.
    double start = 0;
    double end = 0;
};

class JobTimeline
{
public:
    JobTimeline() = default;
    // The job of `plan` with an image of `image_bytes` bytes. A section gets
    // at least `min_share` of the bar (when all of them can), so that a short
    // one stays wide enough to be named.
    JobTimeline(const UpgradePlan &plan, qint64 image_bytes, double min_share = 0);

    const QVector<TimelineSection> &sections() const { return parts; }
    bool empty() const { return parts.isEmpty(); }
    qint64 expected_msec() const;

    // Where on the bar (0 to 1) a status of the job puts it: within the
    // section of the phase the status is in. -1 for a status that does not
    // move the bar (a failure, or a device the job does not write).
    double position(const UpgradeStatus &status) const;
    // The section a status belongs to, or -1.
    int section_of(const UpgradeStatus &status) const;

private:
    QVector<TimelineSection> parts;
    qint64 reports = 0;
};

// A job's progress bar on its timeline, in per cent: it follows the job's
// statuses and never goes back; the job's last step (100) fills it.
class JobProgress
{
public:
    void reset(const JobTimeline &timeline = JobTimeline());
    // One of the job's logged steps (10, 33, 66, 100): only the last moves the bar.
    void step(int values);
    // A status of the job.
    void status(const UpgradeStatus &status);
    int percent() const { return value; }
    const JobTimeline &timeline() const { return scale; }

private:
    JobTimeline scale;
    int value = 0;
};

#endif // JOBTIMELINE_H
