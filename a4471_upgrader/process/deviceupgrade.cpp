#include "deviceupgrade.h"

#include "process/upgradereason.h"

#include "hid_api.h"
#include "receiver_protocol.h"
#include "utilities/clock.h"
#include "utilities/instancelock.h"
#include "utilities/firmwarefile.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Commands, replies and report sizes of the receiver's HID link.
using namespace receiver_protocol;

const quint32 ENTER_TIMEOUT_MSEC = 40000;
const quint32 WARNING_TIMEOUT_MSEC = 5000;
const quint32 RESULT_TIMEOUT_MSEC = 5000;
const qint32 POLL_DELAY_MSEC = 1;
const qint32 WARNING_POLL_DELAY_MSEC = 2;
const qint32 RX_SETTLE_MSEC = 2000;
const qint32 TX_RESTART_DELAY_MSEC = 6000;
const qint32 WAIT_BEFORE_TX2_MSEC = 30000;
const qint32 WAIT_BEFORE_RX_MSEC = 60000;
// The job's own waits look for a stop this often; they report every 100 ms.
const qint32 STOP_CHECK_MSEC = 10;
const qint32 WAIT_REPORT_MSEC = 100;
// A wait of the job, and an exchange with the receiver, looks this often
// whether the receiver is still plugged in.
const qint32 PRESENCE_CHECK_MSEC = 500;
// After the restart command the receiver restarts too and leaves the bus for
// a while: gone within this time of the command, it is restarting, not pulled
// out. Listed this long without having left, it is taken to have restarted.
const qint64 RESTART_AWAY_LIMIT_US = 10000000;
const qint64 RESTART_NEVER_GONE_US = 3000000;

const char PROGRESS_STATUS[] = "烧录进度";

// Reasons logged when the firmware file cannot be used.
const char *const kNotRegularFile = UpgradeReason::kFileNotRegular;
const char *const kTooLarge = UpgradeReason::kFileTooLarge;
const char *const kEmpty = UpgradeReason::kFileEmpty;

// The firmware file's check and reading log under the names they always had,
// whoever calls them.
#define LOG_FILE_CHECK() logging::statement(__FILE__, __LINE__, "check_firmware_file")
#define LOG_FILE_READ() logging::statement(__FILE__, __LINE__, "load_image")

// Replies are taken by polling read(); the link's receive callback stays idle.
int ignore_hid_reply(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }

QString hex2(quint8 value) { return QString::asprintf("%02x", unsigned(value)); }

// What tells the receiver's procedure from a transmitter's.
struct Flavour
{
    const char *name;             // function name shown in log statements
    int polls_per_cycle;          // undecided polls before a request is sent again
    qint32 pace_msec;             // wait after each data report
    bool trace_transfer;          // log around each write and read of the transfer
    const char *transfer_label;   // label of a report read during the transfer
    const char *late_warning;     // warning after the last data report
    const char *enter_repeat_log; // logged with the poll count before the enter command is repeated
};

const Flavour rx_flavour = {"vq_upg_devie_rx", 4000, 1, false, "RX升包结果 = ",
                            "3333333send upgrade file data = ",
                            "发送进入升级模式命令11111111111111111111111111after  "};
const Flavour tx_flavour = {"vq_upg_devie_tx", 8000, 2, true, "TX升包结果 = ",
                            "444444send upgrade file data = ", nullptr};

// A request that is repeated until the receiver decides.
struct Request
{
    quint8 code;
    const unsigned char *payload;
    int len;
    const char *before_repeat;  // logged with the poll count before a repeat, may be null
    const char *after_repeat;   // logged after a repeat
    bool enters;                // a yes (1) puts the device into upgrade mode
};

// 1 yes, 0 no; any other value leaves the question open.
bool decided(quint8 value) { return value == 0 || value == 1; }
bool any_value(quint8) { return true; }

#define LOG_STEP() logging::statement(__FILE__, __LINE__, flavour.name)

// One run of a per-device procedure: its own link to the receiver, deadline
// and reply buffer, and the job's image to send. The link is closed and
// deleted on every way out. `in_transfer` is kept true from the enter command
// to the device's verdict, and false once the session is gone.
class UpgradeSession
{
public:
    UpgradeSession(const Flavour &flavour, const FirmwareImage &image, void *user, bool &in_transfer,
                   UpgradeReason &why, bool &receiver_opened)
        : flavour(flavour), image(image), user(user), in_transfer(in_transfer), why(why),
          receiver_opened(receiver_opened)
    {
    }
    ~UpgradeSession()
    {
        close_link();
        in_transfer = false;
    }
    UpgradeSession(const UpgradeSession &) = delete;
    UpgradeSession &operator=(const UpgradeSession &) = delete;

    int open_link();
    void close_link();
    int lookup_tx_index(quint8 tx_number);
    void rearm_for_entering(quint8 tx_index);
    int enter_upgrade_mode(quint8 target);
    int send_tx_data_start();
    void open_image();
    int transfer_image();
    int await_result();
    int write_image();
    void restart_receiver(quint8 target);

