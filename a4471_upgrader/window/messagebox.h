#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every notice and question of the program goes through here. A notice is a
// modal box with one OK button (Enter and Escape press it), its icon telling
// good news (information) from trouble (warning); a question is a window-modal
// Yes/No box with the question icon that does not block. Both are drawn like
// the main window: a white card, its white buttons with the blue focus mark,
// an amber accent for trouble and a blue one otherwise.
class MessageBox
{
public:
    // Answers one box in place of the user: gets the box's title, text,
    // buttons and icon and returns the button pressed, or NoButton to show the box.
    using Answer = std::function<QMessageBox::StandardButton(const QString &title, const QString &text,
                                                             QMessageBox::StandardButtons buttons,
                                                             QMessageBox::Icon icon)>;

    // Trouble: a failure, a refusal, something the user must put right.
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);
    // Good news: done, or nothing to do.
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text);

    // A Yes/No question (No by default) that does not wait for its answer: the
    // box is opened window-modal and the call returns at once, so the caller's
    // work goes on while it is up. `answered` gets true for Yes, false for No,
    // Escape, or the box being closed by done(). The box deletes itself after
    // answering; the returned pointer is for raising or withdrawing it (null
    // when the box was answered without being shown; `answered` then runs
    // from the event loop).
    static QMessageBox *ask(QWidget *parent, const QString &title, const QString &text,
                            std::function<void(bool yes)> answered);

    // The next box only is handed to `answer` first (tests answer boxes this
    // way). Nothing is kept once it has been used.
    static void set_next_answer(Answer answer);

private:
    // The answer set for the next box, taken out; NoButton when none is set
    // or it chose to show the box.
    static QMessageBox::StandardButton take_next_answer(const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons, QMessageBox::Icon icon);
    static QMessageBox::StandardButton notice(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                              const QString &text);
};

#endif // MESSAGEBOX_H
