#ifndef DEVICEWATCH_H
#define DEVICEWATCH_H

#include "hid_api.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class DeviceWatchNative;

// Tells when receivers (the receiver's vendor and product id) come onto the
// bus or leave it. It only looks at the device list: nothing is ever opened or
// written for it.
//
// The platform says when something changed: on Linux a udev monitor on the
// "hidraw" subsystem, on Windows the device notifications of the HID
// interface class. Each notification starts a short settle time (one plug
// brings one notification per interface), after which the list of receivers
// is taken and compared with the last one: changed() is emitted once when it
// differs. Where the platform tells nothing (or its notifications cannot be
// set up) the list is taken once every kPollMs instead. Between
// notifications the watch costs nothing: no timer runs.
class DeviceWatch : public QObject
{
    Q_OBJECT

public:
    enum class Source {
        Native,  // the platform's notifications; polling where there are none
        Poll,    // the list every kPollMs
    };

    // The quiet time after a notification before the list is taken.
    static constexpr int kSettleMs = 150;
    // The interval of the poll.
    static constexpr int kPollMs = 1000;

    // Takes the list once now; it is what the first change is compared with.
    explicit DeviceWatch(QObject *parent = nullptr);
    DeviceWatch(Source source, QObject *parent);
    ~DeviceWatch() override;

    // What the watch runs on: Poll also when Native could not be set up.
    Source source() const { return running; }
    // The receivers' paths as last taken, in the order of the list.
    QStringList receivers() const { return known; }
    // The source of a watch made without one; Native unless chosen. A
    // process whose receivers the platform cannot see (the emulated one)
    // chooses Poll before it makes its watches.
    static void set_default_source(Source source);
    static Source default_source();

    // The receivers' paths listed now.
    static QStringList list_now();

signals:
    // The receivers listed differ from the last list taken.
    void changed();

private:
    friend class DeviceWatchNative;
    friend class TestAccess;

    // A notification from the platform: the list is taken after kSettleMs.
    void notified();
    // Takes the list; emits changed() when it differs from the last one.
    void take_list();
    bool start_native();
    void stop_native();

    Source running = Source::Poll;
    QStringList known;
    QTimer settle;
    QTimer poll;
    // The platform's part (udev monitor, notification window); null when polling.
    DeviceWatchNative *native = nullptr;
};

#endif // DEVICEWATCH_H