    // Told of the steps, and of every data report written (done, total).
    std::function<void(UpgradeStatus::Step step, qint64 done, qint64 total)> on_step;
    // Asked after every wait and before every command: true ends the
    // procedure at once, as a failure, with nothing more sent.
    std::function<bool()> should_stop;

private:
    bool stopped() const { return should_stop && should_stop(); }
    void step(UpgradeStatus::Step s, qint64 done = 0, qint64 total = 0)
    {
        if (on_step)
            on_step(s, done, total);
    }
    int read_reply();
    // The link broke (a read or write failed): the receiver was pulled out
    // when it is no longer listed. `done` of `total` data reports were sent.
    void link_broke(qint64 done = 0, qint64 total = 0);
    void no_answer(UpgradeReason::Command command, quint32 msec);
    void stopped_here();
    quint8 reply_code() const { return reply[1]; }
    quint8 reply_value() const { return reply[2]; }
    void log_reply(const char *label) const
    {
        LOG_PLAIN() << "Cmd " << hex2(reply_code()) << label << hex2(reply_value());
    }
    void send_cmd(quint8 code, const unsigned char *payload, int len);
    int drain(const char *before);
    int exchange(const Request &request, quint8 answer_code, const char *report_label,
                 bool (*decides)(quint8), const char *timeout_message);
    int wait_out_repeats(quint8 answer_code, qint64 until_us);
    int next_chunk(unsigned char *data, quint32 n);
    int await_warning_cleared();
    int on_transfer_report(bool all_written);
    int judged_early();

    const Flavour &flavour;
    const FirmwareImage &image;
    void *user;
    bool &in_transfer;
    UpgradeReason &why;
    bool &receiver_opened;  // the job has opened the receiver before (a receiver gone since was pulled out)
    hid_api *link = nullptr;
    TimeOut timer;
    unsigned char reply[kReportSize] = {};
    unsigned char cmd_payload[kReportSize] = {};
    qint64 sent_bytes = 0;   // bytes of the image taken for data reports so far
    qint64 sent_reports = 0; // data reports written so far
    qint64 all_reports = 0;  // data reports of the image
    quint32 remaining = 0;
    int early_verdict = -1;  // a verdict read right after the last data report
};

int UpgradeSession::read_reply()
{
    std::memset(reply, 0, sizeof(reply));
    return link->read(reply);
}

void UpgradeSession::link_broke(qint64 done, qint64 total)
{
    const bool pulled = !hid_api::listed(kVendorId, kProductId);
    why.kind = pulled ? UpgradeReason::ReceiverPulled : UpgradeReason::LinkLost;
    why.done = done;
    why.total = total;
    LOG_STEP() << (pulled ? "receiver pulled out" : "link to the receiver lost");
}

void UpgradeSession::no_answer(UpgradeReason::Command command, quint32 msec)
{
    why.kind = UpgradeReason::NoAnswer;
    why.command = command;
    why.seconds = msec / 1000;
}

void UpgradeSession::stopped_here()
{
    why.kind = UpgradeReason::Stopped;
}

void UpgradeSession::send_cmd(quint8 code, const unsigned char *payload, int len)
{
    link->write_cmd(link->hid_handle, code, payload, len);
}

int UpgradeSession::open_link()
{
    link = new hid_api(ignore_hid_reply, user);
    if (link->open(kVendorId, kProductId) != 0) {
        LOG_STEP() << "升级HID初始化失败!!!";
        delete link;
        link = nullptr;
        // Gone since the job last had it open: pulled out. Never opened, or
        // listed but not to be opened: there is no receiver to work with.
        why.kind = receiver_opened && !hid_api::listed(kVendorId, kProductId) ? UpgradeReason::ReceiverPulled
                                                                               : UpgradeReason::NoReceiver;
        return -1;
    }
    receiver_opened = true;
    LOG_STEP() << "升级HID初始化成功!!!";
    link->set_nonblocking(link->hid_handle, 1);
    timer.set_time_out_msec(ENTER_TIMEOUT_MSEC);
    return 0;
}

void UpgradeSession::close_link()
{
    if (!link)
        return;
    link->close(link->hid_handle);
    delete link;
    link = nullptr;
}

// Reads and logs every report that is waiting before a command goes out:
// whatever came before the command cannot answer it. 0, or -1 when the link
// broke.
int UpgradeSession::drain(const char *before)
{
    for (;;) {
        const int got = read_reply();
        if (got < 0) {
            link_broke();
            return -1;
        }
        if (got == 0)
            return 0;
        LOG_STEP() << "drained before" << before << ": Cmd" << hex2(reply_code()) << hex2(reply_value());
    }
}

