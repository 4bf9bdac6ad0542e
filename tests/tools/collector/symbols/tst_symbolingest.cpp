// SPDX-License-Identifier: MIT
// Symbols at the service: a stripped host's crash reaches the dashboard with
// offsets and its build id listed as missing, then with names and lines once
// its debug file is uploaded to POST /symbols or served by debuginfod; and
// what POST /symbols answers to bad uploads.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "JxCollectorFixture.h"
#include "JxCrashSignature.h"
#include "JxReportContent.h"
#include "JxReportStore.h"
#include "JxCrashRun.h"
#include "JxFrameEnricher_p.h"
#include "JxTestArchives.h"
#include "JxTestDebuginfod.h"
#include "JxTestUploads.h"

namespace {

const QByteArray s_symbolToken = QByteArrayLiteral("symbol-token-0123");
const QByteArray s_dashboardToken = QByteArrayLiteral("dashboard-token-0123456789");

QString writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() ? path : QString();
}

// The line of the host's source that carries the marker.
int markedLine()
{
    return jxMarkedLine(QStringLiteral(JX_SYMBOL_HOST_SOURCE), QStringLiteral("// the faulting statement"));
}

struct Answer
{
    int status = -1;
    QByteArray body;
};

// A request written by hand, so that the body may be cut short or held back;
// read until the answer is whole or the server closes.
Answer rawPost(quint16 port, const QByteArray &headers, const QByteArray &body, int waitMs = 15000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("POST /symbols HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body);
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        socket.waitForReadyRead(100);
        in += socket.readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end >= 0) {
            static const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
            const qsizetype size = length.match(QString::fromLatin1(in.left(end))).captured(1).toLongLong();
            if (in.size() >= end + 4 + size)
                return {in.mid(9, 3).toInt(), in.mid(end + 4, size)};
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return {};
}

QString signatureOf(const QByteArray &reportPage)
{
    static const QRegularExpression link(QStringLiteral("<a class=\"sig\" href=\"[^\"]*\">([^<]*)</a>"));
    return link.match(QString::fromUtf8(reportPage)).captured(1);
}

} // namespace

class tst_SymbolIngest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badUploads_data();
    void badUploads();
    void slowBody();
    void inlinedFromTheLog();
    void uploadedAfterTheCrash();
    void servedByDebuginfod();

private:
    QStringList collectorArgs(const QStringList &extra = {}) const;
    QString variant(const QString &name, const QStringList &objcopy);
    QByteArray reportPage(const JxCollectorFixture &collector, const QByteArray &guid);
    QByteArray uploadCrash(const JxCollectorFixture &collector);
    // Checks the page of a report named from its symbols.
    void verifyNamed(const QByteArray &page);

    QTemporaryDir m_files;
    QString m_debugFile;
    QString m_buildId;
    QString m_tokenFile;
    QString m_dashboardTokenFile;
    QByteArray m_archive; // the stripped host's crash, as its archive
    QNetworkAccessManager m_manager;
    std::unique_ptr<JxCollectorFixture> m_collector; // for the bad uploads
};

QString tst_SymbolIngest::variant(const QString &name, const QStringList &objcopy)
{
    const QString path = m_files.filePath(name);
    return jxSucceeds(QStringLiteral("objcopy"), objcopy + QStringList{QStringLiteral(JX_SYMBOL_HOST_PATH), path})
        ? path
        : QString();
}

QStringList tst_SymbolIngest::collectorArgs(const QStringList &extra) const
{
    return QStringList{QStringLiteral("--symbols-token-file"), m_tokenFile, QStringLiteral("--dashboard"),
                       QStringLiteral("127.0.0.1:0"), QStringLiteral("--dashboard-token-file"), m_dashboardTokenFile}
        + extra;
}

