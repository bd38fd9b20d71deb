#include "messagebox.h"

bool MessageBox::auto_answer = false;
QList<MessageBox::Shown> MessageBox::history;

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    history.append({title, text});
    if (auto_answer)
        return QMessageBox::Ok;
    return QMessageBox::StandardButton(
        QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

void MessageBox::set_auto_answer(bool on) { auto_answer = on; }

QList<MessageBox::Shown> MessageBox::shown() { return history; }

void MessageBox::clear_shown() { history.clear(); }
