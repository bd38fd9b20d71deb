/*
 * Emulates a HID receiver with up to two transmitters behind it, so that host code can be driven
 * through reads, writes and firmware upgrades. Model::write() checks a report and dispatches it by
 * its command byte; answers go into the time-ordered queue pending, and sync() moves them into the
 * buffers of open handles once they are due, where Model::read() picks them up. An upgrade runs
 * through phase: Idle, AwaitStart for a transmitter, Receiving, Judging and back to Idle. Receiver
 * wraps one Model and gives tests its settings, scripted input, logs and counters. A recursive
 * mutex per model lets test callbacks call back into it, and a registry mutex guards the list of
 * further receivers.
 */
#include "model.h"

#include "faultschedule.h"

#include <limits>

#include "utilities/clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

QString hex_bytes(const QByteArray &bytes)
{
    // Trailing zeros are summed up so that 64-byte reports stay readable.
    int end = bytes.size();
    // A report 55 60 followed by 62 zeros prints as "55 60 (+62 x 00)". Zeros between other bytes
    // are kept, since the scan stops at the last nonzero byte.
    while (end > 0 && bytes.at(end - 1) == 0)
        --end;
    QString text = QString::fromLatin1(bytes.left(end).toHex(' '));
    if (end < bytes.size())
        text += QStringLiteral(" (+%1 x 00)").arg(bytes.size() - end);
    return text;
}

// Cuts or zero-fills to exactly kReportSize, so scripted bytes of any length reach the host as
// whole reports and handlers can rely on fixed offsets.
QByteArray padded(const QByteArray &bytes)
{
    QByteArray r = bytes.left(kReportSize);
    if (r.size() < kReportSize)
        r.append(QByteArray(kReportSize - r.size(), '\0'));
    return r;
}

// Reading past the end gives 0, so the handlers need no length checks. The cast keeps bytes from
// 0x80 up from turning negative.
quint8 byte_at(const QByteArray &r, int i) { return i < r.size() ? quint8(r.at(i)) : 0; }

} // namespace

// Keeps the low eight bits of each value. A list longer than size is not cut, only shorter ones
// are filled with zeros.
QByteArray report(std::initializer_list<int> bytes, int size)
{
    QByteArray r;
    for (int b : bytes)
        r.append(char(quint8(b)));
    if (r.size() < size)
        r.append(QByteArray(size - r.size(), '\0'));
    return r;
}

// ---------------------------------------------------------------- Model

Model::Model() = default;

// Releases the handles and device lists that are still registered. The strings were allocated for
// free() and the nodes for delete, so the two must not be mixed.
Model::~Model()
{
    for (hid_device *dev : handles)
        delete dev;
    for (hid_device_info *list : lists) {
        while (list) {
            // The link has to be read before the node holding it is deleted.
            hid_device_info *next = list->next;
            free(list->path);
            free(list->serial_number);
            free(list->manufacturer_string);
            free(list->product_string);
            delete list;
            list = next;
        }
    }
}

Model &Model::get() { return *receiver().d; }

namespace {

// The receivers besides the first, made by set_receiver_count().
std::mutex registry_mutex;
// A local static is built on first use, so it does not depend on the order in which globals are
// set up. Callers hold registry_mutex while they use the list.
std::vector<std::unique_ptr<Receiver>> &further_receivers()
{
    static std::vector<std::unique_ptr<Receiver>> list;
    return list;
}

} // namespace

// The first receiver always leads the result. The pointers outlive the lock, so they are good only
// until set_receiver_count() shrinks the list.
std::vector<Model *> Model::all()
{
    std::vector<Model *> out{&get()};
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (const std::unique_ptr<Receiver> &r : further_receivers())
        out.push_back(r->d);
    return out;
}

// Compares the pointer without dereferencing it, so an unknown handle simply gives nullptr. The
// model mutexes are taken one at a time, after all() has released the registry lock.
Model *Model::owner_of(const hid_device *dev)
{
    for (Model *m : all()) {
        std::lock_guard<std::recursive_mutex> lock(m->mutex);
        if (m->handles.count(const_cast<hid_device *>(dev)))
            return m;
    }
    return nullptr;
}

// The number is one above the index: index 0 gives "EMU0001", index 11 gives "EMU0012".
QString Model::default_serial(int index) { return QStringLiteral("EMU%1").arg(index + 1, 4, 10, QLatin1Char('0')); }

