#ifndef HID_API_H
#define HID_API_H

#include <QObject>
#include <QThread>

#include <hidapi.h>

#define HID_VENDOR_ID 0x10D6
#define HID_PRODUCT_ID 0xB011

// hid_api::open: more than one receiver is plugged in; nothing was opened.
#define HID_OPEN_MULTIPLE_RECEIVERS -2

// Command codes of the receiver (byte 1 of a command report).
#define CMD_GET_TX_VERSION 0x48
#define CMD_GET_RX_VERSION 0x5E

// Receive callback: reply code, payload (from byte 2 of the report), length, user pointer.
typedef int (*HidRecvCallback)(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                               unsigned short u16Len, void *pUser);

// Size of every report on the link: byte 0 is the header 0x55 (to hidapi the
// report number), then 63 bytes.
#define HID_REPORT_SIZE 64

// The link to the receiver: opens it by vendor and product id and moves
// 64-byte reports whose byte 0 is always 0x55.
class hid_api : public QObject
{
    Q_OBJECT
public:
    hid_api(HidRecvCallback recv_callback, void *recv_user);
    ~hid_api() override;

    // Opens the receiver: 0, HID_OPEN_MULTIPLE_RECEIVERS when a second one is
    // listed (nothing is opened then), -1 on any other failure.
    int open(unsigned short vendor_id, unsigned short product_id);
    // Whether a device with these ids is listed now (nothing is opened).
    static bool listed(unsigned short vendor_id, unsigned short product_id);
    void close(hid_device *handle);
    int set_nonblocking(hid_device *handle, int nonblock);
    int read(unsigned char *buf);
    // As read, but waits at most `milliseconds` for a report whatever the
    // read mode (0 when none came in time).
    int read_timeout(unsigned char *buf, int milliseconds);
    int write(hid_device *handle, const unsigned char *data, int len);
    void write_cmd(hid_device *handle, unsigned char code, const unsigned char *payload, int len);
    int recv_poll(hid_device *handle);

    hid_device *hid_handle = nullptr;
    int hid_handle_open_flag = 0;

signals:
    void RecvHidUsbDataSignal(int nRecvFlag, unsigned char *pu8Data, unsigned short u16Len);

public slots:
    int HandleHidUsbTransRecvData(int nRecvFlag, unsigned char *pu8Data, unsigned short u16Len);

private:
    int take_report(const unsigned char *report, int count, unsigned char *buf);

    HidRecvCallback recv_callback = nullptr;
    void *recv_user = nullptr;
};

// Receive thread over one hid_api. Nothing in the program starts one; if one
// is ever started, it stops when asked with requestInterruption().
class hidthread : public QThread
{
public:
    explicit hidthread(hid_api *api);

protected:
    void run() override;

private:
    hid_api *api;
};

#endif // HID_API_H
