#ifndef DEVICEUPGRADE_H
#define DEVICEUPGRADE_H

#include "process/upgradereason.h"
#include "process/upgradestatus.h"
#include "utilities/firmwarefile.h"
#include "utilities/timeout.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// How long a job expects each phase of a device's work to take, in
// milliseconds: the waits at their length, the transfer at the device's pace
// for `reports` data reports, the exchanges of unknown length a small share.
// The pause before a device is not part of its work (see pause_before_msec).
double expected_phase_msec(UpgradeStatus::Step step, UpgradeStatus::Device device, qint64 reports);
// The pause a job makes before `device`: 30 s before TX2 (whatever came
// before it), 60 s before the receiver when a transmitter came before it;
// 0 when there is none.
qint32 pause_before_msec(UpgradeStatus::Device device, bool transmitter_before);
// Data reports that carry an image of `bytes` bytes.
qint64 image_report_count(qint64 bytes);

// One upgrade job: one firmware image written to the selected devices in the
// order TX1, TX2, RX. The job reads the firmware file once, at its start, and
// sends every device that copy: the file may change or go during the job
// without effect. The job is driven by calling upg_all_devices on the
// caller's (GUI) thread; it is a QThread only by descent and is never started.
class DeviceUpgrade : public QThread
{
    Q_OBJECT
public:
    // targets: three bytes RX, TX1, TX2; a device is upgraded when its byte is exactly 1.
    DeviceUpgrade(const QString &path, int type, const quint8 *targets, QObject *parent = nullptr);
    ~DeviceUpgrade() override;

    // 0 when every selected device is done, -5 as soon as one fails (or the
    // firmware file cannot be used: then nothing is sent), or when the job
    // was stopped on request.
    int upg_all_devices();

    // Asks the job to stop as soon as it can: at the next poll of a wait or
    // of an exchange with the receiver, before the next data report of a
    // transfer, or within 10 ms in a pause between devices, the receiver's
    // settling and a transmitter's restart delay. Nothing more is sent (no
    // restart either), the link is closed, the device being worked on
    // reports Failed and the job returns -5; "upgrade stopped on request" is
    // logged once. May be called from a slot run inside the job's waits. A
    // stop asked before the job starts makes it return -5 with nothing sent;
    // one asked after its last device is done changes nothing.
    void request_stop();
    bool stop_requested() const;
    // True from the moment a device is asked into upgrade mode until its
    // verdict (or its failure): a stop now may leave the device's firmware
    // damaged. False in the pauses and in a transmitter's restart delay.
    bool transferring() const;

    // Reads the firmware file at `path` into *image, checked as a job checks
    // it: 0, or -2 missing, -1 otherwise, with the reason in *why. Logged.
    static int read_image(const QString &path, FirmwareImage *image, UpgradeReason *why);
    // The bytes the job sends, read before (the job then does not read the file).
    void use_image(const FirmwareImage &bytes);
    // The SHA-256 of the job's image; empty before it is read.
    QString image_sha256() const { return image_loaded ? image.sha256_hex() : QString(); }

    // Checks the firmware file before anything is sent: 0 usable; -2 missing;
    // -1 not a regular file (after symbolic links), empty, larger than
    // kMaxImageSize, or not readable. Each failure is logged.
    // `why`, when given, gets the reason of a failure.
    int check_firmware_file(UpgradeReason *why = nullptr) const;

    static int check_file(const QString &path, UpgradeReason *why = nullptr);

    static constexpr qint64 kMaxImageSize = 64 * 1024 * 1024;

    // Whether this job wrote its image into the device and restarted it (a
    // transmitter that the receiver did not list was not upgraded).
    bool was_upgraded(UpgradeStatus::Device device) const;
    // Why the job failed: its device, step and what went wrong; None when it did not.
    const UpgradeReason &failure() const { return why; }

    // Per-device procedures: 0 done, -1 failed (or stopped on request), -2
    // firmware file missing.
    // Called on their own, they read the firmware file first (checked as the
    // job does) when the job holds no image yet; a file that cannot be used
    // fails them before the receiver is opened.
    int vq_upg_devie_rx(quint8 type);
    int vq_upg_devie_tx(quint8 tx_number);

signals:
    void burn_progress(QString status, int values);
    // Every step of every device, and the progress of its waits and transfer.
    void status_changed(const UpgradeStatus &status);

protected:
    void run() override;

private:
    // The devices' work as a sequence of phases (see jobtimeline for the bar).
    void begin_part(UpgradeStatus::Device device);
    void report(UpgradeStatus::Step step, qint64 done = 0, qint64 total = 0);
    // A wait of the job that reports its progress as it goes: true when it
    // ran its whole time, false when the job was stopped during it.
    bool wait_reporting(qint32 msec, UpgradeStatus::Step step);
    // The pause before `next`: true when it ran its whole time.
    bool pause_before(UpgradeStatus::Device next, qint32 msec);
    // Whether the job is to stop now; logs the stop the first time.
    bool stopping();
    // Whether the receiver is there for a wait: listed, or away no longer
    // than its own restart after the job's restart command takes.
    bool receiver_present(qint64 now_us);
    // Notes why the job fails, at the part and step it is in (the first reason stays).
    void fail(UpgradeReason::Kind kind);
    void enter_part(UpgradeStatus::Device device);
    int finish_part(UpgradeStatus::Device device, int result);
    // Checks the firmware file and reads it into `image`: 0, or the check's
    // failure (-2 missing, -1 otherwise), logged.
    int load_image();
    // The job's image, read now if there is none yet: 0, or load_image's failure.
    int ensure_image();
    int run_rx(quint8 type);
    int run_tx(quint8 tx_number);

    QString upg_file_path;
    quint8 upg_type = 0;
    TimeOut time_out;
    quint8 upg_rx = 0;
    quint8 upg_tx1 = 0;
    quint8 upg_tx2 = 0;
    UpgradeStatus current;  // device: the part being worked on (also while pausing before it)
    UpgradeStatus::Device last_upgraded = UpgradeStatus::None;
    bool part_skipped = false;
    bool upgraded[3] = {false, false, false};
    FirmwareImage image;       // the bytes every device of the job is sent
    bool image_loaded = false;
    qint64 image_reports = 0;  // data reports of the image
    std::atomic<bool> stop_asked {false};
    bool stop_logged = false;
    bool in_transfer = false;  // kept by the device's session: entering to verdict
    bool receiver_opened = false;  // a session of this job has opened the receiver
    UpgradeReason why;
    qint64 restart_sent_us = -1;  // the last restart command, while the receiver may still be restarting
    bool restart_seen_gone = false;
};

#endif // DEVICEUPGRADE_H
