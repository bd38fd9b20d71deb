#include "rx_testbed.h"

#include <umockdev.h>

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sysrx {

namespace {

const int kReportSize = 64;
const int kAnswering = 2;  // index of the node that carries the protocol

// One vendor collection with report ID 0x55: 63 bytes in, 63 bytes out.
const unsigned char kDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x55,        //   Report ID (0x55)
    0x09, 0x01,        //   Usage (1)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x3F,        //   Report Count (63)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x01,        //   Usage (1)
    0x95, 0x3F,        //   Report Count (63)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

const char kHostController[] = "/devices/pci0000:00/0000:00:14.0";

QString hex(const QByteArray &bytes)
{
    // Up to the last non-zero byte: reports are mostly zero fill.
    int n = bytes.size();
    while (n > 0 && bytes.at(n - 1) == 0)
        --n;
    return QString::fromLatin1(bytes.left(qMax(n, 3)).toHex(' '));
}

int byte_at(const QByteArray &r, int i) { return i < r.size() ? quint8(r.at(i)) : 0; }

// One plugging of the receiver as umockdev describes it.
struct Plugging
{
    QByteArray text;               // for umockdev_testbed_add_from_string
    QList<QByteArray> hidraw;      // the nodes' devices, by interface (/sys/...)
    QList<QByteArray> devices;     // every device it adds, children first (/sys/...)
};

// The umockdev description of the receiver in `where`: one USB device, its
// interfaces, a hid device on each and a hidraw node below each hid device.
// The USB device's folder hangs below the folders of the hubs in its port
// chain ("usb1/1-4/1-4.2"); those are bare folders, not devices.
Plugging description(const Placement &where, int interfaces, int devnum, int first_hid)
{
    Plugging out;
    const QByteArray port = where.port.toLatin1();
    const QByteArray bus = port.left(port.indexOf('-'));
    const QList<QByteArray> hops = port.mid(bus.size() + 1).split('.');
    QByteArray usb = QByteArray(kHostController) + "/usb" + bus;
    QByteArray chain = bus + '-';
    for (int i = 0; i < hops.size(); ++i) {
        chain += (i > 0 ? "." : "") + hops.at(i);
        usb += '/' + chain;
    }
    const QByteArray serial = where.serial.toUtf8();
    QByteArray &d = out.text;
    d += "P: " + usb + "\n"
         "E: SUBSYSTEM=usb\n"
         "E: DEVTYPE=usb_device\n"
         "E: PRODUCT=10d6/b011/100\n"
         "E: BUSNUM=" + QByteArray::number(bus.toInt()).rightJustified(3, '0') + "\n"
         "E: DEVNUM=" + QByteArray::number(devnum).rightJustified(3, '0') + "\n"
         "A: idVendor=10d6\n"
         "A: idProduct=b011\n"
         "A: bcdDevice=0100\n"
         "A: manufacturer=Generic\n"
         "A: product=Wireless Audio Receiver\n"
         + (serial.isEmpty() ? QByteArray() : "A: serial=" + serial + "\n") +
         "A: busnum=" + QByteArray::number(bus.toInt()) + "\n"
         "A: devnum=" + QByteArray::number(devnum) + "\n"
         "A: bNumInterfaces=" + QByteArray::number(interfaces) + "\n\n";
    const QByteArray descriptor_hex =
        QByteArray(reinterpret_cast<const char *>(kDescriptor), int(sizeof(kDescriptor))).toHex().toUpper();
    QList<QByteArray> interface_devices;
    QList<QByteArray> hid_devices;
    for (int i = 0; i < interfaces; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray node = QByteArray::number(where.first_node + i);
        const QByteArray intf = usb + "/" + port + ":1." + n;
        const QByteArray hid_name =
            "0003:10D6:B011." + QByteArray::number(first_hid + i, 16).toUpper().rightJustified(4, '0');
        const QByteArray hid = intf + "/" + hid_name;
        const QByteArray hidraw = hid + "/hidraw/hidraw" + node;
        d += "P: " + intf + "\n"
             "E: SUBSYSTEM=usb\n"
             "E: DEVTYPE=usb_interface\n"
             "E: INTERFACE=3/0/0\n"
             "E: PRODUCT=10d6/b011/100\n"
             "A: bInterfaceNumber=0" + n + "\n"
             "A: bInterfaceClass=03\n\n";
        d += "P: " + hid + "\n"
             "E: SUBSYSTEM=hid\n"
             "E: DRIVER=hid-generic\n"
             "E: HID_ID=0003:000010D6:0000B011\n"
             "E: HID_NAME=Generic Wireless Audio Receiver\n"
             "E: HID_PHYS=usb-0000:00:14.0-" + port.mid(bus.size() + 1) + "/input" + n + "\n"
             "E: HID_UNIQ=" + serial + "\n"
             "E: MODALIAS=hid:b0003g0001v000010D6p0000B011\n"
             "H: report_descriptor=" + descriptor_hex + "\n\n";
        d += "P: " + hidraw + "\n"
             "E: SUBSYSTEM=hidraw\n"
             "E: DEVNAME=/dev/hidraw" + node + "\n"
             "E: MAJOR=240\n"
             "E: MINOR=" + node + "\n"
             "A: dev=240:" + node + "\n"
             "L: device=../../../" + hid_name + "\n"
             "N: hidraw" + node + "\n\n";
        out.hidraw << "/sys" + hidraw;
        hid_devices << "/sys" + hid;
        interface_devices << "/sys" + intf;
    }
    out.devices = out.hidraw + hid_devices + interface_devices;
    out.devices << "/sys" + usb;
    return out;
}

} // namespace

struct Testbed::Impl
{
    // What the ioctl handler's signals get: the node they are about.
    struct NodeRef
    {
        Impl *impl;
        int index;
    };
    struct Node
    {
        int interface = 0;  // of the receiver
        int number = 0;     // hidraw<number>
        QByteArray devnode;
        UMockdevIoctlBase *handler = nullptr;
        int master = -1;  // the device side
        int slave = -1;   // held open by the model, so that it can drop stale input
        bool alive = true;
        QByteArray pending_in;
        quint64 taken_bytes = 0;  // read from the device side
        std::set<UMockdevIoctlClient *> clients;  // open handles, one reference each
        int opens = 0;
        NodeRef ref;
    };
    struct Due
    {
        qint64 at_us;
        quint64 seq;
        QByteArray bytes;
        std::function<void()> effect;
    };
    enum class Phase { Idle, AwaitStart, Receiving, Judging };

    Config config;
    UMockdevTestbed *tb = nullptr;
    QString error_text;
    QString root;
    // Every node made, of every plugging: umockdev keeps a node's device side
    // until the test bed goes. The current (or last) plugging's nodes are
    // `interfaces` of them from `first`.
    std::vector<std::unique_ptr<Node>> nodes;
    size_t first = 0;
    bool on_bus = false;
    Placement placement;         // of the current (or last) plugging
    Plugging plugging;
    std::set<int> used_numbers;  // hidraw numbers made so far
    int pluggings = 0;
    int next_hid = 1;            // the kernel numbers hid devices one after the other
    qint64 back_at_us = -1;      // a restarted receiver comes back then
    bool leave_requested = false;  // a restart: the receiver leaves the bus
    // Held while the receiver comes onto the bus or leaves it, before `m`:
    // umockdev's test bed is for one thread at a time.
    // Shared by every receiver of one test bed.
    std::shared_ptr<std::mutex> bus_lock = std::make_shared<std::mutex>();
    std::mutex &bus_m() { return *bus_lock; }
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

    mutable std::mutex m;
    std::condition_variable progress;  // the model thread went round its loop
    quint64 held_bytes = 0;            // written by the host with answer_before_write_returns
    std::thread model;
    int wake_fd = -1;
    std::atomic<bool> stopping {false};
    bool is_unplugged = false;

    std::vector<Due> due;
    quint64 seq = 0;
    Phase phase = Phase::Idle;
    Target session = RX;
    int session_reports = 0;
    QByteArray images[3];
    int data_counts[3] = {0, 0, 0};
    int restart_count = 0;
    int dropped_count = 0;
    QList<Report> log;
    QStringList event_log;
    QStringList violation_log;

    qint64 now_us() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    }

    // `beside`: a receiver whose test bed this one joins; null: a test bed of its own.
    bool build(Impl *beside = nullptr);
    bool add_devices(const Placement &where);
    Placement next_placement() const;
    void teardown();
    void run();
    void wake() const
    {
        const uint64_t one = 1;
        if (wake_fd >= 0)
            (void)!::write(wake_fd, &one, sizeof(one));
    }

    // All below run with `m` held, on the model thread unless said otherwise.
    void event(const QString &text) { event_log << QStringLiteral("%1 us: %2").arg(now_us()).arg(text); }
    void violation(const QString &text)
    {
        violation_log << text;
        event(QStringLiteral("violation: ") + text);
    }
    void take_input(int index);
    void handle(const QByteArray &r);
    void schedule(qint64 delay_us, const QByteArray &bytes, std::function<void()> effect = nullptr);
    void deliver_due();
    void on_data(const QByteArray &r);
    void image_complete();
    void do_unplug();
    // The caller holds bus_m, not m.
    bool plug_in(const Placement &where);
    void pull_out();
    void restart_on_the_bus(std::unique_lock<std::mutex> &lock);
    // The current plugging's node of an interface; null when there is none.
    Node *node_of(int interface) const
    {
        return interface >= 0 && interface < config.interfaces && first + size_t(interface) < nodes.size()
                   ? nodes[first + size_t(interface)].get()
                   : nullptr;
    }

    // On umockdev's worker thread.
    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer);
    static gboolean on_write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user);
    static void on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer user);
    void reap_closed_clients();
};

