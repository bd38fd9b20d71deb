/*
 * Builds the interface's sentences from templates held in LanguageMsg, filling in device names,
 * counts, seconds and versions. status_text treats pauses and the transfer on their own because
 * they need more than a device name, and takes the other steps from a table. verification_texts
 * turns the outcomes of the check after a job into one sentence each.
 */
#include "statustext.h"

#include "languagemsg.h"
#include "process/upgradeplan.h"
#include "utilities/firmwarefile.h"

QString status_text(const LanguageMsg &texts, const UpgradeStatus &status)
{
    const QString device = device_name(status.device);
    if (status.step == UpgradeStatus::Pausing) {
        // Milliseconds are rounded up to whole seconds: 22001 left shows 23, and 0 shows only when
        // nothing is left. A wait that overruns its total is held at 0.
        const qint64 left_s = (qMax<qint64>(0, status.total - status.done) + 999) / 1000;
        const QString next = device_name(status.next);
        if (status.device == UpgradeStatus::None)
            return texts.status_pausing_first.arg(left_s).arg(next);
        return texts.status_pausing.arg(device).arg(left_s).arg(next);
    }
    if (status.step == UpgradeStatus::Sending)
        return texts.status_sending.arg(device).arg(status.done).arg(status.total);
    // The other steps name the device only; in the order of UpgradeStatus::Step.
    static QString LanguageMsg::*const by_step[] = {
        nullptr,                        // Pausing
        &LanguageMsg::status_connecting,
        &LanguageMsg::status_entering,
        &LanguageMsg::status_settling,
        nullptr,                        // Sending
        &LanguageMsg::status_awaiting,
        &LanguageMsg::status_restarting,
        &LanguageMsg::status_done,
        &LanguageMsg::status_failed,
    };
    // The step is the table's index, so a change to UpgradeStatus::Step needs the same change in
    // the table. A value outside it, or one with a null entry, gives an empty text.
    const int step = int(status.step);
    if (step < 0 || step >= int(sizeof(by_step) / sizeof(by_step[0])) || !by_step[step])
        return QString();
    const QString text = (texts.*by_step[step]).arg(device);
    // A wait says how long it may still last.
    if (status.total > 0 && status.step != UpgradeStatus::Done && status.step != UpgradeStatus::Failed)
        return text + texts.status_seconds_left.arg((qMax<qint64>(0, status.total - status.done) + 999) / 1000);
    return text;
}

QStringList verification_texts(const LanguageMsg &texts, const QList<DeviceOutcome> &outcomes,
                               const QString &file_version)
{
    QStringList said;
    for (const DeviceOutcome &o : outcomes) {
        const QString name = device_name(o.device);
        // The order matters: a device that is not back is reported as such whatever its version,
        // and an empty version is never compared. Verified means compare_versions finds the two
        // equal, and the text then shows the file's version. Both values go into one arg call, so
        // a percent sign in a name is not taken for a placeholder.
        if (!o.back)
            said << texts.status_not_back.arg(name);
        else if (!o.after.isEmpty() && compare_versions(o.after, file_version) == 0)
            said << texts.status_verified.arg(name, file_version);
        else if (o.after.isEmpty())
            // Back, but it did not answer the reading: its row's text.
            said << texts.status_still.arg(name, o.device == UpgradeStatus::RX    ? texts.lb_dev_cur_rx_ver_status
                                                 : o.device == UpgradeStatus::TX1 ? texts.lb_dev_cur_tx1_ver_status
                                                                                  : texts.lb_dev_cur_tx2_ver_status);
        else
            said << texts.status_still.arg(name, o.after);
    }
    return said;
}
