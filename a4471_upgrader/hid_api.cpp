#include "hid_api.h"

#include "utilities/clock.h"
#include "utilities/log.h"

#include <QByteArray>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace receiver_protocol;

// The report in lower-case hexadecimal, up to its first zero byte.
QByteArray hex_up_to_zero(const unsigned char *report)
{
    const char *bytes = reinterpret_cast<const char *>(report);
    return QByteArray(bytes, int(qstrnlen(bytes, kReportSize))).toHex();
}

QString hex2(unsigned char byte) { return QString::asprintf("%02x", byte); }

// Builds the 64-byte report: header 0x55, then `head` bytes (0 or 1), then
// the payload, zero-filled. False when the payload does not fit.
bool build_report(unsigned char *report, const unsigned char *head, int head_len, const unsigned char *payload,
                  int len)
{
    std::memset(report, 0, kReportSize);
    report[0] = kReportHeader;
    if (len < 0 || len > kReportSize - 1 - head_len || (len > 0 && !payload)) {
        LOG_PLAIN() << "hid_usb_write length error = " << len;
        return false;
    }
    if (head_len > 0)
        std::memcpy(report + 1, head, size_t(head_len));
    if (len > 0)
        std::memcpy(report + 1 + head_len, payload, size_t(len));
    return true;
}

// One receiver of an enumeration: the path to open, byte for byte as listed.
struct ListedReceiver
{
    std::string path;
    QString serial;
};

// The interface of a receiver that carries its reports.
constexpr int kReceiverInterface = 2;

// The USB device an entry belongs to, as far as the entry tells: its serial
// number when it has one, else the USB device the system hangs its node from
// (usb_port()), else nothing (an empty text: entries that cannot be told
// apart, kept together).
QString device_of(const hid_device_info *entry)
{
    if (entry->serial_number && *entry->serial_number)
        return QStringLiteral("serial:") + QString::fromWCharArray(entry->serial_number);
    const QString port = usb_port(QString::fromUtf8(entry->path));
    return port.isEmpty() ? QString() : QStringLiteral("port:") + port;
}