// Drains what is waiting, sends the request, then polls for a report with
// answer_code whose value decides; every other report is logged and ignored.
// Only what is read after the request's write can answer it. After every
// cycle of undecided polls the request goes out again, unless the device has
// already answered it (undecided): then a yes may still come, and a request
// sent again could be answered by a second yes. The deadline armed before is
// not re-armed. Returns the deciding value, or -1 once the deadline has
// passed.
//
// A yes to a request that enters upgrade mode, after the request went out
// more than once, may answer any of them: the answers to the later ones are
// waited out (and ignored) before the device is sent anything more, so that a
// late yes can never start a second entry in the middle of the transfer.
int UpgradeSession::exchange(const Request &request, quint8 answer_code, const char *report_label,
                             bool (*decides)(quint8), const char *timeout_message)
{
    if (stopped()) {
        stopped_here();
        return -1;
    }
    if (drain(request.enters ? "enter" : "lookup") < 0)
        return -1;
    LOG_STEP() << "Type = " << int(request.payload[0]);
    if (request.enters)
        in_transfer = true;
    send_cmd(request.code, request.payload, request.len);
    const qint64 first_sent_us = Clock::now_us();
    qint64 last_sent_us = first_sent_us;
    int sends = 1;
    bool answered = false;  // a report with answer_code came, undecided

    // The wait's countdown: the step again, with the time waited of the deadline's.
    const UpgradeStatus::Step waiting = request.enters ? UpgradeStatus::Entering : UpgradeStatus::Connecting;
    // Both exchanges run under a deadline of ENTER_TIMEOUT_MSEC, armed before.
    const qint64 wait_ms = ENTER_TIMEOUT_MSEC;
    qint64 told_ms = Clock::now_ms();
    for (;;) {
        for (int poll = 0; poll < flavour.polls_per_cycle; ++poll) {
            const int got = read_reply();
            if (got > 0) {
                log_reply(report_label);
                if (reply_code() == answer_code && decides(reply_value())) {
                    const int value = reply_value();
                    if (request.enters && value == 1 && sends > 1
                        && wait_out_repeats(answer_code, last_sent_us + (Clock::now_us() - first_sent_us)) < 0)
                        return -1;
                    return value;
                }
                if (reply_code() == answer_code)
                    answered = true;
                else
                    LOG_STEP() << "reply ignored: Cmd" << hex2(reply_code()) << "is not the answer";
            } else if (got < 0) {
                link_broke();
                return -1;
            }
            if (timer.is_time_out()) {
                LOG_STEP() << timeout_message;
                no_answer(request.enters ? UpgradeReason::Enter : UpgradeReason::Lookup, ENTER_TIMEOUT_MSEC);
                return -1;
            }
            TimeOut::delay_msec(POLL_DELAY_MSEC);
            if (stopped()) {
                stopped_here();
                return -1;
            }
            const qint64 now_ms = Clock::now_ms();
            if (now_ms - told_ms >= WAIT_REPORT_MSEC) {
                told_ms = now_ms;
                step(waiting, qMin<qint64>(timer.get_elapsed_msec(), wait_ms), wait_ms);
            }
        }
        if (request.enters && answered)
            continue;  // it has heard the request: only its decision is awaited
        if (request.before_repeat)
            LOG_STEP() << request.before_repeat << flavour.polls_per_cycle;
        send_cmd(request.code, request.payload, request.len);
        last_sent_us = Clock::now_us();
        ++sends;
        LOG_STEP() << request.after_repeat;
    }
}

// After a yes to an enter command that went out more than once: reads until
// `until_us`, by when an answer to the last of them is due if the device
// answers each as late as the yes came after the first. Every report is
// logged and none is acted on. 0, or -1 when the link broke or the job was
// stopped.
int UpgradeSession::wait_out_repeats(quint8 answer_code, qint64 until_us)
{
    LOG_STEP() << "enter sent more than once: waiting out the answers to the repeats";
    for (;;) {
        const int got = read_reply();
        if (got < 0) {
            link_broke();
            return -1;
        }
        if (got > 0)
            LOG_STEP() << "reply ignored: Cmd" << hex2(reply_code()) << hex2(reply_value())
                       << (reply_code() == answer_code ? "answers a repeated enter" : "is not the answer");
        else if (Clock::now_us() >= until_us)
            return 0;
        TimeOut::delay_msec(POLL_DELAY_MSEC);
        if (stopped()) {
            stopped_here();
            return -1;
        }
    }
}

// 1 or 2: the receiver's connection index of the transmitter; 0: the receiver
// does not list it; -1: no answer before the deadline.
int UpgradeSession::lookup_tx_index(quint8 tx_number)
{
    step(UpgradeStatus::Connecting);
    cmd_payload[0] = quint8(tx_number - 1);
    cmd_payload[1] = kTxIndexQueryTail[0];
    cmd_payload[2] = kTxIndexQueryTail[1];
    const Request request = {kCmdGetTxIndex, cmd_payload, 3, nullptr,
                             "来获取对应的连接11111111111111111111111111", false};
    const int value = exchange(request, kReplyTxIndex, "来获取对应的连接 index = ", any_value,
                               "来获取对应的连接超时");
    if (value < 0)
        return -1;
    if (value != 1 && value != 2) {
        LOG_STEP() << "异常，在列表中找不到该设备,默认已经升级成功";
        return 0;
    }
    return value;
}

// A transmitter's entering gets a deadline of its own, counted from the end of the lookup.
void UpgradeSession::rearm_for_entering(quint8 tx_index)
{
    LOG_STEP() << "get_tx_index = " << int(tx_index);
    link->set_nonblocking(link->hid_handle, 1);
    timer.set_time_out_msec(ENTER_TIMEOUT_MSEC);
}

// 0 when the receiver reports upgrade mode entered, -1 when it refuses or the
// deadline passes.
int UpgradeSession::enter_upgrade_mode(quint8 target)
{
    step(UpgradeStatus::Entering);
    cmd_payload[0] = target;
    const Request request = {kCmdEnterUpgrade, cmd_payload, 1, flavour.enter_repeat_log,
                             "发送进入升级模式命令11111111111111111111111111", true};
    const int value = exchange(request, kReplyEnterUpgrade, "进入升级模式结果 = ", decided,
                               "等待进入升级结果超时");
    if (value < 0)
        return -1;
    if (value == 0) {
        in_transfer = false;  // refused: the device stays as it was
        close_link();
        LOG_STEP() << "等待进入升级结果失败";
        why.kind = UpgradeReason::EnterRefused;
        return -1;
    }
    return 0;
}

