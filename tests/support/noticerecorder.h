#ifndef NOTICERECORDER_H
#define NOTICERECORDER_H

// Answers the program's message boxes while it lives, and keeps what they said.
// Notices are answered with OK without being shown; questions are shown as
// usual (the test finds and clicks them) unless told how to answer them.
//
//   NoticeRecorder notices;
//   ... code under test ...
//   QCOMPARE(notices.texts(), QStringList{"升级成功"});

#include "messagebox.h"

#include <QList>
#include <QString>
#include <QStringList>

class NoticeRecorder
{
public:
    struct Shown
    {
        QString title;
        QString text;
    };

    NoticeRecorder() { arm(); }
    ~NoticeRecorder() { MessageBox::set_next_answer(nullptr); }
    NoticeRecorder(const NoticeRecorder &) = delete;
    NoticeRecorder &operator=(const NoticeRecorder &) = delete;

    // Every box so far, notices and questions, in order.
    const QList<Shown> &shown() const { return boxes; }
    QStringList texts() const
    {
        QStringList out;
        for (const Shown &s : boxes)
            out << s.text;
        return out;
    }
    bool isEmpty() const { return boxes.isEmpty(); }
    // Forgets the boxes so far, and answers the next ones again (after a
    // test has set an answer hook of its own).
    void clear()
    {
        boxes.clear();
        arm();
    }

    // Yes or No answers the questions from now on; NoButton shows them.
    void answer_questions(QMessageBox::StandardButton answer) { question_answer = answer; }

private:
    // The program's hook answers one box only: set it again for the next.
    void arm()
    {
        MessageBox::set_next_answer(
            [this](const QString &title, const QString &text, QMessageBox::StandardButtons buttons) {
                boxes.append({title, text});
                arm();
                return buttons == QMessageBox::Ok ? QMessageBox::Ok : question_answer;
            });
    }

    QList<Shown> boxes;
    QMessageBox::StandardButton question_answer = QMessageBox::NoButton;
};

#endif // NOTICERECORDER_H
