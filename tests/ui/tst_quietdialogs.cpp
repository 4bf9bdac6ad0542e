// SPDX-License-Identifier: MIT
// The dialogs print nothing on the host's stderr: a warning there is noise in
// every crashed host's log, and hides the host's own messages.
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <utility>
#include "CJxDlgCrashReportDetails_p.h"
#include "CJxDlgCrashReport_p.h"
#include "JxModalWatch.h"

namespace {

QMutex s_mutex;
QStringList s_messages;
QtMessageHandler s_previous = nullptr;

// The offscreen platform's own notes are the test platform's, not the
// library's: it has no window manager to pass a minimum size to.
bool fromTestPlatform(const QMessageLogContext &context, const QString &text)
{
    return (context.category && QByteArray(context.category).startsWith("qt.qpa."))
        || text == QLatin1String("This plugin does not support propagateSizeHints()");
}

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg && !fromTestPlatform(context, text)) {
        QMutexLocker lock(&s_mutex);
        s_messages << QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : "default"), text);
    }
    s_previous(type, context, text);
}

QStringList takeMessages()
{
    QMutexLocker lock(&s_mutex);
    return std::exchange(s_messages, {});
}

} // namespace

class tst_QuietDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void noWarnings_data();
    void noWarnings();

private:
    QTemporaryDir m_dir;
    JxReportFileList m_files;
};

void tst_QuietDialogs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // One file of each kind the details dialog shows: text, and a file it
    // cannot read.
    QFile log(m_dir.filePath(QStringLiteral("crashinfo.xml")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("<crash/>\n");
    log.close();
    m_files = {{log.fileName(), QStringLiteral("Crash Log")},
               {m_dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("Gone")}};
    s_previous = qInstallMessageHandler(recordMessage);
}

void tst_QuietDialogs::cleanupTestCase()
{
    qInstallMessageHandler(s_previous);
}

void tst_QuietDialogs::noWarnings_data()
{
    QTest::addColumn<bool>("saveOnly");
    QTest::addColumn<bool>("allowDebug");
    QTest::newRow("report dialog, then its details") << false << false;
    QTest::newRow("save-only dialog with Debug, then its details") << true << true;
}

// Built, shown, the details opened through "View Report" and each file
// selected in them: each step that sets up or lays out a dialog.
void tst_QuietDialogs::noWarnings()
{
    QFETCH(bool, saveOnly);
    QFETCH(bool, allowDebug);
    takeMessages();
    {
        CJxDlgCrashReport dialog(nullptr);
        dialog.setTitle(QStringLiteral("Quiet App"));
        dialog.setMailAddress(QStringLiteral("crashes@example.org"));
        dialog.setAllowDebug(allowDebug);
        dialog.setFiles(&m_files);
        if (saveOnly)
            dialog.saveOnly(QStringLiteral("Quiet App"), QStringLiteral("crashes@example.org"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        int rows = -1;
        JxModalWatch watch(QStringLiteral("CJxDlgCrashReportDetails"), [&](QWidget *details) {
            auto *table = details->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
            rows = table->rowCount();
            for (int row = 0; row < rows; ++row)
                table->selectRow(row);
            details->close();
        });
        auto *viewDetails = dialog.findChild<QLabel *>(QStringLiteral("viewDetails"));
        QVERIFY(viewDetails);
        QTest::mouseClick(viewDetails, Qt::LeftButton); // returns once the details closed
        QVERIFY(watch.called());
        QCOMPARE(rows, 2);
        dialog.close();
    }
    const QStringList messages = takeMessages();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_QuietDialogs)
#include "tst_quietdialogs.moc"
