// SPDX-License-Identifier: MIT
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include "CCrashHandler.h"
#include "CJxDlgCrashReport_p.h"
#include "JxModalWatch.h"

namespace {

// Looks a child up by object name and type; a widget of another type counts as missing. A miss
// aborts the whole test program with the name, so callers use the result without a null check.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Reduces rich text to what a reader sees: tags and link targets drop out and entities are
// decoded, so the tests can compare wording apart from markup.
QString visibleText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The focus checks need this: QApplication::focusWidget() reports a dialog's widget only while its
// window is active. False means that the window did not become active in time.
bool showAndActivate(QWidget *dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

} // namespace

class tst_CrashReportDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once for each row that the slot with the same name and "_data" adds.
    void showDialogResult_data();
    void showDialogResult();
    void exitHasFocusAtOpen();
    void tabOrder_data();
    void tabOrder();
    void debugHiddenKeepsButtonPlaces();
    void emailRowHidden();
    void viewReportOpensOnRelease_data();
    void viewReportOpensOnRelease();
    void setTitle_data();
    void setTitle();
    void setMailAddress_data();
    void setMailAddress();
    void saveOnly_data();
    void saveOnly();
};

// For four rows the action is the object name of the button to click; "escape", "close" and
// "return" are keywords that showDialogResult() handles itself. Leaving without a choice gives 0,
// the same as Exit.
void tst_CrashReportDialog::showDialogResult_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("allowDebug");
    QTest::addColumn<int>("expected");

    QTest::newRow("Save") << "pbSave" << false << 100;
    QTest::newRow("Debug, when allowed") << "pbDebug" << true << 101;
    QTest::newRow("Send") << "pbSend" << false << 102;
    QTest::newRow("Exit") << "pbExit" << false << 0;
    QTest::newRow("Escape key, in the description") << "escape" << false << 0;
    QTest::newRow("closing the window") << "close" << false << 0;
    // Debug is allowed here, so the row also shows that a visible Debug button does not take the
    // Return key.
    QTest::newRow("Return at once goes to Exit") << "return" << true << 0;
}

// Through ShowDialog: the code it returns and what it leaves in the handler.
void tst_CrashReportDialog::showDialogResult()
{
    QFETCH(QString, action);
    QFETCH(bool, allowDebug);
    QFETCH(int, expected);

    CCrashHandler *handler = CCrashHandler::GetInstance();
    // The handler is shared and keeps its fields between rows. The stale values prove that
    // ShowDialog overwrites both, even with empty text.
    handler->m_userDescription = QStringLiteral("stale");
    handler->m_userEmail = QStringLiteral("stale@example.org");
    // Markup characters and a line break would come back changed if the text went through HTML on
    // its way.
    const QString typed = QStringLiteral("Opened a file, then <b>it</b> crashed.\nSecond line");

    QString title;
    // Starts as the opposite of what is expected, so the check below fails if the action never
    // ran.
    bool debugVisible = !allowDebug;
    // Must be set up before ShowDialog, which blocks in its own event loop; the watch's timer
    // fires inside that loop and drives the dialog from there.
    JxModalWatch watch(QStringLiteral("CJxDlgCrashReport"), [&](QWidget *dialog) {
        title = dialog->windowTitle();
        debugVisible = child<QPushButton>(dialog, "pbDebug")->isVisible();
        if (action == QLatin1String("return")) {
            // Nothing typed: Return must land on the focused Exit button.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // Leaves before any text is set, which is why this row expects an empty description.
            return;
        }
        // The other actions type first, so they also show that the text is kept when the dialog is
        // cancelled.
        auto *description = child<QTextEdit>(dialog, "textDescr");
        description->setPlainText(typed);
        if (action == QLatin1String("escape")) {
            // Typing in the description, as a user would be.
            description->setFocus();
            // Sent to the text edit, not to the dialog, so the key has to get past the edit to
            // close the window.
            QTest::keyClick(description, Qt::Key_Escape);
        }
        else if (action == QLatin1String("close"))
            dialog->close();
        else
            child<QPushButton>(dialog, action.toLatin1().constData())->click();
    });
    const JxReportFileList files;
    const int result = handler->ShowDialog(QStringLiteral("Demo App"), files,
                                           QStringLiteral("crash@example.org"), allowDebug);
    // Comes first, so that a dialog the watch had to close is reported as such and not as a wrong
    // result.
    QVERIFY(!watch.timedOut());
    QCOMPARE(result, expected);
    QCOMPARE(title, QStringLiteral("Demo App"));
    QCOMPARE(debugVisible, allowDebug);
    QCOMPARE(handler->m_userDescription, action == QLatin1String("return") ? QString() : typed);
    // The e-mail row is hidden, so the stale address must give way to an empty one.
    QCOMPARE(handler->m_userEmail, QString());
}

