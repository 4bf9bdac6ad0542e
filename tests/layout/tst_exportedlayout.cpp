// SPDX-License-Identifier: MIT
#include <QtTest>

#include <cstddef>

#include "CCrashHandler.h"

// Hosts built against the exported class read its fields at fixed offsets:
// a field added or moved in between shifts every later one under them.
class TestExportedLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsInTheirOrder()
    {
// The class is not standard-layout (QObject base, virtuals); the offsets are
// still fixed by the compiler for a given ABI, which is what hosts depend on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        const std::size_t offsets[] = {
            offsetof(CCrashHandler, m_reportFiles),    offsetof(CCrashHandler, m_mailTo),
            offsetof(CCrashHandler, m_mailSubject),    offsetof(CCrashHandler, m_appName),
            offsetof(CCrashHandler, m_reportFolder),   offsetof(CCrashHandler, m_uploadAddress),
            offsetof(CCrashHandler, m_zipPath),        offsetof(CCrashHandler, m_userDescription),
            offsetof(CCrashHandler, m_userEmail),      offsetof(CCrashHandler, m_crashGuid),
            offsetof(CCrashHandler, m_mainThreadId),   offsetof(CCrashHandler, m_crashCallback),
            offsetof(CCrashHandler, m_crashPending),
        };
#pragma GCC diagnostic pop
        for (std::size_t i = 1; i < std::size(offsets); ++i)
            QVERIFY2(offsets[i - 1] < offsets[i], qPrintable(QStringLiteral("field %1 out of order").arg(i)));
        // Nothing between the GUID and the main thread's id: the strings are
        // packed, one QString apart.
        QCOMPARE(offsets[10] - offsets[9], sizeof(QString));
        QCOMPARE(offsets[1] - offsets[0], sizeof(JxReportFileList));
    }
};

QTEST_APPLESS_MAIN(TestExportedLayout)
#include "tst_exportedlayout.moc"
