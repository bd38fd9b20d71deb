#ifndef LANGUAGEMSG_H
#define LANGUAGEMSG_H

#include <QString>

class Configs;

// The window's interface texts. They start as the built-in Chinese texts;
// load_language_msg takes those of one language of the settings file (group
// "language_msg_" + number) where that group words them, and keeps the
// built-in text of every text it leaves out or blank. The texts of a success
// and of a failure never read alike.
class LanguageMsg
{
public:
    LanguageMsg();
    // Texts read from `settings` instead of the program's single settings object.
    explicit LanguageMsg(Configs *settings);

    // The built-in text of a version row whose device did not answer.
    static QString not_connected();

    // Loads the language chosen in the settings ("language/app_language")
    // and returns its number.
    qint32 load_configured_language();
    void set_language(qint32 language);
    void load_language_msg(qint32 language);
    bool check_lan_exist(qint32 language);

    qint32 lang = 0;

    QString lb_dev_cur_rx_ver;
    QString lb_dev_cur_tx1_ver;
    QString lb_dev_cur_tx2_ver;
    QString lb_dev_cur_rx_ver_status;
    QString lb_dev_cur_tx1_ver_status;
    QString lb_dev_cur_tx2_ver_status;
    QString lb_dev_upg_tx_ver;
    QString lb_dev_upg_ver_status;
    QString btn_dev_refresh;
    QString btn_upg_ok;
    QString btn_txt_btn_new_start_upg_ing;
    QString btn_txt_btn_new_start_upg_success;
    QString btn_txt_btn_new_start_upg_fail;
    QString btn_txt_message_box;
    QString error_message_0;
    QString msg_no_upg_file;

    // Texts added since, read from the same group.
    QString msg_already_running;
    QString msg_busy_window;     // a command-line job beside the window
    QString msg_busy_jobs;       // the window beside command-line jobs
    QString msg_busy_receiver;   // %1 the receiver another job holds
    QString msg_quit_while_upgrading;
    QString msg_multiple_receivers;
    // The single-copy guard could not be set up: %1 says why. Upgrading is refused.
    QString msg_lock_unavailable;
    // Entries of the ini folder that look like firmware but are not taken: %1 their names.
    QString msg_skipped_files;

    // The window's title, which screen readers say as the window's name; the
    // header shows it too.
    QString window_title;
    // The window's furniture: the caption of the tool's version, the three
    // steps of the guide and the warning strip.
    QString lb_tool_version;
    QString lb_step_1;
    QString lb_step_2;
    QString lb_step_3;
    QString lb_warning;
    // A pause on the scale under the bar: %1 its seconds.
    QString scale_pause;
    // The status line at rest, nothing done since the last reading, with a
    // firmware file found or chosen: %1 its name.
    QString status_ready_file;
    // The firmware file the user chooses: the button, the dialog's title and
    // the name of its filter (the dialog adds "(*.bin)").
    QString btn_choose_file;
    QString file_dialog_title;
    QString file_dialog_filter;
    // A chosen file whose name does not begin with a version: %1 its name.
    QString msg_no_version_in_name;
    // What screen readers say of the widgets whose text alone would not tell:
    // the close button, the bar, the status line, the rows (followed by what
    // each shows), and the two groups of the window.
    QString acc_close;
    QString acc_progress;
    QString acc_status;
    QString acc_rx_row;
    QString acc_tx1_row;
    QString acc_tx2_row;
    QString acc_file_row;
    QString acc_file_name;
    QString acc_tool_version;
    QString acc_devices_group;
    QString acc_upgrade_group;

    // The upgrade's status line: %1 a device (RX, TX1, TX2); see each text.
    QString status_connecting;     // %1
    QString status_entering;       // %1
    QString status_settling;       // %1
    QString status_sending;        // %1, %2 reports sent, %3 reports in all
    QString status_awaiting;       // %1
    QString status_restarting;     // %1
    QString status_pausing;        // %1 restarting, %2 seconds left, %3 the next device
    QString status_pausing_first;  // %1 seconds left, %2 the next device
    QString status_done;           // %1
    QString status_failed;         // %1
    QString status_verifying;      // waiting for the upgraded devices to come back
    QString status_verified;       // %1, %2 the version it reports
    QString status_still;          // %1, %2 the version it still reports
    QString status_not_back;       // %1
    QString status_receiver_removed; // the receiver was pulled out
    // The status line at rest when 升级 can do nothing: no receiver; no
    // firmware file (also the file row).
    QString status_plug_receiver;
    QString status_no_file;
    // Appended to a step's text while it waits: %1 seconds left.
    QString status_seconds_left;
    // Joins the names of several devices: "TX1、TX2、RX".
    QString list_separator;
    // Where the firmware file was looked for, under the not-found notice: %1 the folder.
    QString msg_file_looked_in;
    // The question before a downgrade: %1 one line per device (msg_downgrade_line).
    QString msg_downgrade;
    QString msg_downgrade_line;    // %1 device, %2 its version now, %3 the file's version

