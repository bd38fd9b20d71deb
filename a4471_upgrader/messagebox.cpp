/*
 * Shows the program's notices and Yes/No questions as QMessageBox boxes, or lets a preset function
 * answer in a box's place. Notices and questions alike first call take_next_answer(), and a real
 * box opens only when that gives NoButton. The preset answer sits in one process-wide slot and
 * serves a single box, so it has to be set before the call it is meant for.
 */
#include "messagebox.h"

#include <QTimer>

namespace {

MessageBox::Answer &next_answer()
{
    static MessageBox::Answer answer;
    return answer;
}

} // namespace

void MessageBox::set_next_answer(Answer answer) { next_answer() = std::move(answer); }

QMessageBox::StandardButton MessageBox::take_next_answer(const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    // Taken out before it runs, so that it may set the answer for the box after.
    Answer answer = std::move(next_answer());
    // A moved-from std::function is left in an unspecified state, so the slot is emptied
    // explicitly; a leftover could otherwise answer the next box too.
    next_answer() = nullptr;
    // NoButton stands for "no preset answer", so a preset function that returns it lets the real
    // box appear.
    return answer ? answer(title, text, buttons, icon) : QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBox::notice(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                               const QString &text)
{
    const QMessageBox::StandardButton given = take_next_answer(title, text, QMessageBox::Ok, icon);
    if (given != QMessageBox::NoButton)
        return given;
    if (icon == QMessageBox::Information)
        return QMessageBox::StandardButton(
            QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
    return QMessageBox::StandardButton(
        QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    return notice(QMessageBox::Warning, parent, title, text);
}

QMessageBox::StandardButton MessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    return notice(QMessageBox::Information, parent, title, text);
}

QMessageBox *MessageBox::ask(QWidget *parent, const QString &title, const QString &text,
                             std::function<void(bool yes)> answered)
{
    const QMessageBox::StandardButton given =
        take_next_answer(title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question);
    if (given != QMessageBox::NoButton) {
        // As a shown box would: the answer comes after the call has returned,
        // and not at all once the parent is gone.
        const auto deliver = [answered, yes = given == QMessageBox::Yes] {
            if (answered)
                answered(yes);
        };
        // With the parent as context, Qt drops the queued call if the parent is destroyed first.
        if (parent)
            QTimer::singleShot(0, parent, deliver);
        else
            QTimer::singleShot(0, deliver);
        // There is no box to raise or withdraw here, so callers must accept a null result.
        return nullptr;
    }
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered](int result) {
        // deleteLater() only queues the deletion, so the box outlives the handler of its own
        // signal.
        box->deleteLater();
        if (answered)
            answered(result == QMessageBox::Yes);
    });
    box->open();
    return box;
}
