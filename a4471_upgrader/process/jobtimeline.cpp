/*
 * Lays a job's devices and pauses out on a bar from 0 to 1 and turns the job's statuses into a
 * percentage on it. The constructor walks the plan once, giving each section a width by its
 * expected time; position then finds a status's section and how far into it the job is.
 * JobProgress keeps the highest percentage reached. Both the widths and the fill rest on
 * expected_phase_msec with the same report count, so they agree on a device's total.
 */
#include "process/jobtimeline.h"

#include <QtMath>

#include <cmath>

namespace {

// The phases of a device's work, in the order the job goes through them.
const UpgradeStatus::Step kWorkSteps[] = {UpgradeStatus::Connecting, UpgradeStatus::Entering,
                                          UpgradeStatus::Settling,   UpgradeStatus::Sending,
                                          UpgradeStatus::AwaitingResult, UpgradeStatus::Restarting};

// Gives every share below `min_share` that much and shrinks the others in
// proportion, until none is below it; nothing when they cannot all have it.
QVector<double> with_minimum(QVector<double> shares, double min_share)
{
    if (min_share <= 0 || min_share * shares.size() >= 1)
        return shares;
    QVector<bool> fixed(shares.size(), false);
    for (bool again = true; again;) {
        again = false;
        double fixed_total = 0;
        double free_total = 0;
        for (int i = 0; i < shares.size(); ++i) {
            if (fixed[i])
                fixed_total += min_share;
            else
                free_total += shares[i];
        }
        // Scales the shares not yet fixed to fill what the fixed ones leave. With a minimum of
        // 0.1, shares 0.01, 0.29, 0.70 first fix 0.01; the next pass has k = 0.9 / 0.99, giving
        // 0.1, about 0.264 and 0.636. Shrinking can push another share below the minimum, hence
        // the repeat; each repeat fixes at least one more, so it ends.
        const double k = free_total > 0 ? (1 - fixed_total) / free_total : 0;
        for (int i = 0; i < shares.size(); ++i) {
            if (fixed[i]) {
                shares[i] = min_share;
                continue;
            }
            shares[i] *= k;
            if (shares[i] < min_share) {
                fixed[i] = true;
                again = true;
            }
        }
    }
    return shares;
}

} // namespace

JobTimeline::JobTimeline(const UpgradePlan &plan, qint64 image_bytes, double min_share)
    : reports(image_report_count(image_bytes))
{
    bool transmitter_before = false;
    for (UpgradeStatus::Device device : plan.devices()) {
        const qint32 pause = pause_before_msec(device, transmitter_before);
        if (pause > 0) {
            TimelineSection s;
            s.device = device;
            s.pause = true;
            s.expected_msec = pause;
            parts << s;
        }
        TimelineSection work;
        work.device = device;
        double msec = 0;
        for (UpgradeStatus::Step step : kWorkSteps)
            msec += expected_phase_msec(step, device, reports);
        // At least 1 ms, so a plan with a device never has a total of zero to divide by.
        work.expected_msec = qMax<qint64>(1, qCeil(msec));
        parts << work;
        if (device != UpgradeStatus::RX)
            transmitter_before = true;
    }
    const double total = double(expected_msec());
    QVector<double> shares;
    for (const TimelineSection &s : parts)
        shares << (total > 0 ? s.expected_msec / total : 0);
    shares = with_minimum(shares, min_share);
    double at = 0;
    for (int i = 0; i < parts.size(); ++i) {
        parts[i].start = at;
        at += shares[i];
        // The last end is set to exactly 1.0, since the summed shares may miss it by a rounding
        // error.
        parts[i].end = i == parts.size() - 1 ? 1.0 : at;
    }
}

qint64 JobTimeline::expected_msec() const
{
    qint64 total = 0;
    for (const TimelineSection &s : parts)
        total += s.expected_msec;
    return total;
}

int JobTimeline::section_of(const UpgradeStatus &status) const
{
    if (status.step == UpgradeStatus::Failed)
        return -1;
    const bool pause = status.step == UpgradeStatus::Pausing;
    // A pause belongs to the device it precedes, so it is looked up by `next`, not by the device
    // just finished.
    const UpgradeStatus::Device device = pause ? status.next : status.device;
    for (int i = 0; i < parts.size(); ++i)
        if (parts[i].device == device && parts[i].pause == pause)
            return i;
    return -1;
}

double JobTimeline::position(const UpgradeStatus &status) const
{
    const int i = section_of(status);
    if (i < 0)
        return -1;
    const TimelineSection &s = parts[i];
    const double share = status.total > 0 ? qBound(0.0, double(status.done) / double(status.total), 1.0) : 0.0;
    double fill = 0;
    if (status.step == UpgradeStatus::Done) {
        fill = 1;
    } else if (s.pause) {
        fill = share;
    } else {
        // Phases before the current one count whole, the current one by its share: with 2 s before
        // it, 4 s half done and 10 s in all, the fill is 0.4. The comparison relies on the Step
        // values rising in the order of the work.
        double before = 0;
        double all = 0;
        double now = 0;
        for (UpgradeStatus::Step step : kWorkSteps) {
            const double w = expected_phase_msec(step, s.device, reports);
            if (step < status.step)
                before += w;
            else if (step == status.step)
                now = w * share;
            all += w;
        }
        fill = all > 0 ? qBound(0.0, (before + now) / all, 1.0) : 0.0;
    }
    return s.start + (s.end - s.start) * fill;
}

void JobProgress::reset(const JobTimeline &timeline)
{
    scale = timeline;
    value = 0;
}

void JobProgress::step(int values)
{
    if (values >= 100)
        value = 100;
}

void JobProgress::status(const UpgradeStatus &status)
{
    const double at = scale.position(status);
    if (at < 0)
        return;
    // Rounded down: a section shows full only when its phase has ended.
    const int now = qBound(0, int(std::floor(at * 100 + 1e-9)), 100);
    // Taking the larger value keeps the bar from going back. The tiny addend above stops a product
    // such as 0.29 * 100, which comes out just under 29, from showing as 28.
    value = qMax(value, now);
}
