#include "window/messagebox.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QTimer>

namespace {

// ---- the boxes' look --------------------------------------------------------------
//
// The boxes are drawn like the main window: a white card with ink-coloured
// text, the window's white buttons with their blue focus mark, and an accent
// along the top edge and behind the icon -- the amber of the window's warning
// strip for trouble, the window's blue for anything else. Sizes are in pixels,
// as all of the window's fonts are. The icon stays the standard one of the box's
// kind; only the tile behind it is tinted.

struct Accent
{
    const char *strip;  // the top edge
    const char *tile;   // behind the icon
    const char *border; // around that tile
};

constexpr Accent kWarningAccent {"#c97a00", "#fff8e8", "#f1d39b"};
constexpr Accent kNewsAccent {"#0079fe", "#eef6ff", "#c9e1fb"};

// Pixel size of the message text; the buttons' text is a little smaller.
constexpr int kTextPixels = 15;
constexpr int kButtonPixels = 14;

QString style_sheet(const Accent &accent)
{
    // The selectors name the box's own children (its text, its icon and its
    // buttons), so that nothing the box might hold beside them is touched.
    return QStringLiteral(
               "QMessageBox { background-color: #ffffff; border-top: 4px solid %1; }\n"
               "QMessageBox QLabel { color: #14202e; background: transparent; }\n"
               "QMessageBox QLabel#qt_msgbox_label { font-size: %4px; }\n"
               "QMessageBox QLabel#qt_msgboxex_icon_label { background-color: %2; border: 1px solid %3;"
               " border-radius: 10px; padding: 8px; }\n"
               // The window's white buttons (刷新, 升级), with a softer edge.
               "QMessageBox QPushButton { color: #14202e; background-color: rgb(255,255,255);"
               " border-style: solid; border-width: 1px; border-radius: 4px; border-color: #b4c0ce;"
               " font-size: %5px; min-width: 6em; padding: 6px 12px; }\n"
               "QMessageBox QPushButton:hover { background-color: rgb(120,196,242); border-color: rgb(21,143,216); }\n"
               "QMessageBox QPushButton:pressed { color: #ffffff; background-color: rgb(21,143,216);"
               " border-color: rgb(21,143,216); }\n"
               // Keyboard users see which button Enter and Space press.
               "QMessageBox QPushButton:focus { border-width: 2px; border-color: rgb(21,143,216);"
               " padding: 5px 11px; outline: none; }\n"
               // A short text still gets a card of some width. The text itself
               // is given no width: the box measures it to choose its own,
               // wrapping a long text.
               "QMessageBox QDialogButtonBox { min-width: 280px; }\n")
        .arg(QLatin1String(accent.strip), QLatin1String(accent.tile), QLatin1String(accent.border))
        .arg(kTextPixels)
        .arg(kButtonPixels);
}

// Gives `box` the window's look; called once its icon and buttons are in
// place, before it is shown.
void dress(QMessageBox *box)
{
    const bool trouble = box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical;
    box->setStyleSheet(style_sheet(trouble ? kWarningAccent : kNewsAccent));
    // The window's buttons carry no pictures; the style may give standard
    // buttons some.
    for (QAbstractButton *button : box->buttons())
        button->setIcon(QIcon());
    // Room around the text, as on the window's card. The box sizes itself when
    // shown: a long text wraps there instead of widening it past the screen.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
        grid->setContentsMargins(22, 22, 22, 16);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(12);
    }
    // A short text stands level with the middle of the icon's tile.
    box->ensurePolished();
    auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (icon && text) {
        icon->ensurePolished();
        // Never less than the text's own lines: a box without word wrap takes
        // its height from its parts' minimum heights.
        text->ensurePolished();
        text->setMinimumHeight(qMax(icon->sizeHint().height(), text->sizeHint().height()));
    }
}

// A box in the window's look that also shows all of a text with a very long
// word in it (a file name wider than the screen allows). The box breaks such a
// word anywhere, but measures its height as if the word stood on one line, and
// so cuts off the lines after it; the box is made as tall as its text here,
// each time it has sized itself.
class StyledBox : public QMessageBox
{
public:
    StyledBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons,
              StandardButton default_button, QWidget *parent)
        : QMessageBox(icon, title, text, buttons, parent)
    {
        setDefaultButton(default_button);
        dress(this);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        fit_text();
    }
    void changeEvent(QEvent *event) override
    {
        QMessageBox::changeEvent(event);
        fit_text();
    }
    bool event(QEvent *event) override
    {
        const bool done = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest)
            fit_text();
        return done;
    }

private:
    void fit_text()
    {
        auto *text = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (!isVisible() || !text || !text->wordWrap() || !layout())
            return;
        layout()->activate();
        const int needed = text->heightForWidth(text->width());
        // The text keeps that height; the layout request this posts has the
        // box size itself again, now with room for every line.
        if (needed > text->height())
            text->setMinimumHeight(needed);
    }
};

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
    next_answer() = nullptr;
    return answer ? answer(title, text, buttons, icon) : QMessageBox::NoButton;
}

QMessageBox::StandardButton MessageBox::notice(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                               const QString &text)
{
    const QMessageBox::StandardButton given = take_next_answer(title, text, QMessageBox::Ok, icon);
    if (given != QMessageBox::NoButton)
        return given;
    // As QMessageBox::information and ::warning build theirs: the standard OK
    // button, made the default as the box's one accepting button, and a modal
    // exec().
    StyledBox box(icon, title, text, QMessageBox::Ok, QMessageBox::Ok, parent);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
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
        if (parent)
            QTimer::singleShot(0, parent, deliver);
        else
            QTimer::singleShot(0, deliver);
        return nullptr;
    }
    auto *box = new StyledBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No, parent);
    box->setEscapeButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered](int result) {
        box->deleteLater();
        if (answered)
            answered(result == QMessageBox::Yes);
    });
    box->open();
    return box;
}