void tst_SymbolIngest::initTestCase()
{
    m_debugFile = variant(QStringLiteral("jxsymbolhost.debug"), {QStringLiteral("--only-keep-debug")});
    QVERIFY(!m_debugFile.isEmpty());
    m_buildId = JxFrameEnricher::buildIdOfFile(m_debugFile);
    QVERIFY(!m_buildId.isEmpty());
    m_tokenFile = writeFile(m_files.filePath(QStringLiteral("symbol-tokens")), "# CI\nci " + s_symbolToken + "\n");
    m_dashboardTokenFile = writeFile(m_files.filePath(QStringLiteral("dashboard-token")), s_dashboardToken + "\n");
    QVERIFY(!m_tokenFile.isEmpty() && !m_dashboardTokenFile.isEmpty());

    // Built as releases ship: stripped, its debug file kept apart.
    JxCrashRun run;
    const QString host = run.root() + QStringLiteral("/jxsymbolhost");
    QVERIFY(QFile::copy(QStringLiteral(JX_SYMBOL_HOST_PATH), host));
    QVERIFY(jxSucceeds(QStringLiteral("strip"), {QStringLiteral("--strip-all"), host}));
    const JxCrashRun::Result crashed = run.run(host, {run.root()});
    QVERIFY2(crashed.finished && !crashed.crashed && crashed.exitCode == 0, describe(crashed).constData());
    const QByteArray log = jxReadFile(run.crashFolder() + QStringLiteral("/crashinfo.xml"));
    QVERIFY(log.contains(m_buildId.toLatin1()));
    m_archive = JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}});

    m_collector = std::make_unique<JxCollectorFixture>(collectorArgs(
        {QStringLiteral("--max-symbol-size"), QStringLiteral("4M"), QStringLiteral("--header-timeout"),
         QStringLiteral("300"), QStringLiteral("--rate-window"), QStringLiteral("300"), QStringLiteral("--min-body-rate"),
         QStringLiteral("4096")}));
    QVERIFY2(m_collector->isRunning(), m_collector->log().constData());
}

QByteArray tst_SymbolIngest::reportPage(const JxCollectorFixture &collector, const QByteArray &guid)
{
    return JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/report?guid=") + QString::fromLatin1(guid)),
                              s_dashboardToken)
        .body;
}

QByteArray tst_SymbolIngest::uploadCrash(const JxCollectorFixture &collector)
{
    const QByteArray guid = JxTestUploads::newGuid();
    QNetworkRequest request(collector.url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_manager.post(request, JxTestUploads::body(m_archive, guid));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (reply->isRunning())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status == 200 ? guid : QByteArray();
}

void tst_SymbolIngest::verifyNamed(const QByteArray &page)
{
    const QString text = QString::fromUtf8(page);
    QVERIFY2(text.contains(QStringLiteral("jxsymbolhost.cpp:%1").arg(markedLine())), page.constData());
    QVERIFY(text.contains(QLatin1String("visit(")));
    // Other modules (the C library, Qt) may still lack theirs.
    const qsizetype missing = text.indexOf(QLatin1String("Modules without symbols"));
    if (missing >= 0)
        QVERIFY(!text.mid(missing, text.indexOf(QLatin1String("</table>"), missing) - missing).contains(m_buildId));
    const QString signature = signatureOf(page);
    QVERIFY2(!signature.contains(QLatin1String("+0x")) && !signature.isEmpty(), qPrintable(signature));
}

void tst_SymbolIngest::badUploads_data()
{
    QTest::addColumn<QString>("file"); // a variant of the host; "text": no ELF
    QTest::addColumn<QByteArray>("token"); // empty: no Authorization
    QTest::addColumn<qint64>("declared"); // -1: the file's size
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QByteArray token = s_symbolToken;
    QTest::newRow("stored") << "debug" << token << qint64(-1) << 201 << QString();
    QTest::newRow("already there") << "debug" << token << qint64(-1) << 200 << QString();
    QTest::newRow("no token") << "debug" << QByteArray() << qint64(-1) << 401 << "valid bearer token";
    QTest::newRow("wrong token") << "debug" << QByteArray("symbol-token-0124") << qint64(-1) << 401
                                 << "valid bearer token";
    QTest::newRow("not ELF") << "text" << token << qint64(-1) << 400 << "not an ELF file";
    QTest::newRow("no build id") << "no-build-id" << token << qint64(-1) << 400 << "build id";
    QTest::newRow("stripped of debug information") << "stripped" << token << qint64(-1) << 400 << "debug";
    QTest::newRow("beyond the size limit") << "debug" << token << qint64(5 << 20) << 413 << "larger than";
}

void tst_SymbolIngest::badUploads()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, token);
    QFETCH(qint64, declared);
    QFETCH(int, status);
    QFETCH(QString, error);

    QString path = m_debugFile;
    if (file == QLatin1String("text"))
        path = writeFile(m_files.filePath(QStringLiteral("notes.txt")), "no ELF file\n");
    else if (file == QLatin1String("no-build-id"))
        path = variant(file, {QStringLiteral("--remove-section=.note.gnu.build-id")});
    else if (file == QLatin1String("stripped"))
        path = variant(file, {QStringLiteral("--strip-all")});
    QVERIFY(!path.isEmpty());
    const QByteArray data = jxReadFile(path);
    QByteArray headers = "Content-Length: " + QByteArray::number(declared < 0 ? data.size() : declared) + "\r\n";
    if (!token.isEmpty())
        headers += "Authorization: Bearer " + token + "\r\n";
    // Beyond the limit the answer comes before the body.
    const Answer answer = rawPost(m_collector->port(), headers, declared < 0 ? data : QByteArray());
    QCOMPARE(answer.status, status);
    const QJsonObject json = QJsonDocument::fromJson(answer.body).object();
    if (status < 300) {
        QCOMPARE(json.value(QLatin1String("buildId")).toString(), m_buildId);
        QCOMPARE(json.value(QLatin1String("stored")).toBool(), true);
    } else {
        QVERIFY2(json.value(QLatin1String("error")).toString().contains(error), answer.body.constData());
    }
    // Only the good file ever reaches the tree.
    const QDir tree(m_collector->storePath() + QStringLiteral("/symbols/.build-id"));
    QStringList stored;
    for (const QString &folder : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name : QDir(tree.filePath(folder)).entryList(QDir::Files))
            stored << folder + name;
    QCOMPARE(stored, QStringList{m_buildId + QStringLiteral(".debug")});
}

