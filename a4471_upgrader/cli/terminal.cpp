/*
 * Measures text in terminal columns and lays out a progress line that stays within a given width.
 * The width of a text is the sum over its code points, and fit() uses it to cut. bar_line()
 * divides the columns between bar, figure and text, and leaves the cutting to fit(). columns_of()
 * asks the system for the width, with 0 for unknown.
 */
#include "terminal.h"

#include <QChar>
#include <QVector>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace terminal {

namespace {

// Wide and full-width ranges of the East Asian Width property (W and F).
bool is_wide(uint c)
{
    // Both ends of each range are included.
    static const uint ranges[][2] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
        {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
        {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto &r : ranges)
        if (c >= r[0] && c <= r[1])
            return true;
    return false;
}

int width_of(uint c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
        return 0;
    return is_wide(c) ? 2 : 1;
}

} // namespace

int display_width(const QString &text)
{
    int width = 0;
    // Goes by code points, so a surrogate pair is measured once.
    for (uint c : text.toUcs4())
        width += width_of(c);
    return width;
}

QString fit(const QString &text, int columns)
{
    if (columns <= 0)
        return QString();
    if (display_width(text) <= columns)
        return text;
    // Room for the ellipsis, one column.
    QString out;
    int width = 0;
    for (uint c : text.toUcs4()) {
        const int w = width_of(c);
        // One column is kept for the ellipsis. Three wide characters in 4 columns give one
        // character and the ellipsis, 3 columns, since a second would need 4 of the 3 available.
        if (width + w > columns - 1)
            break;
        width += w;
        out += QString::fromUcs4(&c, 1);
    }
    return out + QChar(0x2026);
}

QString bar_line(int percent, const QString &text, int columns)
{
    constexpr int kWidest = 30;
    constexpr int kNarrowest = 10;
    const int value = qBound(0, percent, 100);
    // Padded to four characters, so the text does not shift between 9% and 100%.
    const QString figure = QStringLiteral("%1%").arg(value, 3);
    const int text_width = display_width(text);
    // "[" bar "] " figure " " text
    const int around = 1 + 2 + figure.size() + 1;
    int bar = qMin(kWidest, columns - around - text_width);
    // With text 26 wide, 50 columns leave a bar of 16; 40 would leave 6, so the bar stays at 10
    // and the text is cut to 22. Below 26 columns the bar goes.
    if (bar < kNarrowest)
        bar = columns - around >= kNarrowest + 8 ? kNarrowest : 0;
    if (bar == 0)
        return fit(figure + QLatin1Char(' ') + text, columns);
    // Rounded down, so the bar is full only at 100: 99 percent of 30 fills 29.
    const int filled = value * bar / 100;
    const QString head = QStringLiteral("[%1%2] %3 ")
                             .arg(QString(filled, QLatin1Char('#')), QString(bar - filled, QLatin1Char('-')), figure);
    return head + fit(text, columns - display_width(head));
}

int columns_of(int fd)
{
#ifdef Q_OS_WIN
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    // Both edges belong to the visible window, so 0 to 79 makes 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size = {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

} // namespace terminal
