#ifndef DEVICEUPGRADE_H
#define DEVICEUPGRADE_H

#include "utilities/timeout.h"

#include <QString>
#include <QThread>

// One upgrade job: one firmware file written to the selected devices in the
// order TX1, TX2, RX. The job is driven by calling upg_all_devices on the
// caller's (GUI) thread; it is a QThread only by descent and is never started.
class DeviceUpgrade : public QThread
{
    Q_OBJECT
public:
    // targets: three bytes RX, TX1, TX2; a device is upgraded when its byte is exactly 1.
    DeviceUpgrade(const QString &path, int type, const quint8 *targets, QObject *parent = nullptr);
    ~DeviceUpgrade() override;

    // 0 when every selected device is done, -5 as soon as one fails.
    int upg_all_devices();

    // Checks the firmware file before anything is sent: 0 usable; -2 missing;
    // -1 not a regular file (after symbolic links), not readable, or 4 GiB or
    // more. Each failure is logged.
    int check_firmware_file() const;

    // Per-device procedures: 0 done, -1 failed, -2 firmware file missing.
    int vq_upg_devie_rx(quint8 type);
    int vq_upg_devie_tx(quint8 tx_number);

signals:
    void burn_progress(QString status, int values);

protected:
    void run() override;

private:
    QString upg_file_path;
    quint8 upg_type = 0;
    TimeOut time_out;
    quint8 upg_rx = 0;
    quint8 upg_tx1 = 0;
    quint8 upg_tx2 = 0;
};

#endif // DEVICEUPGRADE_H
