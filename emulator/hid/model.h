#ifndef EMU_MODEL_H
#define EMU_MODEL_H

// Inside of the emulated receiver: shared by the hidapi functions and the
// Receiver facade. Not for test code.

#include "emu_receiver.h"

#include <hidapi.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// hidapi's opaque handle: one open interface of the receiver (or of the
// second receiver, or one collection listed with a path of its own).
struct hid_device_
{
    int interface = 0;
    bool second_receiver = false;
    int collection = -1;   // index in Config::extra_entries when opened on that entry's own path
    bool nonblocking = false;
    bool dead = false;     // the device went away (unplug, restart) since this handle was opened
    bool stale = false;    // opened before the last Receiver::reset()
    std::wstring error = L"Success";
    std::deque<QByteArray> buffer;          // reports due and not yet read
    std::unique_ptr<hid_device_info> info;  // for hid_get_device_info
    std::string info_path;                  // the path it was opened on
    std::wstring info_serial;               // serial number of its receiver when opened
    unsigned short usage_page = 0;          // of the entry listed with that path
    unsigned short usage = 0;
};

namespace emu {

class Model
{
public:
    Model();
    ~Model();

    // The first receiver's model: the library's own bookkeeping (init,
    // enumerations) is kept there.
    static Model &get();
    // Every receiver's model, the first one first.
    static std::vector<Model *> all();
    // The model a handle belongs to; null when none handed it out.
    static Model *owner_of(const hid_device *dev);
    // The serial number receiver `index` has after a reset: EMU0001, EMU0002, ...
    static QString default_serial(int index);

    Receiver *owner = nullptr;   // the facade of this model
    int index = 0;               // 0: receiver(); k: receiver(k), listed under paths of set k + 1

    std::recursive_mutex mutex;

    // --- configuration and history
    Config config;
    QList<LogEntry> log;
    QStringList violations;

    // --- counters
    int init_calls = 0;
    int exit_calls = 0;
    int enumerations = 0;
    int enumerations_freed = 0;
    int opens = 0;
    int closes = 0;
    int empty_reads = 0;
    int stalled_reads = 0;
    int dropped_reports = 0;
    int restarts = 0;
    int writes_total = 0;
    int data_reports_total = 0;

    // --- library objects handed out
    std::set<hid_device *> handles;
    std::set<hid_device_info *> lists;
    std::wstring global_error = L"Success";

    // --- device side
    struct Pending
    {
        bool is_report = false;
        bool from_test = false;
        QByteArray bytes;
        std::function<void(Receiver &)> action;
    };
    std::map<std::pair<qint64, quint64>, Pending> pending; // by (due time, order of scheduling)
    quint64 sequence = 0;
    qint64 offline_until = -1;

    enum class Phase { Idle, AwaitStart, Receiving, Judging };
    Phase phase = Phase::Idle;
    Target session_target = RX;
    int session_reports = 0;
    bool warning_active = false;     // the host has read a warning and not yet its clearing
    QByteArray images[3];
    int data_reports[3] = {0, 0, 0};
    int enter_commands[3] = {0, 0, 0};
    bool install_pending[3] = {false, false, false};
    int transfers_of[3] = {0, 0, 0};      // transfers begun per device since reset
    QList<Transfer> transfers;
    QList<LogEntry> sent_log;
    qint64 tx_rejoins_at[3] = {0, 0, 0};  // a transmitter answers as not connected before this time

    void reset();

    // --- time and scheduling
    static qint64 now();
    void cost();
    // Applies everything that is due by now: reports reach the open handles,
    // scheduled actions run.
    void sync();
    void queue_report(const QByteArray &bytes, qint64 delay_us, std::function<void(Receiver &)> action = {},
                      bool from_test = false);
    void queue_action(qint64 delay_us, std::function<void(Receiver &)> action, bool from_test);
    qint64 next_due() const; // -1 when nothing is scheduled

    // --- presence
    bool present() const;              // the receiver is on the bus
    bool second_present() const;       // a second receiver is on the bus
    void unplug();
    // Kills the open handles (only the receiver's, or also the second
    // receiver's) and forgets what the receiver had in flight.
    void kill_handles(const wchar_t *why, bool second_receiver_too);
    // Reports of Config::waiting_at_open go to this handle, if it answers.
    void deliver_at_open(hid_device *dev);
    // The handle is the receiver's answering interface.
    bool answers(const hid_device *dev) const;

    // --- history
    void add_log(LogEntry::Kind kind, const hid_device *dev, const QByteArray &bytes, const QString &note = QString(),
                 qint64 at_us = -1);  // at_us: the moment to log, else now
    void violation(const QString &text);

    // --- the receiver's protocol
    void handle_write(const QByteArray &report);
    UpgradeScript &script(Target target);
    TransmitterConfig &transmitter(int number);
    // Connected and, after a restart, joined again.
    bool tx_present(int number);

    // Reads: one report for this handle, waiting up to `milliseconds`
    // (0: not at all, negative: until one is due).
    int read(hid_device *dev, unsigned char *data, size_t length, int milliseconds);
    int write(hid_device *dev, const unsigned char *data, size_t length);

private:
    void reply(const ReplyStyle &style, QByteArray answer);
    void on_tx_version(const QByteArray &r);
    void on_rx_version(const QByteArray &r);
    void on_lookup(const QByteArray &r);
    void on_enter(const QByteArray &r);
    void on_start(const QByteArray &r);
    void on_restart(const QByteArray &r);
    void on_data(const QByteArray &r);
    void begin_transfer(Target target);
    void image_complete();
    void note_read(const QByteArray &r);
};

} // namespace emu

#endif // EMU_MODEL_H
