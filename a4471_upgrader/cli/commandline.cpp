/*
 * Runs the upgrader's jobs without a window: it checks the command line, takes the shared lock,
 * opens the log, runs one command and hands back an exit code. run_command_line sets up the
 * application object and the two output streams, CommandLine::run picks the command, and a
 * command's outcome goes through finish, which writes the result, logs it and settles the code. An
 * upgrade passes from take_firmware through lock_receiver to run_job, whose signals feed the
 * output and the progress. Stop signals come in through on_stop_signal, which decides by the
 * members station, runner and waiting what to end, so these must be set just while the matching
 * work runs.
 */
#include "commandline.h"

#include "cli/station.h"
#include "cli/terminal.h"
#include "hid_api.h"
#include "languagemsg.h"
#include "loghandler.h"
#include "process/devicecheck.h"
#include "process/deviceupgrade.h"
#include "process/upgradeflow.h"
#include "process/versionquery.h"
#include "receiver_protocol.h"
#include "utilities/clock.h"
#include "utilities/configs.h"
#include "utilities/firmwarefile.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"
#include "utilities/stopsignals.h"
#include "utilities/timeout.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Printed by --version and in front of usage messages. It is fixed here and not taken from the
// first argument, so a renamed copy reports the same name.
const char kProgram[] = "a4471_upgrader_cli";

// The time a second stop signal has to come, after the warning, to stop a transfer.
constexpr qint64 kSecondStopMs = 5000;
// --repeat looks for receivers this often.
constexpr qint32 kReceiverPollMs = 500;

// The receive callback of the links that read versions: notes a reply of the
// receiver's version, as the window's does.
int note_reply(int nRecvFlag, unsigned char u8Cmd, unsigned char *, unsigned short, void *)
{
    // A reply with a nonzero flag or another command byte passes without a log line, and the
    // callback returns 0 either way.
    if (nRecvFlag == 0 && u8Cmd == receiver_protocol::kReplyRxVersion)
        LOG_STMT() << "GetVersion!!!!!!!!!!!!!!!";
    return 0;
}

// Gives the result word of a job's result line. NoReceiver and SeveralReceivers share one word,
// and Failed and Declined leave the switch for the return at the end. There is no default label,
// so a compiler that checks enum switches can point out a newly added JobResult.
QString job_result_name(JobResult result)
{
    switch (result) {
    case JobResult::Success:
        return QStringLiteral("success");
    case JobResult::NothingToDo:
        return QStringLiteral("nothing-to-do");
    case JobResult::NoReceiver:
    case JobResult::SeveralReceivers:
        return QStringLiteral("no-receiver");
    case JobResult::Refused:
        return QStringLiteral("busy");
    case JobResult::Stopped:
        return QStringLiteral("stopped");
    case JobResult::Failed:
    case JobResult::Declined:
        break;
    }
    return QStringLiteral("failed");
}

} // namespace

// Nothing is locked or parsed yet; that is left to run. lock_name serves twice: as the name of the
// job's shared lock and as an input to the name of the lock on a single receiver.
CommandLine::CommandLine(QIODevice *out, QIODevice *err, QObject *parent)
        : QObject(parent), output(out, err), lock_name(InstanceLock::default_name())
{
}

CommandLine::~CommandLine() = default;

namespace {

// Whether a command line asks for JSON, read before it is parsed: a script
// that asked for JSON gets its result line even when the rest is wrong
// ("--json", "--json=…", or "-j" among short options before one that takes a
// value).
bool asks_for_json(const QStringList &arguments)
{
    // Works on the raw arguments, because its answer is needed when the parser rejects them. A
    // bare "--" ends the options, so a "--json" after it is an ordinary word.
    for (const QString &a : arguments) {
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--json") || a.startsWith(QLatin1String("--json=")))
            return true;
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--"))) {
            // Walks through grouped short options. "-nj" passes n, meets j and gives true; "-fj"
            // stops at f, because the j there is the file's name. A lone "-" leaves nothing to
            // walk through.
            for (const QChar c : a.midRef(1)) {
                if (c == QLatin1Char('j'))
                    return true;
                if (c == QLatin1Char('f') || c == QLatin1Char('d'))
                    break;  // the rest is the option's value
            }
        }
    }
    return false;
}

