// The receive thread over the emulated receiver: how it waits for the link,
// how it stops, and how the reports it reads reach each link's callback.
//
// The threads run on a gated clock: a receive thread that sleeps (its own
// pause, or a read that waits inside the emulated hidapi) stays parked until
// the test moves time on to its wake-up. Nothing here depends on how fast the
// machine is; a generous real-time guard only keeps a broken thread from
// hanging the test.

#include "emu_receiver.h"
#include "hid_api.h"
#include "logcapture.h"
#include "utilities/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using emu::report;

// Puts the test's scene in place before the receive thread starts.
using Scene = std::function<void(hid_api &)>;
Q_DECLARE_METATYPE(Scene)

namespace {

// A clock for threads. Sleeps of the test's own thread move time on at once,
// as on a virtual clock. Any other thread that sleeps is parked until time
// reaches its wake-up, which only the test's thread moves.
class GateClock : public Clock::Source
{
public:
    GateClock() : driver(std::this_thread::get_id()), previous(Clock::source()) { Clock::set_source(this); }
    ~GateClock() override
    {
        release();
        Clock::set_source(previous);
    }
    GateClock(const GateClock &) = delete;
    GateClock &operator=(const GateClock &) = delete;

    qint64 now_us() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return now;
    }

    void sleep_us(qint64 us) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (us <= 0)
            return;
        if (std::this_thread::get_id() == driver || released) {
            move_to(now + us);
            return;
        }
        ++sleeps;
        shortest = std::min(shortest, us);
        longest = std::max(longest, us);
        const qint64 wake = now + us;
        wakes.insert(wake);
        changed.notify_all();
        changed.wait(lock, [&] { return now >= wake || released; });
    }

    bool runs_by_itself() const override { return false; }

    // Waits, at most `real_ms` of real time, until `threads` threads are parked.
    bool wait_parked(int threads, int real_ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(real_ms),
                                [&] { return int(wakes.size()) >= threads; });
    }

    // Moves time to the earliest wake-up of a parked thread.
    void wake_next()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!wakes.empty())
            move_to(*wakes.begin());
    }

    // From now on nothing is parked: every sleep passes at once.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wakes.clear();
        changed.notify_all();
    }

    // Sleeps of the other threads so far, and the shortest and longest asked for.
    int sleep_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sleeps;
    }
    qint64 shortest_sleep_us()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shortest;
    }
    qint64 longest_sleep_us()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return longest;
    }

private:
    // With the mutex held.
    void move_to(qint64 t)
    {
        now = std::max(now, t);
        wakes.erase(wakes.begin(), wakes.upper_bound(now));
        changed.notify_all();
    }

    const std::thread::id driver;
    Clock::Source *const previous;
    std::mutex mutex;
    std::condition_variable changed;
    qint64 now = 1000000000LL;
    std::multiset<qint64> wakes;  // of the parked threads
    bool released = false;
    int sleeps = 0;
    qint64 shortest = std::numeric_limits<qint64>::max();
    qint64 longest = 0;
};

// What one link's callback was given, call by call.
struct Delivery
{
    int flag = -1;
    int cmd = -1;
    QByteArray payload;          // the 62 bytes from byte 2 of the report
    int len = 0;
    QThread *thread = nullptr;   // where the callback ran
    unsigned char *data = nullptr;
};

struct Sink
{
    QList<Delivery> deliveries;
};

int recording_callback(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data, unsigned short u16Len,
                       void *pUser)
{
    Delivery d;
    d.flag = nRecvFlag;
    d.cmd = u8Cmd;
    d.payload = QByteArray(reinterpret_cast<const char *>(pu8Data), receiver_protocol::kReportSize - 2);
    d.len = u16Len;
    d.thread = QThread::currentThread();
    d.data = pu8Data;
    static_cast<Sink *>(pUser)->deliveries.append(d);
    return 0;
}

// The 62 payload bytes of a report as the callback sees them.
QByteArray payload_of(const QByteArray &report) { return report.mid(2, receiver_protocol::kReportSize - 2); }

// Opens the link on the receiver's interface `interface`: the link opens its
// interface 2, or its third entry where no numbers are listed, so the entries
// are listed without numbers and in an order that makes the wanted one the
// third, and put back afterwards.
bool open_on_interface(hid_api &link, int interface)
{
    emu::Config &c = emu::receiver().config();
    const QList<int> order = c.interface_order;
    const bool numbered = c.numbered_interfaces;
    if (interface != 2) {
        // Without interface numbers the link takes the receiver's third
        // entry: the wanted interface is listed third.
        c.numbered_interfaces = false;
        c.interface_order.clear();
        for (int i = 0; i < c.interfaces; ++i)
            if (i != interface)
                c.interface_order << i;
        c.interface_order.insert(2, interface);
    }
    const bool opened = link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0;
    c.interface_order = order;
    c.numbered_interfaces = numbered;
    return opened;
}

} // namespace

class TestHidThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stops_promptly_data();
    void stops_promptly();
    void waits_for_link_without_spinning();
    void delivers_reports_on_the_links_thread();
    void two_links_keep_their_own_reports();
    void receive_path_logs_and_delivers_data();
    void receive_path_logs_and_delivers();
    void timed_receive_is_bounded_in_blocking_mode();

private:
    // One link with its receive thread and what its callback was given.
    struct Receiving
    {
        Sink sink;
        std::unique_ptr<hid_api> link;
        std::unique_ptr<hidthread> thread;
    };

    Receiving &add_link();
    // Runs the receive threads until done() holds: whenever all of them are
    // parked, events are processed and time moves to the next wake-up. False
    // when done() does not hold within the real-time guard.
    bool drive(const std::function<bool()> &done, int guard_ms = 20000);
    // Asks every receive thread to stop and drives until all have. The
    // clock time that took, or -1 when one did not stop within the guard.
    qint64 stop_all();

    std::unique_ptr<GateClock> clock;
    std::vector<std::unique_ptr<Receiving>> links;
};

void TestHidThread::init()
{
    clock.reset(new GateClock);
    emu::receiver().reset();
    // Reads and writes cost no clock time: a receive thread parked in the
    // emulator's own cost would hold its lock while it waits for the test.
    emu::receiver().config().io_cost_us = 0;
}

void TestHidThread::cleanup()
{
    // Stop whatever still runs, even after a failure: from here on no sleep
    // holds a thread back.
    for (auto &r : links)
        if (r->thread)
            r->thread->requestInterruption();
    clock->release();
    for (auto &r : links) {
        if (r->thread && !r->thread->wait(20000)) {
            qWarning("receive thread did not stop");
            r->thread->terminate();
            r->thread->wait();
        }
        r->thread.reset();
        if (r->link && r->link->hid_handle)
            r->link->close(r->link->hid_handle);
        r->link.reset();
    }
    links.clear();
    emu::receiver().reset();
    clock.reset();
}

TestHidThread::Receiving &TestHidThread::add_link()
{
    links.emplace_back(new Receiving);
    Receiving &r = *links.back();
    r.link.reset(new hid_api(recording_callback, &r.sink));
    r.thread.reset(new hidthread(r.link.get()));
    return r;
}

bool TestHidThread::drive(const std::function<bool()> &done, int guard_ms)
{
    QElapsedTimer guard;
    guard.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        if (guard.elapsed() > guard_ms)
            return false;
        int running = 0;
        for (const auto &r : links)
            running += r->thread && r->thread->isRunning() ? 1 : 0;
        if (!clock->wait_parked(std::max(running, 1), 10))
            continue;
        // Everything the threads handed over before they parked is queued now.
        QCoreApplication::processEvents();
        if (done())
            return true;
        clock->wake_next();
    }
}

qint64 TestHidThread::stop_all()
{
    const qint64 asked = clock->now_us();
    for (auto &r : links)
        r->thread->requestInterruption();
    const bool stopped = drive([&] {
        for (const auto &r : links)
            if (!r->thread->isFinished())
                return false;
        return true;
    });
    if (!stopped)
        return -1;
    for (auto &r : links)
        r->thread->wait();
    return clock->now_us() - asked;
}

