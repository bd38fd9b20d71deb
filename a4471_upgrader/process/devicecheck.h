#ifndef DEVICECHECK_H
#define DEVICECHECK_H

#include "utilities/timeout.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

// The device information record: the first 65 bytes of the 0xB1 reply.
// Each text field is ended by a zero byte within its 16 bytes, or fills them.
struct DeviceInfo
{
    char dev_name[16];
    char dev_soft_app_ver[16];
    char dev_hd_ver[16];
    char dev_soft_rtx_ver[16];
    quint8 dev_type;  // 0 "i3390-BS", 1 "i3390-PU" (set by the scan)
};
static_assert(sizeof(DeviceInfo) == 65, "DeviceInfo is the 65-byte record of the wire");

// Finds the headset devices on the serial ports by the name they report.
class DeviceCheck : public QObject
{
    Q_OBJECT
public:
    using PortListSource = std::function<QStringList()>;

    explicit DeviceCheck(QObject *parent = nullptr);
    ~DeviceCheck() override;

    // Scans every listed port; returns the names of the ports where a known
    // device answered. Blocks for the whole scan, processing events.
    QStringList check_3390_headset_devices();
    QList<DeviceInfo> get_devices();

    // Builds a record from a reply payload: bytes beyond the payload are zero,
    // bytes beyond 65 are ignored.
    static DeviceInfo make_device_info(const QByteArray &payload);
    // The text of one 16-byte field: up to its first zero byte, at most 16 bytes.
    static QByteArray field_text(const char (&field)[16]);

private:
    friend class TestAccess;

    // Where the scan takes its port names from. By default (and when given an
    // empty function) the serial ports of the machine, Uart::get_uart_list().
    static void set_port_list_source(PortListSource source);

    QStringList found_ports;
    QStringList port_list;
    QList<DeviceInfo> devices;
    TimeOut check_timeout;
};

#endif // DEVICECHECK_H