// 0 sent, -1 the link broke first.
int UpgradeSession::send_tx_data_start()
{
    if (drain("start") < 0)
        return -1;
    const unsigned char start[1] = {kTxDataStartValue};
    send_cmd(kCmdTxDataStart, start, 1);
    return 0;
}

// Starts the image from its first byte. The byte count fits the 32-bit
// countdown: the job takes no image larger than kMaxImageSize.
void UpgradeSession::open_image()
{
    LOG_STEP() << "upg_file_app  size = " << image.bytes.size();
    LOG_STEP() << "upg_file_app  path = " << image.path;
    LOG_STEP() << "upg_file_mcu_app_info.absoluteFilePath() = " << image.path;
    sent_bytes = 0;
    remaining = quint32(image.bytes.size());
    link->set_nonblocking(link->hid_handle, 1);
}

// Copies the next n bytes of the image into data, zero-filled to a whole data
// report; returns n.
int UpgradeSession::next_chunk(unsigned char *data, quint32 n)
{
    std::memset(data, 0, kDataSize);
    std::memcpy(data, image.bytes.constData() + sent_bytes, n);
    sent_bytes += n;
    return int(n);
}

// Waits for the receiver to clear its warning: 0 cleared, -1 not within 5 s.
int UpgradeSession::await_warning_cleared()
{
    timer.set_time_out_msec(WARNING_TIMEOUT_MSEC);
    for (;;) {
        if (read_reply() < 0) {
            link_broke(sent_reports, all_reports);
            return -1;
        }
        if (reply_code() == kReplyWarning && reply_value() == 0) {
            LOG_PLAIN() << "消除预警 ";
            return 0;
        }
        if (reply_code() == kReplyResult && decided(reply_value())) {
            log_reply(flavour.transfer_label);
            return judged_early();
        }
        if (reply_code() != 0 && reply_code() != kReplyWarning)
            LOG_STEP() << "reply ignored: Cmd" << hex2(reply_code()) << hex2(reply_value()) << "during the warning";
        if (timer.is_time_out()) {
            LOG_PLAIN() << "升级失败(5秒内未返回消除预警值) ";
            no_answer(UpgradeReason::WarningClear, WARNING_TIMEOUT_MSEC);
            return -1;
        }
        TimeOut::delay_msec(WARNING_POLL_DELAY_MSEC);
        if (stopped()) {
            stopped_here();
            return -1;
        }
    }
}

// What a report read during the transfer does to it. `all_written`: the
// last data report has gone out. 0 go on; 1 a warning was raised and cleared;
// 2 the transfer is over (a warning after the last report: on to the
// verdict); -1 the transfer failed. A verdict after the last report is kept
// for the result phase; one before it ends the transfer (judged_early).
// Reports of any other kind are logged and never acted on.
int UpgradeSession::on_transfer_report(bool all_written)
{
    log_reply(flavour.transfer_label);
    if (reply_code() == kReplyResult && decided(reply_value())) {
        if (!all_written)
            return judged_early();
        early_verdict = reply_value();
        return 0;
    }
    if (reply_code() == kReplyWarning) {
        if (reply_value() == 0)
            return 0;
        LOG_PLAIN() << "收到预警 ";
        if (all_written) {
            LOG_STEP() << flavour.late_warning << 0 << "(";
            return 2;
        }
        return await_warning_cleared() < 0 ? -1 : 1;
    }
    LOG_STEP() << "reply ignored: Cmd" << hex2(reply_code()) << hex2(reply_value()) << "during the transfer";
    return 0;
}

// A verdict read before the last data report went out: the device judged
// before it had the whole image. A yes means it expected fewer bytes than
// the file has; nothing more is sent either way. Always -1.
int UpgradeSession::judged_early()
{
    const int value = reply_value();
    LOG_STEP() << "verdict" << value << "before the last data report:" << sent_reports << "/" << all_reports;
    in_transfer = false;  // the device has judged: it takes no more data
    why.kind = value == 1 ? UpgradeReason::LengthMismatch : UpgradeReason::VerdictFailed;
    why.done = sent_reports;
    why.total = all_reports;
    return -1;
}