// ----------------------------------------------------------------- ioctls

gboolean Testbed::Impl::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    QByteArray answer;
    if (request == gulong(HIDIOCGRDESCSIZE)) {
        const int size = int(sizeof(kDescriptor));
        answer = QByteArray(reinterpret_cast<const char *>(&size), int(sizeof(size)));
    } else if (request == gulong(HIDIOCGRDESC)) {
        hidraw_report_descriptor desc {};
        desc.size = sizeof(kDescriptor);
        std::memcpy(desc.value, kDescriptor, sizeof(kDescriptor));
        answer = QByteArray(reinterpret_cast<const char *>(&desc), int(sizeof(desc)));
    } else if (request == gulong(HIDIOCGRAWINFO)) {
        hidraw_devinfo info {};
        info.bustype = BUS_USB;
        info.vendor = 0x10D6;
        info.product = qint16(0xB011);
        answer = QByteArray(reinterpret_cast<const char *>(&info), int(sizeof(info)));
    } else {
        // Anything else is not a hidraw request: ENOTTY, as the kernel says.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError *err = nullptr;
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, gsize(answer.size()), &err);
    if (!data) {
        if (err)
            g_error_free(err);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8 *>(answer.data()), answer.size());
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

// A write of the host to the answering node, with answer_before_write_returns:
// the write is done as the host asked, and the host is let go once the model
// has taken it and written what was due at once.
gboolean Testbed::Impl::on_write(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    auto *ref = static_cast<NodeRef *>(user);
    Impl *d = ref->impl;
    int err = 0;
    GError *gerr = nullptr;
    const int written = umockdev_ioctl_client_execute(client, &err, &gerr);
    if (gerr)
        g_error_free(gerr);
    if (written > 0) {
        std::unique_lock<std::mutex> lock(d->m);
        Node &n = *d->nodes[size_t(ref->index)];
        const quint64 until = d->held_bytes += quint64(written);
        d->progress.wait_for(lock, std::chrono::seconds(2), [&] {
            return d->stopping || !n.alive ||
                   (n.taken_bytes >= until && (d->due.empty() || d->due.front().at_us > d->now_us()));
        });
    }
    umockdev_ioctl_client_complete(client, written, err);
    return TRUE;
}

