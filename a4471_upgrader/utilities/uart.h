#ifndef UART_H
#define UART_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// One serial port of the PC: fixed line settings (8N1, no flow control), a
// 64-byte port read buffer, and a receive FIFO that every byte the port
// delivers is moved into. The frame decoder takes the FIFO one byte at a time.
//
// The FIFO is read from the front through a read index, so taking a byte is
// O(1); consumed bytes are dropped from the buffer in bulk now and then.
// get_fifo_len()/get_fifo_data() always describe the unconsumed bytes only.
class Uart : public QObject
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

    bool open_uart();
    qint32 close();
    bool set_uart_param(qint32 baud_rate, quint8 data_bits, const QString &parity, quint8 stop_bits);

    // Moves everything the port holds into target; -1 when the port is not open.
    qint32 read_data_from_uart(QByteArray *target);
    qint32 get_fifo_len();
    // Takes the oldest byte: 0 with *byte set, -1 (and *byte untouched) when empty.
    qint32 read_fifo_byte(quint8 *byte);
    qint32 write_data(const char *data, qint32 len);
    QByteArray get_fifo_data();
    // At most max_len of the oldest bytes, without taking them.
    QByteArray peek_fifo(qint32 max_len);
    void clear_fifo();
    // Appends bytes to the FIFO as if the port had delivered them.
    void append_fifo(const QByteArray &bytes);

    bool is_open();
    bool check_uart_writable();

public slots:
    void do_uart_ready_read();
    void do_timeout_read();
    void do_uart_error(QSerialPort::SerialPortError error);

private:
    void compact_fifo();

    QSerialPort port;
    QByteArray *fifo;
    qint32 fifo_head = 0;  // bytes of *fifo before this index are consumed
};

#endif // UART_H