void tst_CrashReportDialog::exitHasFocusAtOpen()
{
    CJxDlgCrashReport dialog(nullptr);
    QVERIFY(showAndActivate(&dialog));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(&dialog, "pbExit"));
    // A dialog nobody has answered already holds the code of Exit.
    QCOMPARE(dialog.getReturnValue(), 0);
}

void tst_CrashReportDialog::tabOrder_data()
{
    QTest::addColumn<bool>("allowDebug");
    QTest::newRow("with Debug") << true;
    QTest::newRow("without Debug") << false;
}

// From the description through the buttons and round again, the e-mail row
// left out while hidden; Tab in the description moves on, it types nothing.
void tst_CrashReportDialog::tabOrder()
{
    QFETCH(bool, allowDebug);
    CJxDlgCrashReport dialog(nullptr);
    dialog.setAllowDebug(allowDebug);
    QVERIFY(showAndActivate(&dialog));
    auto *description = child<QTextEdit>(&dialog, "textDescr");
    description->setFocus();

    // The widgets in the order Tab should reach them, starting after the description and ending on
    // it again. With Debug that is Debug, Save, Send, Exit, description: five key presses.
    QList<QWidget *> chain;
    if (allowDebug)
        chain << child<QWidget>(&dialog, "pbDebug");
    chain << child<QWidget>(&dialog, "pbSave") << child<QWidget>(&dialog, "pbSend")
          << child<QWidget>(&dialog, "pbExit") << description;
    for (QWidget *next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // A Tab taken as input would have left a tab character here.
    QCOMPARE(dialog.getDescriptionText(), QString());
    // Focus is on the last entry now, so the way back starts one before it: with five entries the
    // indexes are 3, 2, 1, 0, ending on the first button.
    for (qsizetype i = chain.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), chain.at(i));
    }
}

void tst_CrashReportDialog::debugHiddenKeepsButtonPlaces()
{
    CJxDlgCrashReport withDebug(nullptr);
    withDebug.setAllowDebug(true);
    CJxDlgCrashReport withoutDebug(nullptr);
    withoutDebug.setAllowDebug(false);
    QVERIFY(!withDebug.isDebugEnabled()); // not on screen yet
    // Four buttons may need more than the form's width; compare at one width.
    withDebug.resize(480, 405);
    withoutDebug.resize(480, 405);
    // Both dialogs must have been shown before geometries are compared, since the layout places
    // the buttons then.
    QVERIFY(showAndActivate(&withDebug));
    QVERIFY(showAndActivate(&withoutDebug));
    QCOMPARE(withoutDebug.size(), withDebug.size());

    // The answer follows what is on screen: the same dialog said false before it was shown.
    QVERIFY(withDebug.isDebugEnabled());
    QVERIFY(!withoutDebug.isDebugEnabled());
    // geometry() is relative to the parent, so it does not matter that the two windows may stand
    // at different places.
    for (const char *name : {"pbSave", "pbSend", "pbExit"})
        QCOMPARE(child<QPushButton>(&withoutDebug, name)->geometry(),
                 child<QPushButton>(&withDebug, name)->geometry());
    // Nothing moved into the empty cell.
    const QRect debugCell = child<QPushButton>(&withDebug, "pbDebug")->geometry();
    // Only direct children are compared, because a nested widget's geometry() counts from another
    // origin. The cell comes from the other dialog, which the size check above makes comparable.
    const QList<QWidget *> widgets = withoutDebug.findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        if (widget->isVisible() && widget->parentWidget() == &withoutDebug)
            QVERIFY2(!widget->geometry().intersects(debugCell), qPrintable(widget->objectName()));
}