// Every open of a node connects a client; a close closes the client's stream.
// hidraw keeps no reports for a node that nobody has open, and a newly opened
// node starts with nothing to read: so does this one.
void Testbed::Impl::on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    auto *ref = static_cast<NodeRef *>(user);
    Impl *d = ref->impl;
    std::lock_guard<std::mutex> lock(d->m);
    Node &n = *d->nodes[size_t(ref->index)];
    d->reap_closed_clients();
    if (n.clients.empty() && n.slave >= 0)
        tcflush(n.slave, TCIFLUSH);
    n.clients.insert(static_cast<UMockdevIoctlClient *>(g_object_ref(client)));
    ++n.opens;
    d->event(QStringLiteral("open hidraw%1").arg(n.number));
}

// umockdev tells of no close: a client whose stream is closed is gone.
void Testbed::Impl::reap_closed_clients()
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto &clients = nodes[i]->clients;
        for (auto it = clients.begin(); it != clients.end();) {
            if (umockdev_ioctl_client_get_connected(*it)) {
                ++it;
                continue;
            }
            g_object_unref(*it);
            it = clients.erase(it);
            event(QStringLiteral("close hidraw%1").arg(nodes[i]->number));
        }
    }
}

// ----------------------------------------------------------------- set-up

bool Testbed::Impl::build(Impl *beside)
{
    if (config.interfaces < 1 || config.interfaces > 3) {
        error_text = QStringLiteral("interfaces must be 1 to 3");
        return false;
    }
    if (beside) {
        // One bus: the other receiver's test bed, its lock, hid numbers after its.
        tb = UMOCKDEV_TESTBED(g_object_ref(beside->tb));
        bus_lock = beside->bus_lock;
        next_hid = beside->next_hid + 0x100;
    } else {
        tb = umockdev_testbed_new();
    }
    gchar *root_dir = umockdev_testbed_get_root_dir(tb);
    root = QString::fromLocal8Bit(root_dir);
    g_free(root_dir);
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    placement = config.placement;
    if (config.plugged && !add_devices(config.placement))
        return false;
    model = std::thread([this] { run(); });
    return true;
}

