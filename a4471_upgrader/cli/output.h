#ifndef CLI_OUTPUT_H
#define CLI_OUTPUT_H

#include "hid_api.h"
#include "process/devicecheck.h"
#include "process/upgradeplan.h"
#include "process/upgradereason.h"
#include "process/upgraderunner.h"
#include "process/versionquery.h"

#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class LanguageMsg;
class QIODevice;

// What the command line shows, as text for a person or as JSON lines for a
// program (one object a line on standard output, and nothing else there).
//
// Text: one line per fact on standard output, in the interface language where
// the window has a text for it; on a terminal, a one-line progress bar on
// standard error during a job. Notices for a person (the stop warning, the
// wait for a receiver in JSON mode, usage errors) go to standard error.
class Output
{
public:
    Output(QIODevice *out, QIODevice *err);

    // The interface texts; needed by everything but lines, notices and results.
    void set_texts(const LanguageMsg *table) { texts = table; }

    void set_json(bool on) { json = on; }
    bool is_json() const { return json; }
    // Standard error is a terminal: text mode draws the progress bar there.
    void set_terminal(bool on) { terminal = on; }

    void firmware(const QString &path, const QString &version, qint64 size);
    void versions(const DeviceVersions &versions);
    void plan(const UpgradePlan &plan);
    // A status of the job with the bar's value; `step_change`: the first
    // status of a step (a text line), else a progress update.
    void status(const UpgradeStatus &status, int percent, bool step_change);
    // The job is over: the progress bar goes.
    void job_over();
    void verifying();
    // The check's countdown: a progress line on a terminal only.
    void check_waiting(const QString &text);
    // The check after the job, one text per device.
    void verification(const QList<DeviceOutcome> &outcomes, const QString &file_version);
    void device(const DeviceOutcome &outcome);
    void headset(const QString &port, const DeviceInfo &info);
    void receiver(const ReceiverEntry &entry);
    void waiting_for_receiver();
    void set(int number, const QString &serial, const QString &result);
    void summary(int sets, int succeeded, int failed, int nothing_to_do);
    // `reason`, when there is one, goes with the JSON line as an object
    // {"code","device","step","message"}.
    void result(const QString &result, int exit_code, const QString &message,
                const UpgradeReason &reason = UpgradeReason());
    // A reason as its JSON object; null for none.
    QJsonValue reason_value(const UpgradeReason &reason) const;

    // A line of text for a person: standard output in text mode, standard
    // error in JSON mode.
    void line(const QString &text);
    // A notice on standard error, in both modes.
    void notice(const QString &text);
    void flush();

    // Status step names as the JSON lines give them ("awaiting-result").
    static QString step_name(UpgradeStatus::Step step);
    // A device's name, or null for none.
    static QJsonValue device_value(UpgradeStatus::Device device);
    // A version text, or null for a device that did not answer.
    static QJsonValue version_value(const QString &version);

    // One JSON line's members, in the order they are written.
    using Fields = QList<QPair<QString, QJsonValue>>;
    // The line of one event: {"event":name, fields...}.
    static QByteArray event_line(const QString &name, const Fields &fields);

private:
    void event(const QString &name, const Fields &fields);
    void write_out(const QString &text);
    void write_err(const QString &text);
    void draw_bar(int percent, const QString &text);
    void clear_bar();

    QIODevice *out;
    QIODevice *err;
    const LanguageMsg *texts = nullptr;
    bool json = false;
    bool terminal = false;
    bool bar_shown = false;
};

#endif // CLI_OUTPUT_H