// A body that trickles loses its connection like an upload's, and its
// partial file goes.
void tst_SymbolIngest::slowBody()
{
    QElapsedTimer clock;
    clock.start();
    const Answer answer = rawPost(m_collector->port(),
                                  "Content-Length: 1000000\r\nAuthorization: Bearer " + s_symbolToken + "\r\n",
                                  QByteArray(100, 'x'));
    QCOMPARE(answer.status, 408);
    QVERIFY(clock.elapsed() < 10000);
    const QDir incoming(m_collector->storePath() + QStringLiteral("/symbols/.incoming"));
    QTRY_COMPARE_WITH_TIMEOUT(incoming.entryList(QDir::Files | QDir::Hidden).size(), 0, 10000);
}

// A log that lists inlined functions: they come before their frame,
// innermost first, in the index as on the page, and the signature counts
// them as frames.
void tst_SymbolIngest::inlinedFromTheLog()
{
    const QByteArray log =
        "<?xml version=\"1.0\"?>\n<Exception><ExceptionRecord Reason=\"Segmentation Violation\"/><CallStack>"
        "<Frame ModuleName=\"/opt/app/bin/app\" Function=\"run(int)\" Offset=\"16\" Address=\"0x1010\""
        " File=\"/src/app/run.cpp\" Line=\"30\">"
        "<Inline Function=\"clamp&lt;int&gt;\" File=\"/src/app/util.h\" Line=\"7\"/>"
        "<Inline Function=\"step\" File=\"/src/app/run.cpp\" Line=\"12\"/></Frame>"
        "<Frame ModuleName=\"/opt/app/bin/app\" Function=\"main\" Offset=\"9\" Address=\"0x1100\""
        " File=\"/src/app/main.cpp\" Line=\"3\"/>"
        "<Frame ModuleName=\"/opt/app/lib/lib&lt;b&gt;.so\" Offset=\"512\" Address=\"0x9200\"/>"
        "</CallStack><Modules><Module Path=\"/opt/app/lib/lib&lt;b&gt;.so\""
        " BuildId=\"00112233445566778899aabbccddeeff00112233\" Base=\"0x9000\" Size=\"4096\"/></Modules></Exception>\n";
    const QByteArray archive = JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}});
    const JxReportContent content = JxReportContent::read(archive);
    QVERIFY2(content.readable, qPrintable(content.why));
    QStringList listed;
    for (const JxCrashFrame &frame : content.frames)
        listed << QStringLiteral("%1%2 %3:%4").arg(frame.inlined ? QStringLiteral("[inlined] ") : QString(),
                                                  frame.function, QFileInfo(frame.file).fileName())
                      .arg(frame.line);
    QCOMPARE(listed, (QStringList{QStringLiteral("[inlined] clamp<int> util.h:7"),
                                  QStringLiteral("[inlined] step run.cpp:12"), QStringLiteral("run(int) run.cpp:30"),
                                  QStringLiteral("main main.cpp:3"), QStringLiteral(" :0")}));
    QCOMPARE(content.frames.first().module, QStringLiteral("/opt/app/bin/app"));
    const JxCrashFrames back = JxReportStore::framesFromJson(JxReportStore::framesToJson(content.frames));
    QCOMPARE(back.size(), content.frames.size());
    for (qsizetype i = 0; i < back.size(); ++i) {
        QCOMPARE(back[i].inlined, content.frames[i].inlined);
        QCOMPARE(back[i].function, content.frames[i].function);
    }
    QCOMPARE(JxCrashSignature::compute(content.frames), QStringLiteral("clamp<int>"));

    const QByteArray guid = JxTestUploads::newGuid();
    QNetworkRequest request(m_collector->url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = m_manager.post(request, JxTestUploads::body(archive, guid));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    reply->deleteLater();
    const QByteArray page = reportPage(*m_collector, guid);
    QCOMPARE(page.count("[inlined]"), 2);
    QVERIFY2(page.contains("<span class=\"muted\">[inlined]</span></td><td><code>step</code>"), page.constData());
    QCOMPARE(signatureOf(page), QStringLiteral("clamp&lt;int&gt;"));
    // The module without symbols, escaped.
    QVERIFY(page.contains("<td><code>/opt/app/lib/lib&lt;b&gt;.so</code></td><td><code>00112233445566778899aabbccddeeff00112233</code>"));
    QVERIFY(!page.contains("lib<b>"));
}