// Where the receiver comes back: where it was, under the next numbers no
// node has had yet.
Placement Testbed::Impl::next_placement() const
{
    Placement where = placement;
    where.first_node = used_numbers.empty() ? 0 : *used_numbers.rbegin() + 1;
    return where;
}

// The receiver's devices and nodes in `where`, each node with its handler.
// The model thread may run already: the nodes join it under the lock. The
// caller holds bus_m, and the receiver is off the bus.
bool Testbed::Impl::add_devices(const Placement &where)
{
    static const QRegularExpression port_name(QStringLiteral(R"(^\d+-\d+(\.\d+)*$)"));
    if (!port_name.match(where.port).hasMatch()) {
        error_text = QStringLiteral("no USB port: \"%1\"").arg(where.port);
        return false;
    }
    for (int i = 0; i < config.interfaces; ++i) {
        if (where.first_node < 0 || used_numbers.count(where.first_node + i)) {
            error_text = QStringLiteral("hidraw%1 was made before in this test bed").arg(where.first_node + i);
            return false;
        }
    }
    int devnum = 0;
    int first_hid = 0;
    {
        std::lock_guard<std::mutex> lock(m);
        devnum = 5 + pluggings++;
        first_hid = next_hid;
        next_hid += config.interfaces;
        first = nodes.size();
        placement = where;
        plugging = description(where, config.interfaces, devnum, first_hid);
        for (int i = 0; i < config.interfaces; ++i)
            used_numbers.insert(where.first_node + i);
    }
    GError *err = nullptr;
    if (!umockdev_testbed_add_from_string(tb, plugging.text.constData(), &err)) {
        error_text = QStringLiteral("add_from_string: %1").arg(QString::fromUtf8(err ? err->message : "?"));
        if (err)
            g_error_free(err);
        return false;
    }
    for (int i = 0; i < config.interfaces; ++i) {
        auto node = std::make_unique<Node>();
        node->interface = i;
        node->number = where.first_node + i;
        node->devnode = "/dev/hidraw" + QByteArray::number(node->number);
        node->ref = {this, int(first) + i};
        node->master = umockdev_testbed_get_dev_fd(tb, node->devnode.constData());
        if (node->master < 0) {
            error_text = QStringLiteral("%1 is not a stream device").arg(QString::fromLatin1(node->devnode));
            return false;
        }
        // A byte pipe: no echo, no line editing, no control characters.
        termios raw {};
        tcgetattr(node->master, &raw);
        cfmakeraw(&raw);
        tcsetattr(node->master, TCSANOW, &raw);
        fcntl(node->master, F_SETFL, fcntl(node->master, F_GETFL) | O_NONBLOCK);
        char name[128] = {};
        if (ptsname_r(node->master, name, sizeof(name)) == 0)
            node->slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (node->slave < 0) {
            error_text = QStringLiteral("cannot open the terminal side of %1").arg(QString::fromLatin1(node->devnode));
            return false;
        }
        node->handler = umockdev_ioctl_base_new();
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&Impl::on_ioctl), &node->ref);
        g_signal_connect(node->handler, "client-connected", G_CALLBACK(&Impl::on_connected), &node->ref);
        if (config.answer_before_write_returns && i == kAnswering)
            g_signal_connect(node->handler, "handle-write", G_CALLBACK(&Impl::on_write), &node->ref);
        if (!umockdev_testbed_attach_ioctl(tb, node->devnode.constData(), node->handler, &err)) {
            error_text = QStringLiteral("attach_ioctl: %1").arg(QString::fromUtf8(err ? err->message : "?"));
            if (err)
                g_error_free(err);
            std::lock_guard<std::mutex> lock(m);
            nodes.push_back(std::move(node));
            return false;
        }
        std::lock_guard<std::mutex> lock(m);
        nodes.push_back(std::move(node));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        on_bus = true;
        is_unplugged = false;
        // A receiver that comes onto the bus starts afresh.
        phase = Phase::Idle;
        due.clear();
        event(QStringLiteral("on the bus in port %1 as hidraw%2..%3")
                  .arg(where.port)
                  .arg(where.first_node)
                  .arg(where.first_node + config.interfaces - 1));
    }
    wake();
    return true;
}

