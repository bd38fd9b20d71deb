#ifndef SCREENREADER_H
#define SCREENREADER_H

// What a screen reader would be told, for a test: while a ScreenReader lives,
// every accessibility event of the process is kept (QAccessible's update
// handler), with the name its object has at that moment.
//
// Qt hands events to the handler only while accessibility is active, which
// a platform turns on when a screen reader asks; the offscreen platform has
// none. Qt's own tests switch it on through the platform integration; so does
// this, through the same entry points found at run time (they belong to Qt's
// private, versioned interface): available() says whether this Qt has them.
//
//   ScreenReader reader;
//   QVERIFY2(reader.available(), "...");
//   ... code under test ...
//   for (const ScreenReader::Heard &h : reader.heard()) ...

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QString>

#include <dlfcn.h>

class ScreenReader
{
public:
    struct Heard
    {
        QAccessible::Event type;
        QObject *object;
        QString name;
    };

    ScreenReader()
        : previous(QAccessible::installUpdateHandler(&ScreenReader::hear)), was_active(QAccessible::isActive())
    {
        current() = this;
        set_active(true);
    }
    ~ScreenReader()
    {
        if (!was_active)
            set_active(false);
        QAccessible::installUpdateHandler(previous);
        current() = nullptr;
    }
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    // Whether events reach the reader (accessibility could be switched on).
    bool available() const { return QAccessible::isActive(); }
    const QList<Heard> &heard() const { return events; }

private:
    static ScreenReader *&current()
    {
        static ScreenReader *reader = nullptr;
        return reader;
    }

    static void hear(QAccessibleEvent *event)
    {
        ScreenReader *reader = current();
        if (!reader)
            return;
        QAccessibleInterface *iface = event->accessibleInterface();
        reader->events.append({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString()});
    }

    // The platform integration's accessibility (the default one, which the
    // offscreen platform keeps) told that a screen reader is, or is no
    // longer, listening.
    static void set_active(bool active)
    {
        using Accessibility = void *(*)(const void *integration);
        using SetActive = void (*)(void *accessibility, bool active);
        void **integration = static_cast<void **>(dlsym(RTLD_DEFAULT, "_ZN22QGuiApplicationPrivate20platform_integrationE"));
        const auto accessibility =
            reinterpret_cast<Accessibility>(dlsym(RTLD_DEFAULT, "_ZNK20QPlatformIntegration13accessibilityEv"));
        const auto set = reinterpret_cast<SetActive>(dlsym(RTLD_DEFAULT, "_ZN22QPlatformAccessibility9setActiveEb"));
        if (!integration || !*integration || !accessibility || !set)
            return;
        if (void *platform = accessibility(*integration))
            set(platform, active);
    }

    QAccessible::UpdateHandler previous;
    bool was_active;
    QList<Heard> events;
};

#endif // SCREENREADER_H
