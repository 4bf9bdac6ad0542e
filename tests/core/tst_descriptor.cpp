// SPDX-License-Identifier: MIT
// The crash descriptor: its exact layout, escaping, and the UTC time.
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <ctime>

#include "CCrashHandler.h"
#include "JxCrashRun.h"
#include "CJxEnvironmentUnix.h"
#include "CJxSystemServices.h"

namespace {

// Lets a test set the application version that the handler asks for; it must stay registered and
// alive while descriptors are generated.
class VersionServices : public CJxSystemServices
{
public:
    CJxNetworkAccessManager *getNetworkAccessManager() override { return nullptr; }
    // constData() of a null QByteArray points to an empty string, not to null, so a row without a
    // version gives an empty one.
    CJxString getApplicationVersion() override { return CJxString::from_ansi_str(version.constData()); }
    QByteArray version;
};

const char s_guid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

} // namespace

class tst_Descriptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void golden_data();
    void golden();
    void unopenablePath();
    void namesFromQt_data();
    void namesFromQt();

private:
    QTemporaryDir m_dir;
    VersionServices m_services;
};

void tst_Descriptor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Far from UTC, so that a local time would show.
    qputenv("TZ", "Pacific/Kiritimati");
    // Makes the C library take up the changed TZ. The zone is 14 hours ahead of UTC, so a local
    // time in the descriptor would miss golden()'s window of a few seconds by far.
    tzset();
    SetJxSystemServices(&m_services);
}

void tst_Descriptor::cleanupTestCase()
{
    SetJxSystemServices(nullptr);
}

// The expected documents hold @IMAGE@, @OS@ and @TIME@ where the value depends on the machine or
// the moment; golden() puts the same marks into the real text before it compares.
void tst_Descriptor::golden_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<JxReportFileList>("files");
    QTest::addColumn<QByteArray>("expected");

    // Full paths go in and only the last part comes out as the item's name: /tmp/gl_info.txt
    // becomes gl_info.txt. A path given twice stays listed twice, in order.
    const JxReportFileList crash{
        {"/home/u/host.log", "Host Log"},
        {"/home/u/host.log", "Host Log"},
        {"/tmp/crashinfo.xml", "Crash Log"},
        {"/tmp/gl_info.txt", "GL Info"},
        {"/tmp/printer_info.txt", "Printer Info"},
        {"/tmp/mac_info.txt", "Mac Info"},
        {QStringLiteral("/tmp/%1upload.xml").arg(QLatin1String(s_guid)), "HV Crash Report"},
        {"/tmp/crashrpt.xml", "Report Log"},
    };
    QTest::newRow("the files of a crash, a host file listed twice")
        << "Tessaline" << QByteArray("2.5.1") << crash << QByteArray(R"(<?xml version="1.0"?>
<CrashRpt>
    <CrashGUID>0f8fad5b-d9cb-469f-a165-70867728950e</CrashGUID>
    <AppName>Tessaline</AppName>
    <AppVersion>2.5.1</AppVersion>
    <ImageName>@IMAGE@</ImageName>
    <OperatingSystem>@OS@</OperatingSystem>
    <SystemTimeUTC>@TIME@</SystemTimeUTC>
    <FileList>
        <FileItem name="host.log" description="Host Log"/>
        <FileItem name="host.log" description="Host Log"/>
        <FileItem name="crashinfo.xml" description="Crash Log"/>
        <FileItem name="gl_info.txt" description="GL Info"/>
        <FileItem name="printer_info.txt" description="Printer Info"/>
        <FileItem name="mac_info.txt" description="Mac Info"/>
        <FileItem name="0f8fad5b-d9cb-469f-a165-70867728950eupload.xml" description="HV Crash Report"/>
        <FileItem name="crashrpt.xml" description="Report Log"/>
    </FileList>
</CrashRpt>
)");
    // An empty version keeps its element, written as an opening and a closing tag; the byte
    // comparison would not accept a self-closing one.
    QTest::newRow("markup characters escaped, empty version")
        << "A <b> & \"c\"" << QByteArray()
        << JxReportFileList{{"/tmp/x&y.txt", "say \"hi\" <&>"}}
        << QByteArray(R"(<?xml version="1.0"?>
<CrashRpt>
    <CrashGUID>0f8fad5b-d9cb-469f-a165-70867728950e</CrashGUID>
    <AppName>A &lt;b&gt; &amp; &quot;c&quot;</AppName>
    <AppVersion></AppVersion>
    <ImageName>@IMAGE@</ImageName>
    <OperatingSystem>@OS@</OperatingSystem>
    <SystemTimeUTC>@TIME@</SystemTimeUTC>
    <FileList>
        <FileItem name="x&amp;y.txt" description="say &quot;hi&quot; &lt;&amp;&gt;"/>
    </FileList>
</CrashRpt>
)");
    // The first literal is split after the 01 escape because the A of App is a hex digit and would
    // be read as part of it. In the expected text the two UTF-8 bytes of the accented e stand
    // outside the raw strings, where escapes work.
    QTest::newRow("characters XML does not allow are left out")
        << QStringLiteral("Bad\x01" "App\uFFFF") << QByteArray("1.0\x02")
        << JxReportFileList{{QStringLiteral("/tmp/we\x03ird.txt"), QStringLiteral("de\x1Bsc \u00E9")}}
        << QByteArray(R"(<?xml version="1.0"?>
<CrashRpt>
    <CrashGUID>0f8fad5b-d9cb-469f-a165-70867728950e</CrashGUID>
    <AppName>BadApp</AppName>
    <AppVersion>1.0</AppVersion>
    <ImageName>@IMAGE@</ImageName>
    <OperatingSystem>@OS@</OperatingSystem>
    <SystemTimeUTC>@TIME@</SystemTimeUTC>
    <FileList>
        <FileItem name="weird.txt" description="desc )" "\xC3\xA9" R"("/>
    </FileList>
</CrashRpt>
)");
}

