// Qt's own texts in the interface language: the standard buttons of the
// notices (OK) and of the question (Yes / No) come out Chinese for language 0
// and English for language 1, and a change of language swaps or removes the
// catalog. The Chinese catalog is a package installed by
// scripts/install-deps.sh; without it these tests fail.

#include "window/messagebox.h"
#include "window/qttranslation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

struct ButtonTexts
{
    QString ok;
    QString yes;
    QString no;
};

const ButtonTexts kChinese {QStringLiteral("确定"), QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")};
const ButtonTexts kEnglish {QStringLiteral("OK"), QStringLiteral("&Yes"), QStringLiteral("&No")};

// The texts Qt gives its standard buttons, straight from its catalog.
ButtonTexts theme_texts()
{
    return {QCoreApplication::translate("QPlatformTheme", "OK"),
            QCoreApplication::translate("QPlatformTheme", "&Yes"),
            QCoreApplication::translate("QPlatformTheme", "&No")};
}

QString system_catalog()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
}

// The folder "translations" beside the test executable, where a deployed
// program carries its catalogs.
QString deployed_folder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/translations"); }

// The OK button's text of a notice shown the way the program shows one.
QString notice_ok_text()
{
    QString text = QStringLiteral("<no notice>");
    QTimer::singleShot(0, [&text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        const QList<QAbstractButton *> buttons = box->buttons();
        text = buttons.size() == 1 && box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->text()
                                                                    : QStringLiteral("<not one OK button>");
        box->done(QMessageBox::Ok);
    });
    MessageBox::warning(nullptr, QStringLiteral("title"), QStringLiteral("text"));
    return text;
}

// The Yes and No buttons' texts of a question asked the way the program asks one.
QPair<QString, QString> question_texts()
{
    bool answered = false;
    QPointer<QMessageBox> box = MessageBox::ask(nullptr, QStringLiteral("title"), QStringLiteral("text"),
                                                [&answered](bool) { answered = true; });
    if (!box || box->buttons().size() != 2 || !box->button(QMessageBox::Yes) || !box->button(QMessageBox::No))
        return {QStringLiteral("<not Yes and No>"), QString()};
    const QPair<QString, QString> texts(box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text());
    box->button(QMessageBox::No)->click();
    if (!QTest::qWaitFor([&box] { return box.isNull(); }, 5000) || !answered)
        return {QStringLiteral("<not answered>"), QString()};
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(ButtonTexts)

class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttons_follow_language_data();
    void buttons_follow_language();
    void changes_of_language_data();
    void changes_of_language();
    void deployed_catalog_first_data();
    void deployed_catalog_first();
};

void TestTranslation::initTestCase()
{
    QVERIFY2(QFileInfo(system_catalog()).isFile(),
             qPrintable(system_catalog() + QStringLiteral(" is missing (package qttranslations5-l10n)")));
    QVERIFY2(!QFileInfo::exists(deployed_folder()),
             qPrintable(deployed_folder() + QStringLiteral(" exists; a test left it behind")));
}

void TestTranslation::init()
{
    // Start from Qt's own English texts.
    install_qt_translation(1);
    QCOMPARE(theme_texts().ok, kEnglish.ok);
}

void TestTranslation::cleanup()
{
    install_qt_translation(1);
    QDir(deployed_folder()).removeRecursively();
}

void TestTranslation::buttons_follow_language_data()
{
    QTest::addColumn<qint32>("language");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<ButtonTexts>("texts");

    QTest::newRow("0 Chinese") << 0 << true << kChinese;
    QTest::newRow("1 English") << 1 << false << kEnglish;
    // A language the settings may name but Qt has no catalog chosen for.
    QTest::newRow("2 none") << 2 << false << kEnglish;
}

void TestTranslation::buttons_follow_language()
{
    QFETCH(qint32, language);
    QFETCH(bool, installed);
    QFETCH(ButtonTexts, texts);

    QCOMPARE(install_qt_translation(language), installed);
    QCOMPARE(installed_qt_translation_file().isEmpty(), !installed);
    if (installed)
        QCOMPARE(QFileInfo(installed_qt_translation_file()).canonicalFilePath(),
                 QFileInfo(system_catalog()).canonicalFilePath());

    const ButtonTexts theme = theme_texts();
    QCOMPARE(theme.ok, texts.ok);
    QCOMPARE(theme.yes, texts.yes);
    QCOMPARE(theme.no, texts.no);

    QCOMPARE(notice_ok_text(), texts.ok);
    const QPair<QString, QString> question = question_texts();
    QCOMPARE(question.first, texts.yes);
    QCOMPARE(question.second, texts.no);
}

void TestTranslation::changes_of_language_data()
{
    QTest::addColumn<QList<qint32>>("languages");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("ok");

    // A second call with the same language must not stack a second catalog,
    // which a later change would leave behind.
    QTest::newRow("0 0 1") << QList<qint32>{0, 0, 1} << false << kEnglish.ok;
    QTest::newRow("0 1") << QList<qint32>{0, 1} << false << kEnglish.ok;
    QTest::newRow("0 2") << QList<qint32>{0, 2} << false << kEnglish.ok;
    QTest::newRow("0 1 0") << QList<qint32>{0, 1, 0} << true << kChinese.ok;
    QTest::newRow("1 0") << QList<qint32>{1, 0} << true << kChinese.ok;
    QTest::newRow("0 0") << QList<qint32>{0, 0} << true << kChinese.ok;
}

void TestTranslation::changes_of_language()
{
    QFETCH(QList<qint32>, languages);
    QFETCH(bool, installed);
    QFETCH(QString, ok);

    bool last = false;
    for (qint32 language : languages)
        last = install_qt_translation(language);
    QCOMPARE(last, installed);
    QCOMPARE(installed_qt_translation_file().isEmpty(), !installed);
    QCOMPARE(theme_texts().ok, ok);
    QCOMPARE(notice_ok_text(), ok);
}

void TestTranslation::deployed_catalog_first_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    // windeployqt merges the modules' catalogs into qt_<locale>.qm; a catalog
    // copied by hand keeps the module's name.
    QTest::newRow("qt_zh_CN") << QStringLiteral("qt_zh_CN.qm") << true;
    QTest::newRow("qtbase_zh_CN") << QStringLiteral("qtbase_zh_CN.qm") << true;
    // A damaged file there is passed over for Qt's own folder.
    QTest::newRow("damaged") << QStringLiteral("qt_zh_CN.qm") << false;
}

void TestTranslation::deployed_catalog_first()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    QVERIFY(QDir().mkpath(deployed_folder()));
    const QString deployed = deployed_folder() + QLatin1Char('/') + name;
    if (valid) {
        QVERIFY(QFile::copy(system_catalog(), deployed));
    } else {
        QFile f(deployed);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray(4096, 'x')) == 4096);
    }

    QVERIFY(install_qt_translation(0));
    const QString expected = valid ? deployed : system_catalog();
    QCOMPARE(QFileInfo(installed_qt_translation_file()).canonicalFilePath(),
             QFileInfo(expected).canonicalFilePath());
    QCOMPARE(notice_ok_text(), kChinese.ok);
}

QTEST_MAIN(TestTranslation)
#include "test_translation.moc"