void Testbed::Impl::teardown()
{
    {
        std::lock_guard<std::mutex> lock(m);
        stopping = true;
    }
    progress.notify_all();
    wake();
    if (model.joinable())
        model.join();
    for (auto &n : nodes) {
        {
            std::lock_guard<std::mutex> lock(m);
            for (UMockdevIoctlClient *c : n->clients)
                g_object_unref(c);
            n->clients.clear();
        }
        if (n->handler) {
            umockdev_testbed_detach_ioctl(tb, n->devnode.constData(), nullptr);
            g_object_unref(n->handler);
            n->handler = nullptr;
        }
        if (n->slave >= 0)
            ::close(n->slave);
        n->slave = -1;
    }
    if (wake_fd >= 0)
        ::close(wake_fd);
    wake_fd = -1;
    // Closes the device sides and removes the test bed's folder.
    if (tb)
        g_object_unref(tb);
    tb = nullptr;
}

// ----------------------------------------------------------------- model thread

void Testbed::Impl::run()
{
    std::vector<pollfd> fds;
    std::vector<int> index_of;
    std::unique_lock<std::mutex> lock(m);
    while (!stopping) {
        fds.clear();
        index_of.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        index_of.push_back(-1);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i]->alive) {
                fds.push_back({nodes[i]->master, POLLIN, 0});
                index_of.push_back(int(i));
            }
        }
        // Closes are seen by looking: every 5 ms while a handle is open.
        reap_closed_clients();
        bool any_open = false;
        for (const auto &n : nodes)
            any_open = any_open || !n->clients.empty();
        timespec timeout {any_open ? 0 : 1, any_open ? 5000000 : 0};
        qint64 next_us = due.empty() ? -1 : due.front().at_us;
        if (back_at_us >= 0 && (next_us < 0 || back_at_us < next_us))
            next_us = back_at_us;
        if (next_us >= 0 && next_us - now_us() < (any_open ? 5000 : 1000000)) {
            const qint64 wait_us = qMax<qint64>(0, next_us - now_us());
            timeout = {time_t(wait_us / 1000000), long(wait_us % 1000000) * 1000};
        }
        lock.unlock();
        const int r = ppoll(fds.data(), nfds_t(fds.size()), &timeout, nullptr);
        lock.lock();
        if (stopping)
            break;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            uint64_t v = 0;
            (void)!::read(wake_fd, &v, sizeof(v));
        }
        if (r > 0) {
            for (size_t k = 1; k < fds.size(); ++k)
                if (fds[k].revents & (POLLIN | POLLHUP | POLLERR))
                    take_input(index_of[k]);
        }
        reap_closed_clients();
        deliver_due();
        if (leave_requested || (back_at_us >= 0 && now_us() >= back_at_us))
            restart_on_the_bus(lock);
        progress.notify_all();
    }
}

// A restart of the receiver with restart_off_bus_ms: it leaves the bus now,
// and comes back once that time is over. Out of the lock: plugging in and out
// takes the bus lock first.
void Testbed::Impl::restart_on_the_bus(std::unique_lock<std::mutex> &lock)
{
    const bool leave = leave_requested;
    leave_requested = false;
    if (!leave)
        back_at_us = -1;
    lock.unlock();
    {
        std::lock_guard<std::mutex> bus(bus_m());
        if (leave) {
            pull_out();
        } else {
            bool away = false;
            {
                std::lock_guard<std::mutex> held(m);
                away = !on_bus;
            }
            // Unless the test plugged it in meanwhile.
            if (away && !add_devices(next_placement()))
                std::fprintf(stderr, "test bed: the restarted receiver cannot come back: %s\n",
                             qPrintable(error_text));
        }
    }
    lock.lock();
    if (leave)
        back_at_us = now_us() + qint64(config.restart_off_bus_ms) * 1000;
}

// The receiver is pulled out: the removal of each node is announced, then it
// goes (do_unplug). The caller holds bus_m, not m.
void Testbed::Impl::pull_out()
{
    std::lock_guard<std::mutex> lock(m);
    if (!on_bus)
        return;
    // udev announces each node's removal while its device is still described.
    for (const QByteArray &node : plugging.hidraw)
        umockdev_testbed_uevent(tb, node.constData(), "remove");
    do_unplug();
}