// Drops every message while the texts are read before the log is set up.
void drop_message(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

// Makes the texts available for messages that come before the log exists. It may be called from
// several places: once texts is set, it returns at once.
void CommandLine::load_texts_quietly()
{
    if (texts)
        return;
    // Settings of their own: the program's single settings object is made
    // once the log is there to take what reading it says.
    const QtMessageHandler before = qInstallMessageHandler(drop_message);
    // The texts are built on a bare pointer to these settings, so the settings are made first and
    // kept in a member beside them.
    early_settings = std::make_unique<Configs>();
    texts = std::make_unique<LanguageMsg>(early_settings.get());
    texts->load_configured_language();
    // The former handler goes back as soon as the texts are read, so that messages are dropped
    // during this load and not after it.
    qInstallMessageHandler(before);
    output.set_texts(texts.get());
}

// Runs one command line from start to end and returns the exit code. Usage errors, help and
// version are settled first, so a wrong command line takes no lock, opens no log and addresses no
// receiver. After that the order is fixed: stop signals, lock, log, texts, choice of receiver,
// command.
int CommandLine::run(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Where an option has two names, the long one stands last: the messages below write "--"
    // followed by names().last(). A new option must keep that order.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption firmware({QStringLiteral("f"), QStringLiteral("firmware")}, QString(),
                                      QStringLiteral("PATH"));
    const QCommandLineOption dry_run(QStringList{QStringLiteral("n"), QStringLiteral("dry-run")});
    const QCommandLineOption json(QStringList{QStringLiteral("j"), QStringLiteral("json")});
    const QCommandLineOption device({QStringLiteral("d"), QStringLiteral("device")}, QString(),
                                    QStringLiteral("PATH"));
    const QCommandLineOption repeat(QStringLiteral("repeat"));
    const QCommandLineOption allow_downgrade(QStringLiteral("allow-downgrade"));
    const QCommandLineOption only(QStringLiteral("only"), QString(), QStringLiteral("LIST"));
    const QCommandLineOption reinstall(QStringLiteral("reinstall"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption no_progress(QStringLiteral("no-progress"));
    const QCommandLineOption max(QStringLiteral("max"), QString(), QStringLiteral("N"));
    // An option has to be in this list to be known to the parser and to be covered by the check
    // for repeated options.
    const QList<const QCommandLineOption *> options = {&help,   &version,         &firmware, &dry_run,
                                                       &json,   &device,          &repeat,   &allow_downgrade,
                                                       &only,   &reinstall,       &quiet,    &no_progress,
                                                       &max};
    for (const QCommandLineOption *o : options)
        parser.addOption(*o);

    // The output mode must be set before parsing, since a parse error already writes a result. The
    // program's own name is cut off first.
    output.set_json(asks_for_json(arguments.mid(1)));
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // An option given twice would leave one of its values unused.
    QStringList seen;
    // The parser reports the names as they were typed, so both spellings are brought to the long
    // one. With "-f a --firmware b" the first gives "--firmware" and is noted, the second gives
    // "--firmware" again and is refused.
    for (const QString &name : parser.optionNames()) {
        for (const QCommandLineOption *o : options) {
            if (!o->names().contains(name))
                continue;
            const QString long_name = QStringLiteral("--") + o->names().last();
            if (seen.contains(long_name)) {
                // The message is built from the texts before usage gets the chance to load them,
                // so they are loaded here; the call inside usage then returns at once.
                load_texts_quietly();
                return usage(texts->cli_usage_repeated.arg(long_name));
            }
            seen << long_name;
        }
    }
    // The parser's own answer replaces the early guess, now that it is known which words are
    // options and which are values.
    output.set_json(parser.isSet(json));
    // Help and version are text for a person, on standard output, in any mode.
    if (parser.isSet(help) || parser.isSet(version))
        output.set_json(false);
    // Help comes before version when both are given, and both come before the check of the
    // command, so neither needs one.
    if (parser.isSet(help)) {
        load_texts_quietly();
        output.line(texts->cli_help.trimmed());
        return cli_exit::Done;
    }
    if (parser.isSet(version)) {
        output.line(QStringLiteral("%1 %2").arg(QLatin1String(kProgram), QStringLiteral(A4471_TOOL_VERSION)));
        return cli_exit::Done;
    }

    load_texts_quietly();
    const QStringList commands = parser.positionalArguments();
    if (commands.isEmpty())
        return usage(texts->cli_usage_no_command);
    if (commands.size() > 1)
        return usage(texts->cli_usage_one_command.arg(commands.join(QLatin1Char(' '))));
    const QString command = commands.first();
    static const QStringList known = {QStringLiteral("versions"), QStringLiteral("upgrade"), QStringLiteral("list"),
                                      QStringLiteral("scan-headsets"), QStringLiteral("station")};
    if (!known.contains(command))
        return usage(texts->cli_usage_unknown_command.arg(command));
    const bool upgrade = command == QLatin1String("upgrade");
    const bool station = command == QLatin1String("station");
    // The station's jobs are upgrades of a receiver each: only the file and
    // the downgrade are the station's to choose.
    for (const QCommandLineOption *of_upgrade : {&firmware, &allow_downgrade})
        if (!upgrade && !station && parser.isSet(*of_upgrade))
            return usage(texts->cli_usage_option_of.arg(QStringLiteral("--") + of_upgrade->names().last(),
                                                        QStringLiteral("upgrade, station")));
    for (const QCommandLineOption *only_upgrade : {&dry_run, &repeat, &only, &reinstall, &quiet, &no_progress})
        if (!upgrade && parser.isSet(*only_upgrade))
            return usage(texts->cli_usage_option_of.arg(QStringLiteral("--") + only_upgrade->names().last(),
                                                        QStringLiteral("upgrade")));
    if (!station && parser.isSet(max))
        return usage(texts->cli_usage_option_of.arg(QStringLiteral("--max"), QStringLiteral("station")));
    // The number used when --max is not given.
    int most = 8;
    if (parser.isSet(max)) {
        bool number = false;
        most = parser.value(max).toInt(&number);
        // number stays false for text such as "abc" and for a value too large for an int. Of the
        // numbers, 1 and 64 are still taken, 0 and 65 are refused.
        if (!number || most < 1 || most > 64)
            return usage(texts->cli_usage_max_value);
    }
    if (parser.isSet(device) && !upgrade && command != QLatin1String("versions"))
        return usage(texts->cli_usage_option_of.arg(QStringLiteral("--device"), QStringLiteral("versions, upgrade")));
    // An empty chosen_device means "no choice" further on, so an empty value has to be refused
    // here; otherwise the job would go to whichever single receiver is attached.
    if (parser.isSet(device) && parser.value(device).isEmpty())
        return usage(texts->cli_usage_device_value);
    // For the same reason an empty path is refused: take_firmware reads it as "search the current
    // folder".
    if (parser.isSet(firmware) && parser.value(firmware).isEmpty())
        return usage(texts->cli_usage_firmware_value);
    // Starts from a fresh selection, so that nothing of an earlier run stays in it; --reinstall
    // and --only then fill it in.
    selection = UpgradeSelection();
    selection.reinstall = parser.isSet(reinstall);
    if (parser.isSet(only)) {
        QString bad;
        if (!UpgradeSelection::parse(parser.value(only), &selection, &bad))
            return usage(texts->cli_usage_only_value.arg(bad));
    }
    output.set_quiet(parser.isSet(quiet));
    output.set_progress(!parser.isSet(no_progress));

    // From here on SIGINT, SIGTERM and SIGHUP come through the event loop, and
    // a closed standard output never ends the program.
    const QMetaObject::Connection stops =
        connect(StopSignals::install(), &StopSignals::requested, this, &CommandLine::on_stop_signal);

    // The machine's lock, shared with other command-line jobs and never
    // beside a window, before anything is logged or any device is looked for.
    const InstanceLock::State lock = InstanceLock::acquire(lock_name, InstanceLock::Mode::Shared);
    // Only a lock held elsewhere ends the run. A lock that could not be taken for another reason
    // is logged below and the command goes on.
    if (lock == InstanceLock::State::HeldElsewhere) {
        // The notice's text; nothing goes to the running copy's log file.
        disconnect(stops);
        return finish(cli_exit::Busy, QStringLiteral("busy"), texts->msg_busy_window, UpgradeReason(),
                      {{QStringLiteral("held_by"), QStringLiteral("window")}});
    }
    // Beside another job in this folder, the log is this job's own: named by
    // its receiver, else by the process.
    if (log_file)
        install_log_handler(LogEcho::None,
                            parser.isSet(device)
                                ? device_log_name(parser.value(device))
                                : QStringLiteral("debuglog-%1.log").arg(QCoreApplication::applicationPid()));
    // From here on finish writes its log lines. The usage and busy results above come while this
    // is still false and leave no trace in the log.
    logging = true;
    if (lock != InstanceLock::State::Held)
        LOG_STMT() << "single-copy lock not taken:" << InstanceLock::reason();
    LOG_STMT() << "command line start:" << arguments.mid(1).join(QLatin1Char(' ')) << Qt::endl
               << "app build  time is " << __DATE__ << __TIME__;
    // Read again, now that the log takes what reading the settings says.
    output.set_texts(nullptr);
    // The assignment destroys the texts that the output was pointing to. That is why the output's
    // pointer is cleared before it and set again after it.
    texts = std::make_unique<LanguageMsg>();
    output.set_texts(texts.get());
    texts->load_configured_language();

    chosen_device = parser.value(device);
    // The choice is held by hid_api, outside this object, so it must be made before a command
    // looks for receivers. It is cleared again after the command.
    hid_api::choose_receiver(chosen_device);
    if (!chosen_device.isEmpty())
        LOG_STMT() << "receiver chosen:" << chosen_device;

    int code = cli_exit::Done;
    if (command == QLatin1String("versions"))
        code = command_versions();
    else if (command == QLatin1String("list"))
        code = command_list();
    else if (command == QLatin1String("scan-headsets"))
        code = command_scan_headsets();
    else if (station) {
        // Must be set before the command starts: command_station copies it into the station's
        // settings, and run_job copies it into the downgrade check.
        downgrade_allowed = parser.isSet(allow_downgrade);
        code = command_station(parser.value(firmware), most);
    } else {
        downgrade_allowed = parser.isSet(allow_downgrade);
        code = command_upgrade(parser.value(firmware), parser.isSet(dry_run), parser.isSet(repeat));
    }

    hid_api::choose_receiver(QString());
    // A signal that comes after this no longer reaches on_stop_signal, so it cannot act on a
    // command that is already over.
    disconnect(stops);
    logging = false;
    return code;
}

// Ends a run whose command line is wrong. A parse error can arrive before the texts are loaded, so
// they are loaded here first.
int CommandLine::usage(const QString &message)
{
    load_texts_quietly();
    return finish(cli_exit::Usage, QStringLiteral("usage"),
                  QStringLiteral("%1: %2").arg(QLatin1String(kProgram), texts->cli_usage.arg(message)));
}

// The common end of the commands: writes the result, logs it and returns the code to leave with.
// That code can differ from the one passed in: a job that ended with Done returns OutputFailed
// when standard output could not be written.
int CommandLine::finish(int code, const QString &result, const QString &message, const UpgradeReason &reason,
                        const Output::Fields &extra)
{
    if (!output.output_failed())
        output.result(result, code, message, reason, extra);
    // Asked a second time because writing the result line just above may itself have been the
    // write that failed.
    if (output.output_failed()) {
        // Standard output is gone: the result, and why it is not there, go
        // to standard error; the job has run to its end.
        if (!message.isEmpty())
            output.error(message);
        output.error(texts->cli_output_failed.arg(output.output_error()));
        if (logging)
            LOG_STMT() << "standard output not written:" << output.output_error();
        // Replaced before the log line below, so that the log shows the code that is really
        // returned.
        code = cli_exit::OutputFailed;
    }
    if (logging)
        LOG_STMT() << "command line end:" << result << "exit code =" << code;
    output.flush();
    return code;
}

// Tells "several attached" from the other failures to open. Any value but
// HID_OPEN_MULTIPLE_RECEIVERS, such as the -1 from finish_job, gives the same text that
// command_list uses when it finds no receiver.
QString CommandLine::no_receiver_text(int opened) const
{
    return opened == HID_OPEN_MULTIPLE_RECEIVERS ? texts->msg_multiple_receivers : texts->lb_dev_cur_rx_ver_status;
}

// Finds the receiver the job will work on, so that it can be locked beforehand. Without --device
// it must be the one receiver listed: none or two give -1 and false, and entry stays untouched.
// Callers go on after false and leave it to the opening of the link to report the cause.
bool CommandLine::receiver_of_job(ReceiverEntry *entry) const
{
    const QList<ReceiverEntry> listed =
        hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    const int index = chosen_device.isEmpty() ? (listed.size() == 1 ? 0 : -1)
                                              : hid_api::chosen_among(listed, chosen_device);
    if (index < 0)
        return false;
    *entry = listed.at(index);
    return true;
}

// Takes the lock of one receiver. On false, busy_receiver and busy_text are filled in for
// finish_busy_receiver and for the loop of --repeat. Unlike the program's lock in run, a lock that
// cannot be taken at all also refuses the job here.
bool CommandLine::lock_receiver(const ReceiverEntry &entry)
{
    const QString name = InstanceLock::receiver_lock_name(entry.serial, entry.path, lock_name);
    const InstanceLock::State state = InstanceLock::acquire_receiver(name);
    if (state == InstanceLock::State::Held)
        return true;
    busy_receiver = entry;
    if (state == InstanceLock::State::HeldElsewhere) {
        LOG_STMT() << "receiver" << receiver_name(entry) << "in use by another job:" << name;
        busy_text = texts->msg_busy_receiver.arg(receiver_name(entry));
    } else {
        LOG_STMT() << "receiver lock not taken:" << InstanceLock::receiver_reason();
        busy_text = texts->msg_lock_unavailable.arg(InstanceLock::receiver_reason());
    }
    return false;
}

// To be called only after lock_receiver has returned false, since it reports the receiver and the
// text stored there.
int CommandLine::finish_busy_receiver()
{
    return finish(cli_exit::Busy, QStringLiteral("busy"), busy_text, UpgradeReason(),
                  {{QStringLiteral("held_by"), QStringLiteral("job")},
                   {QStringLiteral("receiver"), receiver_name(busy_receiver)}});
}

// A receiver without a serial number is named by its path.
QString CommandLine::receiver_name(const ReceiverEntry &entry)
{
    return entry.serial.isEmpty() ? entry.path : entry.serial;
}

int CommandLine::command_versions()
{
    // The queries are writes: the receiver is this job's alone meanwhile.
    ReceiverEntry entry;
    // The lock is tried only when a receiver was found; with none, the read below fails to open
    // and gives the reason.
    if (receiver_of_job(&entry) && !lock_receiver(entry))
        return finish_busy_receiver();
    const DeviceVersions versions = VersionQuery(note_reply, nullptr).read();
    if (versions.opened < 0)
        return finish(cli_exit::NoReceiver, QStringLiteral("no-receiver"), no_receiver_text(versions.opened));
    // Written before the check for missing ones, so the versions that could be read are shown even
    // when the command fails. With TX2 alone unread, the others are printed and the result is
    // "failed" with that one name under "unread".
    output.versions(versions);
    // Every version the command is asked for must be there to call it done.
    QStringList unread;
    QJsonArray unread_names;
    for (UpgradeStatus::Device d : {UpgradeStatus::TX1, UpgradeStatus::TX2, UpgradeStatus::RX}) {
        if (!version_of(versions, d).isEmpty())
            continue;
        unread << device_name(d);
        unread_names.append(device_name(d));
    }
    if (!unread.isEmpty())
        return finish(cli_exit::Failed, QStringLiteral("failed"),
                      texts->cli_not_read.arg(unread.join(texts->list_separator)), UpgradeReason(),
                      {{QStringLiteral("unread"), unread_names}});
    return finish(cli_exit::Done, QStringLiteral("success"), QString());
}

// Lists the attached receivers without taking a receiver lock, so it also works beside a job that
// is writing to one of them.
int CommandLine::command_list()
{
    const QList<ReceiverEntry> receivers =
        hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
    if (receivers.isEmpty())
        return finish(cli_exit::NoReceiver, QStringLiteral("no-receiver"), texts->lb_dev_cur_rx_ver_status);
    for (const ReceiverEntry &entry : receivers)
        output.receiver(entry);
    return finish(cli_exit::Done, QStringLiteral("success"), QString(),
                  UpgradeReason(), {{QStringLiteral("receivers"), receivers.size()}});
}

int CommandLine::command_scan_headsets()
{
    DeviceCheck check;
    const QStringList ports = check.check_3390_headset_devices();
    const QList<DeviceInfo> devices = check.get_devices();
    int found = 0;
    // Ports and devices belong together by position, and the shorter list ends the loop: three
    // ports with two devices give two records and a count of 2.
    for (int i = 0; i < ports.size() && i < devices.size(); ++i, ++found)
        output.headset(ports.at(i), devices.at(i));
    const Output::Fields count = {{QStringLiteral("headsets"), found}};
    if (found > 0)
        return finish(cli_exit::Done, QStringLiteral("success"), QString(), UpgradeReason(), count);
    // Said on standard error in text mode: standard output stays a list of records.
    if (!output.is_json())
        output.notice(texts->cli_no_headsets);
    // Finding no headset still counts as success. In JSON mode the text travels in the result; in
    // text mode it is left out here because the notice has already said it.
    return finish(cli_exit::Done, QStringLiteral("success"), output.is_json() ? texts->cli_no_headsets : QString(),
                  UpgradeReason(), count);
}

// Settles which firmware file is used. On true, firmware is filled in; on false, it is untouched,
// refusal holds the text for the user and why the reason for the result line.
bool CommandLine::take_firmware(const QString &given, Firmware *firmware, QString *refusal, UpgradeReason *why)
{
    // The same search and the same name rules as the window's: a file named
    // on the command line is taken only under a name the search would take.
    FirmwareChoice choice;
    if (!given.isEmpty()) {
        LOG_STMT() << "upg_file_path = " << QFileInfo(given).absoluteFilePath();
        choice = firmware_named(given);
    } else {
        choice = find_firmware_in_ini(QDir::currentPath());
        // The job's own check of the file, before any device is addressed.
        if (choice.found())
            DeviceUpgrade::check_file(choice.path, &choice.refusal);
    }
    *why = choice.refusal;
    // A file that was found can still be refused, so both are checked. The text depends on the
    // reason: a missing file names the place looked in, a reason without detail is told as a name
    // without a version, and the rest goes to reason_text.
    if (!choice.found() || !choice.refusal.ok()) {
        if (choice.refusal.kind == UpgradeReason::FileMissing)
            *refusal = texts->msg_no_upg_file + QLatin1Char('\n') + texts->msg_file_looked_in.arg(choice.refusal.detail);
        else if (choice.refusal.detail.isEmpty())
            *refusal = texts->msg_no_version_in_name.arg(choice.refusal.name);
        else
            *refusal = reason_text(*texts, choice.refusal);
        // Skipped files are worth naming only after a search; with a file given by name nothing
        // was searched.
        if (!choice.skipped.isEmpty() && given.isEmpty())
            *refusal += QLatin1Char('\n') + texts->msg_skipped_files.arg(choice.skipped.join(QStringLiteral(", ")));
        return false;
    }
    firmware->path = choice.path;
    firmware->version = choice.version;
    firmware->size = choice.size;
    return true;
}

// Checks the file before anything else, so that a bad file ends the command without a receiver
// being locked. With --repeat the locking moves into the loop, once for each receiver.
int CommandLine::command_upgrade(const QString &firmware_option, bool dry_run, bool repeat)
{
    Firmware firmware;
    QString refusal;
    UpgradeReason why;
    if (!take_firmware(firmware_option, &firmware, &refusal, &why))
        return finish(cli_exit::Failed, QStringLiteral("failed"), refusal, why);
    output.firmware(firmware.path, firmware.version, firmware.size);
    if (repeat)
        return upgrade_repeatedly(firmware, dry_run);
    // The receiver is this job's alone before anything is written to it. A
    // job that finds none (or several) fails as the engine says.
    ReceiverEntry entry;
    if (receiver_of_job(&entry) && !lock_receiver(entry))
        return finish_busy_receiver();
    // run_job is evaluated first, as an argument, and leaves last_outcome and last_reason for
    // finish_job to read.
    return finish_job(run_job(firmware, dry_run), dry_run);
}

int CommandLine::command_station(const QString &firmware_option, int most)
{
    Firmware firmware;
    QString refusal;
    UpgradeReason why;
    // Set before the file is checked, so that a refused file is also reported in the station's
    // mode.
    output.set_station(true);
    if (!take_firmware(firmware_option, &firmware, &refusal, &why))
        return finish(cli_exit::Failed, QStringLiteral("failed"), refusal, why);
    output.firmware(firmware.path, firmware.version, firmware.size);

    Station::Settings settings;
    // Made absolute so that the path names the same file whatever the current folder is when it is
    // used.
    settings.firmware = QFileInfo(firmware.path).absoluteFilePath();
    settings.allow_downgrade = downgrade_allowed;
    settings.max = most;
    settings.program = QCoreApplication::applicationFilePath();
    Station run(output, *texts, settings);
    // Points to a local object, so it is set just around its run. Meanwhile on_stop_signal hands
    // every signal to the station and does nothing else.
    station = &run;
    run.run();
    station = nullptr;
    const Station::Tally &t = run.tally();
    output.summary(t.sets, t.succeeded, t.failed, t.nothing_to_do);
    // One failed set makes the whole command fail: four successes and one failure end with Failed.
    // Sets with nothing to do do not count against it.
    if (t.failed > 0)
        return finish(cli_exit::Failed, QStringLiteral("failed"), texts->btn_txt_btn_new_start_upg_fail);
    return finish(cli_exit::Done, QStringLiteral("success"), QString());
}

// Turns the result of the last job into text and exit code. It reads last_outcome and last_reason,
// so run_job must have run before it. Declined ends like Failed, with the same exit code.
int CommandLine::finish_job(JobResult result, bool dry_run)
{
    // The same outcome texts as the window's notice, through the same engine code.
    const OutcomeText &said = last_outcome;
    const UpgradeReason &why = last_reason;
    switch (result) {
    case JobResult::Success:
        return finish(cli_exit::Done, job_result_name(result), dry_run ? texts->cli_dry_run : said.whole());
    case JobResult::NothingToDo:
        return finish(cli_exit::NothingToDo, job_result_name(result), texts->error_message_0);
    case JobResult::NoReceiver:
        return finish(cli_exit::NoReceiver, job_result_name(result), no_receiver_text(-1), why);
    case JobResult::SeveralReceivers:
        return finish(cli_exit::NoReceiver, job_result_name(result), no_receiver_text(HID_OPEN_MULTIPLE_RECEIVERS),
                      why);
    case JobResult::Refused:
        return finish(cli_exit::Busy, job_result_name(result), texts->msg_lock_unavailable.arg(InstanceLock::reason()),
                      why);
    case JobResult::Stopped:
        return finish(cli_exit::Stopped, job_result_name(result), said.whole(), why);
    case JobResult::Failed:
    case JobResult::Declined:
        break;
    }
    return finish(cli_exit::Failed, job_result_name(result), said.whole(), why);
}

// Runs one upgrade on the attached receiver and returns when it is over. The job lives on this
// stack frame and so do its connections, which is why the slots may refer to firmware and dry_run
// of this call. What is needed later is copied to members at the end.
JobResult CommandLine::run_job(const Firmware &firmware, bool dry_run)
{
    UpgradeRunner job(firmware.path, firmware.version);
    job.set_dry_run(dry_run);
    job.set_selection(selection);
    job.set_verify(true);
    job.set_require_receiver(true);
    job.set_reply_callback(note_reply, nullptr);
    // One answer for the whole list of downgrades: nobody is asked, --allow-downgrade has decided
    // beforehand.
    const bool allow = downgrade_allowed;
    job.set_downgrade_check([allow](const QList<Downgrade> &) { return allow; });
    // With --repeat this method runs once per receiver, so the state of the set before must go. A
    // first_stop_ms left from it could make the first signal of this job count as the second one.
    progress.reset();
    throttle.reset();
    shown_any = false;
    stop_asked = false;
    first_stop_ms = -1;

    connect(&job, &UpgradeRunner::versions_read, this, [this](const DeviceVersions &v) { output.versions(v); });
    connect(&job, &UpgradeRunner::planned, this, [this, dry_run, &firmware](const UpgradePlan &plan) {
        output.plan(plan, selection);
        // The timeline needs both the plan and the size of the file, so the percentage can be
        // worked out only from this signal on.
        progress.reset(JobTimeline(plan, firmware.size));
        job_running = plan.any() && !dry_run;
    });
    connect(&job, &UpgradeRunner::status_changed, this, [this](const UpgradeStatus &status) {
        // The progress takes in every status, also those the throttle holds back below, so the
        // percentage stays right when the next one is shown.
        progress.status(status);
        const bool change = throttle.step_change(status);
        if (!throttle.take(status, Clock::now_ms()))
            return;
        last_shown = status;
        shown_any = true;
        output.status(status, progress.percent(), change);
    });
    // The job's steps move the bar without a status of their own: the last
    // status is shown again with the new value (the end of the job always).
    connect(&job, &UpgradeRunner::burn_progress, this, [this](int values) {
        // Shown only when the percentage has grown: 40 to 40 is passed over, 40 to 41 is shown if
        // the throttle lets it through. At 100 steps the throttle is not asked, so the last rise
        // is not held back.
        const int before = progress.percent();
        progress.step(values);
        if (!shown_any || progress.percent() <= before)
            return;
        if (values >= 100 || throttle.take(last_shown, Clock::now_ms()))
            output.status(last_shown, progress.percent(), false);
    });
    connect(&job, &UpgradeRunner::job_ended, this, [this](int) {
        job_running = false;
        output.job_over();
    });
    connect(&job, &UpgradeRunner::verifying, this, [this] { output.verifying(); });
    connect(&job, &UpgradeRunner::check_waiting, this, [this](qint64 waited, qint64 limit) {
        output.check_waiting(check_text(*texts, waited, limit), waited, limit);
    });
    connect(&job, &UpgradeRunner::history_failed, this,
            [this](const QString &path, const QString &reason) { output.history_failed(path, reason); });
    connect(&job, &UpgradeRunner::verified, this,
            [this, &firmware](const QList<DeviceOutcome> &outcomes) {
                output.verification(outcomes, firmware.version);
            });

    // Lets on_stop_signal find the job while run is busy. It must be cleared before job goes out
    // of scope.
    runner = &job;
    const JobResult result = job.run();
    runner = nullptr;
    job_running = false;
    // Called again after the run, so that the display is closed even if the job returned without
    // job_ended.
    output.job_over();
    if (!dry_run)
        for (const DeviceOutcome &o : job.outcomes())
            output.device(o);
    // Kept in members because job is gone when finish_job and the loop of --repeat use them.
    last_reason = job.reason();
    last_outcome = outcome_text(*texts, result, job);
    return result;
}

// Upgrades one receiver after another: wait for one, lock it, run the job, release it, wait until
// it is unplugged. The loop ends on a stop signal or when standard output fails. A stop during a
// job returns through finish_job; a stop while waiting ends with Done or Failed, by the tally.
int CommandLine::upgrade_repeatedly(const Firmware &firmware, bool dry_run)
{
    tally = Tally();
    repeating = true;
    for (;;) {
        ReceiverEntry entry;
        if (!wait_for_receiver(&entry))
            break;
        const int number = ++tally.sets;
        LOG_STMT() << "set" << number << "receiver" << entry.path << "serial" << entry.serial << "port" << entry.port;
        if (!lock_receiver(entry)) {
            // Another job writes to it: this set is not done here.
            ++tally.failed;
            output.set(number, entry, QStringLiteral("busy"), busy_text);
            // Waits for the busy receiver to go as well; otherwise the next turn would find the
            // same one and count it as another failed set.
            if (output.output_failed() || !wait_until_gone(entry))
                break;
            continue;
        }
        const JobResult result = run_job(firmware, dry_run);
        // Released for each set, before the wait for unplugging, so that the next receiver can be
        // locked in its turn.
        InstanceLock::release_receiver();
        QString name = job_result_name(result);
        if (result == JobResult::Success) {
            ++tally.succeeded;
        } else if (result == JobResult::NothingToDo) {
            ++tally.nothing_to_do;
        } else {
            ++tally.failed;
            // In the line of a set, the results "no-receiver", "busy" and "stopped" all read
            // "failed", in step with the tally's count.
            name = QStringLiteral("failed");
        }
        LOG_STMT() << "set" << number << "result:" << name;
        output.set(number, entry, name, last_outcome.title);
        if (result == JobResult::Stopped) {
            output.summary(tally.sets, tally.succeeded, tally.failed, tally.nothing_to_do);
            repeating = false;
            return finish_job(result, dry_run);
        }
        // Standard output is gone: no further set is started.
        if (output.output_failed() || !wait_until_gone(entry))
            break;
    }
    repeating = false;
    output.summary(tally.sets, tally.succeeded, tally.failed, tally.nothing_to_do);
    LOG_STMT() << "sets" << tally.sets << "succeeded" << tally.succeeded << "failed" << tally.failed
               << "nothing to do" << tally.nothing_to_do;
    if (tally.failed > 0)
        return finish(cli_exit::Failed, QStringLiteral("failed"), texts->btn_txt_btn_new_start_upg_fail);
    return finish(cli_exit::Done, QStringLiteral("success"), QString());
}

// Waits until there is a receiver to work on and returns false when a stop signal ends the wait.
// Without --device exactly one must be attached: with two, the wait goes on until one of them is
// removed.
bool CommandLine::wait_for_receiver(ReceiverEntry *entry)
{
    bool told = false;
    waiting = true;
    stop_waiting = false;
    for (;;) {
        const QList<ReceiverEntry> listed =
            hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId);
        if (chosen_device.isEmpty() && listed.size() == 1) {
            *entry = listed.first();
            break;
        }
        // The chosen one, as the link will open it (a serial number that
        // several share chooses none of them).
        const int chosen = chosen_device.isEmpty() ? -1 : hid_api::chosen_among(listed, chosen_device);
        if (chosen >= 0) {
            *entry = listed.at(chosen);
            break;
        }
        // The message is given once per wait, not at every look.
        if (!told) {
            output.waiting_for_receiver();
            told = true;
        }
        // on_stop_signal sets stop_waiting during this pause, so it is checked straight after it
        // and before the next look.
        TimeOut::delay_msec(kReceiverPollMs);
        if (stop_waiting)
            break;
    }
    waiting = false;
    return !stop_waiting;
}

// Waits until the finished receiver is unplugged; without this the loop would start on the same
// one again. Returns false when a stop signal ends the wait.
bool CommandLine::wait_until_gone(const ReceiverEntry &entry)
{
    waiting = true;
    stop_waiting = false;
    for (;;) {
        // A receiver that restarted may come back under another path: it is
        // known by its serial number, or by its USB port when it has none.
        bool there = false;
        for (const ReceiverEntry &e : hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId))
            there = there || same_receiver(e, entry);
        if (!there)
            break;
        TimeOut::delay_msec(kReceiverPollMs);
        if (stop_waiting)
            break;
    }
    waiting = false;
    return !stop_waiting;
}

