#ifndef CLI_TERMINAL_H
#define CLI_TERMINAL_H

#include <QString>

// The command line's progress bar on a terminal: how wide a text shows, and
// the bar's line fitted into the terminal's width.
namespace terminal {

// The columns `text` takes on a terminal: two for a wide (East Asian) or
// full-width character, none for a combining mark or a control character,
// one for any other.
int display_width(const QString &text);

// `text` cut to at most `columns` columns, ending in "…" when it was cut.
QString fit(const QString &text, int columns);

// The bar's line for `percent` (0..100) and `text`, at most `columns` columns
// wide: "[#####-----] 42% TX1：发送固件 10/261". The bar narrows, and then
// the text is cut, before the line would be wider; on a very narrow terminal
// only the figure and what fits of the text remain.
QString bar_line(int percent, const QString &text, int columns);

// The width of the terminal behind a file descriptor (POSIX: TIOCGWINSZ; on
// Windows the console's buffer); 0 when it is not a terminal or does not say.
int columns_of(int fd);

} // namespace terminal

#endif // CLI_TERMINAL_H