// The receivers of an enumeration, in the order of the list.
//
// The list's entries are grouped by the USB device they belong to (its
// serial number, else its place on the bus), whatever order the list has:
// two receivers may be listed interleaved. Within a device, the receiver's
// reports go through its third interface: the entries of interface number 2
// where the platform gives interface numbers, else the third of that
// device's own entries. Entries of one interface may share a path (the
// top-level collections of one hidraw node) or have paths of their own under
// another usage page or usage (each collection on Windows): the interface's
// first entry gives the usage page and usage, and every distinct path listed
// with them is one receiver. Two receivers that cannot be told apart (one
// serial number, or none and no place) are still two by their paths. A
// device without that interface holds no receiver.
std::vector<ListedReceiver> receivers_in(const hid_device_info *devs)
{
    struct Group
    {
        QString device;
        std::vector<const hid_device_info *> entries;
    };
    std::vector<Group> groups;
    for (const hid_device_info *entry = devs; entry; entry = entry->next) {
        if (!entry->path)
            continue;
        const QString device = device_of(entry);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.device == device; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{device, {}});
        group->entries.push_back(entry);
    }

    // (position in the list, receiver)
    std::vector<std::pair<int, ListedReceiver>> found;
    const auto position = [devs](const hid_device_info *e) {
        int i = 0;
        for (const hid_device_info *x = devs; x && x != e; x = x->next)
            ++i;
        return i;
    };
    for (const Group &g : groups) {
        const bool numbered = std::any_of(g.entries.begin(), g.entries.end(),
                                          [](const hid_device_info *e) { return e->interface_number >= 0; });
        const hid_device_info *first = nullptr;
        if (numbered) {
            for (const hid_device_info *e : g.entries)
                if (e->interface_number == kReceiverInterface) {
                    first = e;
                    break;
                }
        } else if (g.entries.size() > size_t(kReceiverInterface)) {
            first = g.entries[kReceiverInterface];
        }
        if (!first)
            continue;
        std::vector<std::string> paths;
        for (const hid_device_info *e : g.entries) {
            if (e != first && (!numbered || e->interface_number != kReceiverInterface
                               || e->usage_page != first->usage_page || e->usage != first->usage))
                continue;
            if (std::find(paths.begin(), paths.end(), std::string(e->path)) != paths.end())
                continue;
            paths.push_back(e->path);
            found.emplace_back(position(e), ListedReceiver{e->path, e->serial_number
                                                                       ? QString::fromWCharArray(e->serial_number)
                                                                       : QString()});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<ListedReceiver> out;
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

QString path_of(const ListedReceiver &r) { return QString::fromUtf8(r.path.c_str()); }
QString path_of(const ReceiverEntry &r) { return r.path; }

// The index of the receiver a choice names among those listed: the one
// listed under that path, else the one with that serial number; -1 when none
// is, HID_OPEN_MULTIPLE_RECEIVERS when the serial number is several receivers'.
template <typename List>
int index_of_choice(const List &found, const QString &chosen)
{
    const int count = int(found.size());
    for (int i = 0; i < count; ++i)
        if (path_of(found[i]) == chosen)
            return i;
    int by_serial = -1;
    for (int i = 0; i < count; ++i) {
        if (found[i].serial.isEmpty() || found[i].serial != chosen)
            continue;
        if (by_serial >= 0)
            return HID_OPEN_MULTIPLE_RECEIVERS;
        by_serial = i;
    }
    return by_serial;
}

// The receiver chosen for the whole process; empty when none is.
QMutex choice_mutex;
QString chosen_text;

// A USB device's name in sysfs: bus, '-', the port chain ("1-4", "1-4.2").
const char kUsbDeviceName[] = R"(\d+-\d+(?:\.\d+)*)";

// A USB interface's name: its device's name, ':', configuration '.' interface.
const QRegularExpression &usb_interface_name()
{
    static const QRegularExpression re(QLatin1String("^(") + QLatin1String(kUsbDeviceName) +
                                       QLatin1String(R"():\d+\.\d+$)"));
    return re;
}

// The USB device of a hidraw node: its sysfs entry leads to the hid device,
// which hangs from the USB interface ("1-4.2:1.2") of the USB device ("1-4.2").
QString port_of_hidraw_node(const QString &node, const QString &sysfs_root)
{
    const QString device =
        QFileInfo(sysfs_root + QStringLiteral("/class/hidraw/") + node + QStringLiteral("/device")).canonicalFilePath();
    const QStringList folders = device.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = folders.size() - 1; i >= 0; --i) {
        const QRegularExpressionMatch m = usb_interface_name().match(folders.at(i));
        // The interface's own name says which USB device it is on.
        if (m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

} // namespace

bool same_receiver(const ReceiverEntry &a, const ReceiverEntry &b)
{
    if (!a.serial.isEmpty() && !b.serial.isEmpty())
        return a.serial == b.serial;
    if (!a.port.isEmpty() && !b.port.isEmpty())
        return a.port == b.port;
    return a.path == b.path;
}

QString usb_port(const QString &path, const QString &sysfs_root)
{
    static const QRegularExpression hidraw_node(QStringLiteral(R"(^/dev/(hidraw\d+)$)"));
    QRegularExpressionMatch m = hidraw_node.match(path);
    if (m.hasMatch())
        return port_of_hidraw_node(m.captured(1), sysfs_root);
    // hidapi's libusb backend names the interface itself.
    m = usb_interface_name().match(path);
    if (m.hasMatch())
        return m.captured(1);
#ifdef Q_OS_WIN
    // \\?\hid#vid_10d6&pid_b011&mi_02#<device instance>#{interface class}
    if (path.startsWith(QLatin1String("\\\\?\\hid#"), Qt::CaseInsensitive)) {
        const QStringList parts = path.split(QLatin1Char('#'));
        if (parts.size() >= 4 && !parts.at(2).isEmpty())
            return parts.at(2).toLower();
    }
#endif
    return QString();
}

hid_api::hid_api(HidRecvCallback recv_callback, void *recv_user)
    : QObject(nullptr), recv_callback(recv_callback), recv_user(recv_user)
{
    connect(this, SIGNAL(RecvHidUsbDataSignal(int , unsigned char *, unsigned short)), this,
            SLOT(HandleHidUsbTransRecvData(int , unsigned char *, unsigned short)));
}

// Owners close the handle before they delete the object.
hid_api::~hid_api() = default;

int hid_api::open(unsigned short vendor_id, unsigned short product_id)
{
    serial.clear();
    if (hid_init() == -1) {
        hid_handle_open_flag = 0;
        return -1;
    }

    hid_device_info *devs = hid_enumerate(vendor_id, product_id);
    if (!devs)
        return -1;

    const std::vector<ListedReceiver> found = receivers_in(devs);
    hid_free_enumeration(devs);
    const QString chosen = chosen_receiver();
    const ListedReceiver *target = nullptr;
    if (chosen.isEmpty()) {
        // Without a choice the receiver must be alone on the bus.
        if (found.size() > 1) {
            hid_handle_open_flag = 0;
            return HID_OPEN_MULTIPLE_RECEIVERS;
        }
        if (!found.empty())
            target = &found.front();
    } else {
        const int index = index_of_choice(found, chosen);
        if (index == HID_OPEN_MULTIPLE_RECEIVERS) {
            hid_handle_open_flag = 0;
            return HID_OPEN_MULTIPLE_RECEIVERS;
        }
        if (index >= 0)
            target = &found[size_t(index)];
    }
    if (!target) {
        hid_handle_open_flag = 0;
        return -1;
    }

    hid_device *handle = hid_open_path(target->path.c_str());
    if (!handle) {
        hid_handle_open_flag = 0;
        return -1;
    }
    hid_handle = handle;
    serial = target->serial;
    hid_handle_open_flag = 1;
    return 0;
}

bool hid_api::listed(unsigned short vendor_id, unsigned short product_id)
{
    if (hid_init() == -1)
        return false;
    const QString chosen = chosen_receiver();
    hid_device_info *devs = hid_enumerate(vendor_id, product_id);
    bool found = devs != nullptr;
    if (found && !chosen.isEmpty()) {
        found = index_of_choice(receivers_in(devs), chosen) != -1;
    }
    hid_free_enumeration(devs);
    return found;
}

QList<ReceiverEntry> hid_api::receivers(unsigned short vendor_id, unsigned short product_id)
{
    QList<ReceiverEntry> out;
    if (hid_init() == -1)
        return out;
    hid_device_info *devs = hid_enumerate(vendor_id, product_id);
    for (const ListedReceiver &r : receivers_in(devs)) {
        const QString path = QString::fromUtf8(r.path.c_str());
        out.append(ReceiverEntry{path, r.serial, usb_port(path)});
    }
    hid_free_enumeration(devs);
    return out;
}

int hid_api::chosen_among(const QList<ReceiverEntry> &listed, const QString &path_or_serial)
{
    return index_of_choice(listed, path_or_serial);
}

void hid_api::choose_receiver(const QString &path_or_serial)
{
    QMutexLocker lock(&choice_mutex);
    chosen_text = path_or_serial;
}

QString hid_api::chosen_receiver()
{
    QMutexLocker lock(&choice_mutex);
    return chosen_text;
}

void hid_api::close(hid_device *handle)
{
    if (!handle)
        return;
    hid_close(handle);
    // The handle is gone: forget it, so that a later read or write cannot touch it.
    if (handle == hid_handle) {
        hid_handle = nullptr;
        hid_handle_open_flag = 0;
        serial.clear();
    }
}

int hid_api::set_nonblocking(hid_device *handle, int nonblock)
{
    if (!handle)
        return -1;
    return hid_set_nonblocking(handle, nonblock);
}

int hid_api::take_report(const unsigned char *report, int count, unsigned char *buf)
{
    if (count <= 0)
        return count;
    if (report[0] != kReportHeader) {
        LOG_PLAIN() << "hid接收帧头出错：" << int(report[0]);
        return -1;
    }
    std::memcpy(buf, report, kReportSize);
    LOG_PLAIN() << "addr1 =  " << hex_up_to_zero(report) << Qt::endl;
    return count;
}

int hid_api::read(unsigned char *buf)
{
    unsigned char report[kReportSize];
    std::memset(report, 0, sizeof(report));
    if (!hid_handle)
        return 0;
    const int count = hid_read(hid_handle, report, kReportSize);
    return take_report(report, count, buf);
}

int hid_api::read_timeout(unsigned char *buf, int milliseconds)
{
    unsigned char report[kReportSize];
    std::memset(report, 0, sizeof(report));
    if (!hid_handle)
        return 0;
    const int count = hid_read_timeout(hid_handle, report, kReportSize, milliseconds < 0 ? 0 : milliseconds);
    return take_report(report, count, buf);
}

int hid_api::write(hid_device *handle, const unsigned char *data, int len)
{
    unsigned char report[kReportSize];
    if (!build_report(report, nullptr, 0, data, len))
        return -1;

    if (hid_handle_open_flag != 1) {
        LOG_PLAIN() << "hid_handle_open_flag write fail ";
        return -1;
    }

    const int res = hid_write(handle, report, kReportSize);
    if (res < 0) {
        LOG_PLAIN() << "2222failure: " << QString::fromWCharArray(hid_error(handle)) << Qt::endl;
        return -1;
    }
    LOG_PLAIN() << "hid_usb_write ok = " << res;
    return res;
}

void hid_api::write_cmd(hid_device *handle, unsigned char code, const unsigned char *payload, int len)
{
    unsigned char report[kReportSize];
    if (!build_report(report, &code, 1, payload, len))
        return;

    if (hid_handle_open_flag != 1) {
        LOG_PLAIN() << "hid_handle_open_flag write fail ";
        return;
    }

    const int res = hid_write(handle, report, kReportSize);
    if (res < 0) {
        LOG_PLAIN() << "11111failure: " << QString::fromWCharArray(hid_error(handle)).toUtf8().constData()
                    << Qt::endl;
        return;
    }
    LOG_PLAIN() << "hid_usb_write ok = " << res;
}

int hid_api::recv_poll(hid_device *handle) { return receive(handle, -1); }

int hid_api::recv_poll_timeout(hid_device *handle, int milliseconds)
{
    return receive(handle, milliseconds < 0 ? 0 : milliseconds);
}

int hid_api::receive(hid_device *handle, int milliseconds)
{
    unsigned char report[kReportSize];
    std::memset(report, 0, sizeof(report));
    if (!handle || hid_handle_open_flag != 1)
        return 0;

    const int count = milliseconds < 0 ? hid_read(handle, report, kReportSize)
                                       : hid_read_timeout(handle, report, kReportSize, milliseconds);
    if (count <= 0)
        return 0;

    for (int i = 0; i < count && i < kReportSize; ++i)
        LOG_PLAIN() << "2222222222buf" << i << "data" << hex2(report[i]);
    LOG_PLAIN() << "addr1 =  " << hex_up_to_zero(report) << Qt::endl;

    deliver(report);
    return 0;
}

void hid_api::deliver(const unsigned char *report)
{
    if (QThread::currentThread() != thread()) {
        // Read on a receive thread: the report travels by value to the
        // object's thread, so that recv_buffer is only ever written there
        // and the signal's receivers run there too.
        const QByteArray copy(reinterpret_cast<const char *>(report), kReportSize);
        QMetaObject::invokeMethod(
            this, [this, copy]() { deliver(reinterpret_cast<const unsigned char *>(copy.constData())); },
            Qt::QueuedConnection);
        return;
    }
    std::memcpy(recv_buffer, report, kReportSize);
    emit RecvHidUsbDataSignal(0, recv_buffer, kReportSize);
}

int hid_api::HandleHidUsbTransRecvData(int nRecvFlag, unsigned char *pu8Data, unsigned short u16Len)
{
    if (!recv_callback)
        return 0;
    if (!pu8Data || u16Len < 2)
        return -1;
    if (pu8Data[0] == kReportHeader)
        return recv_callback(nRecvFlag, pu8Data[1], &pu8Data[2], u16Len, recv_user);
    LOG_PLAIN() << "hid接收帧头出错：" << int(pu8Data[0]);
    return -1;
}

hidthread::hidthread(hid_api *api) : QThread(nullptr), api(api) {}

hidthread::~hidthread()
{
    requestInterruption();
    wait();
}

void hidthread::run()
{
    while (!isInterruptionRequested()) {
        // Wait for the link to be opened.
        if (api->hid_handle_open_flag != 1) {
            Clock::sleep_us(kOpenPollUs);
            continue;
        }
        api->recv_poll_timeout(api->hid_handle, kReadTimeoutMs);
    }
}