void Model::reset()
{
    config = Config();
    // The serial comes from index, so index must be set before reset() is called.
    config.serial = default_serial(index);
    log.clear();
    violations.clear();
    init_calls = exit_calls = enumerations = enumerations_freed = 0;
    opens = closes = empty_reads = stalled_reads = dropped_reports = restarts = 0;
    writes_total = data_reports_total = 0;
    // Handles are marked rather than deleted, because the host may still hold the pointers. Dead
    // makes reads and writes fail; stale keeps them out of open_handles() and protects this error
    // text from kill_handles().
    for (hid_device *dev : handles) {
        dev->stale = true;
        dev->dead = true;
        dev->buffer.clear();
        dev->error = L"Device disconnected";
    }
    global_error = L"Success";
    pending.clear();
    sequence = 0;
    offline_until = -1;
    for (qint64 &t : tx_rejoins_at)
        t = 0;
    phase = Phase::Idle;
    session_target = RX;
    session_reports = 0;
    warning_active = false;
    for (int i = 0; i < 3; ++i) {
        images[i].clear();
        data_reports[i] = 0;
        enter_commands[i] = 0;
        install_pending[i] = false;
        transfers_of[i] = 0;
    }
    transfers.clear();
    sent_log.clear();
    // The test's write hooks go too, so a test that needs them must set them again after a reset.
    owner->on_write = nullptr;
    owner->before_write = nullptr;
}

qint64 Model::now() { return Clock::now_us(); }

// read() and write() call this with the mutex held, so another thread's call on the same receiver
// waits out the cost as well.
void Model::cost()
{
    if (config.io_cost_us > 0)
        Clock::sleep_us(config.io_cost_us);
}

// Carries out everything that is due by now. The caller holds the mutex. Keys are pairs of due
// time and sequence number, so items due at the same moment leave in the order they were queued.
void Model::sync()
{
    const qint64 t = now();
    while (!pending.empty() && pending.begin()->first.first <= t) {
        // The item leaves the queue before its action runs, because the action may queue more
        // items or, through kill_handles(), erase others. The loop fetches begin() afresh each
        // time for the same reason.
        Pending item = std::move(pending.begin()->second);
        pending.erase(pending.begin());
        // The action runs before the bytes are handed out, so the device has already changed state
        // when the host reads the report, for example entered upgrade mode before the host sees
        // the "yes".
        if (item.action)
            item.action(*owner);
        if (!item.is_report)
            continue;
        bool delivered = false;
        for (hid_device *dev : handles) {
            if (dev->dead || !answers(dev))
                continue;
            // A full buffer keeps its older reports and loses the new one. Each handle has its own
            // buffer, so another open handle can still receive it.
            if (int(dev->buffer.size()) >= config.input_buffer_reports) {
                ++dropped_reports;
                continue;
            }
            dev->buffer.push_back(item.bytes);
            delivered = true;
        }
        if (!delivered)
            ++dropped_reports;
        LogEntry e;
        // This is the time of the sync() that delivered the report, which can be later than the
        // time it was due.
        e.time_us = t;
        e.kind = LogEntry::Sent;
        e.interface = config.answering_interface;
        e.bytes = item.bytes;
        QStringList notes;
        if (item.from_test)
            notes << QStringLiteral("test");
        if (!delivered)
            notes << QStringLiteral("dropped");
        e.note = notes.join(QLatin1Char(' '));
        sent_log.append(e);
    }
}

// A negative delay counts as none. from_test decides whether the report outlives a restart or
// unplug, see kill_handles().
void Model::queue_report(const QByteArray &bytes, qint64 delay_us, std::function<void(Receiver &)> action,
                         bool from_test)
{
    Pending p;
    p.is_report = true;
    p.from_test = from_test;
    p.bytes = padded(bytes);
    p.action = std::move(action);
    pending.emplace(std::make_pair(now() + qMax<qint64>(0, delay_us), sequence++), std::move(p));
}

// Queues an effect without bytes for the host, such as the lost "yes" in on_enter() or a test's
// scheduled step.
void Model::queue_action(qint64 delay_us, std::function<void(Receiver &)> action, bool from_test)
{
    Pending p;
    p.from_test = from_test;
    p.action = std::move(action);
    pending.emplace(std::make_pair(now() + qMax<qint64>(0, delay_us), sequence++), std::move(p));
}

// Gives -1 for an empty queue, which read() takes as nothing to wait for.
qint64 Model::next_due() const { return pending.empty() ? -1 : pending.begin()->first.first; }

// A negative offline_until means no restart outage. Otherwise the device comes back by itself once
// the time has passed, so nothing has to clear the field.
bool Model::present() const { return config.plugged && (offline_until < 0 || now() >= offline_until); }

bool Model::second_present() const { return config.plugged && config.second_receiver != SecondReceiver::None; }

// Only these handles receive reports and have their writes interpreted. Writes on other handles
// succeed and are logged, but bring no answer.
bool Model::answers(const hid_device *dev) const
{
    return !dev->second_receiver && dev->collection < 0 && dev->interface == config.answering_interface;
}

