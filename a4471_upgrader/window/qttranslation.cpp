#include "window/qttranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QStringList>
#include <QTranslator>

namespace {

// The catalog on the application, owned by it: when the application object
// goes, so does the translator, and the pointer turns null.
QPointer<QTranslator> &installed_translator()
{
    static QPointer<QTranslator> translator;
    return translator;
}

qint32 &installed_language()
{
    static qint32 language = -1;
    return language;
}

void remove_installed()
{
    QPointer<QTranslator> &translator = installed_translator();
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = nullptr;
    installed_language() = -1;
}

// The folders searched, in order.
QStringList translation_folders()
{
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    folders << QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    return folders;
}

// The catalog names tried in each folder, in order; none for a language whose
// texts are Qt's own.
QStringList translation_names(qint32 language)
{
    // qtbase_<locale> is the module's catalog as Qt installs it; qt_<locale>
    // is what windeployqt merges the modules' catalogs into.
    if (language == 0)
        return {QStringLiteral("qtbase_zh_CN"), QStringLiteral("qt_zh_CN")};
    return {};
}

} // namespace

bool install_qt_translation(qint32 language)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;

    if (installed_translator() && installed_language() == language)
        return true;
    remove_installed();

    const QStringList names = translation_names(language);
    if (names.isEmpty())
        return false;

    auto *translator = new QTranslator(app);
    for (const QString &folder : translation_folders()) {
        for (const QString &name : names) {
            // Only the exact file: QTranslator::load would otherwise fall back
            // to shorter names (qtbase_zh.qm, qtbase.qm) of another catalog.
            if (!QFileInfo(QDir(folder).filePath(name + QStringLiteral(".qm"))).isFile())
                continue;
            if (translator->load(name, folder) && !translator->isEmpty()) {
                QCoreApplication::installTranslator(translator);
                installed_translator() = translator;
                installed_language() = language;
                return true;
            }
        }
    }
    delete translator;
    return false;
}

QString installed_qt_translation_file()
{
    const QPointer<QTranslator> &translator = installed_translator();
    return translator ? translator->filePath() : QString();
}
