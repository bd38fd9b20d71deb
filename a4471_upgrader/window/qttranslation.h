#ifndef QTTRANSLATION_H
#define QTTRANSLATION_H

#include <QString>

// Qt's own texts (the standard buttons of the notices and questions: OK, Yes,
// No) in the interface language. Language 0, Chinese, takes Qt's Chinese
// catalog; language 1, English, takes none, as Qt's texts are English.
//
// Installs the catalog of `language` on the application and returns whether
// one is installed. Called again with the same language it keeps what it has;
// with another one it swaps the catalog or removes it. Without an application
// object it does nothing and returns false.
//
// The catalog is looked for in the folder "translations" beside the
// executable first (where windeployqt puts it, merged into qt_<locale>.qm),
// then in Qt's own translations folder.
bool install_qt_translation(qint32 language);

// The file of the catalog installed by install_qt_translation, or an empty
// string when none is.
QString installed_qt_translation_file();

#endif // QTTRANSLATION_H