// Makes open handles fail from now on while leaving them registered until they are closed. A
// restart spares the second receiver's handles; an unplug takes them too.
void Model::kill_handles(const wchar_t *why, bool second_receiver_too)
{
    for (hid_device *dev : handles) {
        if (dev->stale || (dev->second_receiver && !second_receiver_too))
            continue;
        dev->dead = true;
        dev->buffer.clear();
        dev->error = why;
    }
    // What the device had in flight is lost; what the test scheduled stays.
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.from_test)
            ++it;
        else
            it = pending.erase(it);
    }
    // When the mode survives, AwaitStart and Receiving stay as they are along with session_target
    // and the image so far, so a host that reopens the device continues the same transfer.
    if (!config.mode_survives_reset)
        phase = Phase::Idle;
    else if (phase == Phase::Judging)
        phase = Phase::Idle;  // its verdict was in flight and is lost
    warning_active = false;
}

// Puts the waiting reports straight into the handle's buffer, past both the queue and the
// input_buffer_reports limit. The list is emptied afterwards, so only the first answering handle
// gets them.
void Model::deliver_at_open(hid_device *dev)
{
    if (!answers(dev) || config.waiting_at_open.isEmpty())
        return;
    for (const QByteArray &bytes : config.waiting_at_open) {
        dev->buffer.push_back(padded(bytes));
        LogEntry e;
        e.time_us = now();
        e.kind = LogEntry::Sent;
        e.interface = dev->interface;
        e.bytes = padded(bytes);
        e.note = QStringLiteral("test");
        sent_log.append(e);
    }
    config.waiting_at_open.clear();
}

void Model::unplug()
{
    config.plugged = false;
    kill_handles(L"Device disconnected", true);
    add_log(LogEntry::Event, nullptr, QByteArray(), QStringLiteral("unplug"));
}

// A negative at_us stands for now. Entries without a handle, such as device events, carry
// interface -1.
void Model::add_log(LogEntry::Kind kind, const hid_device *dev, const QByteArray &bytes, const QString &note,
                    qint64 at_us)
{
    LogEntry e;
    e.time_us = at_us >= 0 ? at_us : now();
    e.kind = kind;
    e.interface = dev ? dev->interface : -1;
    e.second_receiver = dev && dev->second_receiver;
    e.bytes = bytes;
    e.note = note;
    log.append(e);
}

void Model::violation(const QString &text)
{
    violations.append(text);
    add_log(LogEntry::Event, nullptr, QByteArray(), QStringLiteral("violation: ") + text);
}

// Returns a reference into config, so on_enter() counting down lose_yes changes the live settings.
// RX is handled after the switch so that every path returns.
UpgradeScript &Model::script(Target target)
{
    switch (target) {
    case TX1:
        return config.tx1.upgrade;
    case TX2:
        return config.tx2.upgrade;
    case RX:
        break;
    }
    return config.rx.upgrade;
}

// Any number but 2 selects the first transmitter, so callers have to rule out bad numbers
// themselves, as on_tx_version() does.
TransmitterConfig &Model::transmitter(int number) { return number == 2 ? config.tx2 : config.tx1; }

// ---------------------------------------------------------------- link

int Model::read(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    // A zero timeout polls, a negative one waits without limit, and a positive one counts from
    // after the I/O cost. The lock is a unique_lock because it is released while waiting.
    std::unique_lock<std::recursive_mutex> lock(mutex);
    // An unregistered pointer must not be dereferenced, so the message goes to global_error
    // instead of the handle.
    if (!handles.count(dev)) {
        global_error = L"Invalid handle";
        return -1;
    }
    cost();
    const qint64 start = now();
    for (;;) {
        sync();
        // Checked on every pass, since the device may have been unplugged or restarted during the
        // sleep.
        if (dev->dead) {
            add_log(LogEntry::ReadFailed, dev, QByteArray(), QString::fromStdWString(dev->error));
            return -1;
        }
        if (!dev->buffer.empty()) {
            QByteArray r = dev->buffer.front();
            dev->buffer.pop_front();
            // One call consumes one whole report. With length 8, a 64-byte report gives 8 bytes
            // and the other 56 are lost.
            const int n = int(std::min<size_t>(length, size_t(r.size())));
            if (data && n > 0)
                memcpy(data, r.constData(), size_t(n));
            add_log(LogEntry::Read, dev, r.left(n));
            // Gets the full report rather than the shortened copy, so a short read still updates
            // the flow-control state.
            note_read(r);
            dev->error = L"Success";
            return n;
        }
        if (milliseconds == 0) {
            ++empty_reads;
            return 0;
        }
        const qint64 t = now();
        const qint64 due = next_due();
        if (milliseconds < 0 && due < 0) {
            // Nothing will ever arrive: a real device would hold the caller forever.
            ++stalled_reads;
            dev->error = L"Blocking read with nothing to come";
            add_log(LogEntry::ReadFailed, dev, QByteArray(), QStringLiteral("stall"));
            return -1;
        }
        // A 50 ms read that starts at 1,000,000 us ends at 1,050,000 us.
        const qint64 deadline = milliseconds < 0 ? -1 : start + qint64(milliseconds) * 1000;
        if (deadline >= 0 && t >= deadline) {
            ++empty_reads;
            return 0;
        }
        // Sleeps until the next queued item or the deadline, whichever is earlier. With the
        // deadline at 1,050,000 us and a report due at 1,020,000 us it wakes at the latter. A due
        // of -1 means nothing is queued, so the deadline is used.
        qint64 wake = due;
        if (deadline >= 0 && (wake < 0 || deadline < wake))
            wake = deadline;
        // Without releasing the lock, no other thread could write to or unplug this receiver
        // during the wait. The loop then starts over with sync().
        lock.unlock();
        Clock::sleep_us(qMax<qint64>(1, wake - t));
        lock.lock();
    }
}

