#ifndef LINKSTATE_H
#define LINKSTATE_H

// Test helper over the emulated receiver: was the link open when a message
// was logged?
//
//   LogCapture log;
//   LinkStateAtMessages link_state(log);
//   ... code under test ...
//   QCOMPARE(link_state.open_at("等待升级结果超时"), 0);

#include "emu_receiver.h"
#include "logcapture.h"

#include <QList>
#include <QPair>
#include <QString>

// Notes, for every message the capture takes while this lives, whether the
// receiver still had a handle open when it was logged.
class LinkStateAtMessages
{
public:
    explicit LinkStateAtMessages(LogCapture &log) : log(log)
    {
        log.set_hook([this](const QString &msg) { seen.append(qMakePair(msg, emu::receiver().open_handles() > 0)); });
    }
    ~LinkStateAtMessages() { log.set_hook(LogCapture::Hook()); }
    LinkStateAtMessages(const LinkStateAtMessages &) = delete;
    LinkStateAtMessages &operator=(const LinkStateAtMessages &) = delete;

    // 1 when the link was open as the first message containing `text` was
    // logged, 0 when it was closed already, -1 when no message contains it.
    int open_at(const QString &text) const
    {
        for (const auto &e : seen)
            if (e.first.contains(text))
                return e.second ? 1 : 0;
        return -1;
    }

private:
    LogCapture &log;
    QList<QPair<QString, bool>> seen;
};

#endif // LINKSTATE_H