void tst_Descriptor::golden()
{
    QFETCH(QString, appName);
    QFETCH(QByteArray, version);
    QFETCH(JxReportFileList, files);
    QFETCH(QByteArray, expected);

    // The handler is one object shared by all tests, with its fields kept between rows, so each
    // field the descriptor uses is set anew here.
    CCrashHandler *handler = CCrashHandler::GetInstance();
    handler->m_crashGuid = QLatin1String(s_guid);
    handler->m_appName = appName;
    handler->m_reportFiles = files;
    m_services.version = version;
    // Every row writes to this same path, so a shorter document must also replace a longer one in
    // full: the second row lists one file after the first row's eight.
    const QString path = m_dir.filePath(QStringLiteral("crashrpt.xml"));

    // The descriptor drops fractions of a second: made at 12:00:05.9 it says 12:00:05, which is
    // earlier than the true start. A second's margin on the lower side lets that pass.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    handler->GenerateCrashDescriptorXML(path);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();

    QMap<QString, QString> values;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        // The containers are passed over because readElementText() reports an error on child
        // elements, and FileItem carries its data in attributes.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("FileItem")
            && xml.name() != QLatin1String("FileList") && xml.name() != QLatin1String("CrashRpt"))
            values.insert(xml.name().toString(), xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(values.value(QStringLiteral("ImageName")), QCoreApplication::applicationFilePath());
    QCOMPARE(values.value(QStringLiteral("OperatingSystem")), CJxEnvironmentUnix::getMacOSVersion());

    const QString time = values.value(QStringLiteral("SystemTimeUTC"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(time).hasMatch(),
             qPrintable(time));
    // Without a zone in the text the parsed time counts as local. setTimeSpec() keeps the clock
    // reading and changes only its zone, where a conversion would shift it by 14 hours.
    QDateTime asUtc = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    asUtc.setTimeSpec(Qt::UTC);
    QVERIFY2(asUtc >= before && asUtc <= after, qPrintable(time + QLatin1Char(' ') + before.toString(Qt::ISODate)));

    // The substituted values: the rest is compared byte for byte.
    auto substitute = [&text](const char *element, const char *placeholder) {
        // The value runs up to the next opening bracket, and an element with attributes does not
        // match: it would keep its value and fail the comparison.
        const QString pattern = QStringLiteral("<%1>[^<]*</%1>").arg(QLatin1String(element));
        QString decoded = QString::fromUtf8(text);
        decoded.replace(QRegularExpression(pattern),
                        QStringLiteral("<%1>%2</%1>").arg(QLatin1String(element), QLatin1String(placeholder)));
        text = decoded.toUtf8();
    };
    substitute("ImageName", "@IMAGE@");
    substitute("OperatingSystem", "@OS@");
    substitute("SystemTimeUTC", "@TIME@");
    QCOMPARE(text, expected);
}

void tst_Descriptor::unopenablePath()
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    handler->m_reportFiles = {{"/tmp/crashrpt.xml", "Report Log"}};
    // The folder does not exist and must not be created either; the call just has to return and
    // leave nothing behind.
    const QString missing = m_dir.filePath(QStringLiteral("missing/crashrpt.xml"));
    handler->GenerateCrashDescriptorXML(missing);
    QVERIFY(!QFileInfo::exists(missing));

    // A descriptor left from an earlier crash keeps its content.
    const QString readOnly = m_dir.filePath(QStringLiteral("old/crashrpt.xml"));
    QVERIFY(QDir().mkpath(QFileInfo(readOnly).path()));
    {
        QFile old(readOnly);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    // Opening for writing empties the file if it succeeds, as it does for root, but then the test
    // stops here and the lost content no longer matters.
    if (QFile(readOnly).open(QIODevice::WriteOnly))
        QSKIP("running with permissions that ignore a read-only file");
    handler->GenerateCrashDescriptorXML(readOnly);
    QFile old(readOnly);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier"));
}

// What the installation and the host kernel leave empty, the host has told
// Qt; the descriptor says which names came from there.
void tst_Descriptor::namesFromQt_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QByteArray>("expected");

    // Each fragment ends with the opening of ImageName, so an Organization element that does not
    // belong there shows up as a mismatch.
    QTest::newRow("all given: as specified, no organisation")
        << "Tessaline" << QByteArray("2.5.1") << QString()
        << QByteArray("    <AppName>Tessaline</AppName>\n    <AppVersion>2.5.1</AppVersion>\n    <ImageName>");
    QTest::newRow("name and version from Qt")
        << QString() << QByteArray() << QString()
        << QByteArray("    <AppName source=\"QCoreApplication\">Qt Name</AppName>\n"
                      "    <AppVersion source=\"QCoreApplication\">9.8.7</AppVersion>\n    <ImageName>");
    QTest::newRow("the organisation Qt knows, the rest given")
        << "Tessaline" << QByteArray("2.5.1") << "Brannock Test"
        << QByteArray("    <AppName>Tessaline</AppName>\n    <AppVersion>2.5.1</AppVersion>\n"
                      "    <Organization source=\"QCoreApplication\">Brannock Test</Organization>\n    <ImageName>");
}