int Model::write(hid_device *dev, const unsigned char *data, size_t length)
{
    // A write is logged at the moment the host made it: waiting here for
    // another thread's read must not make the host look late (or the next
    // gap look short).
    const qint64 entered = now();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!handles.count(dev)) {
        global_error = L"Invalid handle";
        return -1;
    }
    cost();
    sync();
    const QByteArray bytes = data ? QByteArray(reinterpret_cast<const char *>(data), int(length)) : QByteArray();
    // The hook runs ahead of the dead check, so it can unplug the device and make this very write
    // fail. The second sync() carries out what the hook queued without delay.
    if (!dev->dead && answers(dev) && owner->before_write) {
        owner->before_write(*owner, bytes);
        sync();
    }
    if (dev->dead) {
        add_log(LogEntry::WriteFailed, dev, bytes, QString::fromStdWString(dev->error));
        return -1;
    }
    // Failed writes return before writes_total is raised, so they do not count towards
    // unplug_after_writes.
    if (config.write_fails || !data || length == 0) {
        dev->error = config.write_fails ? config.write_error.toStdWString() : std::wstring(L"Invalid argument");
        add_log(LogEntry::WriteFailed, dev, bytes, QString::fromStdWString(dev->error));
        return -1;
    }
    QString where;
    if (dev->second_receiver)
        where = QStringLiteral("second receiver");
    else if (dev->collection >= 0)
        where = QStringLiteral("collection %1").arg(dev->collection);
    // Logs with the entry time taken above, so an entry can carry an earlier time than the one
    // before it in the log.
    add_log(LogEntry::Written, dev, bytes, where, entered);
    ++writes_total;
    dev->error = L"Success";
    if (answers(dev)) {
        if (length != size_t(kReportSize))
            violation(QStringLiteral("report of %1 bytes written (expected %2)").arg(length).arg(kReportSize));
        // A wrong length is only recorded and the report is still handled, padded or cut to size.
        // A wrong first byte keeps it from being handled, though on_write still runs.
        if (byte_at(bytes, 0) != 0x55)
            violation(QStringLiteral("report number 0x%1 written (expected 0x55)")
                          .arg(byte_at(bytes, 0), 2, 16, QLatin1Char('0')));
        else
            handle_write(padded(bytes));
        if (owner->on_write)
            owner->on_write(*owner, bytes);
    }
    // Comes last, so the write that reaches the limit is still handled and returns its length. The
    // count is kept after plug(), so the next successful write unplugs again.
    if (config.unplug_after_writes >= 0 && writes_total >= config.unplug_after_writes && config.plugged)
        unplug();
    return int(length);
}

// A warning takes effect when the host reads it, not when it is sent, so data written before the
// host could know of it is no violation. A nonzero third byte raises the warning, zero clears it.
void Model::note_read(const QByteArray &r)
{
    if (byte_at(r, 0) == 0x55 && byte_at(r, 1) == 0x60)
        warning_active = byte_at(r, 2) != 0;
}

// ---------------------------------------------------------------- protocol
//
// The codes below are written out here on purpose rather than taken from the
// program's receiver_protocol.h: the device keeps its own idea of the wire, so
// that a code changed on the host side shows up as a violation in the tests.

void Model::reply(const ReplyStyle &style, QByteArray answer)
{
    // Stray reports share the answer's delay but are queued first, so they arrive before it. They
    // are sent even when the answer itself is silent.
    for (const QByteArray &s : style.stray)
        queue_report(s, style.delay_us);
    if (style.silent)
        return;
    // Overwrites the first byte, which lets a test script an answer with a different header.
    answer[0] = char(style.header);
    queue_report(answer, style.delay_us);
}

