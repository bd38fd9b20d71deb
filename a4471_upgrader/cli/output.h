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

#include <functional>

class LanguageMsg;
class QIODevice;

// What the command line shows, as text for a person or as JSON lines for a
// program (one object a line on standard output, and nothing else there).
//
// Text: the command's results on standard output, one line per fact, in the
// interface language; errors and notices for a person (a failure, the stop
// warning, the wait for a receiver, usage errors) on standard error, where a
// terminal also shows a one-line progress bar during a job.
//
// A write to standard output that fails (a full disk, a reader gone) is
// remembered and nothing more is written there; the command ends as it would
// and then says so (output_failed()).
class Output
{
public:
    // One JSON line's members, in the order they are written.
    using Fields = QList<QPair<QString, QJsonValue>>;

    Output(QIODevice *out, QIODevice *err);

    // The interface texts; needed by everything but lines, notices and results.
    void set_texts(const LanguageMsg *table) { texts = table; }

    void set_json(bool on) { json = on; }
    bool is_json() const { return json; }
    // Only the result: nothing but the final line (text) or the result event (JSON).
    void set_quiet(bool on) { quiet = on; }
    // Standard error is a terminal `columns()` wide, asked at every redraw (0:
    // it does not say, 80 is taken); text mode draws the progress bar there.
    void set_terminal(bool on, std::function<int()> columns = {});
    // No progress bar, even on a terminal.
    void set_progress(bool on) { progress = on; }
    // Station mode: every JSON event carries "serial" (null for the
    // station's own events).
    void set_station(bool on) { station = on; }

    // Whether a write to standard output failed, and why.
    bool output_failed() const { return out_failed; }
    const QString &output_error() const { return out_error; }

    void firmware(const QString &path, const QString &version, qint64 size);
    void versions(const DeviceVersions &versions);
    // The devices the job upgrades; `selection` as the user limited it.
    void plan(const UpgradePlan &plan, const UpgradeSelection &selection);
    // A status of the job with the bar's value; `step_change`: the first
    // status of a step (a text line), else a progress update.
    void status(const UpgradeStatus &status, int percent, bool step_change);
    // The job is over: the progress bar goes.
    void job_over();
    void verifying();
    // The check's countdown: a progress line on a terminal, an event in JSON.
    void check_waiting(const QString &text, qint64 waited_ms, qint64 limit_ms);
    // The check after the job, one text per device.
    void verification(const QList<DeviceOutcome> &outcomes, const QString &file_version);
    void device(const DeviceOutcome &outcome);
    void headset(const QString &port, const DeviceInfo &info);
    void receiver(const ReceiverEntry &entry);
    void waiting_for_receiver();
    // The first stop signal during a transfer: a second one within `seconds` stops it.
    void stop_warning(int seconds);
    // The job's rows could not be added to the history file.
    void history_failed(const QString &path, const QString &reason);
    // One set of --repeat: `result` the code word, `said` its outcome for a person.
    void set(int number, const ReceiverEntry &receiver, const QString &result, const QString &said);
    void summary(int sets, int succeeded, int failed, int nothing_to_do);
    // Station mode: a set's own JSON line, as its job wrote it with its
    // serial number put in (JSON only).
    void set_event_line(const QByteArray &line);
    // Station mode: a line of a set for a person, after the receiver's name
    // (text only).
    void set_line(const QString &receiver, const QString &text);
    // Station mode: a set is over; `named` the receiver for a person, `said`
    // its outcome, `reason` its job's reason object (or null).
    void station_set(int number, const ReceiverEntry &receiver, const QString &named, const QString &result,
                     int exit_code, const QString &said, const QJsonValue &reason);
    // A one-line summary kept up to date on a terminal's standard error (text only).
    void live(const QString &text);
    // `reason`, when there is one, goes with the JSON line as an object
    // {"code","device","step","message"}.
    // In text mode the message goes to standard output after a success
    // (exit codes 0 and 2) and to standard error otherwise. `extra` fields
    // follow the message in the JSON line.
    void result(const QString &result, int exit_code, const QString &message,
                const UpgradeReason &reason = UpgradeReason(), const Fields &extra = Fields());
    // A reason as its JSON object; null for none.
    QJsonValue reason_value(const UpgradeReason &reason) const;

    // A line of text for a person: standard output in text mode, standard
    // error in JSON mode.
    void line(const QString &text);
    // A notice on standard error, in both modes (not with --quiet).
    void notice(const QString &text);
    // An error on standard error, in both modes, even with --quiet.
    void error(const QString &text);
    void flush();

    // Status step names as the JSON lines give them ("awaiting-result").
    static QString step_name(UpgradeStatus::Step step);
    // A device's name, or null for none.
    static QJsonValue device_value(UpgradeStatus::Device device);
    // A version text, or null for a device that did not answer.
    static QJsonValue version_value(const QString &version);

    // The line of one event: {"event":name, fields...}.
    static QByteArray event_line(const QString &name, const Fields &fields);

private:
    void event(const QString &name, const Fields &fields);
    // The result event is written even with --quiet.
    void write_event(const QString &name, const Fields &fields);
    void write_out(const QString &text);
    void write_out_bytes(const QByteArray &bytes);
    void write_err(const QString &text);
    bool bar_on() const { return terminal && progress && !json && !quiet; }
    int terminal_columns() const;
    void draw_bar(int percent, const QString &text);
    void clear_bar();

    QIODevice *out;
    QIODevice *err;
    const LanguageMsg *texts = nullptr;
    bool json = false;
    bool quiet = false;
    bool terminal = false;
    bool progress = true;
    bool station = false;
    std::function<int()> columns;
    int bar_width = 0;   // the columns the bar shown takes; 0: none is shown
    bool out_failed = false;
    QString out_error;
};

#endif // CLI_OUTPUT_H
