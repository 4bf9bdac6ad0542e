// SPDX-License-Identifier: MIT
#include <QAccessible>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>
#include "CJxDlgCrashReport_p.h"
#include "CJxDlgCrashReportDetails_p.h"
#include "crInstallTranslator.h"

namespace {

// A label's text() gives the markup as well. A text document drops the tags and resolves the
// entities, which leaves the words a user reads.
QString visibleText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The accessible name of every control of both dialogs (what takes focus,
// and "View Report"), by object name.
QMap<QString, QString> controlNames(const QString &filePath)
{
    QMap<QString, QString> names;
    const JxReportFileList files = {{filePath, QStringLiteral("Crash Log")}};
    // Both dialogs are built anew on each call, so the names come in the language installed at
    // that moment; accessibleNames() calls this once before and once after installing German.
    CJxDlgCrashReport crash(nullptr);
    crash.setAllowDebug(true);
    CJxDlgCrashReportDetails details(nullptr);
    details.setData(&files);
    for (QWidget *dialog : {static_cast<QWidget *>(&crash), static_cast<QWidget *>(&details)}) {
        const QList<QWidget *> widgets = dialog->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (widget->focusPolicy() == Qt::NoFocus && widget->objectName() != QLatin1String("viewDetails"))
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            // A widget without an accessible interface is entered with an empty name, not left
            // out, so accessibleNames() fails on it. Two widgets with one object name share an
            // entry, the later one's.
            names.insert(widget->objectName(), accessible ? accessible->text(QAccessible::Name) : QString());
        }
    }
    return names;
}

} // namespace

class tst_Translations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tsFilesComplete_data();
    void tsFilesComplete();
    void germanDialogs();
    void embeddedTranslator_data();
    void embeddedTranslator();
    void accessibleNames();
};

void tst_Translations::tsFilesComplete_data()
{
    QTest::addColumn<QString>("path");
    const QFileInfoList files = QDir(QStringLiteral(JX_TS_DIR)).entryInfoList({QStringLiteral("*.ts")});
    // A wrong or empty folder must fail here rather than leave the test without rows.
    QVERIFY(!files.isEmpty());
    for (const QFileInfo &file : files)
        QTest::newRow(qPrintable(file.fileName())) << file.filePath();
}

// Every message translated, and the placeholders and markup kept.
void tst_Translations::tsFilesComplete()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument ts;
    QVERIFY(ts.setContent(&file));
    const QDomNodeList messages = ts.elementsByTagName(QStringLiteral("message"));
    // The checks on the messages sit in the loop below, so a file with few or none would pass
    // almost unseen; the floor catches it.
    QVERIFY(messages.size() > 20);
    // The word boundary keeps the p from matching a pre tag; closing tags do not match either, as
    // a slash follows their bracket.
    const QRegularExpression tags(QStringLiteral("<(a|p|span|body)\\b"));
    for (int i = 0; i < messages.size(); ++i) {
        const QDomElement message = messages.at(i).toElement();
        const QString source = message.firstChildElement(QStringLiteral("source")).text();
        const QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
        // Qt Linguist marks a translation as unfinished, vanished or obsolete in the type
        // attribute; a finished one has none.
        QVERIFY2(!translation.hasAttribute(QStringLiteral("type")), qPrintable(source));
        QVERIFY2(!translation.text().isEmpty(), qPrintable(source));
        // A lost placeholder would drop the value that arg() fills in, and an added one would
        // repeat it.
        QCOMPARE(translation.text().count(QLatin1String("%1")), source.count(QLatin1String("%1")));
        QCOMPARE(translation.text().count(tags), source.count(tags));
    }
}

