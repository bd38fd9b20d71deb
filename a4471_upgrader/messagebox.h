#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every notice of the program goes through here. Normally it is a modal
// QMessageBox::warning with one OK button and no default button; test code can
// ask for the next boxes to be answered at once, and read what they said.
class MessageBox
{
public:
    struct Shown
    {
        QString title;
        QString text;
    };

    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);

    // A Yes/No question (No by default) that does not wait for its answer: the
    // box is opened window-modal and the call returns at once, so the caller's
    // work goes on while it is up. `answered` gets true for Yes, false for No,
    // Escape, or the box being closed by done(). The box deletes itself after
    // answering; the returned pointer is for raising or withdrawing it.
    static QMessageBox *ask(QWidget *parent, const QString &title, const QString &text,
                            std::function<void(bool yes)> answered);

    // Test seam: when set, boxes are not shown; each is recorded and answered with OK.
    static void set_auto_answer(bool on);
    static QList<Shown> shown();
    static void clear_shown();

private:
    static bool auto_answer;
    static QList<Shown> history;
};

#endif // MESSAGEBOX_H
