#include "window/filechoice.h"

#include <QFileDialog>

namespace {

FileChoice::Answer &next_answer()
{
    static FileChoice::Answer answer;
    return answer;
}

} // namespace

void FileChoice::set_next_answer(Answer answer) { next_answer() = std::move(answer); }

QString FileChoice::open_file(QWidget *parent, const QString &title, const QString &filter, const QString &folder)
{
    // Taken out before it runs, so that it may set the answer for the dialog after.
    Answer answer = std::move(next_answer());
    next_answer() = nullptr;
    if (answer)
        return answer(title, filter, folder);
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}