void Model::handle_write(const QByteArray &r)
{
    // While receiving, every report is image data whatever its second byte, so a restart command
    // sent now ends up in the image.
    if (phase == Phase::Receiving) {
        on_data(r);
        return;
    }
    switch (byte_at(r, 1)) {
    case 0x48:
        on_tx_version(r);
        break;
    case 0x5E:
        on_rx_version(r);
        break;
    case 0x6A:
        on_lookup(r);
        break;
    case 0x55:
        on_enter(r);
        break;
    case 0x41:
        on_start(r);
        break;
    case 0x72:
        on_restart(r);
        break;
    default:
        violation(QStringLiteral("unknown command 0x%1").arg(byte_at(r, 1), 2, 16, QLatin1Char('0')));
        break;
    }
}

// A connected transmitter counts as absent until its rejoin time after a restart. The number must
// be 1 or 2, as it also indexes tx_rejoins_at.
bool Model::tx_present(int number)
{
    return transmitter(number).connected && now() >= tx_rejoins_at[number];
}

void Model::on_tx_version(const QByteArray &r)
{
    const int number = byte_at(r, 3);
    if (byte_at(r, 2) != 0x0D || (number != 1 && number != 2)) {
        violation(QStringLiteral("transmitter version query with payload %1 %2")
                      .arg(byte_at(r, 2), 2, 16, QLatin1Char('0'))
                      .arg(number, 2, 16, QLatin1Char('0')));
        return;
    }
    const TransmitterConfig &tx = transmitter(number);
    const Version v = tx_present(number) ? tx.version : Version{1, 0, 0, 0};
    reply(tx.version_reply, report({0x55, 0x0D, tx.version_byte2, v[0], v[1], v[2], v[3]}));
}

void Model::on_rx_version(const QByteArray &r)
{
    // A wrong payload is recorded, but the version is sent all the same.
    if (byte_at(r, 2) != 0x00 || byte_at(r, 3) != 0x03)
        violation(QStringLiteral("receiver version query with payload %1 %2")
                      .arg(byte_at(r, 2), 2, 16, QLatin1Char('0'))
                      .arg(byte_at(r, 3), 2, 16, QLatin1Char('0')));
    const Version v = config.rx.version;
    reply(config.rx.version_reply, report({0x55, config.rx.version_reply_code, v[0], v[1], v[2], v[3]}));
}

void Model::on_lookup(const QByteArray &r)
{
    const int which = byte_at(r, 2);
    if (which > 1 || byte_at(r, 3) != 1 || byte_at(r, 4) != 0) {
        violation(QStringLiteral("connection lookup with payload %1 %2 %3")
                      .arg(which, 2, 16, QLatin1Char('0'))
                      .arg(byte_at(r, 3), 2, 16, QLatin1Char('0'))
                      .arg(byte_at(r, 4), 2, 16, QLatin1Char('0')));
        // A slot above 1 has no transmitter to look up and is answered with 0. Errors in the other
        // two bytes are recorded, and the lookup goes on.
        if (which > 1) {
            reply(ReplyStyle(), report({0x55, 0x6A, 0}));
            return;
        }
    }
    // The wire counts transmitters from 0: a lookup for 1 asks for transmitter 2 and returns its
    // connection index, or 0 while it is absent.
    const TransmitterConfig &tx = transmitter(which + 1);
    reply(tx.lookup_reply, report({0x55, 0x6A, tx_present(which + 1) ? tx.connection_index : 0}));
}

void Model::on_enter(const QByteArray &r)
{
    const int arg = byte_at(r, 2);
    // Index 0 means the receiver; any other value must match the connection index of a transmitter
    // that is present. The first transmitter wins if both have the same index.
    int target = -1;
    if (arg == 0)
        target = RX;
    else if (tx_present(1) && config.tx1.connection_index == arg)
        target = TX1;
    else if (tx_present(2) && config.tx2.connection_index == arg)
        target = TX2;
    if (target < 0) {
        violation(QStringLiteral("enter command for index %1, which no transmitter has").arg(arg));
        queue_report(report({0x55, 0x02, 0}), 1000);
        return;
    }
    const Target t = Target(target);
    UpgradeScript &s = script(t);
    ++enter_commands[t];
    // With unanswered_enters at 2, the first two commands get nothing and the third is answered.
    // The count starts again after a restart.
    if (enter_commands[t] <= s.unanswered_enters)
        return;
    for (const Answer &a : s.enter_answers) {
        std::function<void(Receiver &)> effect;
        // Only a "yes" starts the transfer, and only when it falls due. Reports written before
        // that are still treated as commands.
        if (a.value == 1)
            effect = [this, t](Receiver &) { begin_transfer(t); };
        if (a.value == 1 && s.lose_yes > 0) {
            --s.lose_yes;  // the device says yes and enters; the host never hears it
            queue_action(a.delay_us, effect, false);
            continue;
        }
        queue_report(report({0x55, 0x02, a.value}), a.delay_us, effect);
    }
}

