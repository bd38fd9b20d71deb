#ifndef FILECHOICE_H
#define FILECHOICE_H

#include <QString>

#include <functional>

class QWidget;

// The dialog in which the user picks a firmware file. Like the message boxes,
// it can be answered once in place of the user (tests answer it this way).
class FileChoice
{
public:
    // Answers one dialog: gets its title, filter and starting folder and
    // returns the path chosen (empty: cancelled).
    using Answer = std::function<QString(const QString &title, const QString &filter, const QString &folder)>;

    // A file dialog showing the files of `filter` ("Name (*.bin)"), starting
    // in `folder`. Returns the chosen file's path, or an empty string when the
    // user cancelled.
    static QString open_file(QWidget *parent, const QString &title, const QString &filter, const QString &folder);

    // The next dialog only is handed to `answer` instead of being shown.
    static void set_next_answer(Answer answer);
};

#endif // FILECHOICE_H