// Streams the image in 63-byte data reports, the last one zero-filled, pacing
// each report and pausing while the receiver warns. 0 sent, -1 failed.
//
// The pause after a data report is counted from the start of its write, so the
// logging that follows the write runs inside the pause instead of adding to
// it. The reply is read in the pause's tail: early by what has to follow the
// read before the next write (its log lines), as measured on the reports
// before, so that the next report can go out when the pause is over. The next
// report never goes out before that, so two data reports are never closer than
// the pause. The next chunk of the image is taken during the pause too.
// Meanwhile this thread's sleeps end as promptly as the system lets them.
int UpgradeSession::transfer_image()
{
    const Clock::PromptWakeups prompt_wakeups;
    const qint64 pace_us = qint64(flavour.pace_msec) * 1000;
    qint64 previous_write_us = -1;  // start of the previous data report's write
    qint64 read_at_us = -1;         // the reply read after it, -1 when a warning wait came between
    qint64 after_read_us = 0;       // smoothed time from a reply read to the next write
    const qint64 reports = (qint64(remaining) + kDataSize - 1) / kDataSize;
    qint64 &sent = sent_reports;
    sent = 0;
    all_reports = reports;
    step(UpgradeStatus::Sending, 0, reports);
    unsigned char data[kDataSize];
    int chunk = remaining != 0 ? next_chunk(data, qMin<quint32>(remaining, kDataSize)) : 0;
    while (remaining != 0) {
        remaining -= quint32(chunk);

        if (flavour.trace_transfer)
            LOG_STEP() << "send upgrade file data before";
        if (previous_write_us >= 0 && Clock::now_us() < previous_write_us + pace_us)
            TimeOut::delay_until_us(previous_write_us + pace_us);
        // Before the last report: whatever is waiting came before it, so it
        // is taken now and can never pass for the verdict on the whole image.
        while (remaining == 0) {
            const int got = read_reply();
            if (got < 0) {
                LOG_PLAIN() << "升级失败(USB设备拔出) ";
                link_broke(sent, reports);
                return -1;
            }
            if (got == 0)
                break;
            const int taken = on_transfer_report(false);
            if (taken < 0)
                return -1;
            if (taken == 1)
                read_at_us = -1;
        }
        if (stopped()) {
            stopped_here();
            return -1;
        }
        const qint64 write_began_us = Clock::now_us();
        if (read_at_us >= 0)
            after_read_us = (3 * after_read_us + (write_began_us - read_at_us)) / 4;
        previous_write_us = write_began_us;
        const int written = link->write(link->hid_handle, data, kDataSize);
        if (flavour.trace_transfer)
            LOG_STEP() << "send upgrade file data after";
        if (written < 0) {
            // A report that did not go out would leave a hole in the image.
            LOG_PLAIN() << "升级失败(USB设备拔出) ";
            link_broke(sent + 1, reports);
            return -1;
        }
        chunk = remaining != 0 ? next_chunk(data, qMin<quint32>(remaining, kDataSize)) : 0;
        step(UpgradeStatus::Sending, ++sent, reports);
        if (flavour.trace_transfer)
            LOG_STEP() << "read send upgrade file data before";
        TimeOut::delay_until_us(write_began_us + pace_us - qBound<qint64>(0, after_read_us, pace_us / 2));

        read_at_us = Clock::now_us();
        int res = read_reply();
        if (flavour.trace_transfer)
            LOG_STEP() << "read send upgrade file data after, res = " << res;
        if (res < 0) {
            LOG_PLAIN() << "升级失败(USB设备拔出) ";
            link_broke(sent, reports);
            return -1;
        }
        if (res == 0)
            LOG_PLAIN() << "未有返回结果 ";
        // Every report waiting is taken, not only the first.
        while (res > 0) {
            const int taken = on_transfer_report(remaining == 0);
            if (taken < 0)
                return -1;
            if (taken == 2)
                return 0;
            if (taken == 1) {
                read_at_us = -1;
                break;
            }
            res = read_reply();
            if (res < 0) {
                LOG_PLAIN() << "升级失败(USB设备拔出) ";
                link_broke(sent, reports);
                return -1;
            }
        }
        LOG_STEP() << "send upgrade file data = " << remaining << "(";
    }
    return 0;
}

// Reads back to back until the receiver's verdict: 0 upgraded, -1 failed or
// no verdict within 5 s.
int UpgradeSession::await_result()
{
    step(UpgradeStatus::AwaitingResult, 0, RESULT_TIMEOUT_MSEC);
    if (stopped()) {
        stopped_here();
        return -1;
    }
    if (early_verdict >= 0) {
        if (early_verdict == 1)
            return 0;
        why.kind = UpgradeReason::VerdictFailed;
        return -1;
    }
    timer.set_time_out_msec(RESULT_TIMEOUT_MSEC);
    // The window stays live while the verdict is awaited: each poll ends
    // with a short event-processing pause that never runs past the deadline.
    const qint64 started_us = Clock::now_us();
    const qint64 deadline_us = started_us + qint64(RESULT_TIMEOUT_MSEC) * 1000;
    qint64 told_us = started_us;
    for (;;) {
        const int got = read_reply();
        if (got > 0) {
            log_reply("升级模式结果 = ");
            if (reply_code() == kReplyResult) {
                if (reply_value() == 1)
                    return 0;
                if (reply_value() == 0) {
                    why.kind = UpgradeReason::VerdictFailed;
                    return -1;
                }
            }
        } else if (got < 0) {
            link_broke();  // every report went out: the sentence names the wait, not a report
            return -1;
        }
        if (timer.is_time_out()) {
            close_link();
            LOG_STEP() << "等待升级结果超时";
            why.kind = UpgradeReason::NoVerdict;
            why.seconds = RESULT_TIMEOUT_MSEC / 1000;
            return -1;
        }
        TimeOut::delay_until_us(qMin(Clock::now_us() + qint64(POLL_DELAY_MSEC) * 1000, deadline_us));
        if (stopped()) {
            stopped_here();
            return -1;
        }
        const qint64 now_us = Clock::now_us();
        if (now_us - told_us >= qint64(WAIT_REPORT_MSEC) * 1000) {
            told_us = now_us;
            step(UpgradeStatus::AwaitingResult, qMin<qint64>((now_us - started_us) / 1000, RESULT_TIMEOUT_MSEC),
                 RESULT_TIMEOUT_MSEC);
        }
    }
}

// The image into the device that entered upgrade mode, up to its verdict:
// 0 upgraded, -1 failed.
int UpgradeSession::write_image()
{
    open_image();
    if (transfer_image() < 0 || await_result() < 0)
        return -1;
    in_transfer = false;  // judged good: the device has its new image
    return 0;
}

