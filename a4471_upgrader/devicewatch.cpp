#include "devicewatch.h"

#include "receiver_protocol.h"
#include "utilities/log.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(A4471_HAVE_LIBUDEV)
#include <QSocketNotifier>

#include <libudev.h>
#elif defined(Q_OS_WIN)
#include <windows.h>

#include <dbt.h>
#endif

namespace {

DeviceWatch::Source process_default = DeviceWatch::Source::Native;

} // namespace

#if defined(Q_OS_LINUX) && defined(A4471_HAVE_LIBUDEV)

// A udev monitor on the "hidraw" subsystem: one event per hidraw node added
// or removed, whatever device it belongs to. The monitor listens to udev's
// own announcements (the "udev" source), sent once the node is ready to be
// opened, as every libudev user does.
class DeviceWatchNative
{
public:
    explicit DeviceWatchNative(DeviceWatch *watch) : watch(watch)
    {
        u = udev_new();
        if (!u)
            return;
        monitor = udev_monitor_new_from_netlink(u, "udev");
        if (!monitor)
            return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0)
            return;
        const int fd = udev_monitor_get_fd(monitor);
        if (fd < 0)
            return;
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, watch);
        QObject::connect(notifier, &QSocketNotifier::activated, watch, [this] { take_events(); });
    }

    ~DeviceWatchNative()
    {
        delete notifier;
        if (monitor)
            udev_monitor_unref(monitor);
        if (u)
            udev_unref(u);
    }

    bool ok() const { return notifier != nullptr; }

private:
    // Whether a node's event may concern a receiver. A node that is added
    // names its device's ids (HID_ID of its hid parent); one that is removed
    // may not be readable any more, so it counts.
    static bool may_be_receiver(udev_device *dev)
    {
        udev_device *hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        const char *id = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
        if (!id)
            return true;
        const QByteArray ours = QByteArray(":0000") + QByteArray::number(receiver_protocol::kVendorId, 16) +
                                ":0000" + QByteArray::number(receiver_protocol::kProductId, 16);
        return QByteArray(id).toLower().endsWith(ours.toLower());
    }

    void take_events()
    {
        bool concerns_us = false;
        // The socket does not block: everything waiting is taken at once.
        while (udev_device *dev = udev_monitor_receive_device(monitor)) {
            const char *action = udev_device_get_action(dev);
            const QByteArray what = action ? QByteArray(action) : QByteArray();
            if ((what == "add" || what == "remove") && may_be_receiver(dev))
                concerns_us = true;
            udev_device_unref(dev);
        }
        if (concerns_us)
            watch->notified();
    }

    DeviceWatch *watch;
    udev *u = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
};

#elif defined(Q_OS_WIN)

// The device notifications of the HID interface class, sent to a
// message-only window of the watch's own. WM_DEVICECHANGE is a sent message:
// it goes straight to the window's procedure (while the thread's event loop
// looks for messages) and never through the message queue, so a native event
// filter of the application would not see it for a window that is not Qt's.
class DeviceWatchNative
{
public:
    explicit DeviceWatchNative(DeviceWatch *watch) : watch(watch)
    {
        static const wchar_t kClass[] = L"a4471_device_watch";
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &DeviceWatchNative::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        // A second watch finds the class registered already.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return;
        window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (!window)
            return;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        // GUID_DEVINTERFACE_HID, spelled out so that no HID header is needed.
        static const GUID kHidInterface = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterface;
        notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~DeviceWatchNative()
    {
        if (notification)
            UnregisterDeviceNotification(notification);
        if (window) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
    }

    bool ok() const { return notification != nullptr; }

private:
    // An interface's name carries its device's ids: "\\?\HID#VID_10D6&PID_B011&MI_02#...".
    static bool names_receiver(const wchar_t *name)
    {
        const QString ids = QStringLiteral("VID_%1&PID_%2")
                                .arg(receiver_protocol::kVendorId, 4, 16, QLatin1Char('0'))
                                .arg(receiver_protocol::kProductId, 4, 16, QLatin1Char('0'));
        return QString::fromWCharArray(name).contains(ids, Qt::CaseInsensitive);
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_DEVICECHANGE && (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE)) {
            auto *self = reinterpret_cast<DeviceWatchNative *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lparam);
            if (self && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                const auto *iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
                if (names_receiver(iface->dbcc_name))
                    self->watch->notified();
            }
            return TRUE;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    DeviceWatch *watch;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
};

#else

// No notifications on this platform: the watch polls.
class DeviceWatchNative
{
public:
    explicit DeviceWatchNative(DeviceWatch *) {}
    bool ok() const { return false; }
};

#endif

DeviceWatch::DeviceWatch(QObject *parent) : DeviceWatch(process_default, parent) {}

DeviceWatch::DeviceWatch(Source source, QObject *parent) : QObject(parent)
{
    settle.setSingleShot(true);
    settle.setInterval(kSettleMs);
    connect(&settle, &QTimer::timeout, this, &DeviceWatch::take_list);
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, this, &DeviceWatch::take_list);

    known = list_now();
    if (source == Source::Native && start_native()) {
        running = Source::Native;
        return;
    }
    if (source == Source::Native)
        LOG_STMT() << "device notifications unavailable; the device list is polled";
    running = Source::Poll;
    poll.start();
}

DeviceWatch::~DeviceWatch() { stop_native(); }

void DeviceWatch::set_default_source(Source source) { process_default = source; }

DeviceWatch::Source DeviceWatch::default_source() { return process_default; }

QStringList DeviceWatch::list_now()
{
    QStringList paths;
    for (const ReceiverEntry &e : hid_api::receivers(receiver_protocol::kVendorId, receiver_protocol::kProductId))
        paths << e.path;
    return paths;
}

void DeviceWatch::notified()
{
    // The first notification of a plug starts the settle time; the others of
    // the same plug fall within it.
    if (!settle.isActive())
        settle.start();
}

void DeviceWatch::take_list()
{
    const QStringList now = list_now();
    if (now == known)
        return;
    known = now;
    emit changed();
}

bool DeviceWatch::start_native()
{
    native = new DeviceWatchNative(this);
    if (native->ok())
        return true;
    stop_native();
    return false;
}

void DeviceWatch::stop_native()
{
    delete native;
    native = nullptr;
}