// Starts a new attempt: the target's image and report count begin at zero, while transfers keeps a
// record of earlier attempts.
void Model::begin_transfer(Target target)
{
    session_target = target;
    session_reports = 0;
    warning_active = false;
    images[target].clear();
    data_reports[target] = 0;
    ++transfers_of[target];
    Transfer tr;
    tr.target = target;
    tr.entered_us = now();
    transfers.append(tr);
    add_log(LogEntry::Event, nullptr, QByteArray(),
            QStringLiteral("upgrade mode %1").arg(QLatin1String(target_name(target))));
    // The receiver takes data at once, whereas a transmitter first needs the 0x41 command handled
    // in on_start(). An expected size of 0 completes here, since no data report would come to
    // trigger it.
    if (target == RX) {
        phase = Phase::Receiving;
        if (script(target).expected_size == 0)
            image_complete();
    } else {
        phase = Phase::AwaitStart;
    }
}

void Model::on_start(const QByteArray &r)
{
    if (phase != Phase::AwaitStart || byte_at(r, 2) != 1) {
        violation(QStringLiteral("start command 0x41 %1 outside a transmitter upgrade")
                      .arg(byte_at(r, 2), 2, 16, QLatin1Char('0')));
        return;
    }
    phase = Phase::Receiving;
    if (script(session_target).expected_size == 0)
        image_complete();
}

void Model::on_data(const QByteArray &r)
{
    const Target t = session_target;
    const UpgradeScript &s = script(t);
    ++session_reports;
    ++data_reports_total;
    data_reports[t] = session_reports;
    // Reports count from 1, so a warning or injection with after_report 1 follows the first one.
    const int n = session_reports;
    if (warning_active)
        violation(QStringLiteral("data report %1 sent during a flow-control warning").arg(n));
    // The leading report number is left out, so a 64-byte report adds 63 bytes to the image.
    images[t].append(r.mid(1, kReportSize - 1));
    if (!transfers.isEmpty() && transfers.last().target == t) {
        transfers.last().image.append(r.mid(1, kReportSize - 1));
        ++transfers.last().reports;
    }

    for (const Warning &w : s.warnings) {
        if (w.after_report != n)
            continue;
        queue_report(report({0x55, 0x60, w.value}), w.delay_us);
        // The clearing report is timed from the warning: with a delay of 1000 us and
        // clear_after_us of 5000 it falls due 6000 us after this report. A negative clear_after_us
        // queues none.
        if (w.value != 0 && w.clear_after_us >= 0)
            queue_report(report({0x55, 0x60, 0x00}), w.delay_us + w.clear_after_us);
    }
    for (const Injection &inj : s.injections)
        if (inj.after_report == n)
            queue_report(inj.bytes, inj.delay_us);

    // Whole reports are counted, padding included: an expected size of 100 is reached with the
    // second report, at 126 bytes. A negative size never completes.
    if (s.expected_size >= 0 && images[t].size() >= s.expected_size)
        image_complete();
    // data_reports_total runs on across targets and attempts, and only reset() sets it back.
    if (config.unplug_after_data_reports >= 0 && data_reports_total >= config.unplug_after_data_reports
        && config.plugged)
        unplug();
}

void Model::image_complete()
{
    const Target t = session_target;
    const UpgradeScript &s = script(t);
    add_log(LogEntry::Event, nullptr, QByteArray(),
            QStringLiteral("image complete %1").arg(QLatin1String(target_name(t))));
    // begin_transfer() has already counted this attempt, hence the minus one. With verdicts {0, 1}
    // the first attempt gets 0, the second 1, and later ones fall back to verdict.
    const int nth = transfers_of[t] - 1;
    const int verdict = nth >= 0 && nth < int(s.verdicts.size()) ? s.verdicts[size_t(nth)] : s.verdict;
    const int index = transfers.size() - 1;
    if (index >= 0) {
        transfers[index].complete = true;
        transfers[index].completed_us = now();
    }
    // A negative verdict means the device stays silent. The transfer is marked complete but never
    // judged.
    if (verdict < 0) {
        phase = Phase::Idle;
        return;
    }
    phase = Phase::Judging;
    // The phase stays Judging until sync() delivers this report. If a restart or unplug erases it
    // first, the lambda never runs and nothing is marked for installation.
    queue_report(report({0x55, 0x01, verdict}), s.verdict_delay_us, [this, t, verdict, index](Receiver &) {
        phase = Phase::Idle;
        if (verdict == 1)
            install_pending[t] = true;
        if (index >= 0 && index < transfers.size()) {
            transfers[index].judged_us = now();
            transfers[index].verdict = verdict;
        }
    });
}

