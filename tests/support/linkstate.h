#ifndef LINKSTATE_H
#define LINKSTATE_H

// Test helper over the emulated receiver: was the link open when a message
// was logged?

#include "emu_receiver.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Notes, for every message, whether the receiver still had a handle open when
// it was logged, and hands the message on to the handler installed before.
class LinkStateAtMessages
{
public:
    LinkStateAtMessages()
    {
        current() = this;
        previous = qInstallMessageHandler(&LinkStateAtMessages::handler);
    }
    ~LinkStateAtMessages()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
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
    static LinkStateAtMessages *&current()
    {
        static LinkStateAtMessages *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        LinkStateAtMessages *self = current();
        if (!self)
            return;
        self->seen.append(qMakePair(msg, emu::receiver().open_handles() > 0));
        if (self->previous)
            self->previous(type, context, msg);
    }

    QList<QPair<QString, bool>> seen;
    QtMessageHandler previous = nullptr;
};

#endif // LINKSTATE_H