void TestHidThread::stops_promptly_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::newRow("link never opened") << Scene([](hid_api &) {});
    // A read that waits as the read mode says would wait for ever here (the
    // emulator answers such a read with a failure at once).
    QTest::newRow("blocking link, nothing coming") << Scene([](hid_api &link) {
        QVERIFY(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
    });
    // ... and here until the report comes, an hour later.
    QTest::newRow("blocking link, next report in an hour") << Scene([](hid_api &link) {
        QVERIFY(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
        emu::receiver().queue_input(report({0x55, 0x5E, 1, 2, 3, 4}), 3600LL * 1000000);
    });
    QTest::newRow("non-blocking link, nothing coming") << Scene([](hid_api &link) {
        QVERIFY(link.open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
        link.set_nonblocking(link.hid_handle, 1);
    });
}

void TestHidThread::stops_promptly()
{
    QFETCH(Scene, scene);
    Receiving &r = add_link();
    scene(*r.link);
    if (QTest::currentTestFailed())
        return;

    r.thread->start();
    // It settles into its waiting: parked on the clock, again and again.
    QVERIFY2(drive([&] { return clock->sleep_count() >= 3; }), "the thread never sleeps");
    QVERIFY(r.thread->isRunning());

    const qint64 took_us = stop_all();
    QVERIFY2(took_us >= 0, "the thread did not stop");
    // One pause or one read limit; far less than a second.
    QVERIFY2(took_us <= 1000000, qPrintable(QString::number(took_us)));
    QVERIFY(r.sink.deliveries.isEmpty());
    QCOMPARE(emu::receiver().stalled_reads(), 0);
}

void TestHidThread::waits_for_link_without_spinning()
{
    Receiving &r = add_link();
    r.thread->start();

    // A second of clock time with the link closed.
    const qint64 start = clock->now_us();
    QVERIFY2(drive([&] { return clock->now_us() - start >= 1000000; }), "the thread never sleeps");
    const int looks = clock->sleep_count();
    // It looked at the link every few milliseconds, not in a tight loop,
    // and never slept so long that a stop request would wait.
    QVERIFY2(looks >= 1 && looks <= 1000, qPrintable(QString::number(looks)));
    QVERIFY2(clock->shortest_sleep_us() >= 1000, qPrintable(QString::number(clock->shortest_sleep_us())));
    QVERIFY2(clock->longest_sleep_us() <= 1000000, qPrintable(QString::number(clock->longest_sleep_us())));
    // It touched no device meanwhile.
    QCOMPARE(emu::receiver().init_calls(), 0);
    QCOMPARE(emu::receiver().enumerations(), 0);

    // Once the link opens, the thread takes what comes.
    QVERIFY(r.link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
    emu::receiver().queue_input(report({0x55, 0x60, 0x01}), 50000);
    QVERIFY(drive([&] { return r.sink.deliveries.size() == 1; }));
    QCOMPARE(r.sink.deliveries.first().cmd, 0x60);
    QVERIFY(stop_all() >= 0);
}

void TestHidThread::delivers_reports_on_the_links_thread()
{
    Receiving &r = add_link();
    QVERIFY(r.link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
    QByteArray full(receiver_protocol::kReportSize, char(0xC3));
    full[0] = char(0x55);
    full[1] = char(0x01);
    const QList<QByteArray> sent = {report({0x55, 0x5E, 1, 2, 3, 4}), report({0x55, 0x60, 0x01}), full,
                                    report({0x55, 0x01, 0x01})};
    emu::receiver().queue_input(sent.at(0), 1000);
    emu::receiver().queue_input(sent.at(1), 250000);
    // Not a report of the receiver: the slot refuses it, the callback never sees it.
    emu::receiver().queue_input(report({0x21, 0x5E, 9}), 260000);
    // Two at once: the thread reads the second before the first is delivered.
    emu::receiver().queue_input(sent.at(2), 270000);
    emu::receiver().queue_input(sent.at(3), 270000);

    LogCapture log;
    r.thread->start();
    QVERIFY(drive([&] { return r.sink.deliveries.size() == sent.size(); }));
    QVERIFY(stop_all() >= 0);

    QCOMPARE(r.sink.deliveries.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i) {
        const Delivery &d = r.sink.deliveries.at(i);
        QCOMPARE(d.flag, 0);
        QCOMPARE(d.cmd, int(quint8(sent.at(i).at(1))));
        QCOMPARE(d.payload, payload_of(sent.at(i)));
        QCOMPARE(d.len, receiver_protocol::kReportSize);
        // On the link's own thread, where the window's callback must run.
        QCOMPARE(d.thread, r.link->thread());
    }

    // Every report read is logged byte by byte and in hexadecimal, as the
    // receive path always logs it; the refused one is logged as refused.
    const QStringList lines = log.messages();
    QCOMPARE(lines.count(QStringLiteral("2222222222buf 1 data \"5e\"")), 2);
    QCOMPARE(lines.filter(QStringLiteral("2222222222buf")).size(), 5 * receiver_protocol::kReportSize);
    QVERIFY(lines.contains(QStringLiteral("addr1 =   \"555e01020304\" \n")));
    QVERIFY(lines.contains(QStringLiteral("addr1 =   \"556001\" \n")));
    QVERIFY(lines.contains(QStringLiteral("hid接收帧头出错： 33")));
}

void TestHidThread::two_links_keep_their_own_reports()
{
    // Link a on the receiver's interface 2, link b on interface 1; which one
    // a report reaches depends on the interface answering when it is due.
    Receiving &a = add_link();
    Receiving &b = add_link();
    QVERIFY(open_on_interface(*a.link, 2));
    QVERIFY(open_on_interface(*b.link, 1));

    emu::Receiver &rx = emu::receiver();
    QList<QByteArray> for_a;
    QList<QByteArray> for_b;
    const int rounds = 5;
    for (int k = 0; k < rounds; ++k) {
        for_a.append(report({0x55, 0xA0 + k, 'a', k, 1, 2, 3}));
        for_b.append(report({0x55, 0xB0 + k, 'b', k, 4, 5, 6}));
        // Both reports of a round are due at once, handed to the links
        // together, one after the other.
        const qint64 due = qint64(k + 1) * 2000;
        rx.schedule(due, [](emu::Receiver &r) { r.config().answering_interface = 2; });
        rx.queue_input(for_a.last(), due);
        rx.schedule(due, [](emu::Receiver &r) { r.config().answering_interface = 1; });
        rx.queue_input(for_b.last(), due);
    }

    LogCapture log;  // keeps the threads' lines off the test's output
    a.thread->start();
    b.thread->start();
    QVERIFY(drive([&] { return a.sink.deliveries.size() == rounds && b.sink.deliveries.size() == rounds; }));
    QVERIFY(stop_all() >= 0);

    QList<QByteArray> got_a;
    for (const Delivery &d : a.sink.deliveries)
        got_a.append(d.payload);
    QList<QByteArray> got_b;
    for (const Delivery &d : b.sink.deliveries)
        got_b.append(d.payload);
    QList<QByteArray> want_a;
    for (const QByteArray &x : for_a)
        want_a.append(payload_of(x));
    QList<QByteArray> want_b;
    for (const QByteArray &x : for_b)
        want_b.append(payload_of(x));
    QCOMPARE(got_a, want_a);
    QCOMPARE(got_b, want_b);

    // What each callback was pointed at still holds that link's own last
    // report: the other link's reports went elsewhere.
    const unsigned char *last_a = a.sink.deliveries.last().data;
    const unsigned char *last_b = b.sink.deliveries.last().data;
    QVERIFY(last_a != last_b);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(last_a), receiver_protocol::kReportSize - 2), want_a.last());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(last_b), receiver_protocol::kReportSize - 2), want_b.last());
    QVERIFY(rx.violations().isEmpty());
}