// The order of the checks decides what a signal does: a station takes it over, a transfer asks for
// a second one, a job outside a transfer is asked to stop, a wait is ended, and with none of these
// the program ends.
void CommandLine::on_stop_signal(int signal_number)
{
    const QString name = StopSignals::name(signal_number);
    if (station) {
        station->stop_requested(name);
        return;
    }
    if (runner && runner->transferring() && !stop_asked) {
        const qint64 now = Clock::now_ms();
        // Example with 5000 ms: after a warning at 10000, a signal at 15000 stops the upgrade,
        // while one at 15001 is too late and starts over with a new warning.
        if (first_stop_ms < 0 || now - first_stop_ms > kSecondStopMs) {
            first_stop_ms = now;
            LOG_STMT() << "signal" << name << "during a transfer: a second one within 5 s stops the upgrade";
            output.stop_warning(int(kSecondStopMs / 1000));
            return;
        }
        LOG_STMT() << "signal" << name << "again: stopping the upgrade";
        // Keeps the request to a single one. Further signals skip this block, find stop_asked set
        // in the next one and return, so they do not cut the job short.
        stop_asked = true;
        runner->request_stop();
        return;
    }
    // Between two devices the job stops at once, with nothing half-written;
    // in the check after it, the check ends and the job's rows are written.
    if (runner) {
        if (!stop_asked) {
            LOG_STMT() << "signal" << name << "between transfers: stopping the upgrade";
            stop_asked = true;
            runner->request_stop();
        }
        return;
    }
    if (waiting && !runner) {
        LOG_STMT() << "signal" << name << "while waiting for a receiver: the loop ends";
        stop_waiting = true;
        return;
    }
    // Reached when no job, station or wait is there to be ended in an orderly way, as during the
    // versions or scan-headsets command.
    stop_now(name);
}

