/*
 * On Windows, registers a shutdown block reason for a window on construction and, if that worked,
 * withdraws it on destruction, so the window must outlive the object.
 */
#include "window/shutdownblock.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

ShutdownBlock::ShutdownBlock(QWidget *window, const QString &reason) : window(window)
{
#ifdef Q_OS_WIN
    if (window) {
        const std::wstring text = reason.toStdWString();
        blocked = ShutdownBlockReasonCreate(reinterpret_cast<HWND>(window->winId()), text.c_str()) != FALSE;
    }
#else
    Q_UNUSED(reason);
#endif
}

ShutdownBlock::~ShutdownBlock()
{
#ifdef Q_OS_WIN
    if (blocked)
        ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window->winId()));
#endif
}
