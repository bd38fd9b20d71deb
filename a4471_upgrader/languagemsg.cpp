/*
 * Fills a LanguageMsg object with the texts the program shows, from a built-in table overlaid with
 * the entries of a settings group. One static table ties each settings key to a QString member, so
 * construction and loading are loops over its rows. The constructor puts in the Chinese texts;
 * load_configured_language reads the chosen number and passes it through set_language to
 * load_language_msg, which refills every row and then checks the pairs in opposites. The table is
 * shared by all objects and is const; the texts, the current number and the settings pointer
 * belong to each object.
 */
#include "languagemsg.h"

#include "utilities/configs.h"

#include <utility>
#include <vector>

namespace {

// A text of the window, its key in a language group ("language_msg_" +
// number; none: the text is built in only), its built-in Chinese text and,
// for the window's own furniture, its built-in English text: language 1 is
// English, and a settings file written before such a text existed must not
// leave a Chinese text among English ones.
struct Text
{
    // Looked up as it stands, so a misspelt key raises no error: the entry is not found under it
    // and the built-in text stays. Only the pointer is stored, so the characters must live as long
    // as the table; string literals do. They are read as Latin-1, so keep them plain ASCII.
    const char *key;
    // A pointer to the member, not to a string: it names the field without an object, and
    // `this->*t.member` applies it to whichever LanguageMsg is being filled. That is how one table
    // serves every object. A QString field of the class without a row here is never written and
    // stays empty.
    QString LanguageMsg::*member;
    // The text the constructor sets, and the fallback in every language but 1. Placeholders such
    // as %1 and %2 are part of it: a settings entry replaces the whole text as it was typed, so a
    // translation must carry the same placeholders.
    QString builtin;
    // Rows with three initializers leave this empty, which means "no English of its own": language
    // 1 then falls back to the Chinese text. btn_dev_refresh is such a row and starts as 刷新 even
    // in English, while status_no_file has both and starts as "No firmware file".
    QString builtin_english = QString();
};

// Selects only which built-in text a row starts from. The group language_msg_1 is still read
// afterwards, and what it words wins over the built-in English. The number is shared with the
// settings files, so changing it here would give the English fallbacks to another language.
constexpr qint32 kEnglish = 1;

// To add a text, declare a QString in the class and add one row here; the constructor and
// load_language_msg then handle it with no further code. The order of the rows has no effect on
// the result, since each row writes its own member and the pairs are compared after the last one.
const std::vector<Text> &text_table()
{
    // Built on the first call and kept until the program ends. Being local, it is ready even for a
    // LanguageMsg constructed before main, which a table at namespace scope in this file could not
    // promise. Since C++11 a first call from two threads at once still builds it once. Nothing
    // called in these initializers may call text_table itself: entering the initialization again
    // is undefined.
    static const std::vector<Text> table = {
        {"lb_dev_cur_rx_ver", &LanguageMsg::lb_dev_cur_rx_ver, QStringLiteral("设备版本号:")},
        {"lb_dev_cur_tx1_ver", &LanguageMsg::lb_dev_cur_tx1_ver, QStringLiteral("TX1版本号:")},
        {"lb_dev_cur_tx2_ver", &LanguageMsg::lb_dev_cur_tx2_ver, QStringLiteral("TX2版本号:")},
        {"lb_dev_cur_rx_ver_status", &LanguageMsg::lb_dev_cur_rx_ver_status, LanguageMsg::not_connected()},
        {"lb_dev_cur_tx1_ver_status", &LanguageMsg::lb_dev_cur_tx1_ver_status, LanguageMsg::not_connected()},
        {"lb_dev_cur_tx2_ver_status", &LanguageMsg::lb_dev_cur_tx2_ver_status, LanguageMsg::not_connected()},
        {"lb_dev_upg_tx_ver", &LanguageMsg::lb_dev_upg_tx_ver, QStringLiteral("升级版本号")},
        {"lb_dev_upg_ver_status", &LanguageMsg::lb_dev_upg_ver_status, LanguageMsg::not_connected()},
        {"btn_dev_refresh", &LanguageMsg::btn_dev_refresh, QStringLiteral("刷新")},
        {"btn_upg_ok", &LanguageMsg::btn_upg_ok, QStringLiteral("升级")},
        {"btn_txt_btn_new_start_upg_ing", &LanguageMsg::btn_txt_btn_new_start_upg_ing, QStringLiteral("升级中")},
        {"btn_txt_btn_new_start_upg_success", &LanguageMsg::btn_txt_btn_new_start_upg_success,
         QStringLiteral("升级成功")},
        {"btn_txt_btn_new_start_upg_fail", &LanguageMsg::btn_txt_btn_new_start_upg_fail, QStringLiteral("升级失败")},
        {"btn_txt_message_box", &LanguageMsg::btn_txt_message_box, QStringLiteral("提示")},
        {"error_message_0", &LanguageMsg::error_message_0, QStringLiteral("已是最新版本")},
        {"msg_no_upg_file", &LanguageMsg::msg_no_upg_file, QStringLiteral("升级目录下没有找到升级文件"),
         QStringLiteral("No firmware file was found in the upgrade folder")},
        {"msg_already_running", &LanguageMsg::msg_already_running, QStringLiteral("升级工具已在运行")},
        {"msg_busy_window", &LanguageMsg::msg_busy_window,
         QStringLiteral("升级工具已在运行：窗口独占本机的接收器，命令行任务不能同时运行"),
         QStringLiteral("The upgrader is already running: its window holds this machine's receivers, and no "
                        "command-line job runs beside it")},
        {"msg_busy_jobs", &LanguageMsg::msg_busy_jobs,
         QStringLiteral("升级工具已在运行：命令行任务正在使用本机的接收器，窗口不能同时打开"),
         QStringLiteral("The upgrader is already running: command-line jobs are using this machine's receivers, "
                        "and the window cannot open beside them")},
        {"msg_busy_receiver", &LanguageMsg::msg_busy_receiver,
         QStringLiteral("升级工具已在运行：接收器 %1 正由另一个命令行任务使用"),
         QStringLiteral("The upgrader is already running: receiver %1 is in use by another command-line job")},
        {"msg_quit_while_upgrading", &LanguageMsg::msg_quit_while_upgrading,
         QStringLiteral("正在升级，现在退出可能损坏设备固件。仍要退出？")},
        {"msg_multiple_receivers", &LanguageMsg::msg_multiple_receivers,
         QStringLiteral("检测到多个接收器，请只连接一个")},
        {"msg_lock_unavailable", &LanguageMsg::msg_lock_unavailable,
         QStringLiteral("无法确认本机没有其他升级工具在运行（%1），为保护设备，不能升级")},
        {"msg_skipped_files", &LanguageMsg::msg_skipped_files,
         QStringLiteral("以下文件不是固件文件（名称须以版本号开头、以 .bin 结尾，如 V1.0.0.4_app.bin）：%1")},
        {"window_title", &LanguageMsg::window_title, QStringLiteral("A4471 固件升级工具"),
         QStringLiteral("A4471 Firmware Upgrader")},
        {"lb_tool_version", &LanguageMsg::lb_tool_version, QStringLiteral("工具版本"), QStringLiteral("Tool version")},
        {"lb_step_1", &LanguageMsg::lb_step_1, QStringLiteral("固件文件放入 ini 文件夹"),
         QStringLiteral("Put the firmware file in the ini folder")},
        {"lb_step_2", &LanguageMsg::lb_step_2, QStringLiteral("插好接收器，打开 TX1 / TX2"),
         QStringLiteral("Plug in the receiver, turn on TX1/TX2")},
        {"lb_step_3", &LanguageMsg::lb_step_3, QStringLiteral("读取版本，再开始升级"),
         QStringLiteral("Read the versions, then upgrade")},
        {"lb_warning", &LanguageMsg::lb_warning, QStringLiteral("升级过程中请勿拔出接收器，也不要关闭发射器"),
         QStringLiteral("Keep the receiver plugged in and the transmitters on until the upgrade has finished.")},
        {"scale_pause", &LanguageMsg::scale_pause, QStringLiteral("%1 秒"), QStringLiteral("%1 s")},
        {"status_ready_file", &LanguageMsg::status_ready_file, QStringLiteral("就绪：固件文件 %1"),
         QStringLiteral("Ready: firmware file %1")},
        {"btn_choose_file", &LanguageMsg::btn_choose_file, QStringLiteral("选择固件文件…")},
        {"file_dialog_title", &LanguageMsg::file_dialog_title, QStringLiteral("选择固件文件")},
        {"file_dialog_filter", &LanguageMsg::file_dialog_filter, QStringLiteral("固件文件")},
        {"msg_no_version_in_name", &LanguageMsg::msg_no_version_in_name,
         QStringLiteral("文件名须以版本号开头（如 V1.0.0.4_app.bin），未选用：%1")},
        {"acc_close", &LanguageMsg::acc_close, QStringLiteral("关闭")},
        {"acc_progress", &LanguageMsg::acc_progress, QStringLiteral("升级进度")},
        {"acc_status", &LanguageMsg::acc_status, QStringLiteral("升级状态")},
        {"acc_rx_row", &LanguageMsg::acc_rx_row, QStringLiteral("RX 版本号")},
        {"acc_tx1_row", &LanguageMsg::acc_tx1_row, QStringLiteral("TX1 版本号")},
        {"acc_tx2_row", &LanguageMsg::acc_tx2_row, QStringLiteral("TX2 版本号")},
        {"acc_file_row", &LanguageMsg::acc_file_row, QStringLiteral("升级版本号")},
        {"acc_file_name", &LanguageMsg::acc_file_name, QStringLiteral("固件文件")},
        {"acc_tool_version", &LanguageMsg::acc_tool_version, QStringLiteral("工具版本")},
        {"acc_devices_group", &LanguageMsg::acc_devices_group, QStringLiteral("设备与固件")},
        {"acc_upgrade_group", &LanguageMsg::acc_upgrade_group, QStringLiteral("固件升级")},
        {"status_connecting", &LanguageMsg::status_connecting, QStringLiteral("%1：查找设备")},
        {"status_entering", &LanguageMsg::status_entering, QStringLiteral("%1：进入升级模式")},
        {"status_settling", &LanguageMsg::status_settling, QStringLiteral("%1：准备接收固件")},
        {"status_sending", &LanguageMsg::status_sending, QStringLiteral("%1：发送固件 %2/%3")},
        {"status_awaiting", &LanguageMsg::status_awaiting, QStringLiteral("%1：等待升级结果")},
        {"status_restarting", &LanguageMsg::status_restarting, QStringLiteral("%1：重启中")},
        {"status_pausing", &LanguageMsg::status_pausing, QStringLiteral("%1 重启中，%2 秒后升级 %3")},
        {"status_pausing_first", &LanguageMsg::status_pausing_first, QStringLiteral("%1 秒后升级 %2")},
        {"status_done", &LanguageMsg::status_done, QStringLiteral("%1：完成")},
        {"status_failed", &LanguageMsg::status_failed, QStringLiteral("%1：升级失败")},
        {"status_verifying", &LanguageMsg::status_verifying, QStringLiteral("等待设备重新连接…")},
        {"status_verified", &LanguageMsg::status_verified, QStringLiteral("%1 已验证 %2")},
        {"status_still", &LanguageMsg::status_still, QStringLiteral("%1 仍为 %2")},
        {"status_not_back", &LanguageMsg::status_not_back, QStringLiteral("%1 未重新连接，未验证")},
        {"status_receiver_removed", &LanguageMsg::status_receiver_removed, QStringLiteral("接收器已拔出")},
        {"status_plug_receiver", &LanguageMsg::status_plug_receiver, QStringLiteral("请插入接收器"),
         QStringLiteral("Plug in the receiver")},
        {"status_no_file", &LanguageMsg::status_no_file, QStringLiteral("未找到固件文件"),
         QStringLiteral("No firmware file")},
        {"status_seconds_left", &LanguageMsg::status_seconds_left, QStringLiteral("（还剩 %1 秒）"),
         QStringLiteral(" (%1 s left)")},
        {"list_separator", &LanguageMsg::list_separator, QStringLiteral("、"), QStringLiteral(", ")},
        {"msg_file_looked_in", &LanguageMsg::msg_file_looked_in, QStringLiteral("查找位置：%1"),
         QStringLiteral("Looked in: %1")},
        {"msg_downgrade", &LanguageMsg::msg_downgrade,
         QStringLiteral("固件文件的版本比设备现有的旧，确定要降级吗？\n%1"),
         QStringLiteral("The firmware file is older than the firmware on the device. Downgrade anyway?\n%1")},
        {"msg_downgrade_line", &LanguageMsg::msg_downgrade_line, QStringLiteral("%1：%2 → %3"),
         QStringLiteral("%1: %2 → %3")},
        {"reason_no_receiver", &LanguageMsg::reason_no_receiver, QStringLiteral("未找到接收器，请插入接收器"),
         QStringLiteral("No receiver found: plug in the receiver")},
        {"reason_file_missing", &LanguageMsg::reason_file_missing, QStringLiteral("未找到固件文件（查找位置：%1）"),
         QStringLiteral("No firmware file (looked in %1)")},
        {"reason_file_refused", &LanguageMsg::reason_file_refused, QStringLiteral("固件文件不能使用：%1（%2）"),
         QStringLiteral("The firmware file cannot be used: %1 (%2)")},
        {"reason_file_not_regular", &LanguageMsg::reason_file_not_regular, QStringLiteral("不是普通文件"),
         QStringLiteral("not a regular file")},
        {"reason_file_too_large", &LanguageMsg::reason_file_too_large, QStringLiteral("文件过大，不能超过 64 MB"),
         QStringLiteral("larger than 64 MB")},
        {"reason_file_empty", &LanguageMsg::reason_file_empty, QStringLiteral("文件为空"),
         QStringLiteral("the file is empty")},
        {"reason_no_answer", &LanguageMsg::reason_no_answer, QStringLiteral("%1 未响应%2（%3 秒）"),
         QStringLiteral("%1 did not answer the %2 (%3 s)")},
        {"command_lookup", &LanguageMsg::command_lookup, QStringLiteral("查找命令"),
         QStringLiteral("lookup command")},
        {"command_enter", &LanguageMsg::command_enter, QStringLiteral("进入升级命令"),
         QStringLiteral("enter-upgrade command")},
        {"command_warning_clear", &LanguageMsg::command_warning_clear, QStringLiteral("预警解除"),
         QStringLiteral("warning to clear")},
        {"reason_enter_refused", &LanguageMsg::reason_enter_refused, QStringLiteral("%1 拒绝进入升级模式"),
         QStringLiteral("%1 refused to enter upgrade mode")},
        {"reason_receiver_pulled", &LanguageMsg::reason_receiver_pulled,
         QStringLiteral("接收器在 %1 %2时被拔出%3"),
         QStringLiteral("The receiver was pulled out during %1's %2%3")},
        {"reason_receiver_pulled_pause", &LanguageMsg::reason_receiver_pulled_pause,
         QStringLiteral("接收器在升级 %1 前的等待中被拔出"),
         QStringLiteral("The receiver was pulled out while waiting to upgrade %1")},
        {"reason_at_report", &LanguageMsg::reason_at_report, QStringLiteral("（第 %1/%2 包）"),
         QStringLiteral(" (report %1/%2)")},
        {"reason_link_lost", &LanguageMsg::reason_link_lost,
         QStringLiteral("与接收器的连接在 %1 第 %2/%3 包时中断"),
         QStringLiteral("The link to the receiver broke at %1 report %2/%3")},
        {"reason_link_lost_step", &LanguageMsg::reason_link_lost_step,
         QStringLiteral("与接收器的连接在 %1 %2时中断"),
         QStringLiteral("The link to the receiver broke during %1's %2")},
        {"reason_no_verdict", &LanguageMsg::reason_no_verdict, QStringLiteral("%1 未返回升级结果（%2 秒）"),
         QStringLiteral("%1 gave no upgrade verdict (%2 s)")},
        {"reason_verdict_failed", &LanguageMsg::reason_verdict_failed, QStringLiteral("%1 报告新固件校验失败"),
         QStringLiteral("%1 reported the new firmware as bad")},
        {"reason_length_mismatch", &LanguageMsg::reason_length_mismatch,
         QStringLiteral("%1 在第 %2/%3 包时已判定升级成功：设备期望的长度比固件文件短（长度不符）"),
         QStringLiteral("%1 gave its verdict at report %2/%3: it expected fewer bytes than the file has (length mismatch)")},
        {"reason_not_back", &LanguageMsg::reason_not_back, QStringLiteral("%1 未在 %2 秒内重新连接"),
         QStringLiteral("%1 did not come back within %2 s")},
        {"reason_wrong_version", &LanguageMsg::reason_wrong_version, QStringLiteral("%1 重新连接后为 %2，不是 %3"),
         QStringLiteral("%1 came back with %2, not %3")},
        {"reason_not_listed", &LanguageMsg::reason_not_listed, QStringLiteral("%1 未连接到接收器，未升级"),
         QStringLiteral("%1 is not connected to the receiver; not upgraded")},
        {"reason_downgrade", &LanguageMsg::reason_downgrade, QStringLiteral("固件 %1 比设备现有的旧，未确认降级：%2"),
         QStringLiteral("Firmware %1 is older than the device's and the downgrade was not allowed: %2")},
        {"reason_stopped", &LanguageMsg::reason_stopped, QStringLiteral("升级已按要求停止"),
         QStringLiteral("The upgrade was stopped on request")},
        {"step_connecting", &LanguageMsg::step_connecting, QStringLiteral("查找设备"), QStringLiteral("lookup")},
        {"step_entering", &LanguageMsg::step_entering, QStringLiteral("进入升级模式"),
         QStringLiteral("entering upgrade mode")},
        {"step_settling", &LanguageMsg::step_settling, QStringLiteral("准备接收固件"),
         QStringLiteral("preparation")},
        {"step_sending", &LanguageMsg::step_sending, QStringLiteral("发送固件"),
         QStringLiteral("firmware transfer")},
        {"step_awaiting", &LanguageMsg::step_awaiting, QStringLiteral("等待升级结果"),
         QStringLiteral("wait for its verdict")},
        {"step_restarting", &LanguageMsg::step_restarting, QStringLiteral("重启"), QStringLiteral("restart")},
        {"cli_help", &LanguageMsg::cli_help, QStringLiteral(
            "用法：a4471_upgrader_cli [选项] <命令>\n"
            "\n"
            "读取并升级接收器（USB 10d6:b011）及其两个发射器的固件，使用当前目录下\n"
            "ini/ 中的设置、文字和固件文件，与窗口程序相同。\n"
            "\n"
            "命令：\n"
            "  versions          读取并打印三个版本号\n"
            "  upgrade           升级版本与固件文件不同的每个设备\n"
            "                    （TX1，30 秒，TX2，60 秒，RX），然后验证\n"
            "  list              打印每个已连接接收器的路径和 USB 序列号\n"
            "  scan-headsets     扫描串口上的耳机并打印其信息\n"
            "  station           生产工位：每插入一个接收器就开始升级它，最多同时 N 套；\n"
            "                    每套升级完后等它拔出；Ctrl-C 不再开始新的一套\n"
            "\n"
            "选项：\n"
            "  -f, --firmware 路径  upgrade、station：使用此文件而不是 ini/ 中的文件；文件名须以\n"
            "                    版本号开头、以 .bin 结尾（如 V1.0.0.4_app.bin），与 ini/ 相同\n"
            "  -n, --dry-run     upgrade：只打印计划；除版本查询外不发送任何内容\n"
            "  --only 列表       upgrade：只升级这些设备（tx1、tx2、rx，以逗号分隔），\n"
            "                    其他设备保持不变\n"
            "  --reinstall       upgrade：版本与固件文件相同的设备也重新写入\n"
            "  --allow-downgrade upgrade、station：固件比设备现有版本旧时也写入\n"
            "                    （否则拒绝升级，退出码 1，原因 downgrade）\n"
            "  --repeat          upgrade：逐套升级：等待一个接收器，升级，等它拔出；\n"
            "                    Ctrl-C 结束循环\n"
            "  --quiet           upgrade：只打印最后一行（与 --json 同用时只输出 result）\n"
            "  --no-progress     upgrade：不显示进度条\n"
            "  --max N           station：最多同时升级 N 套（1 到 64，默认 8）\n"
            "  -d, --device 路径|序列号  versions、upgrade：使用此接收器，以路径或 USB\n"
            "                    序列号指定（见 list）\n"
            "  -j, --json        输出 JSON 行而不是文字\n"
            "  -h, --help        打印本说明\n"
            "  -V, --version     打印程序版本\n"
            "\n"
            "标准输出只输出命令的结果；错误和提示输出到标准错误。每个选项只能给一次。\n"
            "\n"
            "传输中第一次按 Ctrl-C 只提示；5 秒内再按一次才停止升级，这可能损坏设备固件。\n"
            "\n"
            "退出码：\n"
            "  0    完成：已读取版本，或所选设备均已升级并验证，或扫描已完成\n"
            "  1    失败：有设备升级失败或重新连接后不是固件版本，有版本未读到，\n"
            "       或固件文件不能使用\n"
            "  2    无需升级：所选设备均已是固件文件的版本\n"
            "  3    忙：窗口正在运行，或另一个任务正在使用此接收器\n"
            "  4    没有接收器，或有多个接收器而未指定 --device\n"
            "  64   用法错误\n"
            "  74   无法写入标准输出（在升级结束之后）\n"
            "  130  被 Ctrl-C 或 SIGTERM 停止"),
         QStringLiteral(
            "Usage: a4471_upgrader_cli [options] <command>\n"
            "\n"
            "Reads and upgrades the firmware of the receiver (USB 10d6:b011) and its two\n"
            "transmitters, with the settings, texts and firmware file of ini/ below the\n"
            "current directory, as the window does.\n"
            "\n"
            "Commands:\n"
            "  versions          read the three versions and print them\n"
            "  upgrade           upgrade every device whose version differs from the file's\n"
            "                    (TX1, 30 s, TX2, 60 s, RX), then check them\n"
            "  list              print every connected receiver's path and USB serial number\n"
            "  scan-headsets     scan the serial ports for headsets and print their records\n"
            "  station           production station: upgrade each receiver plugged in, up to\n"
            "                    N sets at once; a finished set waits to be unplugged;\n"
            "                    Ctrl-C starts no new set\n"
            "\n"
            "Options:\n"
            "  -f, --firmware PATH  upgrade, station: use this file instead of the one in ini/; its\n"
            "                    name must begin with its version and end in .bin\n"
            "                    (V1.0.0.4_app.bin), as in ini/\n"
            "  -n, --dry-run     upgrade: print the plan; send nothing but the version queries\n"
            "  --only LIST       upgrade: only these devices (tx1, tx2, rx, comma-separated);\n"
            "                    the others are left as they are\n"
            "  --reinstall       upgrade: also write devices that have the file's version\n"
            "  --allow-downgrade upgrade, station: also write a file older than a device's version\n"
            "                    (without it such a job is refused, exit 1, reason downgrade)\n"
            "  --repeat          upgrade: one set after another: wait for one receiver,\n"
            "                    upgrade it, wait until it is gone; Ctrl-C ends the loop\n"
            "  --quiet           upgrade: print only the final line (with --json only the\n"
            "                    result)\n"
            "  --no-progress     upgrade: no progress bar\n"
            "  --max N           station: at most N sets at once (1 to 64, default 8)\n"
            "  -d, --device PATH|SERIAL  versions, upgrade: use this receiver, named by its\n"
            "                    path or its USB serial number (see list)\n"
            "  -j, --json        print JSON lines instead of text\n"
            "  -h, --help        print this text\n"
            "  -V, --version     print the program's version\n"
            "\n"
            "Standard output carries the command's results; errors and notices go to\n"
            "standard error. Each option may be given once.\n"
            "\n"
            "During a transfer a first Ctrl-C only warns; a second one within 5 s stops\n"
            "the upgrade, which may damage the device firmware.\n"
            "\n"
            "Exit codes:\n"
            "  0    done: versions read, or every selected device upgraded and verified,\n"
            "       or the scan ran\n"
            "  1    failed: a device failed or did not come back with the file's version,\n"
            "       a version could not be read, or the file was refused\n"
            "  2    nothing to do: every selected device already has the file's version\n"
            "  3    busy: the window runs, or another job has this receiver\n"
            "  4    no receiver, or several receivers without --device\n"
            "  64   usage error\n"
            "  74   standard output could not be written (after the job's end)\n"
            "  130  stopped by Ctrl-C or SIGTERM")},
        {"cli_plan", &LanguageMsg::cli_plan, QStringLiteral("升级：%1"),
         QStringLiteral("To upgrade: %1")},
        {"cli_plan_only", &LanguageMsg::cli_plan_only, QStringLiteral("（只升级 %1）"),
         QStringLiteral(" (only %1)")},
        {"cli_plan_reinstall", &LanguageMsg::cli_plan_reinstall, QStringLiteral("（相同版本也重新写入）"),
         QStringLiteral(" (the same version is written again)")},
        {"cli_dry_run", &LanguageMsg::cli_dry_run, QStringLiteral("试运行：除版本查询外未发送任何内容"),
         QStringLiteral("Dry run: nothing was sent but the version queries")},
        {"cli_stop_warning", &LanguageMsg::cli_stop_warning, QStringLiteral("现在停止可能损坏设备固件。5 秒内再按一次 Ctrl-C 才会停止升级。"),
         QStringLiteral("Stopping now may damage the device firmware. Press Ctrl-C again within 5 s to stop the upgrade.")},
        {"cli_stopped", &LanguageMsg::cli_stopped, QStringLiteral("已停止"),
         QStringLiteral("Stopped")},
        {"cli_waiting_receiver", &LanguageMsg::cli_waiting_receiver, QStringLiteral("等待接收器…（按 Ctrl-C 结束）"),
         QStringLiteral("Waiting for one receiver... (Ctrl-C ends)")},
        {"cli_set", &LanguageMsg::cli_set, QStringLiteral("第 %1 套（%2）：%3"),
         QStringLiteral("Set %1 (%2): %3")},
        {"cli_summary", &LanguageMsg::cli_summary, QStringLiteral("共 %1 套：成功 %2，失败 %3，无需升级 %4"),
         QStringLiteral("Sets: %1, succeeded: %2, failed: %3, nothing to do: %4")},
        {"cli_not_read", &LanguageMsg::cli_not_read, QStringLiteral("未读到版本：%1"),
         QStringLiteral("No version read from %1")},
        {"cli_no_headsets", &LanguageMsg::cli_no_headsets, QStringLiteral("未找到耳机"),
         QStringLiteral("No headset found")},
        {"cli_output_failed", &LanguageMsg::cli_output_failed, QStringLiteral("无法写入标准输出（%1）"),
         QStringLiteral("Standard output could not be written (%1)")},
        {"cli_history_failed", &LanguageMsg::cli_history_failed, QStringLiteral("升级记录未写入 %1（%2）"),
         QStringLiteral("The upgrade history was not written to %1 (%2)")},
        {"cli_usage", &LanguageMsg::cli_usage, QStringLiteral("%1（见 --help）"),
         QStringLiteral("%1 (see --help)")},
        {"cli_usage_no_command", &LanguageMsg::cli_usage_no_command, QStringLiteral("未指定命令"),
         QStringLiteral("no command given")},
        {"cli_usage_one_command", &LanguageMsg::cli_usage_one_command, QStringLiteral("一次只能执行一个命令：%1"),
         QStringLiteral("one command at a time: %1")},
        {"cli_usage_unknown_command", &LanguageMsg::cli_usage_unknown_command, QStringLiteral("未知命令：%1"),
         QStringLiteral("unknown command: %1")},
        {"cli_usage_option_of", &LanguageMsg::cli_usage_option_of, QStringLiteral("%1 是 %2 的选项"),
         QStringLiteral("%1 is an option of %2")},
        {"cli_usage_repeated", &LanguageMsg::cli_usage_repeated, QStringLiteral("选项只能给一次：%1"),
         QStringLiteral("an option may be given once: %1")},
        {"cli_usage_device_value", &LanguageMsg::cli_usage_device_value, QStringLiteral("--device 需要接收器的路径或序列号（见 list）"),
         QStringLiteral("--device needs a receiver's path or USB serial number (see list)")},
        {"cli_usage_firmware_value", &LanguageMsg::cli_usage_firmware_value, QStringLiteral("--firmware 需要一个文件"),
         QStringLiteral("--firmware needs a file")},
        {"cli_usage_max_value", &LanguageMsg::cli_usage_max_value, QStringLiteral("--max 需要 1 到 64 之间的整数"),
         QStringLiteral("--max takes a whole number from 1 to 64")},
        {"station_waiting", &LanguageMsg::station_waiting,
         QStringLiteral("等待接收器…（最多同时 %1 套；按 Ctrl-C 不再开始新的一套）"),
         QStringLiteral("Waiting for receivers... (up to %1 sets at once; Ctrl-C starts no new set)")},
        {"station_started", &LanguageMsg::station_started, QStringLiteral("第 %1 套：开始"),
         QStringLiteral("Set %1: started")},
        {"station_live", &LanguageMsg::station_live,
         QStringLiteral("进行中 %1 · 等待 %2 · 成功 %3 · 失败 %4 · 无需升级 %5"),
         QStringLiteral("running %1 · waiting %2 · succeeded %3 · failed %4 · nothing to do %5")},
        {"station_no_new_sets", &LanguageMsg::station_no_new_sets,
         QStringLiteral("不再开始新的一套；进行中的 %1 套会做完。5 秒内再按一次 Ctrl-C 将停止它们（可能损坏设备固件）。"),
         QStringLiteral("No new set is started; the %1 running will finish. Press Ctrl-C again within 5 s to stop "
                        "them (this may damage the device firmware).")},
        {"station_stopping", &LanguageMsg::station_stopping, QStringLiteral("正在停止进行中的 %1 套"),
         QStringLiteral("Stopping the %1 sets running")},
        {"station_crashed", &LanguageMsg::station_crashed, QStringLiteral("升级进程意外结束（%1）"),
         QStringLiteral("The upgrade process ended unexpectedly (%1)")},
        {"station_stuck", &LanguageMsg::station_stuck, QStringLiteral("升级进程 %1 秒没有输出，已被结束"),
         QStringLiteral("The upgrade process said nothing for %1 s and was ended")},
        {"cli_usage_only_value", &LanguageMsg::cli_usage_only_value, QStringLiteral("--only 需要设备名（tx1、tx2、rx，以逗号分隔，各一次）：%1"),
         QStringLiteral("--only takes device names (tx1, tx2, rx, comma-separated, each once): %1")},
    };
    // A reference to the static object, so a loop over the rows copies no strings and a row's
    // address stays valid while the program runs.
    return table;
}

// Texts that tell a good outcome from a bad one. A language that words both
// alike (or leaves one out and words the other as its built-in opposite)
// would say the same after a success and after a failure: such a pair keeps
// its built-in texts.
const std::pair<QString LanguageMsg::*, QString LanguageMsg::*> opposites[] = {
    {&LanguageMsg::btn_txt_btn_new_start_upg_success, &LanguageMsg::btn_txt_btn_new_start_upg_fail},
    {&LanguageMsg::status_done, &LanguageMsg::status_failed},
    {&LanguageMsg::status_verified, &LanguageMsg::status_still},
};

// Decides whether a user could take one text for the other. Letter case and white space at the
// ends do not count: "Done " and "done" are alike. Differences inside do count, so "%1: done" and
// "%1:done" are taken as different. Two empty texts are alike as well.
bool read_alike(const QString &a, const QString &b)
{
    // compare returns 0 for equal strings, hence the test against 0. Both sides are trimmed into
    // temporaries, so the texts themselves keep their spaces.
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Finds a row by comparing member pointers and gives its Chinese text, whatever language is
// loaded. The members named in opposites have no English text in the table, so for them this is
// the same fallback that load_language_msg starts from. If one of them is given an English text,
// this function has to learn about the language too, or a reset pair would turn Chinese in
// language 1.
QString builtin_text(QString LanguageMsg::*member)
{
    // A linear search is enough here: it runs only when a pair reads alike, at most twice for each
    // pair in a load.
    for (const Text &t : text_table())
        if (t.member == member)
            return t.builtin;
    // Reached only for a member without a row. Every member in opposites has one; a new pair needs
    // rows for both its members, or the reset would blank the text it is meant to restore.
    return QString();
}

} // namespace

// Delegates, so that the texts are filled in one place whichever constructor is used. Loading a
// language is a separate step: until load_configured_language or set_language is called, the
// object shows the Chinese texts.
LanguageMsg::LanguageMsg() : LanguageMsg(Configs::get_instance()) {}

// Keeps the pointer without taking ownership; nothing here deletes it. The settings object must
// therefore outlive this one, and it must not be null by the time a language is loaded or
// check_lan_exist is called, because both use it without a test. Construction itself asks it for
// no entry, and lang stays 0.
LanguageMsg::LanguageMsg(Configs *settings) : configs(settings)
{
    // Gives every row's member a text before any settings are read, so a notice shown early is not
    // blank. It uses the Chinese text even where the row has an English one, since no language is
    // known yet.
    for (const Text &t : text_table())
        this->*t.member = t.builtin;
}

// Static, because text_table calls it while building the rows of the four status texts, when there
// may be no finished object. It must not use text_table in turn. The result does not follow the
// loaded language: a caller that wants the translated wording reads the member, for example
// lb_dev_cur_rx_ver_status.
QString LanguageMsg::not_connected() { return QStringLiteral("设备未连接"); }

// Reads the number, loads that language and hands the number back, so the caller need not read the
// settings a second time. The result is the number asked for, not a sign of success: a language
// whose group words nothing is returned in the same way, with the built-in texts in place.
qint32 LanguageMsg::load_configured_language()
{
    // toInt gives 0 for a value it cannot convert, such as the text "en", so a damaged setting
    // leads to language 0 and not to an error. The group is then language_msg_0, and whatever that
    // does not word stays Chinese.
    const qint32 language =
        configs->get_raw_data(QStringLiteral("language"), QStringLiteral("app_language")).toInt();
    // The number goes on unchecked: check_lan_exist is not asked. An unknown number does no harm
    // to the texts, because each of them has its built-in fallback.
    set_language(language);
    // Equal to lang at this point, since load_language_msg has just stored the same number.
    return language;
}

// Replaces the texts of this object in place. A QString copied out earlier, into a widget for
// instance, keeps its old wording, so the caller has to hand the texts out again after a change of
// language.
void LanguageMsg::set_language(qint32 language)
{
    // Loading the same number again is not skipped: it reads the settings afresh, so entries
    // changed in the meantime are picked up if the settings object returns them.
    load_language_msg(language);
}

// Works in two passes: first each row gets its built-in text and, over that, the group's entry;
// then the pairs of opposites are compared in their final wording. It can be called any number of
// times, and the result does not depend on the language loaded before.
void LanguageMsg::load_language_msg(qint32 language)
{
    // Stored before anything is looked up, so it tells which language was asked for and not
    // whether its group has any entries.
    lang = language;
    // Language 1 gives "language_msg_1". This is a different group from the "language_1" that
    // check_lan_exist reads, although both end in the same number.
    const QString group = QStringLiteral("language_msg_") + QString::number(language);
    // Every text starts again from its built-in text, so that nothing of a
    // language loaded before stays; the group replaces the texts it words.
    // A text the group leaves out, or leaves blank, keeps its built-in text:
    // no button or notice is ever blank.
    for (const Text &t : text_table()) {
        // The condition covers the whole of `language == kEnglish && ...`, and the assignment
        // comes last. For language 1, msg_no_upg_file starts in English, while btn_upg_ok, which
        // has no English text, starts as 升级. For language 2 both start in Chinese.
        this->*t.member = language == kEnglish && !t.builtin_english.isEmpty() ? t.builtin_english : t.builtin;
        // This test must come after the assignment above: a row without a key still needs its
        // built-in text, and only the lookup in the settings is left out for it.
        if (!t.key)
            continue;
        // An invalid variant, or one that has no string form, comes out of toString as an empty
        // string, so an absent value and a blank one are handled by the same test below.
        const QString value = configs->get_raw_data(group, QLatin1String(t.key)).toString();
        // Trimming serves only the test; the value is stored with its own spaces. They matter in
        // texts that are joined to others: the built-in English list_separator is ", " and
        // status_seconds_left begins with a space. An entry of three spaces counts as blank and
        // leaves the text set above.
        if (!value.trimmed().isEmpty())
            this->*t.member = value;
    }
    // Runs after the loop over all rows, because either text of a pair may come from the group or
    // from the table, and only now are both final. Checking inside that loop could compare a new
    // text with one left from the previous language.
    for (const auto &pair : opposites) {
        // Suppose a group words status_done as "%1: finished" and status_failed as "%1: Finished".
        // They differ only in case, so the pair is reset to "%1：完成" and "%1：升级失败". A group that
        // words only the failure button, as 升级成功, is caught as well, since the success button
        // still has that built-in text.
        if (read_alike(this->*pair.first, this->*pair.second)) {
            // Both texts go back, not just one, so that the pair comes from a single source and
            // cannot clash again: the built-in texts of each listed pair differ. The cost is that
            // this pair reads Chinese in any language, even where the group's wording of one of
            // the two was usable.
            this->*pair.first = builtin_text(pair.first);
            // Needs its own lookup by pair.second; the other texts of the group, which are not in
            // a listed pair that reads alike, keep their translation.
            this->*pair.second = builtin_text(pair.second);
        }
    }
}

// Answers from a flag in the settings and does not look at the texts, so it can be true for a
// language whose group is empty and false for one that is fully worded. It changes nothing in the
// object, and loading a language does not depend on it.
bool LanguageMsg::check_lan_exist(qint32 language)
{
    // Number 2 gives "language_2", which holds facts about the language; its texts are under
    // "language_msg_2". Mixing up the two prefixes would make the flag impossible to find.
    const QString group = QStringLiteral("language_") + QString::number(language);
    // Any number other than 0 means yes. A value that toInt cannot convert counts as 0, so an
    // entry holding the text "true" or "yes" means no; the flag has to be written as a number,
    // such as 1.
    return configs->get_raw_data(group, QStringLiteral("lan_is_exist")).toInt() != 0;
}