// Ends the process from inside the signal's slot. In a --repeat loop the summary is written first,
// so that the sets already done are still reported.
void CommandLine::stop_now(const QString &signal_name)
{
    LOG_STMT() << "signal" << signal_name << "exit";
    output.job_over();
    if (repeating)
        output.summary(tally.sets, tally.succeeded, tally.failed, tally.nothing_to_do);
    finish(cli_exit::Stopped, QStringLiteral("stopped"), texts ? texts->cli_stopped : QString());
    // std::exit does not unwind the stack, so run does not get to its end and the local objects
    // are not destroyed. finish has flushed the output before this.
    std::exit(cli_exit::Stopped);
}

namespace {

bool standard_error_is_terminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// Gives the descriptor behind a C stream, so that a QFile can write to the same place.
int file_number(FILE *file)
{
#ifdef Q_OS_WIN
    return _fileno(file);
#else
    return fileno(file);
#endif
}

} // namespace

// The application object comes first, because the arguments, the process number and the event loop
// are used through it. The two QFile objects are declared before command_line and so outlive it.
int run_command_line(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile out;
    QFile err;
    // Unbuffered, so that records appear as they are written and a failed write is noticed at
    // once. DontCloseHandle leaves the descriptors open when the QFile objects go.
    out.open(file_number(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    err.open(file_number(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    CommandLine command_line(&out, &err);
    const int err_fd = file_number(stderr);
    // The width is asked for through a function and not passed as a number, so it can follow a
    // terminal that is resized during a job.
    command_line.set_terminal(standard_error_is_terminal(), [err_fd] { return terminal::columns_of(err_fd); });
    return command_line.run(QCoreApplication::arguments());
}
