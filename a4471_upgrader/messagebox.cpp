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

QMessageBox *MessageBox::ask(QWidget *parent, const QString &title, const QString &text,
                             std::function<void(bool yes)> answered)
{
    history.append({title, text});
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered](int result) {
        box->deleteLater();
        if (answered)
            answered(result == QMessageBox::Yes);
    });
    box->open();
    return box;
}

void MessageBox::set_auto_answer(bool on) { auto_answer = on; }

QList<MessageBox::Shown> MessageBox::shown() { return history; }

void MessageBox::clear_shown() { history.clear(); }