void Testbed::Impl::take_input(int index)
{
    Node &n = *nodes[size_t(index)];
    char buf[4096];
    for (;;) {
        if (!n.alive)
            return;
        const ssize_t got = ::read(n.master, buf, sizeof(buf));
        if (got <= 0)
            break;
        n.pending_in.append(buf, int(got));
        n.taken_bytes += quint64(got);
        // What is still in flight when the receiver goes is lost with it.
        while (n.alive && n.pending_in.size() >= kReportSize) {
            const QByteArray r = n.pending_in.left(kReportSize);
            n.pending_in.remove(0, kReportSize);
            log.append({now_us(), Report::Written, n.interface, r, n.number});
            if (n.interface == kAnswering)
                handle(r);
        }
    }
}

void Testbed::Impl::schedule(qint64 delay_us, const QByteArray &bytes, std::function<void()> effect)
{
    Due d {now_us() + delay_us, seq++, bytes, std::move(effect)};
    auto at = std::upper_bound(due.begin(), due.end(), d, [](const Due &a, const Due &b) {
        return a.at_us < b.at_us || (a.at_us == b.at_us && a.seq < b.seq);
    });
    due.insert(at, std::move(d));
}

void Testbed::Impl::deliver_due()
{
    while (!due.empty() && due.front().at_us <= now_us()) {
        Due d = std::move(due.front());
        due.erase(due.begin());
        Node *n = node_of(kAnswering);
        bool sent = false;
        if (n && n->alive && !n->clients.empty())
            sent = ::write(n->master, d.bytes.constData(), size_t(d.bytes.size())) == d.bytes.size();
        const int number = n ? n->number : -1;
        if (sent) {
            log.append({now_us(), Report::Delivered, kAnswering, d.bytes, number});
        } else {
            ++dropped_count;
            log.append({now_us(), Report::Dropped, kAnswering, d.bytes, number});
        }
        if (d.effect)
            d.effect();
    }
}

void Testbed::Impl::handle(const QByteArray &r)
{
    if (byte_at(r, 0) != 0x55) {
        violation(QStringLiteral("report number 0x%1 written").arg(byte_at(r, 0), 2, 16, QLatin1Char('0')));
        return;
    }
    if (phase == Phase::Receiving) {
        on_data(r);
        return;
    }
    const int cmd = byte_at(r, 1);
    const int delay = config.answer_delay_us;
    auto version_reply = [](int code, const Version &v, int extra = -1) {
        if (extra >= 0)
            return report({0x55, code, extra, v[0], v[1], v[2], v[3]});
        return report({0x55, code, v[0], v[1], v[2], v[3]});
    };
    switch (cmd) {
    case 0x48: {
        const int number = byte_at(r, 3);
        if (byte_at(r, 2) != 0x0D || (number != 1 && number != 2)) {
            violation(QStringLiteral("transmitter version query %1").arg(hex(r)));
            return;
        }
        const Transmitter &tx = number == 1 ? config.tx1 : config.tx2;
        schedule(delay, version_reply(0x0D, tx.connected ? tx.version : Version{1, 0, 0, 0}, 0));
        return;
    }
    case 0x5E:
        if (byte_at(r, 2) != 0 || byte_at(r, 3) != 3)
            violation(QStringLiteral("receiver version query %1").arg(hex(r)));
        schedule(delay, version_reply(config.rx_version_reply, config.rx_version));
        return;
    case 0x6A: {
        const int which = byte_at(r, 2);
        if (which > 1 || byte_at(r, 3) != 1 || byte_at(r, 4) != 0) {
            violation(QStringLiteral("connection lookup %1").arg(hex(r)));
            return;
        }
        const Transmitter &tx = which == 0 ? config.tx1 : config.tx2;
        schedule(delay, report({0x55, 0x6A, tx.connected ? tx.connection_index : 0}));
        return;
    }
    case 0x55: {
        const int arg = byte_at(r, 2);
        int target = -1;
        if (arg == 0)
            target = RX;
        else if (config.tx1.connected && config.tx1.connection_index == arg)
            target = TX1;
        else if (config.tx2.connected && config.tx2.connection_index == arg)
            target = TX2;
        if (target < 0) {
            schedule(delay, report({0x55, 0x02, 0}));
            return;
        }
        schedule(delay, report({0x55, 0x02, 1}), [this, target] {
            session = Target(target);
            session_reports = 0;
            images[target].clear();
            data_counts[target] = 0;
            phase = target == RX ? Phase::Receiving : Phase::AwaitStart;
            event(QStringLiteral("upgrade mode %1").arg(target == RX ? "RX" : target == TX1 ? "TX1" : "TX2"));
        });
        return;
    }
    case 0x41:
        if (phase != Phase::AwaitStart || byte_at(r, 2) != 1) {
            violation(QStringLiteral("start command outside a transmitter upgrade: %1").arg(hex(r)));
            return;
        }
        phase = Phase::Receiving;
        return;
    case 0x72:
        ++restart_count;
        if (byte_at(r, 2) == 0 && config.rx_version_after_restart)
            config.rx_version = *config.rx_version_after_restart;
        event(QStringLiteral("restart %1").arg(byte_at(r, 2), 2, 16, QLatin1Char('0')));
        if (byte_at(r, 2) == 0 && config.restart_off_bus_ms >= 0)
            leave_requested = true;
        return;
    default:
        violation(QStringLiteral("unknown command %1").arg(hex(r)));
        return;
    }
}

