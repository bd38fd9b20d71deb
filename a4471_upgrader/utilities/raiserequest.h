#ifndef RAISEREQUEST_H
#define RAISEREQUEST_H

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// A second start of the window program asks the running window to come to the
// front, through files in a folder of the user's own (no network, no shared
// memory): the running window listens there, the second copy asks and ends.
//
//  - The folder: "a4471_upgrader" in the user's runtime folder (Windows: in
//    the user's local application data). It is made owner-only and is never
//    reached through a symbolic link; one that is not the user's own, or not
//    a folder, is refused. Another user's copy looks in its own folder and
//    never reaches this user's window.
//  - The request: the second copy writes "request-<uuid>" there at once
//    (written aside and renamed into place), holding "a4471-raise <ms>", the
//    time it asked in milliseconds since the epoch.
//  - The answer: the window rewrites that file as "a4471-raised <ms>" and is
//    raised. The second copy reads its own file only, so neither another
//    copy's request nor an answer left over from an earlier start is taken for
//    its own; it removes the file when it ends, answered or not.
//  - Leftovers: a request or an answer more than a few seconds old has
//    nobody waiting for it any more (a copy waits about a second). The window
//    removes it when it sees it, without being raised, and so a file that
//    holds neither; an entry that is not a regular file is passed over.
//
// The window hears of new files through a watch of the folder, or where the
// system gives no watch, by looking at the folder four times a second.
class RaiseRequest : public QObject
{
    Q_OBJECT

public:
    // How long a second copy waits for the window's answer.
    static constexpr int kWaitMs = 1000;
    // A request or answer older (or newer) than this is a leftover.
    static constexpr int kLeftoverMs = 3000;
    // How often the folder is looked at where it cannot be watched.
    static constexpr int kPollMs = 250;

    enum class Answer {
        Raised,      // the window answered: it is at the front
        NoAnswer,    // nobody answered in time: no window of this user listens
        Unavailable  // the folder could not be used, or the request not written
    };
    enum class Watch { Notifications, Polling };

    // The folder of this user's requests; empty when the system gives no
    // per-user folder.
    static QString default_folder();

    // The second copy's side: asks the window listening in `folder` and
    // waits up to `wait_ms` for its answer. `why` gets what went wrong when
    // the answer is Unavailable.
    static Answer ask(const QString &folder, int wait_ms = kWaitMs, QString *why = nullptr);

    // The window's side, in `folder`.
    explicit RaiseRequest(const QString &folder, QObject *parent = nullptr);
    ~RaiseRequest() override;

    // Makes the folder and starts listening; a request already waiting there
    // is answered at once, leftovers are removed. False (see error()) when
    // the folder cannot be used. `how` chooses polling for a test of it; a
    // watch that cannot be set up falls back to polling.
    bool listen(Watch how = Watch::Notifications);
    bool listening() const { return watcher || poll; }
    bool polling() const { return poll != nullptr; }
    QString folder() const { return where; }
    QString error() const { return why; }

signals:
    // One or more second starts asked since the last time; each was answered.
    void requested();

private:
    void look();

    QString where;
    QString why;
    QFileSystemWatcher *watcher = nullptr;
    QTimer *poll = nullptr;
};

#endif // RAISEREQUEST_H