void UpgradeSession::restart_receiver(quint8 target)
{
    const unsigned char payload[1] = {target};
    send_cmd(kCmdRestartRx, payload, 1);
}

} // namespace

double expected_phase_msec(UpgradeStatus::Step step, UpgradeStatus::Device device, qint64 reports)
{
    const bool tx = device != UpgradeStatus::RX;
    switch (step) {
    case UpgradeStatus::Connecting:
        return tx ? 100 : 0;
    case UpgradeStatus::Entering:
        return 500;
    case UpgradeStatus::Settling:
        return tx ? 0 : RX_SETTLE_MSEC;
    case UpgradeStatus::Sending:
        return double(reports) * (tx ? tx_flavour.pace_msec : rx_flavour.pace_msec);
    case UpgradeStatus::AwaitingResult:
        return 100;
    case UpgradeStatus::Restarting:
        return tx ? TX_RESTART_DELAY_MSEC : 0;
    default:
        return 0;
    }
}

qint32 pause_before_msec(UpgradeStatus::Device device, bool transmitter_before)
{
    if (device == UpgradeStatus::TX2)
        return WAIT_BEFORE_TX2_MSEC;
    if (device == UpgradeStatus::RX && transmitter_before)
        return WAIT_BEFORE_RX_MSEC;
    return 0;
}

qint64 image_report_count(qint64 bytes)
{
    return bytes > 0 ? (bytes + kDataSize - 1) / kDataSize : 0;
}

DeviceUpgrade::DeviceUpgrade(const QString &path, int type, const quint8 *targets, QObject *parent)
    : QThread(parent), upg_file_path(path), upg_type(quint8(type))
{
    if (targets) {
        upg_rx = targets[0];
        upg_tx1 = targets[1];
        upg_tx2 = targets[2];
    }
    LOG_STMT() << "升级文件目录 = :" << upg_file_path;
    LOG_STMT() << "升级类型 = " << int(upg_type);
    LOG_STMT() << "升级文件：TX1 = " << hex2(upg_tx1);
    LOG_STMT() << "升级文件：TX2 = " << hex2(upg_tx2);
    LOG_STMT() << "升级文件：RX  = " << hex2(upg_rx);
}

DeviceUpgrade::~DeviceUpgrade() = default;

void DeviceUpgrade::run()
{
    // The job is driven on its creator's thread; as a thread it has nothing to do.
    LOG_STMT() << "开始线程";
}

int DeviceUpgrade::check_firmware_file(UpgradeReason *why) const
{
    return check_file(upg_file_path, why);
}

int DeviceUpgrade::check_file(const QString &upg_file_path, UpgradeReason *why)
{
    const QFileInfo info(upg_file_path);
    // exists() follows symbolic links: a dangling link is a missing file.
    if (upg_file_path.isEmpty() || !info.exists()) {
        LOG_FILE_CHECK() << "!!!!!!!!!!!!!!!!!!!!!upg file is not exist = ";
        if (why) {
            why->kind = UpgradeReason::FileMissing;
            why->step = QStringLiteral("file");
            why->detail = upg_file_path.isEmpty() ? QString() : QDir::toNativeSeparators(info.absoluteFilePath());
        }
        return -2;
    }
    // The type is tested before anything opens the path, so that a FIFO or a
    // device node can never block here.
    QString reason;
    if (!info.isFile()) {
        reason = QString::fromUtf8(kNotRegularFile);
    } else if (info.size() > kMaxImageSize) {
        reason = QString::fromUtf8(kTooLarge);
    } else if (info.size() == 0) {
        // Nothing to send: a device put into upgrade mode would stay there.
        reason = QString::fromUtf8(kEmpty);
    } else {
        QFile probe(info.absoluteFilePath());
        if (!probe.open(QIODevice::ReadOnly))
            reason = probe.errorString();
    }
    if (!reason.isEmpty()) {
        LOG_FILE_CHECK() << "升级文件打开失败 = " << info.absoluteFilePath() << reason;
        if (why) {
            why->kind = UpgradeReason::FileRefused;
            why->step = QStringLiteral("file");
            why->name = info.fileName();
            why->detail = reason;
        }
        return -1;
    }
    return 0;
}

int DeviceUpgrade::read_image(const QString &path, FirmwareImage *image, UpgradeReason *why)
{
    *image = FirmwareImage();
    const int checked = DeviceUpgrade::check_file(path, why);
    if (checked < 0)
        return checked;
    // The file may have changed since the check: what was read is checked again.
    QString reason = read_firmware_image(path, kMaxImageSize, image);
    if (reason.isEmpty() && image->bytes.size() > kMaxImageSize)
        reason = QString::fromUtf8(kTooLarge);
    else if (reason.isEmpty() && image->bytes.isEmpty())
        reason = QString::fromUtf8(kEmpty);
    if (!reason.isEmpty()) {
        LOG_FILE_READ() << "升级文件打开失败 = " << image->path << reason;
        if (why) {
            why->kind = UpgradeReason::FileRefused;
            why->step = QStringLiteral("file");
            why->name = QFileInfo(path).fileName();
            why->detail = reason;
        }
        *image = FirmwareImage();
        return -1;
    }
    LOG_FILE_READ() << "升级文件已读入内存, size = " << image->bytes.size() << "sha256 = " << image->sha256_hex();
    return 0;
}

