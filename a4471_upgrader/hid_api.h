#ifndef HID_API_H
#define HID_API_H

#include "receiver_protocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

#include <hidapi.h>

// hid_api::open: more than one receiver is plugged in; nothing was opened.
#define HID_OPEN_MULTIPLE_RECEIVERS -2

// One receiver on the bus, as hid_api::receivers lists it.
struct ReceiverEntry
{
    // The path open() opens for this receiver. It names the node the system
    // gave the receiver this time: a replug or a restart may give another.
    QString path;
    // Its USB serial number; empty when the device has none.
    QString serial;
    // The USB port it is plugged into, as the system names it (usb_port());
    // the same after a replug or a restart into the same socket. Empty where
    // it cannot be told.
    QString port;
};

// Whether two entries, listed at different times, are the same receiver:
// by serial number when both have one; otherwise by port when both have
// one; otherwise by path. So a receiver that restarts and comes back under
// another path is still itself, and receivers without a serial number are
// told apart by their sockets.
bool same_receiver(const ReceiverEntry &a, const ReceiverEntry &b);

// The USB port of the receiver opened under `path`, as receivers() fills it:
//   /dev/hidrawN (Linux hidraw): the name of the USB device the node belongs
//     to in sysfs under `sysfs_root`, a bus-port chain such as "1-4" or
//     "1-4.2" (the parent of the interface "1-4.2:1.2" the node hangs from);
//   "1-4.2:1.2" (hidapi's libusb backend): its bus-port chain, "1-4.2";
//   \\?\hid#vid_..&pid_..&mi_02#7&1a2b3c&0&0000#{...} (Windows, only there):
//     the device instance between the second and third '#', lower case,
//     which the system derives from the parent USB device (its place on the
//     bus, or its serial number where it has one).
// Empty for anything else, or when sysfs does not know the node.
QString usb_port(const QString &path, const QString &sysfs_root = QStringLiteral("/sys"));

// Receive callback: reply code, payload (from byte 2 of the report), length, user pointer.
typedef int (*HidRecvCallback)(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                               unsigned short u16Len, void *pUser);

// The link to the receiver: opens it by vendor and product id and moves
// 64-byte reports whose byte 0 is always 0x55.
class hid_api : public QObject
{
    Q_OBJECT
public:
    hid_api(HidRecvCallback recv_callback, void *recv_user);
    ~hid_api() override;

    // Opens the receiver: 0, HID_OPEN_MULTIPLE_RECEIVERS when a second one is
    // listed (nothing is opened then), -1 on any other failure. With a chosen
    // receiver (choose_receiver) it opens that one whatever else is plugged
    // in, and fails with -1 when it is not listed. It reports
    // HID_OPEN_MULTIPLE_RECEIVERS then only for a choice by serial number
    // that several listed receivers share: it cannot tell which one is meant.
    int open(unsigned short vendor_id, unsigned short product_id);
    // Whether a device with these ids is listed now; with a chosen receiver,
    // whether that receiver is listed. Nothing is opened.
    static bool listed(unsigned short vendor_id, unsigned short product_id);
    // Every receiver listed now, one entry each, in the order of the list,
    // with its path, serial number and port. The list's entries are grouped
    // by their USB device (serial number, else its place on the bus), and a
    // receiver is its device's third interface (interface number 2, or the
    // device's third entry where the platform gives no numbers), wherever
    // the list puts it. Nothing is opened. Empty when none is listed, or when
    // no device has that interface.
    static QList<ReceiverEntry> receivers(unsigned short vendor_id, unsigned short product_id);
    // The receiver that open() and listed() use from now on, for the whole
    // process: the listed receiver whose path, as receivers() gives it, is
    // `path_or_serial`; failing that, the one whose USB serial number is
    // (exactly) `path_or_serial`. A path that changes with every replug
    // chooses one plugging of the receiver; its serial number chooses the
    // receiver itself, wherever and whenever it is listed. When the text is
    // one receiver's path and another's serial number, the path wins. An
    // empty text chooses none (one receiver alone on the bus, as without a
    // choice).
    static void choose_receiver(const QString &path_or_serial);
    static QString chosen_receiver();
    // Which of `listed` that choice names, by the same rule: its index; -1
    // when none is; HID_OPEN_MULTIPLE_RECEIVERS when the text is the serial
    // number of several.
    static int chosen_among(const QList<ReceiverEntry> &listed, const QString &path_or_serial);
    void close(hid_device *handle);
    int set_nonblocking(hid_device *handle, int nonblock);
    int read(unsigned char *buf);
    // As read, but waits at most `milliseconds` for a report whatever the
    // read mode (0 when none came in time).
    int read_timeout(unsigned char *buf, int milliseconds);
    int write(hid_device *handle, const unsigned char *data, int len);
    void write_cmd(hid_device *handle, unsigned char code, const unsigned char *payload, int len);
    // Reader of the receive path: takes one report (waiting as the read mode
    // says) and hands it to RecvHidUsbDataSignal. Always 0.
    int recv_poll(hid_device *handle);
    // As recv_poll, but waits at most `milliseconds` for a report whatever
    // the read mode.
    int recv_poll_timeout(hid_device *handle, int milliseconds);

    hid_device *hid_handle = nullptr;
    // The USB serial number of the receiver open() opened; empty when the
    // link is not open or the receiver has none.
    QString serial;
    // 1 while the link is open. A receive thread reads it while the owner
    // opens the link: open() stores hid_handle before it sets the flag.
    std::atomic<int> hid_handle_open_flag{0};

signals:
    // A report taken by the receive path. Emitted on the object's own thread,
    // whichever thread read the report; pu8Data is the object's receive
    // buffer and holds the report until the object takes the next one.
    void RecvHidUsbDataSignal(int nRecvFlag, unsigned char *pu8Data, unsigned short u16Len);

public slots:
    int HandleHidUsbTransRecvData(int nRecvFlag, unsigned char *pu8Data, unsigned short u16Len);

private:
    int take_report(const unsigned char *report, int count, unsigned char *buf);
    // recv_poll and recv_poll_timeout; a negative wait reads as the read mode says.
    int receive(hid_device *handle, int milliseconds);
    // Copies a report into recv_buffer and emits it, on the object's own thread.
    void deliver(const unsigned char *report);

    HidRecvCallback recv_callback = nullptr;
    void *recv_user = nullptr;
    // The last report of the receive path; written on the object's thread only.
    unsigned char recv_buffer[receiver_protocol::kReportSize] = {};
};

// Receive thread over one hid_api. Nothing in the program starts one.
//
// While the link is not open it checks every kOpenPollUs (on Clock) whether
// it is; while it is open it reads with a limit of kReadTimeoutMs and hands
// each report to the link, which delivers it on its own thread (that thread
// needs a running event loop). It stops when asked with
// requestInterruption(), within one of those periods. The link must outlive
// the thread, and the thread must be stopped before the link is closed.
class hidthread : public QThread
{
public:
    // The longest a read waits before the thread looks for a stop request.
    static constexpr int kReadTimeoutMs = 100;
    // The pause between two looks at a link that is not open.
    static constexpr qint64 kOpenPollUs = 10000;

    explicit hidthread(hid_api *api);
    // Stops the thread and waits for it.
    ~hidthread() override;

protected:
    void run() override;

private:
    hid_api *api;
};

#endif // HID_API_H
