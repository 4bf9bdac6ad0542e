// SPDX-License-Identifier: MIT
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include "CJxDlgCrashReport_p.h"
#include "CJxDlgCrashReportDetails_p.h"

namespace {

// Why a widget's text does not fit the place it got; empty when it does.
QString cutText(QWidget *widget)
{
    const QSize got = widget->size();
    const auto tooSmall = [&](const QSize &needed) {
        return QStringLiteral("%1 needs %2x%3, got %4x%5")
            .arg(widget->objectName()).arg(needed.width()).arg(needed.height())
            .arg(got.width()).arg(got.height());
    };
    // Each kind of widget has its own measure. A kind with no branch, such as a plain container,
    // ends at the empty string and passes.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->wordWrap()) {
            // A wrapping label trades width for height, so the height is asked for the width it
            // really got. The minimum hint's width catches a word too long to break.
            const int height = label->heightForWidth(got.width());
            const int width = label->minimumSizeHint().width();
            if (height > got.height() || width > got.width())
                return tooSmall(QSize(width, height));
        } else if (!got.expandedTo(label->sizeHint()).isNull() && got.expandedTo(label->sizeHint()) != got) {
            return tooSmall(label->sizeHint());
        }
    } else if (qobject_cast<QAbstractButton *>(widget)) {
        // expandedTo() takes the larger of each dimension, so one dimension too small is enough:
        // 80x24 got and 95x20 hinted give 95x24, which differs from what the button got.
        if (got.expandedTo(widget->sizeHint()) != got)
            return tooSmall(widget->sizeHint());
    } else if (qobject_cast<QLineEdit *>(widget)) {
        // Only the height counts: a line edit scrolls a text wider than itself.
        if (widget->sizeHint().height() > got.height())
            return tooSmall(widget->sizeHint());
    } else if (auto *table = qobject_cast<QTableWidget *>(widget)) {
        QHeaderView *header = table->horizontalHeader();
        if (header->height() < header->sizeHint().height())
            return QStringLiteral("%1's header is cut").arg(widget->objectName());
        // A section's hint covers its title in the header's font, so a long translated title shows
        // up here. The cells are not measured.
        for (int column = 0; column < table->columnCount(); ++column)
            if (header->sectionSize(column) < header->sectionSizeHint(column))
                return QStringLiteral("%1's column %2 is cut").arg(widget->objectName()).arg(column);
    }
    return QString();
}

} // namespace

class tst_DialogFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsFit_data();
    void textsFit();
};

// English and every language the library ships.
const char *const s_languages[] = {"en", "de", "es", "fr", "it", "ja", "pl", "pt_BR", "ru", "zh_CN"};

// Crosses 3 dialogs, 3 font sizes and 10 languages into 90 rows and adds two with long application
// names. One more language in s_languages means nine more rows.
void tst_DialogFit::textsFit_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<qreal>("pointSize"); // 0: the default font
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("appName");

    const QString app = QStringLiteral("Sketchbook");
    for (const char *dialog : {"crash", "save only", "details"})
        for (qreal points : {0.0, 13.5, 18.0})
            for (const char *language : s_languages)
                QTest::addRow("%s, %s, %s", dialog,
                              points == 0 ? "default font" : qPrintable(QStringLiteral("%1 pt").arg(points)),
                              language)
                    << dialog << points << QString::fromLatin1(language) << app;
    QTest::newRow("crash, long name") << "crash" << 0.0 << "en"
                                      << "Sketchbook Professional Edition 2025 for Architects and Illustrators";
    QTest::newRow("crash, long name in one word, 18 pt") << "crash" << 18.0 << "de"
                                                         << "SketchbookProfessionalEdition2025";
}

// Every text of the dialog is whole in the place it got, and the dialog is
// at least as large as its form.
void tst_DialogFit::textsFit()
{
    QFETCH(QString, dialog);
    QFETCH(qreal, pointSize);
    QFETCH(QString, language);
    QFETCH(QString, appName);

    // Measured in a font without the script's glyphs, a text would fit or
    // not by the width of its missing-glyph boxes.
    const QMap<QString, QFontDatabase::WritingSystem> scripts = {
        {QStringLiteral("ja"), QFontDatabase::Japanese}, {QStringLiteral("zh_CN"), QFontDatabase::SimplifiedChinese}};
    if (scripts.contains(language) && QFontDatabase::families(scripts.value(language)).isEmpty())
        QFAIL("no font for the language's script (Debian: fonts-wqy-microhei)");

    const QFont appFont = QApplication::font();
    // QVERIFY and QFAIL return at once, so guards do the cleanup on every way out. Locals go in
    // reverse order: the dialog first, then the translator is removed, then the font comes back
    // for the next row.
    auto restoreFont = qScopeGuard([&] { QApplication::setFont(appFont); });
    if (pointSize > 0) {
        QFont font = appFont;
        font.setPointSizeF(pointSize);
        QApplication::setFont(font);
    }
    QTranslator translator;
    // The source strings are English, so that row loads no file. The others install theirs before
    // the dialog is built.
    if (language != QLatin1String("en")) {
        QVERIFY(translator.load(QStringLiteral("jxcrashrpt_") + language, QStringLiteral(JX_QM_DIR)));
        QCoreApplication::installTranslator(&translator);
    }
    auto removeTranslator = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    QTemporaryDir dir;
    // The dialog gets only the list's address, so the list is declared before shown and outlives
    // it. Neither file is created.
    const JxReportFileList files = {
        {dir.filePath(QStringLiteral("crashinfo.xml")), QStringLiteral("Crash Log")},
        {dir.filePath(QStringLiteral("%1upload.xml").arg(QStringLiteral("3f2b8c1e-9d4a-4e7b-b1c5-6a0d2e8f4b19"))),
         QStringLiteral("Upload Summary")},
    };
    std::unique_ptr<QDialog> shown;
    QSize form;
    if (dialog == QLatin1String("details")) {
        auto details = std::make_unique<CJxDlgCrashReportDetails>(nullptr);
        details->setData(&files);
        shown = std::move(details);
        form = QSize(662, 451);
    } else {
        auto crash = std::make_unique<CJxDlgCrashReport>(nullptr);
        crash->setTitle(appName);
        crash->setMailAddress(QStringLiteral("crash-reports@example.org"));
        crash->setAllowDebug(true);
        crash->setFiles(&files);
        form = QSize(344, 405);
        if (dialog == QLatin1String("save only")) {
            // Shown first, so the switch to save-only changes a dialog already laid out; 210 is
            // then the least height expected instead of 405.
            crash->show();
            crash->saveOnly(appName, QStringLiteral("crash-reports@example.org"));
            form.setHeight(210);
        }
        shown = std::move(crash);
    }
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));

    QVERIFY2(shown->width() >= form.width() && shown->height() >= form.height(),
             qPrintable(QStringLiteral("%1x%2").arg(shown->width()).arg(shown->height())));
    const QRect inside = shown->rect();
    const QList<QWidget *> widgets = shown->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // A hidden widget may never have been laid out, and one with a window of its own is not
        // bound by this dialog's edges.
        if (!widget->isVisible() || widget->window() != shown.get())
            continue;
        // Measured in the dialog's coordinates: a widget 50 wide at x 300 ends at 349, outside a
        // dialog 344 wide, whose last column is 343.
        QVERIFY2(inside.contains(QRect(widget->mapTo(shown.get(), QPoint()), widget->size())),
                 qPrintable(widget->objectName()));
        const QString cut = cutText(widget);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }
}

QTEST_MAIN(tst_DialogFit)
#include "tst_dialogfit.moc"
