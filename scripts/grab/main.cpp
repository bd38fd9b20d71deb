// Waits for a mapped top-level X window with the given title, grabs its
// contents (with the alpha channel when the window has one), crops away the
// fully transparent border and writes a PNG.
//
//   a4471_grab <title> <out.png> [seconds to wait, default 30] [screen]
//
// The window counts as ready once two grabs a quarter second apart are equal.
// With "screen", the picture is the whole screen instead, once that window
// has settled: every window laid at its place over a plain desktop, so that
// one sees how the window sits on a screen of that size, and a notice over it.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T *p) { return Reply<T>(p, &std::free); }

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
}

QByteArray title_of(xcb_connection_t *c, xcb_window_t w, xcb_atom_t net_wm_name)
{
    for (xcb_atom_t property : {net_wm_name, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        auto r = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
        if (r && xcb_get_property_value_length(r.get()) > 0)
            return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())),
                              xcb_get_property_value_length(r.get()));
    }
    return QByteArray();
}

xcb_window_t find_window(xcb_connection_t *c, xcb_window_t root, const QByteArray &title, xcb_atom_t net_wm_name)
{
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
        auto attr = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (title_of(c, children[i], net_wm_name) == title)
            return children[i];
    }
    return XCB_WINDOW_NONE;
}

QImage grab(xcb_connection_t *c, xcb_window_t w)
{
    auto geo = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!geo)
        return QImage();
    auto img = reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u), nullptr));
    if (!img)
        return QImage();
    const int width = geo->width, height = geo->height;
    const int length = xcb_get_image_data_length(img.get());
    if (length < width * height * 4)
        return QImage(); // only 24/32-bit pixels are handled
    const QImage::Format format = geo->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const int stride = length / height;
    QImage out(width, height, format);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.scanLine(y), xcb_get_image_data(img.get()) + y * stride, size_t(width) * 4);
    return out;
}

QRect opaque_bounds(const QImage &img)
{
    if (!img.hasAlphaChannel())
        return img.rect();
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x]) > 0) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Every viewable top-level window, bottom to top, each laid at its place
// with its alpha over a plain desktop of the screen's size (the X server has
// no compositor to do it).
QImage desktop(xcb_connection_t *c, xcb_window_t root, int width, int height)
{
    QImage desk(width, height, QImage::Format_RGB32);
    desk.fill(QColor(0x3a, 0x4a, 0x5c));
    QPainter p(&desk);
    auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return desk;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attr = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        auto at = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, children[i], root, 0, 0), nullptr));
        const QImage shot = grab(c, children[i]);
        if (at && !shot.isNull())
            p.drawImage(at->dst_x, at->dst_y, shot);
    }
    return desk;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <window title> <out.png> [seconds]\n", argv[0]);
        return 2;
    }
    const QByteArray title(argv[1]);
    const double wait_s = argc > 3 ? std::atof(argv[3]) : 30;
    const bool on_screen = argc > 4 && std::strcmp(argv[4], "screen") == 0;

    int screen_number = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");

    const double deadline = now_s() + wait_s;
    QImage previous;
    while (now_s() < deadline) {
        const xcb_window_t w = find_window(c, root, title, net_wm_name);
        if (w != XCB_WINDOW_NONE) {
            const QImage shot = grab(c, w);
            const QRect bounds = opaque_bounds(shot);
            if (!bounds.isEmpty() && shot == previous) {
                QImage out = shot.copy(bounds);
                if (on_screen)
                    out = desktop(c, root, it.data->width_in_pixels, it.data->height_in_pixels);
                xcb_disconnect(c);
                if (!out.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
                    std::fprintf(stderr, "cannot write %s\n", argv[2]);
                    return 1;
                }
                return 0;
            }
            previous = shot;
        }
        sleep_ms(250);
    }
    xcb_disconnect(c);
    std::fprintf(stderr, "no settled window titled \"%s\" within %.0f s\n", argv[1], wait_s);
    return 1;
}