void TestHidThread::receive_path_logs_and_delivers_data()
{
    QTest::addColumn<int>("limit_ms");
    QTest::newRow("recv_poll") << -1;
    QTest::newRow("recv_poll_timeout") << 100;
}

void TestHidThread::receive_path_logs_and_delivers()
{
    // Called on the link's own thread, both readers deliver at once.
    QFETCH(int, limit_ms);
    Receiving &r = add_link();
    QVERIFY(r.link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
    r.link->set_nonblocking(r.link->hid_handle, 1);
    const QByteArray sent = report({0x55, 0x0D, 0x00, 1, 2, 3, 4});
    emu::receiver().queue_input(sent);

    LogCapture log;
    const int result = limit_ms < 0 ? r.link->recv_poll(r.link->hid_handle)
                                    : r.link->recv_poll_timeout(r.link->hid_handle, limit_ms);
    QCOMPARE(result, 0);
    QCOMPARE(r.sink.deliveries.size(), 1);
    QCOMPARE(r.sink.deliveries.first().cmd, 0x0D);
    QCOMPARE(r.sink.deliveries.first().payload, payload_of(sent));
    QCOMPARE(log.messages().size(), receiver_protocol::kReportSize + 1);
    QCOMPARE(log.messages().at(0), QStringLiteral("2222222222buf 0 data \"55\""));
    QCOMPARE(log.messages().at(6), QStringLiteral("2222222222buf 6 data \"04\""));
    QCOMPARE(log.messages().at(receiver_protocol::kReportSize), QStringLiteral("addr1 =   \"550d\" \n"));
}

void TestHidThread::timed_receive_is_bounded_in_blocking_mode()
{
    Receiving &r = add_link();
    QVERIFY(r.link->open(receiver_protocol::kVendorId, receiver_protocol::kProductId) == 0);
    // Blocking mode, as hidapi opens a device, and a report far off.
    emu::receiver().queue_input(report({0x55, 0x5E, 1}), 3600LL * 1000000);
    const qint64 start = clock->now_us();
    QCOMPARE(r.link->recv_poll_timeout(r.link->hid_handle, 100), 0);
    const qint64 waited = clock->now_us() - start;
    QVERIFY2(waited >= 100000 && waited <= 200000, qPrintable(QString::number(waited)));
    QVERIFY(r.sink.deliveries.isEmpty());
    QCOMPARE(emu::receiver().stalled_reads(), 0);
}

QTEST_GUILESS_MAIN(TestHidThread)
#include "test_hidthread.moc"
