#ifndef HEADSETEMULATOR_H
#define HEADSETEMULATOR_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

// A serial headset on a pseudo-terminal.
//
// The emulator owns the master side; port_name() is the slave path, which
// the program opens as an ordinary serial port. Requests (BB DD frames) are
// parsed and logged with the time of the clock (clock.h) at which they were
// read; scripted responses are written back, at once or after a delay.
//
// Everything runs on the thread that created the emulator. Bytes are read and
// due responses written by pump(), which runs when the master side becomes
// readable (event loop) and whenever a test clock calls pump_all(). After a
// write, pump() waits until the bytes have reached the slave side, so that
// the next turn of the event loop delivers them to the port.
class HeadsetEmulator : public QObject
{
    Q_OBJECT
public:
    // Bytes written delay_us after the request that triggered them.
    struct Chunk
    {
        QByteArray bytes;
        qint64 delay_us = 0;
    };
    using Response = QList<Chunk>;

    // One request frame as the emulator read it.
    struct Request
    {
        qint64 time_us = 0;
        quint8 cmd = 0;
        quint16 len = 0;
        QByteArray payload;
        QByteArray raw;
        bool checksum_ok = false;
    };

    explicit HeadsetEmulator(QObject *parent = nullptr);
    ~HeadsetEmulator() override;

    bool is_ready() const { return master >= 0; }
    QString port_name() const { return slave_path; }

    // Responses to the requests with this command, in order; the last one
    // repeats. An empty list (or no script) leaves the request unanswered.
    void script(quint8 cmd, const QList<Response> &responses);
    // One response of one chunk, given every time.
    void answer(quint8 cmd, const QByteArray &bytes, qint64 delay_us = 0);
    void clear_script();

    // Unsolicited bytes, now or after a delay.
    void write_now(const QByteArray &bytes);
    void write_after(const QByteArray &bytes, qint64 delay_us);

    // The device goes away: the master side is closed, so that the port sees
    // a hang-up. Destroy the emulator only after every port on it is closed.
    void unplug();

    QList<Request> requests() const { return log; }
    QList<Request> requests(quint8 cmd) const;
    int count(quint8 cmd) const { return requests(cmd).size(); }
    QByteArray received_bytes() const { return raw_input; }
    QByteArray written_bytes() const { return raw_output; }
    void clear_log();

    // How many descriptors of this process hold the slave side open, the
    // emulator's own one not counted.
    int slave_open_count() const;

    // A device frame: AA DD cmd len(le16) payload xor.
    static QByteArray frame(quint8 cmd, const QByteArray &payload);
    // The same with a wrong checksum byte.
    static QByteArray bad_frame(quint8 cmd, const QByteArray &payload);
    // A 65-byte device information record; each text is cut to 16 bytes.
    static QByteArray device_info(const QByteArray &name, const QByteArray &app_ver = "V1.0.0",
                                  const QByteArray &hd_ver = "H1.0", const QByteArray &rtx_ver = "R1.0",
                                  quint8 type = 0x33);

    void pump();
    // Pumps every emulator alive on this thread.
    static void pump_all();

private:
    struct Pending
    {
        qint64 due_us;
        QByteArray bytes;
    };

    void read_master();
    void parse_requests();
    void respond(const Request &request);
    void write_due();
    bool write_bytes(const QByteArray &bytes);

    int master = -1;
    int probe = -1;  // our own descriptor on the slave: keeps the line up, shows arrivals
    QString slave_path;
    QSocketNotifier *notifier = nullptr;
    bool in_pump = false;

    QByteArray input;
    QByteArray raw_input;
    QByteArray raw_output;
    QList<Request> log;
    QHash<quint8, QList<Response>> scripts;
    QHash<quint8, int> answered;
    QList<Pending> pending;
};

#endif // HEADSETEMULATOR_H