void tst_CrashReportDialog::emailRowHidden()
{
    CJxDlgCrashReport dialog(nullptr);
    QVERIFY(showAndActivate(&dialog));
    QVERIFY(!child<QLabel>(&dialog, "label_4")->isVisible());
    auto *email = child<QLineEdit>(&dialog, "editEmailAddress");
    QVERIFY(!email->isVisible());
    // Even text put into the hidden field must not be reported.
    email->setText(QStringLiteral("someone@example.org"));
    QCOMPARE(dialog.getEmailText(), QString());
}

void tst_CrashReportDialog::viewReportOpensOnRelease_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("withFiles");

    QTest::newRow("left button") << Qt::LeftButton << true;
    QTest::newRow("right button") << Qt::RightButton << true;
    QTest::newRow("middle button") << Qt::MiddleButton << true;
    QTest::newRow("no list set: empty table") << Qt::LeftButton << false;
}

void tst_CrashReportDialog::viewReportOpensOnRelease()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, withFiles);

    QTemporaryDir dir;
    // Nothing is written to these paths, as only the number of rows matters. The list is declared
    // before the dialog, which gets its address, and so outlives it.
    const JxReportFileList files = {
        {dir.filePath(QStringLiteral("crashinfo.xml")), QStringLiteral("Crash Log")},
        {dir.filePath(QStringLiteral("gl_info.txt")), QStringLiteral("OpenGL Information")},
    };
    CJxDlgCrashReport dialog(nullptr);
    if (withFiles)
        dialog.setFiles(&files);
    QVERIFY(showAndActivate(&dialog));
    auto *description = child<QTextEdit>(&dialog, "textDescr");
    description->setPlainText(QStringLiteral("typed before"));
    // Gives the focus a known owner, so the check after the press can tell whether the label took
    // it.
    description->setFocus();
    auto *viewDetails = child<QLabel>(&dialog, "viewDetails");

    // Tells details that never opened (-1) from an empty table (0).
    int rows = -1;
    JxModalWatch watch(QStringLiteral("CJxDlgCrashReportDetails"), [&](QWidget *details) {
        rows = details->findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount();
        details->close();
    });
    QTest::mousePress(viewDetails, button);
    // The watch polls every 10 ms, so a dialog opened by the press alone would be caught in this
    // time.
    QTest::qWait(100);
    QVERIFY2(!watch.called(), "a press alone opened the details");
    QCOMPARE(QApplication::focusWidget(), description); // the label took no focus

    QTest::mouseRelease(viewDetails, button); // returns once the details closed
    QVERIFY(watch.called());
    QCOMPARE(rows, withFiles ? 2 : 0);
    QVERIFY(dialog.isVisible());
    // The dialog's own focus widget can be read while its window is inactive; the check after
    // activating it again covers the application's focus.
    QCOMPARE(dialog.focusWidget(), child<QPushButton>(&dialog, "pbExit"));
    QVERIFY(showAndActivate(&dialog));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(&dialog, "pbExit"));
    QCOMPARE(dialog.getDescriptionText(), QStringLiteral("typed before"));
    QCOMPARE(dialog.getReturnValue(), 0);
}

void tst_CrashReportDialog::setTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("name") << "Demo App";
    QTest::newRow("empty") << "";
    // The markers must stay as they are; they would be lost if the name were put into a text that
    // goes through another arg() afterwards.
    QTest::newRow("name holding a placeholder") << "App %1 %2";
}