void Testbed::Impl::on_data(const QByteArray &r)
{
    const Target t = session;
    const int n = ++session_reports;
    data_counts[t] = n;
    images[t].append(r.mid(1));
    for (const Warning &w : config.warnings) {
        if (w.after_report != n)
            continue;
        schedule(w.delay_us, report({0x55, 0x60, w.value}));
        if (w.value != 0 && w.clear_after_us >= 0)
            schedule(qint64(w.delay_us) + w.clear_after_us, report({0x55, 0x60, 0}));
    }
    if (config.expected_size >= 0 && images[t].size() >= config.expected_size)
        image_complete();
    if (config.unplug_after_data_reports >= 0 && n >= config.unplug_after_data_reports && !is_unplugged)
        do_unplug();
}

void Testbed::Impl::image_complete()
{
    event(QStringLiteral("image complete %1").arg(session == RX ? "RX" : session == TX1 ? "TX1" : "TX2"));
    phase = Phase::Judging;
    schedule(config.verdict_delay_us, report({0x55, 0x01, config.verdict}), [this] { phase = Phase::Idle; });
}

void Testbed::Impl::do_unplug()
{
    // The device side goes away: the other side of every node hangs up, as a
    // hidraw node does when its device is removed. The descriptor number stays
    // taken (by /dev/null) because the test bed closes it at the end. The
    // model's own terminal side stays open until then: it keeps the pty's
    // number taken, so that no later node gets the same pty (umockdev maps
    // each pty to a node once per test bed).
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (auto &n : nodes) {
        if (!n->alive)
            continue;
        n->alive = false;
        if (devnull >= 0)
            dup2(devnull, n->master);
    }
    if (devnull >= 0)
        ::close(devnull);
    // Each device by itself, children first, so that nothing of it stays:
    // no class link, no /dev node, no /sys/dev link (a device removed with its
    // parent leaves them behind, and a later plugging could not add them).
    for (const QByteArray &device : plugging.devices)
        umockdev_testbed_remove_device(tb, device.constData());
    due.clear();
    on_bus = false;
    is_unplugged = true;
    event(QStringLiteral("unplug"));
}

// ----------------------------------------------------------------- public

Testbed::Testbed(const Config &config) : d(std::make_unique<Impl>())
{
    d->config = config;
    if (!d->build())
        d->teardown();
}

Testbed::Testbed(const Config &config, Testbed &beside) : d(std::make_unique<Impl>())
{
    d->config = config;
    std::lock_guard<std::mutex> bus(beside.d->bus_m());
    if (!beside.ok() || !d->build(beside.d.get()))
        d->teardown();
}

Testbed::~Testbed() { d->teardown(); }

bool Testbed::ok() const { return d->tb && d->error_text.isEmpty(); }

bool Testbed::plug()
{
    std::lock_guard<std::mutex> bus(d->bus_m());
    Placement where;
    {
        std::lock_guard<std::mutex> lock(d->m);
        where = d->pluggings == 0 ? d->placement : d->next_placement();
    }
    return d->plug_in(where);
}

bool Testbed::plug(const Placement &where)
{
    std::lock_guard<std::mutex> bus(d->bus_m());
    return d->plug_in(where);
}

bool Testbed::Impl::plug_in(const Placement &where)
{
    {
        std::lock_guard<std::mutex> lock(m);
        if (on_bus) {
            error_text = QStringLiteral("plug: the receiver is on the bus");
            return false;
        }
    }
    // umockdev announces every device it adds ("add"), as udev does.
    return add_devices(where);
}