void Model::on_restart(const QByteArray &r)
{
    // Ignored restarts are used up one by one and do not count in restarts.
    if (config.ignore_restarts > 0) {
        --config.ignore_restarts;
        add_log(LogEntry::Event, nullptr, QByteArray(),
                QStringLiteral("restart ignored %1").arg(byte_at(r, 2), 2, 16, QLatin1Char('0')));
        return;
    }
    ++restarts;
    add_log(LogEntry::Event, nullptr, QByteArray(),
            QStringLiteral("restart %1").arg(byte_at(r, 2), 2, 16, QLatin1Char('0')));
    for (int i = 0; i < 3; ++i) {
        const Target t = Target(i);
        // An image takes effect only here, after a verdict of 1. Without version_after_restart the
        // old version stays, but the pending mark is cleared either way.
        if (install_pending[i] && script(t).version_after_restart) {
            const Version v = *script(t).version_after_restart;
            if (t == RX)
                config.rx.version = v;
            else
                transmitter(i).version = v;
        }
        install_pending[i] = false;
        enter_commands[i] = 0;
    }
    for (int n = 1; n <= 2; ++n) {
        const qint64 rejoin = transmitter(n).rejoin_after_restart_us;
        // A negative rejoin time keeps the transmitter away until a later restart or a reset. With
        // 2,000,000 us it is absent for two seconds.
        tx_rejoins_at[n] = rejoin < 0 ? std::numeric_limits<qint64>::max() : now() + rejoin;
    }
    // Even with no offline time the host has to open the device again, since its handles are dead.
    // The write that asked for the restart still succeeds.
    kill_handles(L"Device restarted", false);
    if (config.restart_offline_us > 0)
        offline_until = now() + config.restart_offline_us;
}

// ---------------------------------------------------------------- Receiver

Receiver::Receiver() : d(new Model) { d->owner = this; }
Receiver::~Receiver() { delete d; }

// The first receiver is built on first use and is not in the further list, so set_receiver_count()
// can never remove it.
Receiver &receiver()
{
    static Receiver instance;
    return instance;
}

// A count below 1 is treated as 1. Shrinking destroys receivers from the end, which ends any
// references to them; the remaining ones keep their state.
void set_receiver_count(int count)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::vector<std::unique_ptr<Receiver>> &list = further_receivers();
    const size_t further = size_t(qMax(1, count) - 1);
    if (list.size() > further)
        list.resize(further);
    while (list.size() < further) {
        std::unique_ptr<Receiver> r(new Receiver);
        // With an empty list the new receiver gets index 1, and reset() then derives the serial
        // "EMU0002" from it.
        r->d->index = int(list.size()) + 1;
        r->d->reset();
        list.push_back(std::move(r));
    }
}

int receiver_count()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    return int(further_receivers().size()) + 1;
}

Receiver &receiver(int index)
{
    if (index <= 0)
        return receiver();
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::vector<std::unique_ptr<Receiver>> &list = further_receivers();
    // Asking for a receiver that was not created ends the program, because there is no object to
    // return a reference to.
    if (size_t(index) > list.size())
        qFatal("emu::receiver(%d): only %d receivers", index, int(list.size()) + 1);
    return *list[size_t(index) - 1];
}

void Receiver::reset()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->reset();
}

// Gives the live settings, not a copy. Clearing plugged here does not kill open handles the way
// unplug() does.
Config &Receiver::config() { return d->config; }

const QList<LogEntry> &Receiver::log() const { return d->log; }

void Receiver::clear_log()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->log.clear();
}

QList<QByteArray> Receiver::written() const
{
    QList<QByteArray> out;
    for (const LogEntry &e : d->log)
        if (e.kind == LogEntry::Written)
            out.append(e.bytes);
    return out;
}

QList<QByteArray> Receiver::read() const
{
    QList<QByteArray> out;
    for (const LogEntry &e : d->log)
        if (e.kind == LogEntry::Read)
            out.append(e.bytes);
    return out;
}

QList<LogEntry> Receiver::entries(LogEntry::Kind kind) const
{
    QList<LogEntry> out;
    for (const LogEntry &e : d->log)
        if (e.kind == kind)
            out.append(e);
    return out;
}