void tst_CrashReportDialog::setTitle()
{
    QFETCH(QString, title);
    CJxDlgCrashReport dialog(nullptr);
    // The title before setTitle(), so the next check cannot pass by itself.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    dialog.setTitle(title);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(child<QLabel>(&dialog, "textHeader")->text(),
             title + QStringLiteral(" has encountered a problem and needs to close.\n"
                                    "We apologize for any inconvenience."));
}

void tst_CrashReportDialog::setMailAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << "crash@example.org";
    QTest::newRow("empty: an empty link") << "";
}

void tst_CrashReportDialog::setMailAddress()
{
    QFETCH(QString, address);
    CJxDlgCrashReport dialog(nullptr);
    dialog.setMailAddress(address);
    const QString text = child<QLabel>(&dialog, "label_3")->text();
    QVERIFY(!text.contains(QLatin1String("%1")));
    // The address must be in the link target once, and in the visible text as well. For an empty
    // address the link is a bare "mailto:".
    QCOMPARE(text.count(QStringLiteral("href=\"mailto:%1\"").arg(address)), 1);
    QCOMPARE(visibleText(text),
             QStringLiteral("To help us improve the software, please describe what you were doing "
                            "when the error occurred, then click Send.\n"
                            "Alternatively, please click Save then e-mail the resulting file to %1.\n")
                 .arg(address));
}

void tst_CrashReportDialog::saveOnly_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("default font") << QApplication::font().pointSize();
    QTest::newRow("large font") << 14;
}

void tst_CrashReportDialog::saveOnly()
{
    QFETCH(int, pointSize);

    const QFont appFont = QApplication::font();
    QFont font = appFont;
    font.setPointSize(pointSize);
    QApplication::setFont(font);
    // A guard, because a failing check returns early and would leave the changed font to the tests
    // that follow.
    auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });

    CJxDlgCrashReport dialog(nullptr);
    dialog.setTitle(QStringLiteral("Demo App"));
    dialog.setMailAddress(QStringLiteral("crash@example.org"));
    dialog.setAllowDebug(false);
    QVERIFY(showAndActivate(&dialog));
    // Taken before saveOnly(), which may change the height but must keep this width.
    const int width = dialog.width();
    dialog.saveOnly(QStringLiteral("Demo App"), QStringLiteral("crash@example.org"));
    // Lets the event loop run, so the new layout is in place before sizes are read.
    QTest::qWait(20);

    QVERIFY(!child<QPushButton>(&dialog, "pbSend")->isEnabled());
    QVERIFY(child<QPushButton>(&dialog, "pbSave")->isEnabled());
    // isHidden() asks whether the widget itself was hidden, not just whether it is off screen.
    for (const char *name : {"label", "label_5", "textDescr", "label_4", "editEmailAddress"})
        QVERIFY2(child<QWidget>(&dialog, name)->isHidden(), name);
    // 210 pixels, unless the remaining texts need more at this font.
    QCOMPARE(dialog.width(), width);
    // If the layout needs 190 pixels at this width, the height is 210; if it needs 260, it is 260.
    QCOMPARE(dialog.height(), qMax(210, dialog.layout()->totalMinimumHeightForWidth(width)));
    QCOMPARE(child<QLabel>(&dialog, "textHeader")->text(),
             QStringLiteral("Demo App is unable to send your crash report."));
    const QString text = child<QLabel>(&dialog, "label_3")->text();
    QVERIFY(text.contains(QLatin1String("href=\"mailto:crash@example.org\"")));
    QCOMPARE(visibleText(text),
             QStringLiteral("To help us improve the software, please click Save then e-mail the "
                            "resulting file to crash@example.org.\n"));
    // Every widget still shown fits into the smaller dialog.
    const QList<QWidget *> widgets = dialog.findChildren<QWidget *>();
    // Direct children only, as their geometry() is in the dialog's coordinates.
    for (QWidget *widget : widgets)
        if (widget->isVisible() && widget->parentWidget() == &dialog)
            QVERIFY2(dialog.rect().contains(widget->geometry()), qPrintable(widget->objectName()));
}

QTEST_MAIN(tst_CrashReportDialog)
#include "tst_crashreportdialog.moc"
