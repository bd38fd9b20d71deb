#ifndef NOTICERECORDER_H
#define NOTICERECORDER_H

// Answers the program's message boxes while it lives, and keeps what they said.
// Notices are answered with OK without being shown; questions are shown as
// usual (the test finds and clicks them).
//
//   NoticeRecorder notices;
//   ... code under test ...
//   QCOMPARE(notices.shown().value(0).text, QStringLiteral("升级成功"));
//
// `on_shown`, when set, is called as each box comes, before it is answered:
// a test looks there at what the program showed at that moment.

#include "window/messagebox.h"

#include <QList>
#include <QString>

#include <functional>

class NoticeRecorder
{
public:
    struct Shown
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    NoticeRecorder() { arm(); }
    ~NoticeRecorder() { MessageBox::set_next_answer(nullptr); }
    NoticeRecorder(const NoticeRecorder &) = delete;
    NoticeRecorder &operator=(const NoticeRecorder &) = delete;

    // Every box so far, notices and questions, in order.
    const QList<Shown> &shown() const { return boxes; }
    std::function<void(const Shown &)> on_shown;
    bool isEmpty() const { return boxes.isEmpty(); }
    // Forgets the boxes so far, and answers the next ones again (after a
    // test has set an answer hook of its own).
    void clear()
    {
        boxes.clear();
        arm();
    }

private:
    // The program's hook answers one box only: set it again for the next.
    void arm()
    {
        MessageBox::set_next_answer(
            [this](const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
                   QMessageBox::Icon icon) {
                boxes.append({title, text, icon});
                arm();
                if (on_shown)
                    on_shown(boxes.last());
                return buttons == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::NoButton;
            });
    }

    QList<Shown> boxes;
};

#endif // NOTICERECORDER_H
