/*
 * Gives screen readers a tree the window describes in place of the one Qt derives from its
 * widgets. set_group keeps the listed widgets, role and name in a GroupInfo child of the
 * container; name_by_row keeps a row name as a property of the label. When Qt asks factory for an
 * interface, it looks for these marks and answers with a Group, a RowLabel or null, which leaves
 * the object to Qt. Names and child lists are read at each query, so they follow later changes.
 */
#include "window/windowaccessibility.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

const char kGroupName[] = "a4471_accessible_group";
const char kRowProperty[] = "a4471_accessible_row";
const char kRowValueProperty[] = "a4471_accessible_row_value";

// What a container shows screen readers; a child object of the container.
class GroupInfo : public QObject
{
public:
    explicit GroupInfo(QWidget *container) : QObject(container) { setObjectName(QLatin1String(kGroupName)); }

    QList<QPointer<QWidget>> children;
    QAccessible::Role role = QAccessible::Grouping;
    QString name;
};

GroupInfo *group_info(const QWidget *w)
{
    // GroupInfo has no Q_OBJECT, so findChild tells it by name alone: no other direct child may be
    // called kGroupName. Searching deeper could find the info of a container nested in this one.
    return w ? w->findChild<GroupInfo *>(QLatin1String(kGroupName), Qt::FindDirectChildrenOnly) : nullptr;
}

class Group : public QAccessibleWidget
{
public:
    Group(QWidget *w, GroupInfo *info) : QAccessibleWidget(w, info->role), info(info) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && info && !info->name.isEmpty())
            return info->name;
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return shown().size(); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> list = shown();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // A child that is no widget casts to null, which shown() leaves out, so the answer is -1.
        return shown().indexOf(qobject_cast<QWidget *>(child->object()));
    }

    // The nearest container that lists this one.
    QAccessibleInterface *parent() const override
    {
        // Must agree with child(): a widget listed by the window but lying in an unlisted frame
        // has the window as its parent, not the frame.
        for (QWidget *up = widget()->parentWidget(); up; up = up->parentWidget()) {
            const GroupInfo *above = group_info(up);
            if (above && above->children.contains(QPointer<QWidget>(widget())))
                return QAccessible::queryAccessibleInterface(up);
        }
        return QAccessibleWidget::parent();
    }

private:
    // childCount, child and indexOfChild share this list so that their indexes agree: with three
    // widgets listed and the second hidden, the count is 2 and child(1) is the third.
    QList<QWidget *> shown() const
    {
        QList<QWidget *> out;
        if (!info)
            return out;
        for (const QPointer<QWidget> &c : info->children)
            if (c && !c->isHidden())
                out.append(c.data());
        return out;
    }

    QPointer<GroupInfo> info;
};

// A label named by its row and what it shows.
class RowLabel : public QAccessibleWidget
{
public:
    explicit RowLabel(QLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        const QString value = shown_value();
        switch (t) {
        case QAccessible::Name: {
            const QString row = widget()->property(kRowProperty).toString();
            return value.isEmpty() ? row : row + QLatin1Char(' ') + value;
        }
        case QAccessible::Value:
            return value;
        default:
            return QAccessibleWidget::text(t);
        }
    }

private:
    QString shown_value() const
    {
        // Holds the name of another property, not the value; when empty, the label's own text is
        // used.
        const QByteArray property = widget()->property(kRowValueProperty).toByteArray();
        if (!property.isEmpty())
            return widget()->property(property.constData()).toString();
        return static_cast<const QLabel *>(widget())->text();
    }
};

QAccessibleInterface *factory(const QString &classname, QObject *object)
{
    Q_UNUSED(classname);
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (GroupInfo *info = group_info(w))
        return new Group(w, info);
    if (auto *label = qobject_cast<QLabel *>(w))
        if (label->property(kRowProperty).isValid())
            return new RowLabel(label);
    return nullptr;
}

// Interfaces are made once per object and kept: one made before the widget
// was described here (a screen reader that was already listening while the
// form was set up asks at once) is dropped, so that the next is ours.
template <typename Ours> void renew(QWidget *w)
{
    // The query makes an interface through factory when there is none yet, so callers store their
    // marks first.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(w);
    if (made && !dynamic_cast<Ours *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

namespace window_accessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void set_group(QWidget *container, const QList<QWidget *> &children, QAccessible::Role role, const QString &name)
{
    GroupInfo *info = group_info(container);
    if (!info)
        info = new GroupInfo(container);
    info->children.clear();
    for (QWidget *c : children)
        info->children.append(c);
    info->role = role;
    info->name = name;
    renew<Group>(container);
}

void name_by_row(QLabel *label, const QString &row, const char *value_property)
{
    label->setProperty(kRowProperty, row);
    // Written even without value_property, so that one from an earlier call does not stay.
    label->setProperty(kRowValueProperty, value_property ? QByteArray(value_property) : QByteArray());
    renew<RowLabel>(label);
}

} // namespace window_accessibility