// The crash first, with offsets and its module listed as missing; then the
// debug file, through jxcrash-symbolize --upload; then a second crash of the
// same build, named as it arrives.
void tst_SymbolIngest::uploadedAfterTheCrash()
{
    JxCollectorFixture collector(collectorArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray guid = uploadCrash(collector);
    QVERIFY(!guid.isEmpty());

    const QByteArray before = reportPage(collector, guid);
    QVERIFY2(before.contains("jxsymbolhost+0x"), before.constData());
    QVERIFY(before.contains("Modules without symbols"));
    QVERIFY(before.contains(m_buildId.toLatin1()));
    const QString offsets = signatureOf(before);
    QVERIFY2(offsets.contains(QLatin1String("jxsymbolhost+0x")), qPrintable(offsets));
    const QByteArray missing =
        JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/symbols")), s_dashboardToken).body;
    QVERIFY2(QString::fromUtf8(missing).contains(QRegularExpression(m_buildId + QStringLiteral("</code></td><td><code>[^<]*jxsymbolhost</code></td><td class=\"n\">1<"))),
             missing.constData());

    const JxCrashRun::Result uploaded = jxRunTool(
        QStringLiteral(JX_SYMBOLIZE_PATH),
        {QStringLiteral("--upload"), QStringLiteral("http://127.0.0.1:%1/symbols").arg(collector.port()),
         QStringLiteral("--token-file"), m_tokenFile, m_debugFile});
    QVERIFY2(uploaded.finished && uploaded.exitCode == 0, describe(uploaded).constData());

    QTRY_VERIFY_WITH_TIMEOUT(reportPage(collector, guid).contains("visit("), 30000);
    const QByteArray after = reportPage(collector, guid);
    verifyNamed(after);
    if (QTest::currentTestFailed())
        return;
    // Stored as received; only the index is named.
    QCOMPARE(JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/archive?guid=") + QString::fromLatin1(guid)),
                                s_dashboardToken)
                 .body,
             m_archive);
    // The group keeps its history: its old name leads to the new one.
    const JxTestUploads::Page renamed = JxTestUploads::get(
        m_manager, collector.dashboardUrl(QStringLiteral("/group?sig=") + QString::fromLatin1(QUrl::toPercentEncoding(offsets))),
        s_dashboardToken);
    QCOMPARE(renamed.status, 200);
    QVERIFY(renamed.body.contains(guid));
    const QByteArray none =
        JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/symbols")), s_dashboardToken).body;
    QVERIFY(!none.contains(m_buildId.toLatin1()));

    const QByteArray second = uploadCrash(collector);
    QVERIFY(!second.isEmpty());
    const QByteArray page = reportPage(collector, second);
    verifyNamed(page);
    QCOMPARE(signatureOf(page), signatureOf(after));
}

// No upload: the collector asks a debuginfod server for the missing build id.
void tst_SymbolIngest::servedByDebuginfod()
{
    if (!JxTestDebuginfod::installed())
        QSKIP("debuginfod is not installed");
    JxTestDebuginfod server({m_debugFile}, QStringLiteral(JX_LOOPBACK_BIND_PATH));
    QVERIFY(server.isRunning());
    // Asked once it has scanned its folder: a miss is not asked again soon.
    const QUrl served(server.url() + QStringLiteral("buildid/") + m_buildId + QStringLiteral("/debuginfo"));
    QTRY_COMPARE_WITH_TIMEOUT(JxTestUploads::get(m_manager, served).status, 200, 30000);

    JxCollectorFixture collector(collectorArgs({QStringLiteral("--debuginfod"), server.url()}));
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray guid = uploadCrash(collector);
    QVERIFY(!guid.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(reportPage(collector, guid).contains("visit("), 30000);
    verifyNamed(reportPage(collector, guid));
    QVERIFY(QFileInfo::exists(collector.storePath() + QStringLiteral("/symbols/.build-id/") + m_buildId.left(2)
                              + QLatin1Char('/') + m_buildId.mid(2) + QStringLiteral(".debug")));
}

QTEST_GUILESS_MAIN(tst_SymbolIngest)
#include "tst_symbolingest.moc"
