/*
 * Drives one QSerialPort and moves what it receives into a FIFO for the frame decoder. The
 * constructor configures and opens the port, then connects its signals; from there bytes go from
 * readyRead through do_uart_ready_read() and read_data_from_uart() into the FIFO. Reading or
 * peeking at the FIFO does not touch the port, so bytes already received outlive a close until
 * they are taken or cleared. Reception needs a running event loop in the object's thread.
 */
#include "uart.h"

#include "log.h"

#include <QSerialPortInfo>

namespace {

const char *builtin_port_description = "通信端口";

} // namespace

Uart::Uart(const QString &port_name, qint32 baud_rate, quint8 data_bits, const QString &parity,
           quint8 stop_bits, QObject *parent)
    : QObject(nullptr), port(nullptr)
{
    Q_UNUSED(parent);
    port.setPortName(port_name);
    // At most 64 bytes wait in the port object, so a burst of 150 needs three or more reads to
    // reach the FIFO.
    port.setReadBufferSize(64);
    set_uart_param(baud_rate, data_bits, parity, stop_bits);

    if (port.open(QIODevice::ReadWrite)) {
        LOG_STMT() << "port " << port.portName() << " open succeed";
        // Whatever the line delivered before we were listening is stale.
        port.readAll();
        port.clear(QSerialPort::Input);
    } else {
        LOG_STMT() << "port " << port.portName() << " open faild error msg:" << int(port.error())
                   << port.errorString();
        port.open(QIODevice::ReadWrite);
    }

    // Connected only after the open, so an error raised by a failed open above does not reach
    // do_uart_error().
    connect(&port, &QSerialPort::readyRead, this, &Uart::do_uart_ready_read);
    connect(&port, &QSerialPort::errorOccurred, this, &Uart::do_uart_error);
    LOG_STMT() << "Uart Construct!";
}

Uart::~Uart()
{
    if (port.isOpen())
        port.close();
    LOG_STMT() << "close uart com " << port.portName();
}

QStringList Uart::get_uart_list()
{
    QList<QPair<QString, QString>> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        LOG_STMT() << "name:" << info.portName() << Qt::endl
                   << "Description:" << info.description() << Qt::endl
                   << "Manufacturer:" << info.manufacturer() << Qt::endl
                   << "Serial Number:" << info.serialNumber() << Qt::endl
                   << "System Location" << info.systemLocation() << Qt::endl;
        ports.append(qMakePair(info.portName(), info.description()));
    }
    return select_listed_ports(ports);
}

QStringList Uart::select_listed_ports(const QList<QPair<QString, QString>> &ports)
{
    const QString builtin = QString::fromUtf8(builtin_port_description);
    QStringList names;
    // The whole description is compared: COM1 described as "通信端口" is dropped, COM3 described as
    // "通信端口 (COM3)" stays.
    for (const auto &p : ports) {
        if (p.second != builtin)
            names.append(p.first);
    }
    return names;
}

bool Uart::open_uart()
{
    // Set before opening because QSerialPort applies its settings as it opens; the rate becomes
    // 115200 whatever the constructor was given.
    set_uart_param(115200, 8, QStringLiteral("N"), 1);
    bool result = false;
    if (port.open(QIODevice::ReadWrite)) {
        LOG_STMT() << "comport " << port.portName() << " open succeed";
        result = true;
    } else {
        const QSerialPort::SerialPortError code = port.error();
        LOG_STMT() << "comport " << port.portName() << " open faild error No: " << int(code)
                   << "error msg: " << port.errorString();
        // Opening a port that is already open fails with OpenError; that still counts as success
        // if the port can be read and written.
        if (code == QSerialPort::OpenError)
            result = port.isOpen() && port.isReadable() && port.isWritable();
    }
    LOG_STMT() << "uart open flag is " << result;
    return result;
}

qint32 Uart::close()
{
    if (port.isOpen()) {
        LOG_STMT() << "222222222222close uart com " << port.portName();
        port.close();
    }
    return 0;
}

// On a closed port the settings are kept for the next open, on an open one they act at once. The
// result is that of the flow control call alone.
bool Uart::set_uart_param(qint32 baud_rate, quint8 data_bits, const QString &parity, quint8 stop_bits)
{
    // The line is always 8N1; the values passed for these are not used.
    Q_UNUSED(data_bits);
    Q_UNUSED(parity);
    Q_UNUSED(stop_bits);
    port.setBaudRate(baud_rate, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    return port.setFlowControl(QSerialPort::NoFlowControl);
}

qint32 Uart::read_data_from_uart(QByteArray *target)
{
    if (!port.isOpen())
        return -1;
    LOG_STMT() << "start read";
    const QByteArray bytes = port.readAll();
    LOG_STMT() << "stop read";
    LOG_STMT() << bytes.size();
    // Without a target the bytes are still taken from the port and counted, but dropped.
    if (target)
        target->append(bytes);
    LOG_STMT() << "stop fifo write";
    return bytes.size();
}

qint32 Uart::get_fifo_len()
{
    return fifo.length();
}

qint32 Uart::read_fifo_byte(quint8 *byte)
{
    return fifo.take(byte);
}

// Queues the bytes for the event loop to send; the result is 1 in every case, even when there was
// nothing to write.
qint32 Uart::write_data(const char *data, qint32 len)
{
    if (data && len > 0)
        port.write(data, len);
    return 1;
}

QByteArray Uart::get_fifo_data()
{
    return fifo.data();
}

QByteArray Uart::peek_fifo(qint32 max_len)
{
    return fifo.peek(max_len);
}

void Uart::clear_fifo()
{
    fifo.clear();
}

void Uart::append_fifo(const QByteArray &bytes)
{
    fifo.append(bytes);
}

bool Uart::is_open()
{
    return port.isOpen();
}

bool Uart::check_uart_writable()
{
    if (port.isOpen() && port.isWritable())
        return true;
    // A port that is open but not writable is closed, so is_open() turns false as well.
    port.close();
    return false;
}

void Uart::do_uart_ready_read()
{
    LOG_PLAIN() << "readyread";
    if (!port.isOpen())
        return;
    LOG_STMT() << "Hello";
    QByteArray bytes;
    const qint32 n = read_data_from_uart(&bytes);
    fifo.append(bytes);
    if (n < 0)
        LOG_STMT() << "Uart::do_uart_ready_read(): read error uart is null";
    else if (n == 0)
        LOG_STMT() << "Uart::do_uart_ready_read(): read empty";
}

void Uart::do_timeout_read()
{
    fifo.append(port.readAll());
}

void Uart::do_uart_error(QSerialPort::SerialPortError error)
{
    // A vanished device shows as ResourceError on some systems and as an
    // endless series of ReadError on others: both mean the port is gone.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        LOG_STMT() << "ResourceError 串口被拔出!";
        // Once closed, the port can be opened again with open_uart().
        port.close();
    }
}
