#ifndef WINDOWACCESSIBILITY_H
#define WINDOWACCESSIBILITY_H

#include <QAccessible>
#include <QList>
#include <QString>

class QLabel;
class QWidget;

// What a screen reader finds in the window. The form is a picture with
// widgets laid over it: left to Qt, a screen reader would list the picture,
// its decorations, the form's empty bars and loose values in the order they
// were created. Here a window's containers are given the widgets a screen
// reader should find in them, in reading order, and the labels that show a
// value are named by their row.
namespace window_accessibility {

// Puts the window's accessible interfaces in place of Qt's (once per process).
void install();

// Screen readers find in `container` only `children`, in this order, and
// `name` as its name (a window keeps its title when `name` is empty). A
// child that is hidden is left out while it is hidden. A child need not be
// the container's own: the container stands for the widgets between them.
void set_group(QWidget *container, const QList<QWidget *> &children, QAccessible::Role role,
              const QString &name = QString());

// The label is named by `row` followed by what it shows ("TX1 版本号
// V1.0.0.3"), so its name follows its text. `value_property`, when given, is
// a property of the label holding the value to say instead of the text (the
// full name of a text the label shows elided).
void name_by_row(QLabel *label, const QString &row, const char *value_property = nullptr);

} // namespace window_accessibility

#endif // WINDOWACCESSIBILITY_H