void tst_Translations::germanDialogs()
{
    QTranslator german;
    // load() builds the file name from the base name, the prefix and the locale, and drops parts
    // of the locale until a file is found, so the German locale reaches jxcrashrpt_de.qm.
    QVERIFY(german.load(QLocale(QLocale::German), QStringLiteral("jxcrashrpt"), QStringLiteral("_"),
                        QStringLiteral(JX_QM_DIR)));
    QVERIFY(QCoreApplication::installTranslator(&german));

    CJxDlgCrashReport dialog(nullptr);
    dialog.setTitle(QStringLiteral("Demo"));
    dialog.setMailAddress(QStringLiteral("crash@example.org"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbSend"))->text(), QStringLiteral("Senden"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbSave"))->text(), QStringLiteral("Speichern"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbExit"))->text(), QStringLiteral("Beenden"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("textHeader"))->text(),
             QStringLiteral("Demo hat ein Problem festgestellt und muss beendet werden.\n"
                            "Wir bitten, die Unannehmlichkeiten zu entschuldigen."));
    QCOMPARE(visibleText(dialog.findChild<QLabel *>(QStringLiteral("viewDetails"))->text()),
             QStringLiteral("Bericht anzeigen"));
    const QString explanation = visibleText(dialog.findChild<QLabel *>(QStringLiteral("label_3"))->text());
    QVERIFY2(explanation.contains(QLatin1String("per E-Mail an crash@example.org schicken.")),
             qPrintable(explanation));
    dialog.saveOnly(QStringLiteral("Demo"), QStringLiteral("crash@example.org"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("textHeader"))->text(),
             QStringLiteral("Demo kann Ihren Absturzbericht nicht senden."));
    QVERIFY(visibleText(dialog.findChild<QLabel *>(QStringLiteral("label_3"))->text())
                .startsWith(QLatin1String("Bitte helfen Sie uns")));

    QTemporaryDir dir;
    QFile log(dir.filePath(QStringLiteral("crashinfo.xml")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    // 2048 bytes are exactly 2 times 1024, so the size column below reads 2 KB with no rounding
    // involved.
    log.write(QByteArray(2048, 'x'));
    log.close();
    const JxReportFileList files = {{log.fileName(), QStringLiteral("Crash Log")}};
    CJxDlgCrashReportDetails details(nullptr);
    details.setData(&files);
    auto *table = details.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(details.windowTitle(), QStringLiteral("Details des Absturzberichts"));
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QString::fromUtf8("Größe"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("XML-Datei"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("2 KB"));

    // A failed check returns before this line; the translator's destructor then takes it out of
    // the application itself.
    QCoreApplication::removeTranslator(&german);
}

// Each row gives a locale, whether a translation is expected for it, and the send button's text
// afterwards. Austria has no translation of its own and must come out as German; Finnish must give
// false and the English text.
void tst_Translations::embeddedTranslator_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("sendButton");
    QTest::newRow("German from the resource") << QLocale(QLocale::German, QLocale::Austria) << true << QStringLiteral("Senden");
    QTest::newRow("Brazilian Portuguese") << QLocale(QLocale::Portuguese, QLocale::Brazil) << true << QStringLiteral("Enviar");
    QTest::newRow("Simplified Chinese") << QLocale(QLocale::Chinese, QLocale::China) << true << QString::fromUtf8("发送");
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese) << true << QString::fromUtf8("送信");
    QTest::newRow("no such translation: English") << QLocale(QLocale::Finnish) << false << QStringLiteral("Send");
}

// The embedded copy needs no path, and a later call replaces the language.
void tst_Translations::embeddedTranslator()
{
    QFETCH(QLocale, locale);
    QFETCH(bool, installed);
    QFETCH(QString, sendButton);
    // German goes in first, so each row starts with a language installed. In the Finnish row the
    // second call returns false, yet the button must read Send: the German has to be gone even
    // when nothing takes its place.
    QCOMPARE(crInstallTranslator(QLocale(QLocale::German)), true);
    QCOMPARE(crInstallTranslator(locale), installed);
    CJxDlgCrashReport dialog(nullptr);
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pbSend"))->text(), sendButton);
    crInstallTranslator(QLocale::c()); // English again for the next test
}

// Every control has a name for assistive tools, and it is translated.
void tst_Translations::accessibleNames()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("crashinfo.xml"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<crash/>");
    file.close();

    const QMap<QString, QString> english = controlNames(log);
    QTranslator german;
    QVERIFY(german.load(QLocale(QLocale::German), QStringLiteral("jxcrashrpt"), QStringLiteral("_"),
                        QStringLiteral(JX_QM_DIR)));
    QVERIFY(QCoreApplication::installTranslator(&german));
    const QMap<QString, QString> translated = controlNames(log);
    QCoreApplication::removeTranslator(&german);

    // The key sets must match first: value() gives an empty string for a missing key, and that
    // would pass below as a name different from the English one. QMap keeps its keys sorted, so
    // the lists compare directly.
    QCOMPARE(translated.keys(), english.keys());
    // These must be among the names found, so that a control renamed or no longer taking focus
    // does not drop out of the loop below unnoticed.
    for (const char *name : {"textDescr", "editEmailAddress", "pbExit", "viewDetails", "tableWidget",
                             "lineEditName", "lineEditDescr", "teFileContent_1"})
        QVERIFY2(english.contains(QLatin1String(name)), name);
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
        // Different from the English is taken as translated, so a control whose name is spelled
        // alike in both languages, such as a bare Name, would fail.
        QVERIFY2(translated.value(it.key()) != it.value(), qPrintable(it.key() + QLatin1String(": ") + it.value()));
    }
}

QTEST_MAIN(tst_Translations)
#include "tst_translations.moc"
