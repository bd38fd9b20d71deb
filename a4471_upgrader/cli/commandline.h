#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include "cli/output.h"
#include "process/jobtimeline.h"
#include "process/statusthrottle.h"
#include "process/upgradeflow.h"
#include "process/upgraderunner.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Configs;
class LanguageMsg;
class Station;
class QIODevice;

// The command line's exit codes.
namespace cli_exit {
enum Code : int {
    Done = 0,         // versions read, every selected device upgraded and verified, or the scan ran
    Failed = 1,       // a device failed or did not come back with the file's version, or the file was refused
    NothingToDo = 2,  // every connected device already has the file's version
    Busy = 3,         // the window runs, or another job has this receiver
    NoReceiver = 4,   // no receiver, or several receivers without --device
    Usage = 64,       // the command line is wrong
    OutputFailed = 74, // standard output could not be written (the job ran to its end first)
    Stopped = 130     // stopped by Ctrl-C or SIGTERM
};
}

// The command-line program: the window's jobs without the window, for
// scripts and production lines.
//
//   a4471_upgrader_cli [--json] versions|upgrade|list|scan-headsets [options]
//
// It takes the same single-copy lock as the window, reads the same settings
// and texts (ini/ below the current directory, in the language the settings
// choose) and runs the same engine: the versions are read as 刷新 reads them,
// and an upgrade is the job 升级 runs, with the same log lines in
// debuglog.log and a row per device in the history file. Standard output
// carries only the command's results; errors and notices go to standard
// error.
//
// Stop signals (SIGINT, SIGTERM, SIGHUP; Ctrl-C on Windows): during a
// transfer the first one only warns, and a second one within 5 s stops the
// job (the link is closed, exit code 130); at any other time the program
// stops at once with 130. While `upgrade --repeat` waits for a receiver, one
// ends the loop with its summary.
class CommandLine : public QObject
{
    Q_OBJECT
public:
    // `out` and `err` stand for standard output and standard error.
    CommandLine(QIODevice *out, QIODevice *err, QObject *parent = nullptr);
    ~CommandLine() override;

    // Standard error is a terminal `columns()` wide (asked at every redraw):
    // a job draws its progress bar there.
    void set_terminal(bool on, std::function<int()> columns = {}) { output.set_terminal(on, std::move(columns)); }
    // The single-copy lock to take (the machine's own, shared with the
    // window, unless a test names one of its own).
    void set_lock_name(const QString &name) { lock_name = name; }
    // Whether run() installs the log handler that writes debuglog.log (the
    // program does; a test that collects the messages itself does not).
    void set_log_file(bool on) { log_file = on; }

    // Runs one command line (arguments[0] is the program's name) and returns
    // its exit code.
    int run(const QStringList &arguments);

private:
    struct Firmware
    {
        QString path;
        QString version;
        qint64 size = 0;
    };
    struct Tally
    {
        int sets = 0;
        int succeeded = 0;
        int failed = 0;
        int nothing_to_do = 0;
    };

    int usage(const QString &message);
    int finish(int code, const QString &result, const QString &message, const UpgradeReason &reason = UpgradeReason(),
               const Output::Fields &extra = Output::Fields());
    // The texts for a command line that ends before the log is set up (help,
    // a usage error, another copy running): read without a word to the log.
    void load_texts_quietly();
    int command_versions();
    int command_list();
    int command_scan_headsets();
    int command_upgrade(const QString &firmware_option, bool dry_run, bool repeat);
    int upgrade_repeatedly(const Firmware &firmware, bool dry_run);
    // station: every receiver plugged in upgraded by a job of its own, up to `most` at once.
    int command_station(const QString &firmware_option, int most);
    int finish_job(JobResult result, bool dry_run);
    // Finds and checks the firmware file; false with a message for the user.
    bool take_firmware(const QString &given, Firmware *firmware, QString *refusal, UpgradeReason *why);
    // Runs one job and shows what it does, but not its result.
    JobResult run_job(const Firmware &firmware, bool dry_run);
    // --repeat: waits for exactly one receiver (the chosen one with
    // --device); false when a stop signal ended the wait.
    bool wait_for_receiver(ReceiverEntry *entry);
    // --repeat: waits until that receiver has gone; false when stopped.
    bool wait_until_gone(const ReceiverEntry &entry);
    void on_stop_signal(int signal_number);
    [[noreturn]] void stop_now(const QString &signal_name);
    QString no_receiver_text(int opened) const;
    // The receiver a job without --repeat opens: the chosen one, else the one
    // listed alone; false when there is no such one.
    bool receiver_of_job(ReceiverEntry *entry) const;
    // Takes the receiver's own lock; false (busy_text says why) when another
    // job holds it or it cannot be taken.
    bool lock_receiver(const ReceiverEntry &entry);
    int finish_busy_receiver();
    // A receiver as the user names it: its serial number, else its path.
    static QString receiver_name(const ReceiverEntry &entry);

    // Made once the log is set up: reading the settings logs. A command line
    // that ends before that reads its texts from settings of its own.
    std::unique_ptr<Configs> early_settings;
    std::unique_ptr<LanguageMsg> texts;
    Output output;
    JobProgress progress;
    StatusThrottle throttle{100};  // milliseconds: ten a second
    QString lock_name;
    bool log_file = true;
    bool logging = false;          // the log handler is ours: statements may be logged
    QString chosen_device;         // --device
    ReceiverEntry busy_receiver;   // the receiver whose lock was not taken, and why
    QString busy_text;
    UpgradeRunner *runner = nullptr;
    Station *station = nullptr;    // while the station runs
    bool job_running = false;      // from the plan to the end of the engine's job
    bool stop_asked = false;       // a stop was passed on to the job
    qint64 first_stop_ms = -1;     // the warned stop signal during a transfer
    bool waiting = false;          // --repeat waits for a receiver to come or go
    bool stop_waiting = false;
    bool repeating = false;
    Tally tally;
    bool downgrade_allowed = false;  // --allow-downgrade
    UpgradeSelection selection;      // --only, --reinstall
    // The last job's reason and outcome texts.
    UpgradeReason last_reason;
    OutcomeText last_outcome;
    UpgradeStatus last_shown;
    bool shown_any = false;
};

// The program's entry: the application object, the standard streams, and
// one command line.
int run_command_line(int argc, char *argv[]);

#endif // COMMANDLINE_H