void DeviceUpgrade::use_image(const FirmwareImage &bytes)
{
    image = bytes;
    image_loaded = !image.bytes.isEmpty();
    image_reports = image_report_count(image.bytes.size());
}

int DeviceUpgrade::load_image()
{
    image_loaded = false;
    image_reports = 0;
    const int read = read_image(upg_file_path, &image, &why);
    if (read < 0)
        return read;
    use_image(image);
    return 0;
}

int DeviceUpgrade::ensure_image()
{
    return image_loaded ? 0 : load_image();
}

void DeviceUpgrade::begin_part(UpgradeStatus::Device device)
{
    current = UpgradeStatus();
    current.device = device;
    part_skipped = false;
}

void DeviceUpgrade::report(UpgradeStatus::Step step, qint64 done, qint64 total)
{
    current.step = step;
    current.done = done;
    current.total = total;
    emit status_changed(current);
}

bool DeviceUpgrade::receiver_present(qint64 now_us)
{
    const bool listed = hid_api::listed(kVendorId, kProductId);
    if (restart_sent_us < 0)
        return listed;
    // The receiver's own restart, after the restart command: away for a
    // while, then back; only an absence past that counts as a pull.
    const qint64 since_us = now_us - restart_sent_us;
    if (!listed) {
        restart_seen_gone = true;
        if (since_us < RESTART_AWAY_LIMIT_US)
            return true;
    } else if (restart_seen_gone || since_us >= RESTART_NEVER_GONE_US) {
        restart_sent_us = -1;  // back (or it never left): from now on any absence is a pull
    }
    return listed;
}

bool DeviceUpgrade::wait_reporting(qint32 msec, UpgradeStatus::Step step)
{
    const qint64 start_us = Clock::now_us();
    const qint64 deadline_us = start_us + qint64(msec) * 1000;
    qint64 presence_checked_us = start_us;
    report(step, 0, msec);
    for (;;) {
        if (stopping()) {
            fail(UpgradeReason::Stopped);
            return false;
        }
        const qint64 now_us = Clock::now_us();
        if (now_us >= deadline_us)
            return true;
        // A receiver pulled out during a wait ends the job now, not at its next command.
        if (now_us - presence_checked_us >= qint64(PRESENCE_CHECK_MSEC) * 1000) {
            presence_checked_us = now_us;
            if (!receiver_present(now_us)) {
                LOG_STMT() << "receiver pulled out while waiting";
                fail(UpgradeReason::ReceiverPulled);
                return false;
            }
        }
        const qint64 report_at_us = qMin(now_us + qint64(WAIT_REPORT_MSEC) * 1000, deadline_us);
        for (qint64 t = now_us; t < report_at_us; t = Clock::now_us()) {
            TimeOut::delay_until_us(qMin(t + qint64(STOP_CHECK_MSEC) * 1000, report_at_us));
            if (stopping()) {
                fail(UpgradeReason::Stopped);
                return false;
            }
        }
        report(step, (qMin(Clock::now_us(), deadline_us) - start_us) / 1000, msec);
    }
}

void DeviceUpgrade::fail(UpgradeReason::Kind kind)
{
    if (why.kind != UpgradeReason::None)
        return;
    why.kind = kind;
    why.device = current.step == UpgradeStatus::Pausing && current.next != UpgradeStatus::None ? current.next
                                                                                                : current.device;
    why.step = UpgradeReason::step_name(current.step);
}

void DeviceUpgrade::request_stop()
{
    stop_asked = true;
}

bool DeviceUpgrade::stop_requested() const
{
    return stop_asked;
}

bool DeviceUpgrade::transferring() const
{
    return in_transfer;
}

bool DeviceUpgrade::stopping()
{
    if (!stop_asked)
        return false;
    if (!stop_logged) {
        stop_logged = true;
        LOG_STMT() << "upgrade stopped on request";
    }
    return true;
}

int DeviceUpgrade::upg_all_devices()
{
    const QString status = QString::fromUtf8(PROGRESS_STATUS);
    why = UpgradeReason();
    // A job stopped before it began touches nothing.
    if (stopping()) {
        fail(UpgradeReason::Stopped);
        why.step = QStringLiteral("start");
        return -5;
    }
    // The pauses of the transfers are 1 and 2 ms: the timers must be that fine.
    const Clock::FineResolution fine_timers;
    last_upgraded = UpgradeStatus::None;

    // A copy that could not set up the single-copy guard might share the
    // receiver with another copy's job: it never runs one.
    if (InstanceLock::state() == InstanceLock::State::Unavailable) {
        LOG_STMT() << "upgrade refused: single-copy lock not taken:" << InstanceLock::reason();
        fail(UpgradeReason::Busy);
        why.step = QStringLiteral("start");
        why.detail = InstanceLock::reason();
        return -5;
    }

    // The file is checked and read once, before any device is touched (unless
    // the job was given its bytes); every device gets that copy, whatever
    // happens to the file meanwhile.
    if (!image_loaded && load_image() < 0)
        return -5;

    emit burn_progress(status, 10);
    if (upg_tx1 == 1) {
        begin_part(UpgradeStatus::TX1);
        if (vq_upg_devie_tx(1) < 0)
            return -5;
    }

    emit burn_progress(status, 33);
    if (upg_tx2 == 1) {
        const bool waited = pause_before(UpgradeStatus::TX2, pause_before_msec(UpgradeStatus::TX2, upg_tx1 == 1));
        if (!image_loaded || (waited ? vq_upg_devie_tx(2) : finish_part(UpgradeStatus::TX2, -1)) < 0)
            return -5;
    }

    emit burn_progress(status, 66);
    if (upg_rx == 1) {
        bool waited = true;
        if (upg_tx1 == 1 || upg_tx2 == 1)
            waited = pause_before(UpgradeStatus::RX, pause_before_msec(UpgradeStatus::RX, true));
        else
            begin_part(UpgradeStatus::RX);
        if (!image_loaded || (waited ? vq_upg_devie_rx(kTargetReceiver) : finish_part(UpgradeStatus::RX, -1)) < 0)
            return -5;
    }

    emit burn_progress(status, 100);
    return 0;
}