void Testbed::pull()
{
    std::lock_guard<std::mutex> bus(d->bus_m());
    d->pull_out();
}

bool Testbed::replug()
{
    std::lock_guard<std::mutex> bus(d->bus_m());
    d->pull_out();
    Placement where;
    {
        std::lock_guard<std::mutex> lock(d->m);
        where = d->next_placement();
    }
    return d->plug_in(where);
}

bool Testbed::replug(const Placement &where)
{
    std::lock_guard<std::mutex> bus(d->bus_m());
    d->pull_out();
    return d->plug_in(where);
}

Placement Testbed::placement() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->placement;
}

QString Testbed::node(int interface) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return QStringLiteral("/dev/hidraw%1").arg(d->placement.first_node + interface);
}

bool Testbed::on_bus() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->on_bus;
}

QString Testbed::error() const { return d->error_text; }
QString Testbed::root_dir() const { return d->root; }

QString Testbed::preload_library() { return QStringLiteral(A4471_SYSTEM_PRELOAD); }

bool Testbed::in_mock_environment()
{
    // Whether the preload library is among the loaded objects.
    auto has_preload = [](dl_phdr_info *info, size_t, void *) -> int {
        return info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload") ? 1 : 0;
    };
    return dl_iterate_phdr(has_preload, nullptr) != 0;
}

void Testbed::run_under_preload(char **argv)
{
    if (in_mock_environment())
        return;
    static const char kAgain[] = "A4471_SYSRX_PRELOADED";
    if (std::getenv(kAgain)) {
        std::fprintf(stderr, "started again, but still without %s\n", A4471_SYSTEM_PRELOAD);
        std::exit(1);
    }
    QByteArray preload(A4471_SYSTEM_PRELOAD);
    if (const char *before = std::getenv("LD_PRELOAD"))
        preload += QByteArray(":") + before;
    setenv("LD_PRELOAD", preload.constData(), 1);
    setenv(kAgain, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv /proc/self/exe");
    std::exit(1);
}

bool Testbed::wait_for(const std::function<bool()> &done, int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        QThread::msleep(2);
    }
    return true;
}

QList<Report> Testbed::reports() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->log;
}

QList<QByteArray> Testbed::written(int interface) const
{
    std::lock_guard<std::mutex> lock(d->m);
    QList<QByteArray> out;
    for (const Report &r : d->log)
        if (r.kind == Report::Written && r.interface == interface)
            out << r.bytes;
    return out;
}

QList<QByteArray> Testbed::delivered() const
{
    std::lock_guard<std::mutex> lock(d->m);
    QList<QByteArray> out;
    for (const Report &r : d->log)
        if (r.kind == Report::Delivered)
            out << r.bytes;
    return out;
}

QByteArray Testbed::image(Target t) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->images[t];
}

int Testbed::data_reports(Target t) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->data_counts[t];
}

int Testbed::restarts() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->restart_count;
}

int Testbed::dropped() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->dropped_count;
}

int Testbed::opens(int interface) const
{
    std::lock_guard<std::mutex> lock(d->m);
    const Impl::Node *n = d->node_of(interface);
    return n ? n->opens : 0;
}

int Testbed::open_handles(int interface) const
{
    std::lock_guard<std::mutex> lock(d->m);
    d->reap_closed_clients();
    const Impl::Node *n = d->node_of(interface);
    return n ? int(n->clients.size()) : 0;
}

bool Testbed::unplugged() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->is_unplugged;
}

QStringList Testbed::events() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->event_log;
}

QStringList Testbed::violations() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->violation_log;
}

QString Testbed::dump() const
{
    std::lock_guard<std::mutex> lock(d->m);
    QString out = QStringLiteral("test bed %1\n").arg(d->root);
    for (const QString &e : d->event_log)
        out += QStringLiteral("  event %1\n").arg(e);
    const char *kinds[] = {"written", "delivered", "dropped"};
    for (const Report &r : d->log)
        out += QStringLiteral("  %1 us %2 hidraw%3 (interface %4): %5\n")
                   .arg(r.time_us)
                   .arg(QLatin1String(kinds[r.kind]))
                   .arg(r.node)
                   .arg(r.interface)
                   .arg(hex(r.bytes));
    return out;
}

QByteArray Testbed::report(std::initializer_list<int> bytes)
{
    QByteArray r(kReportSize, '\0');
    int i = 0;
    for (int b : bytes)
        r[i++] = char(b);
    return r;
}

} // namespace sysrx
