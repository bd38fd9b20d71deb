#ifndef UART_H
#define UART_H

#include "bytefifo.h"
#include "seriallink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// One serial port of the PC: fixed line settings (8N1, no flow control), a
// 64-byte port read buffer, and a receive FIFO (a ByteFifo) that every byte
// the port delivers is moved into. The frame decoder takes the FIFO one byte
// at a time; get_fifo_len()/get_fifo_data() describe the unconsumed bytes only.
class Uart : public QObject, public SerialLink
{
    Q_OBJECT
public:
    // The parent is not used: the owner deletes the object.
    explicit Uart(const QString &port_name, qint32 baud_rate, quint8 data_bits, const QString &parity,
                  quint8 stop_bits, QObject *parent = nullptr);
    ~Uart() override;

    // Names of the serial ports present, built-in communication ports left out.
    static QStringList get_uart_list();
    // The filter of get_uart_list: keeps the names of the (name, description)
    // pairs whose description is not exactly "通信端口", in order.
    static QStringList select_listed_ports(const QList<QPair<QString, QString>> &ports);

    bool open_uart() override;
    qint32 close() override;
    bool set_uart_param(qint32 baud_rate, quint8 data_bits, const QString &parity, quint8 stop_bits);

    // Moves everything the port holds into target; -1 when the port is not open.
    qint32 read_data_from_uart(QByteArray *target);
    qint32 get_fifo_len() override;
    // Takes the oldest byte: 0 with *byte set, -1 (and *byte untouched) when empty.
    qint32 read_fifo_byte(quint8 *byte) override;
    qint32 write_data(const char *data, qint32 len) override;
    QByteArray get_fifo_data() override;
    // At most max_len of the oldest bytes, without taking them.
    QByteArray peek_fifo(qint32 max_len) override;
    void clear_fifo() override;
    // Appends bytes to the FIFO as if the port had delivered them.
    void append_fifo(const QByteArray &bytes);

    bool is_open();
    bool check_uart_writable();

public slots:
    void do_uart_ready_read();
    void do_timeout_read();
    void do_uart_error(QSerialPort::SerialPortError error);

private:
    QSerialPort port;
    ByteFifo fifo;
};

#endif // UART_H
