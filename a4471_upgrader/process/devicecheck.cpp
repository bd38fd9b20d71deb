/*
 * Scans the serial ports for headset devices and keeps what each recognised one reports. For each
 * port the scan opens a link, asks for the device information, copies the reply into a fixed
 * record and compares the name in it. The lists describe the latest scan only, as each scan clears
 * them first.
 */
#include "devicecheck.h"

#include "communication.h"
#include "utilities/log.h"
#include "utilities/uart.h"

#include <cstring>

namespace {

DeviceCheck::PortListSource &port_list_source()
{
    static DeviceCheck::PortListSource source;
    return source;
}

QStringList list_ports()
{
    const DeviceCheck::PortListSource &source = port_list_source();
    return source ? source() : Uart::get_uart_list();
}

} // namespace

DeviceCheck::DeviceCheck(QObject *parent) : QObject(parent) {}

DeviceCheck::~DeviceCheck() = default;

void DeviceCheck::set_port_list_source(PortListSource source)
{
    port_list_source() = std::move(source);
}

DeviceInfo DeviceCheck::make_device_info(const QByteArray &payload)
{
    DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    // A 40-byte payload fills the first two fields and 8 bytes of the third; the rest stays zero.
    std::memcpy(&info, payload.constData(), size_t(qMin<qint64>(payload.size(), sizeof info)));
    return info;
}

QByteArray DeviceCheck::field_text(const char (&field)[16])
{
    return QByteArray(field, int(qstrnlen(field, sizeof field)));
}

QStringList DeviceCheck::check_3390_headset_devices()
{
    devices.clear();
    found_ports.clear();
    port_list.clear();

    port_list.append(list_ports());
    if (port_list.isEmpty()) {
        LOG_STMT() << "DeviceCheck::DeviceCheck: no comport detect";
        return QStringList();
    }
    LOG_STMT() << "DeviceCheck::DeviceCheck: comport detect is" << port_list;

    // The loop walks its own copy, since events processed during a query could change port_list.
    const QStringList names = port_list;
    for (const QString &name : names) {
        Uart *uart = new Uart(name, 115200, 8, QStringLiteral("N"), 1, nullptr);
        Communication com(uart);
        // A silent port holds the scan up for about one second, the query's deadline.
        const QByteArray reply = com.get_device_info();
        if (reply.isEmpty()) {
            delete uart;
            continue;
        }

        DeviceInfo info = make_device_info(reply);
        // Only the first 8 characters count, so a name with a longer ending still matches.
        const bool is_bs = std::memcmp(info.dev_name, "i3390-BS", 8) == 0;
        const bool is_pu = std::memcmp(info.dev_name, "i3390-PU", 8) == 0;
        if (is_bs || is_pu)
            info.dev_type = is_bs ? 0 : 1;

        LOG_STMT() << "dev_name = " << field_text(info.dev_name).constData();
        LOG_STMT() << "dev_soft_app_ver = " << field_text(info.dev_soft_app_ver).constData();
        LOG_STMT() << "dev_hd_ver = " << field_text(info.dev_hd_ver).constData();
        LOG_STMT() << "dev_soft_rtx_ver = " << field_text(info.dev_soft_rtx_ver).constData();
        if (is_bs || is_pu) {
            LOG_STMT() << "dev_type = " << char(info.dev_type);
            // Both lists grow together, so the same index means the same device in each.
            devices.append(info);
            found_ports.append(name);
        } else {
            LOG_STMT() << "error!!!!!!!!! dev_type = " << char(info.dev_type);
        }
        // com still exists here, but its defaulted destructor does not touch the link.
        delete uart;
    }
    return found_ports;
}

QList<DeviceInfo> DeviceCheck::get_devices()
{
    return devices;
}
