#include "versionquery.h"

#include "receiver_protocol.h"
#include "utilities/clock.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <cstring>
#include <memory>

namespace {

using namespace receiver_protocol;

// How long each device has to answer its version query.
const quint32 kVersionAnswerMs = 3000;
// Pause between polls; it processes events.
const qint32 kPollPauseMs = 1;

#define LOG_REFRESH() logging::statement(__FILE__, __LINE__, "on_btn_dev_refresh_clicked")

// A pause between polls that never runs past the deadline.
void pause_before(qint64 deadline_us)
{
    TimeOut::delay_until_us(qMin(Clock::now_us() + qint64(kPollPauseMs) * 1000, deadline_us));
}

QString hex2(unsigned char byte) { return QString::asprintf("%02x", byte); }

QString version_of(const unsigned char *v)
{
    return QString::asprintf("V%d.%d.%d.%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

// The link, closed and deleted on every way out.
struct LinkCloser
{
    void operator()(hid_api *link) const
    {
        link->close(link->hid_handle);
        delete link;
    }
};

} // namespace

VersionQuery::VersionQuery(HidRecvCallback callback, void *user) : callback(callback), user(user) {}

DeviceVersions VersionQuery::read()
{
    DeviceVersions out;
    unsigned char reply[kReportSize];
    std::memset(reply, 0, sizeof(reply));
    TimeOut timer;

    std::unique_ptr<hid_api, LinkCloser> hid(new hid_api(callback, user));
    out.opened = hid->open(kVendorId, kProductId);
    if (out.opened != 0) {
        if (out.opened == HID_OPEN_MULTIPLE_RECEIVERS)
            LOG_REFRESH() << "检测到多个接收器，未向任何设备发送命令";
        else
            LOG_REFRESH() << "HID初始化失败!!!";
        return out;
    }
    LOG_REFRESH() << "HID初始化成功!!!";
    out.serial = hid->serial;
    hid->set_nonblocking(hid->hid_handle, 1);

    struct TxQuery
    {
        unsigned char number;
        QString *version;
        const char *failure;
    };
    const TxQuery transmitters[] = {
        {1, &out.tx1, "获取TX1版本号失败!!!"},
        {2, &out.tx2, "获取TX2版本号失败!!!"},
    };

    // Whatever is waiting before a query came before it and answers nothing.
    const auto drain = [&hid, &reply] {
        for (;;) {
            std::memset(reply, 0, sizeof(reply));
            if (hid->read(reply) <= 0)
                return;
            LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "drained before a version query" << hex2(reply[2]);
        }
    };
    // Polls until a report with `code` or the deadline; every other report is
    // logged and skipped. True when the answer came.
    const auto await_answer = [&hid, &reply, &timer](unsigned char code, qint64 deadline_us) {
        for (;;) {
            std::memset(reply, 0, sizeof(reply));
            const int got = hid->read(reply);
            if (got < 0)
                return false;
            if (got > 0) {
                LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "data[0] = " << hex2(reply[2]);
                if (reply[1] == code)
                    return true;
                LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "is not the answer: ignored";
            }
            if (timer.is_time_out())
                return false;
            pause_before(deadline_us);
        }
    };

    // Each device is asked in turn; one that does not answer is left unread
    // and the next is asked all the same.
    for (const TxQuery &tx : transmitters) {
        drain();
        timer.set_time_out_msec(kVersionAnswerMs);
        const qint64 deadline_us = Clock::now_us() + qint64(kVersionAnswerMs) * 1000;
        out.last_decoded.clear();
        const unsigned char payload[2] = {kTxVersionSelector, tx.number};
        hid->write_cmd(hid->hid_handle, kCmdGetTxVersion, payload, int(sizeof(payload)));
        if (!await_answer(kReplyTxVersion, deadline_us)) {
            LOG_REFRESH() << tx.failure;
            continue;
        }
        LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "Version = " << hex2(reply[3]) << hex2(reply[4])
                    << hex2(reply[5]) << hex2(reply[6]);
        out.last_decoded = version_of(reply + 3);
        if (out.last_decoded != QLatin1String("V1.0.0.0"))
            *tx.version = out.last_decoded;
    }

    // The receiver: only a report with its own reply code is its answer.
    drain();
    out.last_decoded.clear();
    timer.set_time_out_msec(kVersionAnswerMs);
    const qint64 deadline_us = Clock::now_us() + qint64(kVersionAnswerMs) * 1000;
    hid->write_cmd(hid->hid_handle, kCmdGetRxVersion, kRxVersionQuery, int(sizeof(kRxVersionQuery)));
    if (!await_answer(kReplyRxVersion, deadline_us)) {
        LOG_PLAIN() << "读取版本号未回应";
    } else {
        LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "Version = " << hex2(reply[2]) << hex2(reply[3])
                    << hex2(reply[4]) << hex2(reply[5]);
        out.last_decoded = version_of(reply + 2);
        out.rx = out.last_decoded;
    }
    return out;
}

bool VersionQuery::transmitter_answers(unsigned char number)
{
    // A transmitter that has joined the receiver answers within milliseconds.
    // The link opens the chosen receiver, if one is chosen.
    const qint64 answer_ms = 300;
    std::unique_ptr<hid_api, LinkCloser> hid(new hid_api(callback, user));
    if (hid->open(kVendorId, kProductId) != 0)
        return false;
    hid->set_nonblocking(hid->hid_handle, 1);
    unsigned char reply[kReportSize];
    // What was waiting came before the query and answers nothing.
    for (int got = 1; got > 0;) {
        std::memset(reply, 0, sizeof(reply));
        got = hid->read(reply);
        if (got > 0)
            LOG_PLAIN() << "Cmd " << hex2(reply[1]) << "drained before a version query" << hex2(reply[2]);
    }
    const unsigned char payload[2] = {kTxVersionSelector, number};
    hid->write_cmd(hid->hid_handle, kCmdGetTxVersion, payload, int(sizeof(payload)));
    const qint64 deadline_us = Clock::now_us() + answer_ms * 1000;
    for (;;) {
        std::memset(reply, 0, sizeof(reply));
        const int got = hid->read(reply);
        if (got < 0)
            return false;
        if (got > 0 && reply[1] == kReplyTxVersion)
            return version_of(reply + 3) != QLatin1String("V1.0.0.0");
        if (Clock::now_us() >= deadline_us)
            return false;
        pause_before(deadline_us);
    }
}

Comeback VersionQuery::wait_for_comeback(bool rx, bool tx1, bool tx2, qint32 limit_ms, qint32 poll_ms,
                                         const std::function<void(qint64, qint64)> &waited,
                                         const std::function<bool()> &stop)
{
    // Right after its restart command a receiver may still be listed for a
    // moment before it drops off the bus: it counts as back once it has been
    // seen gone and listed again, or, if it was never seen gone, once it has
    // been listed for a while.
    const qint64 never_gone_us = 3000000;
    Comeback back;
    const qint64 start_us = Clock::now_us();
    const qint64 deadline_us = start_us + qint64(limit_ms) * 1000;
    bool seen_gone = false;
    LOG_STMT() << "等待设备重新连接" << "RX" << rx << "TX1" << tx1 << "TX2" << tx2;
    for (;;) {
        const qint64 round_us = Clock::now_us();
        // With a chosen receiver: that receiver, whatever else is listed.
        const bool listed = hid_api::listed(kVendorId, kProductId);
        seen_gone = seen_gone || !listed;
        if (listed && (seen_gone || round_us - start_us >= never_gone_us)) {
            back.rx = true;
            if (tx1 && !back.tx1)
                back.tx1 = transmitter_answers(1);
            if (tx2 && !back.tx2)
                back.tx2 = transmitter_answers(2);
        }
        if ((!rx || back.rx) && (!tx1 || back.tx1) && (!tx2 || back.tx2))
            break;
        if (Clock::now_us() >= deadline_us)
            break;
        if (waited)
            waited(qMin<qint64>((Clock::now_us() - start_us) / 1000, limit_ms), limit_ms);
        // The wait is cut into short steps, so that a stop is seen at once.
        const qint64 round_end_us = qMin(round_us + qint64(poll_ms) * 1000, deadline_us);
        bool stopped = false;
        for (qint64 t = Clock::now_us(); t < round_end_us && !stopped; t = Clock::now_us()) {
            TimeOut::delay_until_us(qMin(t + 10000, round_end_us));
            stopped = stop && stop();
        }
        if (stopped) {
            LOG_STMT() << "等待设备重新连接: stopped";
            break;
        }
    }
    back.rx = back.rx && rx;
    LOG_STMT() << "设备重新连接" << "RX" << back.rx << "TX1" << back.tx1 << "TX2" << back.tx2;
    return back;
}
