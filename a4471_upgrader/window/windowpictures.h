#ifndef WINDOWPICTURES_H
#define WINDOWPICTURES_H

#include <QImage>
#include <QList>
#include <QSize>

// The window's pictures. The background (the 1366 x 768 picture
// single_test_bg.png stretched over its label, kept in the resources already
// stretched to the label's design size) takes longer to decode than anything
// else before the window's first frame: the program starts decoding it (and
// scaling it to the window's size on this screen) on a thread of its own as
// soon as the application object is made, and the window takes it when it is
// fitted to the screen.
namespace window_pictures {

// The background label's size in the form, which the picture is scaled to.
constexpr QSize kBackgroundDesignSize(1200, 805);

// Starts decoding the background for a label of `size`. Only the first call
// does anything.
void prepare(QSize size);

// The background at `size` (ARGB32 premultiplied), or a null image when the
// picture cannot be read. The first call takes prepare()'s picture over when
// it is of that size (a pixmap made of it need not copy it), waiting for it
// if need be; otherwise, and later, the picture is decoded here.
QImage take_background(QSize size);

// The program icon's images, one per size of application_icon_sizes(), in
// that order: the logo scaled smoothly into each square.
QList<QImage> icon_images();

} // namespace window_pictures

#endif // WINDOWPICTURES_H