void tst_Descriptor::namesFromQt()
{
    QFETCH(QString, appName);
    QFETCH(QByteArray, version);
    QFETCH(QString, organization);
    QFETCH(QByteArray, expected);

    const QString oldName = QCoreApplication::applicationName();
    // Runs also when a check fails and returns early. The names are global to the process, and
    // golden()'s empty version row expects Qt to know no version.
    const auto restore = qScopeGuard([oldName] {
        QCoreApplication::setApplicationName(oldName);
        QCoreApplication::setApplicationVersion(QString());
        QCoreApplication::setOrganizationName(QString());
    });
    QCoreApplication::setApplicationName(QStringLiteral("Qt Name"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QCoreApplication::setOrganizationName(organization);
    CCrashHandler *handler = CCrashHandler::GetInstance();
    handler->m_crashGuid = QLatin1String(s_guid);
    handler->m_appName = appName;
    handler->m_reportFiles = {};
    m_services.version = version;
    const QString path = m_dir.filePath(QStringLiteral("names.xml"));
    handler->GenerateCrashDescriptorXML(path);

    const QByteArray text = jxReadFile(path);
    // Tying the fragment to the end of the GUID element leaves no room for extra elements before
    // the names.
    QVERIFY2(text.contains("</CrashGUID>\n" + expected), text.constData());
}

QTEST_MAIN(tst_Descriptor)
#include "tst_descriptor.moc"