// A pause cut short (stopped, or the receiver pulled out) fails the next
// device's part at once, without opening the receiver.
bool DeviceUpgrade::pause_before(UpgradeStatus::Device next, qint32 msec)
{
    begin_part(next);
    current.device = last_upgraded;
    current.next = next;
    const bool waited = wait_reporting(msec, UpgradeStatus::Pausing);
    current.device = next;
    current.next = UpgradeStatus::None;
    return waited;
}

int DeviceUpgrade::vq_upg_devie_rx(quint8 type)
{
    return finish_part(UpgradeStatus::RX, run_rx(type));
}

int DeviceUpgrade::vq_upg_devie_tx(quint8 tx_number)
{
    return finish_part(tx_number == 2 ? UpgradeStatus::TX2 : UpgradeStatus::TX1, run_tx(tx_number));
}

bool DeviceUpgrade::was_upgraded(UpgradeStatus::Device device) const
{
    return device >= 0 && device <= 2 && upgraded[device];
}

int DeviceUpgrade::finish_part(UpgradeStatus::Device device, int result)
{
    if (result < 0) {
        // The part's failure is told where it happened; what did not say why was stopped.
        if (why.kind == UpgradeReason::None)
            fail(stop_asked ? UpgradeReason::Stopped : UpgradeReason::LinkLost);
        if (why.device == UpgradeStatus::None)
            why.device = device;
        if (why.step.isEmpty())
            why.step = UpgradeReason::step_name(current.step);
    }
    report(result < 0 ? UpgradeStatus::Failed : UpgradeStatus::Done);
    // A transmitter that the receiver does not list counts as done, but it
    // was not upgraded and does not restart.
    if (result == 0 && !part_skipped) {
        last_upgraded = device;
        upgraded[device] = true;
    }
    current.device = UpgradeStatus::None;  // the next part starts afresh
    return result;
}

// A procedure called on its own (not by the driver) starts its part here.
void DeviceUpgrade::enter_part(UpgradeStatus::Device device)
{
    if (current.device != device)
        begin_part(device);
}

int DeviceUpgrade::run_rx(quint8 type)
{
    enter_part(UpgradeStatus::RX);
    // A stop during the pause before the device ends its part before the receiver is opened.
    if (stopping()) {
        fail(UpgradeReason::Stopped);
        return -1;
    }
    const int loaded = ensure_image();
    if (loaded < 0)
        return loaded;
    UpgradeSession session(rx_flavour, image, this, in_transfer, why, receiver_opened);
    session.on_step = [this](UpgradeStatus::Step step, qint64 done, qint64 total) { report(step, done, total); };
    session.should_stop = [this] { return stopping(); };
    if (session.open_link() < 0)
        return -1;
    if (session.enter_upgrade_mode(type) < 0)
        return -1;
    if (!wait_reporting(RX_SETTLE_MSEC, UpgradeStatus::Settling))
        return -1;
    const int written = session.write_image();
    if (written < 0)
        return written;
    session.restart_receiver(type);
    return 0;
}

int DeviceUpgrade::run_tx(quint8 tx_number)
{
    enter_part(tx_number == 2 ? UpgradeStatus::TX2 : UpgradeStatus::TX1);
    // A stop during the pause before the device ends its part before the receiver is opened.
    if (stopping()) {
        fail(UpgradeReason::Stopped);
        return -1;
    }
    const int loaded = ensure_image();
    if (loaded < 0)
        return loaded;
    UpgradeSession session(tx_flavour, image, this, in_transfer, why, receiver_opened);
    session.on_step = [this](UpgradeStatus::Step step, qint64 done, qint64 total) { report(step, done, total); };
    session.should_stop = [this] { return stopping(); };
    if (session.open_link() < 0)
        return -1;
    const int index = session.lookup_tx_index(tx_number);
    part_skipped = index == 0;
    if (index <= 0)
        return index;  // 0: not listed, counts as done

    session.rearm_for_entering(quint8(index));
    if (session.enter_upgrade_mode(quint8(index)) < 0)
        return -1;
    if (session.send_tx_data_start() < 0)
        return -1;
    const int written = session.write_image();
    if (written < 0)
        return written;
    // A stop in the delay sends no restart: the device keeps its image until it is restarted.
    if (!wait_reporting(TX_RESTART_DELAY_MSEC, UpgradeStatus::Restarting))
        return -1;
    session.restart_receiver(kTargetReceiver);
    restart_sent_us = Clock::now_us();
    restart_seen_gone = false;
    logging::statement(__FILE__, __LINE__, tx_flavour.name) << "发送RX重启命令";
    return 0;
}