QList<LogEntry> Receiver::events(const QString &note) const
{
    QList<LogEntry> out;
    for (const LogEntry &e : d->log)
        if (e.kind == LogEntry::Event && e.note == note)
            out.append(e);
    return out;
}

QString Receiver::dump() const
{
    // Indexed by LogEntry::Kind, so the order must match that enum.
    static const char *const kinds[] = {"W ", "R ", "W!", "R!", "--", "S "};
    QString text;
    // Times are printed relative to the first entry, which makes it 0.
    const qint64 base = d->log.isEmpty() ? 0 : d->log.first().time_us;
    for (const LogEntry &e : d->log) {
        text += QStringLiteral("%1 us  %2 %3if%4  %5%6\n")
                    .arg(e.time_us - base, 10)
                    .arg(QLatin1String(kinds[e.kind]))
                    .arg(e.second_receiver ? QStringLiteral("rx2:") : QString())
                    .arg(e.interface)
                    .arg(hex_bytes(e.bytes))
                    .arg(e.note.isEmpty() ? QString() : QStringLiteral("  ") + e.note);
    }
    return text;
}

QByteArray Receiver::image(Target target) const { return d->images[target]; }
int Receiver::data_reports(Target target) const { return d->data_reports[target]; }
int Receiver::enter_commands(Target target) const { return d->enter_commands[target]; }
// Judging is not included: once the image is complete no more data is expected, though mode()
// still reports the phase.
bool Receiver::upgrading() const
{
    return d->phase == Model::Phase::AwaitStart || d->phase == Model::Phase::Receiving;
}

Version Receiver::version(Target target) const
{
    if (target == RX)
        return d->config.rx.version;
    const TransmitterConfig &tx = d->transmitter(target);
    // Looks only at connected, so during a rejoin delay this still gives the real version while a
    // query from the host gets 1.0.0.0.
    return tx.connected ? tx.version : Version{1, 0, 0, 0};
}

Mode Receiver::mode() const
{
    switch (d->phase) {
    case Model::Phase::AwaitStart:
        return Mode::AwaitStart;
    case Model::Phase::Receiving:
        return Mode::Receiving;
    case Model::Phase::Judging:
        return Mode::Judging;
    case Model::Phase::Idle:
        break;
    }
    return Mode::Normal;
}

// Keeps the last session's target after it has ended, so it is meaningful only while mode() is not
// Normal.
Target Receiver::mode_target() const { return d->session_target; }

qint64 Receiver::bytes_to_come() const
{
    if (d->phase != Model::Phase::Receiving)
        return -1;
    const qint64 expected = d->script(d->session_target).expected_size;
    // With 100 bytes expected and one 63-byte report in, 37 are left. An unknown size gives -1,
    // like any phase but Receiving.
    return expected < 0 ? -1 : qMax<qint64>(0, expected - d->images[d->session_target].size());
}

QList<Transfer> Receiver::transfers() const { return d->transfers; }
QList<LogEntry> Receiver::sent() const { return d->sent_log; }

QStringList Receiver::violations() const { return d->violations; }
int Receiver::restarts() const { return d->restarts; }
int Receiver::init_calls() const { return d->init_calls; }
int Receiver::exit_calls() const { return d->exit_calls; }
int Receiver::enumerations() const { return d->enumerations; }
int Receiver::enumerations_freed() const { return d->enumerations_freed; }
int Receiver::enumerations_outstanding() const { return int(d->lists.size()); }
int Receiver::opens() const { return d->opens; }
int Receiver::closes() const { return d->closes; }

int Receiver::open_handles() const
{
    int n = 0;
    // Handles from before a reset() are stale and left out. Those killed by an unplug or restart
    // still count until they are closed.
    for (hid_device *dev : d->handles)
        n += dev->stale ? 0 : 1;
    return n;
}

int Receiver::empty_reads() const { return d->empty_reads; }
int Receiver::stalled_reads() const { return d->stalled_reads; }
int Receiver::dropped_reports() const { return d->dropped_reports; }

// Marked as coming from the test, so it survives restarts and unplugs and goes to whichever
// answering handles are open when it falls due.
void Receiver::queue_input(const QByteArray &bytes, qint64 delay_us)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->queue_report(bytes, delay_us, {}, true);
}

// The action runs inside sync() with the mutex held, so it waits for a call that syncs rather than
// firing on its own at the due time.
void Receiver::schedule(qint64 delay_us, std::function<void(Receiver &)> action)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->queue_action(delay_us, std::move(action), true);
}

void Receiver::unplug()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->unplug();
}

// Handles killed by the unplug stay dead, so the host has to open the device anew.
void Receiver::plug()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->config.plugged = true;
    d->add_log(LogEntry::Event, nullptr, QByteArray(), QStringLiteral("plug"));
}

} // namespace emu