    // Why a job failed (see UpgradeReason): %1 the device unless said otherwise.
    QString reason_no_receiver;
    QString reason_file_missing;   // %1 where it was looked for
    QString reason_file_refused;   // %1 the file's name, %2 why
    // Why, for the refusals the job makes itself.
    QString reason_file_not_regular;
    QString reason_file_too_large;
    QString reason_file_empty;
    QString reason_no_answer;      // %2 the command (below), %3 seconds
    QString command_lookup;
    QString command_enter;
    QString command_warning_clear;
    QString reason_enter_refused;
    QString reason_receiver_pulled;        // %2 the step (below), %3 the report (reason_at_report) or nothing
    QString reason_receiver_pulled_pause;  // %1 the device the job was waiting to upgrade
    QString reason_at_report;              // %1 report, %2 reports in all
    QString reason_link_lost;              // %2 report, %3 reports in all
    QString reason_link_lost_step;         // outside the transfer: %2 the step (below)
    QString reason_no_verdict;             // %2 seconds
    QString reason_verdict_failed;
    QString reason_length_mismatch;        // %2 the reports sent, %3 the image's reports
    QString reason_not_back;               // %2 seconds
    QString reason_wrong_version;          // %2 the version it reports, %3 the file's
    QString reason_not_listed;
    QString reason_downgrade;              // %1 the file's version, %2 the devices (msg_downgrade_line, joined)
    QString reason_stopped;
    // A device's step, as the pulled-out sentence says it.
    QString step_connecting;
    QString step_entering;
    QString step_settling;
    QString step_sending;
    QString step_awaiting;
    QString step_restarting;

    // The command line's own sentences (a4471_upgrader_cli).
    QString cli_help;                      // what --help prints
    QString cli_plan;                      // %1 the devices the job upgrades
    QString cli_plan_only;                 // after cli_plan with --only: %1 the devices named
    QString cli_plan_reinstall;            // after cli_plan with --reinstall
    QString cli_dry_run;                   // the result of a dry run
    QString cli_stop_warning;              // the first Ctrl-C during a transfer
    QString cli_stopped;                   // stopped outside a job
    QString cli_waiting_receiver;          // --repeat waits for a receiver
    QString cli_set;                       // %1 the set's number, %2 the receiver, %3 its outcome
    QString cli_summary;                   // %1 sets, %2 succeeded, %3 failed, %4 nothing to do
    QString cli_not_read;                  // %1 the devices whose version was not read
    QString cli_no_headsets;               // the scan found none
    QString cli_output_failed;             // %1 why standard output could not be written
    QString cli_history_failed;            // %1 the history file, %2 why
    QString cli_usage;                     // %1 what is wrong
    QString cli_usage_no_command;
    QString cli_usage_one_command;         // %1 the commands given
    QString cli_usage_unknown_command;     // %1
    QString cli_usage_option_of;           // %1 the option, %2 the commands it belongs to
    QString cli_usage_repeated;            // %1 the option
    QString cli_usage_device_value;
    QString cli_usage_firmware_value;
    QString cli_usage_only_value;          // %1 what is not a device name
    QString cli_usage_max_value;
    // station mode
    QString station_waiting;               // %1 the most sets at once
    QString station_started;               // %1 the set's number
    QString station_live;                  // %1 running, %2 waiting, %3 succeeded, %4 failed, %5 nothing to do
    QString station_no_new_sets;           // the first Ctrl-C: %1 the sets running
    QString station_stopping;              // the second Ctrl-C: %1 the sets running
    QString station_crashed;               // %1 what ended the process
    QString station_stuck;                 // %1 the seconds it said nothing

private:
    friend class TestAccess;

    Configs *configs = nullptr;
};

#endif // LANGUAGEMSG_H
