// SPDX-License-Identifier: MIT
// The symbol store: what a symbol upload is answered, what is stored and
// found, the same fetched from a real debuginfod server, and a stripped
// host's crash named from the store once its debug file is there.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include "JxCrashRun.h"
#include "JxReportContent.h"
#include "JxSymbolStore.h"
#include "JxTestArchives.h"
#include "JxTestDebuginfod.h"

namespace {

// The unnamed one of the two tokens that initTestCase() registers. The refused rows of
// upload_data() are built around its spelling, so changing it means changing "s3cret-tokeN" and
// "s3cret" there as well.
const QByteArray s_token = QByteArrayLiteral("s3cret-token");

// The line of the host's source that carries the marker.
int markedLine()
{
    // The line is looked up in the source when the test runs, so edits that move the marked
    // statement need no change here, as long as the host was built from that same source.
    return jxMarkedLine(QStringLiteral(JX_SYMBOL_HOST_SOURCE), QStringLiteral("// the faulting statement"));
}

// A body that is not a JSON object gives an empty object, so a malformed answer shows up as a
// failed comparison in the caller.
QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// The innermost place of each frame: its first inlined function's, or its own.
QString innermost(const JxSymbolStore::Frame &frame)
{
    // With inlining, one machine frame covers several source places, and the first entry of the
    // inlined list is taken as the deepest. A frame at walk.cpp:30 with an inlined entry at
    // node.cpp:12 gives "node.cpp:12"; without inlined entries it gives "walk.cpp:30".
    const QString file = frame.inlined.isEmpty() ? frame.frame.file : frame.inlined.first().file;
    const int line = frame.inlined.isEmpty() ? frame.frame.line : frame.inlined.first().line;
    return QFileInfo(file).fileName() + QLatin1Char(':') + QString::number(line);
}

} // namespace

// Runs the symbol store against real ELF files, all derived from one small host program.
// initTestCase() makes the host's debug file, its build id and the accepted tokens, and the tests
// share these as read-only input. Each test opens its own store in a temporary folder, so nothing
// stored by one test or data row is seen by another. Uploads are driven three ways: by calling
// JxSymbolUpload directly, by adding files to the store, and by running the command line tool
// against a small HTTP server inside the test process.
class tst_SymbolStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void upload_data();
    void upload();
    void storedThenFound();
    void fullDebugFileReplacesSymbolTable();
    void fromDebuginfod();
    void strippedHostSymbolised();
    void uploadTool_data();
    void uploadTool();

private:
    // A copy of the host made by tool arguments, in the fixture's folder.
    QString variant(const QString &name, const QStringList &objcopy);

    // Holds the objcopy results for as long as the test object lives, because later tests still
    // read m_debugFile from it. Variants share this one folder, so two different variants need
    // different names.
    QTemporaryDir m_files;
    QString m_debugFile; // the host's debug information alone
    // Read from the debug file, but equally the id of the host and of each variant that keeps its
    // .note.gnu.build-id section. That shared id is what ties a stripped binary to its debug file.
    QString m_buildId;
    QList<JxSymbolToken> m_tokens;
};

// The options go before the input and output paths, as objcopy expects, and the host itself is
// left unchanged. An empty string means objcopy failed.
QString tst_SymbolStore::variant(const QString &name, const QStringList &objcopy)
{
    const QString path = m_files.filePath(name);
    if (!jxSucceeds(QStringLiteral("objcopy"), objcopy + QStringList{QStringLiteral(JX_SYMBOL_HOST_PATH), path}))
        return QString();
    return path;
}

// Qt Test runs this before the other slots and skips them if it fails, so they can use the members
// below without checking them again.
void tst_SymbolStore::initTestCase()
{
    m_debugFile = variant(QStringLiteral("host.debug"), {QStringLiteral("--only-keep-debug")});
    QVERIFY(!m_debugFile.isEmpty());
    m_buildId = JxFrameEnricher::buildIdOfFile(m_debugFile);
    QVERIFY(JxSymbolStore::isBuildId(m_buildId));
    // Four kinds of line go in: a comment, a token alone, a blank line, and a name and token
    // separated by several spaces. Two tokens must come out, the second named "ci", which shows
    // that comments and blanks are dropped and that the first word is a name when a second one
    // follows.
    m_tokens = JxSymbolUpload::parseTokens("# who may upload\n" + s_token + "\n\nci   other-token\n");
    QCOMPARE(m_tokens.size(), 2);
    QCOMPARE(m_tokens[1].name, QStringLiteral("ci"));
}

void tst_SymbolStore::upload_data()
{
    QTest::addColumn<QString>("file"); // a variant of the host, or literal text
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<qint64>("declared"); // -1: the body's size, -2: none
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("status");
    // A part of the expected error message, searched for in the answer's "error" value. Rows that
    // expect 201 don't use it.
    QTest::addColumn<QString>("error");

    const QByteArray bearer = "Bearer " + s_token;
    const qint64 big = JxSymbolUpload::s_defaultMaxBytes;
    QTest::newRow("debug file") << "debug" << bearer << qint64(-1) << big << 201 << QString();
    // The scheme is matched without regard to case, here "bearer" and in the next row "BEARER",
    // while the token itself is case-sensitive, as the "wrong token" row shows by changing one
    // letter.
    QTest::newRow("lower-case scheme") << "debug" << ("bearer " + s_token) << qint64(-1) << big << 201 << QString();
    QTest::newRow("named token, no length") << "debug" << QByteArray("BEARER other-token") << qint64(-2) << big << 201
                                            << QString();
    // The complete host is accepted too: what counts is that a file carries symbols or debug
    // information, not that it is a separate debug file.
    QTest::newRow("unstripped binary") << "host" << bearer << qint64(-1) << big << 201 << QString();
    QTest::newRow("not ELF") << "text" << bearer << qint64(-1) << big << 400 << "not an ELF file";
    QTest::newRow("no build id") << "no-build-id" << bearer << qint64(-1) << big << 400 << "no GNU build id";
    QTest::newRow("stripped of debug information") << "stripped" << bearer << qint64(-1) << big << 400
                                                   << "no debug information: neither .debug_info nor a .symtab";
    // This row and the next send the same file over the same limit of 4096 bytes. Here its size is
    // declared, so the headers are enough to refuse it; in the next row no length is given, and
    // the excess shows when the body is measured.
    QTest::newRow("declared beyond the limit") << "debug" << bearer << qint64(-1) << qint64(4096) << 413
                                               << "larger than 4096 bytes";
    QTest::newRow("body beyond the limit") << "debug" << bearer << qint64(-2) << qint64(4096) << 413
                                           << "larger than 4096 bytes";
    // One byte is declared for a body that holds the whole debug file. The declared length is
    // under the limit, so admit() lets it pass, and respond() refuses it after comparing the
    // length with the file.
    QTest::newRow("body shorter than declared") << "debug" << bearer << qint64(1) << big << 400
                                                << "bytes where 1 were declared";
    QTest::newRow("no token") << "debug" << QByteArray() << qint64(-1) << big << 401 << QString();
    QTest::newRow("wrong token") << "debug" << QByteArray("Bearer s3cret-tokeN") << qint64(-1) << big << 401 << QString();
    QTest::newRow("token's prefix") << "debug" << QByteArray("Bearer s3cret") << qint64(-1) << big << 401 << QString();
    QTest::newRow("another scheme") << "debug" << ("Basic " + s_token) << qint64(-1) << big << 401 << QString();
}

void tst_SymbolStore::upload()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, authorization);
    QFETCH(qint64, declared);
    QFETCH(qint64, maxBytes);
    QFETCH(int, status);
    QFETCH(QString, error);

    // Stays empty for the "text" row, which makes the code below write plain text as the body. If
    // objcopy fails for one of the variants, source is empty as well, and the row then fails
    // because the expected error text differs.
    QString source;
    if (file == QLatin1String("debug"))
        source = m_debugFile;
    else if (file == QLatin1String("host"))
        source = QStringLiteral(JX_SYMBOL_HOST_PATH);
    else if (file == QLatin1String("no-build-id"))
        source = variant(file, {QStringLiteral("--only-keep-debug"), QStringLiteral("--remove-section=.note.gnu.build-id")});
    else if (file == QLatin1String("stripped"))
        source = variant(file, {QStringLiteral("--strip-all")});
    QTemporaryDir dir;
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    // The body is put in a file made by the store itself, as a server would do while receiving it,
    // because respond() takes a path and not the bytes.
    const std::unique_ptr<QTemporaryFile> body = store.createIncoming();
    QVERIFY(body);
    if (source.isEmpty()) {
        body->write("hello, this is no ELF file\n");
    } else {
        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        body->write(in.readAll());
    }
    // respond() opens the file by its name, so bytes still in Qt's write buffer would be missing
    // from what it reads.
    body->flush();
    // Turns the column's codes into a length as a server would know it: -1 becomes the real size,
    // -2 becomes -1 for a request without a length, and another value is passed on as it stands,
    // such as 1.
    const qint64 length = declared == -1 ? body->size() : declared == -2 ? -1 : declared;

    // Refused on the headers alone where they tell enough.
    const JxSymbolUpload::Reply early = JxSymbolUpload::admit(authorization, length, m_tokens, maxBytes);
    // A status of 0 from admit() means "go on and receive the body". The 400 rows get 0 because
    // their fault lies in the content, and so does the 413 row without a declared length.
    if (status == 401 || (status == 413 && length >= 0))
        QCOMPARE(early.status, status);
    else
        QCOMPARE(early.status, 0);

    // Called even when admit() has already refused, so respond() must reach the same refusal by
    // itself and store nothing.
    const JxSymbolUpload::Reply reply =
        JxSymbolUpload::respond(&store, authorization, length, body->fileName(), m_tokens, maxBytes);
    QCOMPARE(reply.status, status);
    const QJsonObject answer = json(reply.body);
    if (status == 201) {
        QCOMPARE(answer, (QJsonObject{{QStringLiteral("buildId"), m_buildId}, {QStringLiteral("stored"), true}}));
        QVERIFY(!store.lookup(m_buildId).isEmpty());
    } else {
        QVERIFY2(answer.value(QStringLiteral("error")).toString().contains(error), reply.body.constData());
        QVERIFY(store.lookup(m_buildId).isEmpty());
    }
    // HTTP requires a 401 answer to name the accepted scheme in this header.
    if (status == 401)
        QVERIFY(reply.headers.contains(qMakePair(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"))));
}

// Stored once, with the modes only the service can read, then found;
// again, it is already there.
void tst_SymbolStore::storedThenFound()
{
    QTemporaryDir dir;
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    // Collects the ids passed to the callback. The list must still hold one entry at the end,
    // which shows that sending a file the store already has does not notify again.
    QStringList notified;
    store.setStoredCallback([&notified](const QString &id) { notified << id; });

    const JxSymbolStore::AddResult first = store.add(m_debugFile);
    QCOMPARE(int(first.outcome), int(JxSymbolStore::Outcome::Stored));
    QCOMPARE(first.buildId, m_buildId);
    const QString stored = store.lookup(m_buildId);
    // The first two digits of the build id name a folder and the rest name the file, the layout
    // debuggers such as gdb search. An id starting "ab12cd" is stored as .build-id/ab/12cd
    // followed by the remaining digits and ".debug".
    QCOMPARE(stored, store.folder() + QStringLiteral("/.build-id/") + m_buildId.left(2) + QLatin1Char('/')
                 + m_buildId.mid(2) + QStringLiteral(".debug"));
    QCOMPARE(jxReadFile(stored), jxReadFile(m_debugFile));
    QCOMPARE(jxFileMode(stored), 0600);
    QCOMPARE(jxFileMode(QFileInfo(stored).absolutePath()), 0700);
    QCOMPARE(jxFileMode(store.folder()), 0700);

    const JxSymbolStore::AddResult again = store.add(m_debugFile);
    QCOMPARE(int(again.outcome), int(JxSymbolStore::Outcome::AlreadyThere));
    // body stays in scope until the end of the test, so the empty .incoming folder checked below
    // shows that respond() took the file away, not the destructor of the temporary file.
    const std::unique_ptr<QTemporaryFile> body = store.createIncoming();
    body->write(jxReadFile(m_debugFile));
    body->flush();
    const JxSymbolUpload::Reply reply = JxSymbolUpload::respond(&store, "Bearer " + s_token, body->size(),
                                                                body->fileName(), m_tokens);
    // 200 tells the client that the file was already there, where a newly stored one gets 201.
    QCOMPARE(reply.status, 200);
    QCOMPARE(json(reply.body).value(QStringLiteral("buildId")).toString(), m_buildId);
    QCOMPARE(notified, QStringList{m_buildId});
    // Nothing left behind of the bodies.
    QCOMPARE(QDir(store.folder() + QStringLiteral("/.incoming")).entryList(QDir::Files | QDir::Hidden), QStringList());

    // An id becomes part of a path, so text that is not a build id must find nothing. Upper-case
    // digits find nothing either, although they spell the id of a stored file: callers have to
    // pass lower case.
    QCOMPARE(store.lookup(QStringLiteral("../../etc/passwd")), QString());
    QCOMPARE(store.lookup(m_buildId.toUpper()), QString());
}

// A binary stripped of its DWARF names frames; its debug file, sent later,
// also gives lines, and takes its place.
void tst_SymbolStore::fullDebugFileReplacesSymbolTable()
{
    QTemporaryDir dir;
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    // --strip-debug drops the DWARF sections but leaves .symtab, which is enough for the store to
    // accept the file.
    const QString namesOnly = variant(QStringLiteral("names-only"), {QStringLiteral("--strip-debug")});
    QCOMPARE(int(store.add(namesOnly).outcome), int(JxSymbolStore::Outcome::Stored));
    // Same build id, richer content: the file is replaced and the outcome is Stored, not
    // AlreadyThere. The last step sends the poorer file again, which must not displace the richer
    // one.
    QCOMPARE(int(store.add(m_debugFile).outcome), int(JxSymbolStore::Outcome::Stored));
    QCOMPARE(jxReadFile(store.lookup(m_buildId)), jxReadFile(m_debugFile));
    QCOMPARE(int(store.add(namesOnly).outcome), int(JxSymbolStore::Outcome::AlreadyThere));
}

// Debian's debuginfod on loopback, serving a folder with the debug file.
void tst_SymbolStore::fromDebuginfod()
{
    if (!JxTestDebuginfod::installed())
        QSKIP("debuginfod is not installed");
    QTemporaryDir dir;
    JxTestDebuginfod server({m_debugFile}, QStringLiteral(JX_LOOPBACK_BIND_PATH));
    QVERIFY(server.isRunning());
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    // Asked before setDebuginfod(), so a store without server settings must say so and not report
    // a miss.
    QCOMPARE(int(store.fetch(m_buildId)), int(JxSymbolStore::Fetch::NotConfigured));
    QStringList notified;
    store.setStoredCallback([&notified](const QString &id) { notified << id; });
    JxSymbolStore::Debuginfod options;
    options.urls = QStringList{server.url()};
    options.timeoutSeconds = 5;
    options.maxSeconds = 10;
    // With no waiting time after a miss, the loop below can ask for the same id again and again
    // while the server is still scanning. A longer time would turn its second try into
    // RecentlyMissed.
    options.missSeconds = 0;
    store.setDebuginfod(options);

    // The server answers once it has scanned its folder.
    JxSymbolStore::Fetch fetched = JxSymbolStore::Fetch::Missed;
    QString reason;
    QElapsedTimer clock;
    clock.start();
    // Ends on success, after 30 seconds, or as soon as the server process is gone, so that a
    // server that failed to start does not cost the full wait. The last reason and the server's
    // output go into the failure message.
    while (fetched != JxSymbolStore::Fetch::Fetched && clock.elapsed() < 30000 && server.isRunning()) {
        fetched = store.fetch(m_buildId, &reason);
        if (fetched != JxSymbolStore::Fetch::Fetched)
            QThread::msleep(200);
    }
    QVERIFY2(fetched == JxSymbolStore::Fetch::Fetched, qPrintable(reason + QLatin1Char('\n') + server.output()));
    QCOMPARE(jxReadFile(store.lookup(m_buildId)), jxReadFile(m_debugFile));
    QCOMPARE(notified, QStringList{m_buildId});
    // Once fetched, the file is answered from the store and reported as Present.
    QCOMPARE(int(store.fetch(m_buildId)), int(JxSymbolStore::Fetch::Present));
    // Only the store keeps it.
    QCOMPARE(QDir(store.folder() + QStringLiteral("/.debuginfod-client/") + m_buildId).exists(), false);

    // A build id the server lacks is missed, and not asked again for a while.
    const QString unknown = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    QCOMPARE(int(store.fetch(unknown)), int(JxSymbolStore::Fetch::Missed));
    // The miss just above was recorded although the waiting time was 0 then. Raising it to 600
    // makes that same miss count as recent, so the time is applied when asking, and new options
    // don't clear the record.
    options.missSeconds = 600;
    store.setDebuginfod(options);
    QCOMPARE(int(store.fetch(unknown)), int(JxSymbolStore::Fetch::RecentlyMissed));
    QVERIFY(store.lookup(unknown).isEmpty());
    // The environment belongs to the whole process and is inherited by programs started later,
    // such as the tool in uploadTool(), so the server address must not stay in it.
    qunsetenv("DEBUGINFOD_URLS");
}

// A stripped host's crash: offsets and its build id missing, then, with
// its debug file in the store, functions and lines.
void tst_SymbolStore::strippedHostSymbolised()
{
    JxCrashRun run;
    const QString host = run.root() + QStringLiteral("/jxsymbolhost");
    // The copy keeps the name jxsymbolhost, which the search through the missing modules below
    // relies on.
    QVERIFY(QFile::copy(QStringLiteral(JX_SYMBOL_HOST_PATH), host));
    // --strip-all removes the symbol table and the DWARF but keeps the build id, which is part of
    // the loaded image. Without it, the crash could not be matched to m_debugFile.
    QVERIFY(jxSucceeds(QStringLiteral("strip"), {QStringLiteral("--strip-all"), host}));
    const JxCrashRun::Result crashed = run.run(host, {run.root()});
    // The host is expected to end normally with exit code 0 even though its run leaves a crash log
    // behind.
    QVERIFY2(crashed.finished && !crashed.crashed && crashed.exitCode == 0, describe(crashed).constData());
    const QByteArray log = jxReadFile(run.crashFolder() + QStringLiteral("/crashinfo.xml"));
    // The reader takes a report archive, so the log is wrapped in a zip with crashinfo.xml as its
    // one entry.
    const JxReportContent report = JxReportContent::read(JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}}));
    QVERIFY2(report.readable, qPrintable(report.why));
    const QList<JxModuleInfo> modules = JxSymbolStore::modulesOf(report.modules);

    QTemporaryDir dir;
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    // First pass with an empty store: the number of frames stays the same, none is marked as
    // changed, and the host is listed among the missing modules with its build id.
    const JxSymbolStore::Symbolised before = store.symbolise(report.frames, modules);
    QCOMPARE(before.frames.size(), report.frames.size());
    bool hostMissing = false;
    for (const JxModuleInfo &module : before.missing)
        hostMissing = hostMissing || (module.buildId == m_buildId && QFileInfo(module.path).fileName() == QLatin1String("jxsymbolhost"));
    QVERIFY(hostMissing);
    for (const JxSymbolStore::Frame &frame : before.frames)
        QVERIFY(!frame.changed && !frame.frame.function.startsWith(QLatin1String("visit(")));

    QCOMPARE(int(store.add(m_debugFile).outcome), int(JxSymbolStore::Outcome::Stored));
    const JxSymbolStore::Symbolised after = store.symbolise(report.frames, modules, report.interruptedPc());
    // Other modules, such as system libraries, may still be missing, so the check is that the
    // host's build id is gone from the list and not that the list is empty.
    for (const JxModuleInfo &module : after.missing)
        QVERIFY(module.buildId != m_buildId);
    QStringList names;
    // The first match of each function is kept, and -1 means not found. Frames run from the
    // innermost outwards, so the caller walk() must have a higher index than visit(). The names
    // gathered on the way are shown if that fails.
    int visit = -1, walker = -1;
    for (int i = 0; i < after.frames.size(); ++i) {
        const JxSymbolStore::Frame &frame = after.frames[i];
        names << frame.frame.function + QLatin1Char(' ') + innermost(frame);
        if (visit < 0 && frame.frame.function.startsWith(QLatin1String("visit(")))
            visit = i;
        if (walker < 0 && frame.frame.function.startsWith(QLatin1String("TreeWalker<Plain>::walk(")))
            walker = i;
    }
    QVERIFY2(visit >= 0 && walker > visit, qPrintable(names.join(QLatin1Char('\n'))));
    // The innermost place is compared because the marked statement may sit in a function inlined
    // into visit(), in which case the frame's own line is that of the call.
    QCOMPARE(innermost(after.frames[visit]), QStringLiteral("jxsymbolhost.cpp:%1").arg(markedLine()));
    QVERIFY(after.frames[visit].changed);
    // The offset is now into the named function, and the frame's own line
    // lies in it.
    QVERIFY(after.frames[visit].frame.offset.toULongLong() < 4096);
    QCOMPARE(QFileInfo(after.frames[walker].frame.file).fileName(), QStringLiteral("jxsymbolhost.cpp"));

    // Opened files kept or not, the same names.
    const JxSymbolStore::Symbolised warm = store.symbolise(report.frames, modules, report.interruptedPc());
    store.clearCache();
    const JxSymbolStore::Symbolised cold = store.symbolise(report.frames, modules, report.interruptedPc());
    for (int i = 0; i < after.frames.size(); ++i) {
        QCOMPARE(warm.frames[i].frame.function, after.frames[i].frame.function);
        QCOMPARE(cold.frames[i].frame.line, after.frames[i].frame.line);
    }
}

void tst_SymbolStore::uploadTool_data()
{
    QTest::addColumn<QStringList>("files"); // debug: the debug file, text: no ELF
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("stored") << QStringList{QStringLiteral("debug")} << s_token << 0 << QStringList{QStringLiteral("stored")};
    // The files go to one fresh store in order, so the second copy of the debug file is already
    // there. The refused text file makes the exit code 1 even though the others succeeded.
    QTest::newRow("then already there, and one refused")
        << QStringList{QStringLiteral("debug"), QStringLiteral("debug"), QStringLiteral("text")} << s_token << 1
        << QStringList{QStringLiteral("stored"), QStringLiteral("already there"),
                       QStringLiteral("refused (400): not an ELF file")};
    QTest::newRow("wrong token") << QStringList{QStringLiteral("debug")} << QByteArray("guess") << 1
                                 << QStringList{QStringLiteral("refused (401): a symbol upload needs a valid bearer token")};
}

// jxcrash-symbolize --upload against a small server on loopback that
// answers as the collector's POST /symbols does.
void tst_SymbolStore::uploadTool()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, token);
    QFETCH(int, exitCode);
    QFETCH(QStringList, answers);

    // Declared before the store and the server so that it is destroyed last: the server takes its
    // sockets and their body files with it while the folder still exists.
    QTemporaryDir dir;
    JxSymbolStore store(dir.filePath(QStringLiteral("symbols")));
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // The state of one request is held in shared pointers that the readyRead handler copies.
        // It therefore outlives this lambda, belongs to one connection, and is freed when the
        // socket is deleted.
        auto head = std::make_shared<QByteArray>();
        auto body = std::shared_ptr<QTemporaryFile>(store.createIncoming());
        auto length = std::make_shared<qint64>(-1);
        auto authorization = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [=, &store] {
            // A negative length means the headers are not complete yet. readyRead can fire after
            // any number of bytes, so they are gathered until the blank line turns up, and later
            // calls go straight to the body.
            if (*length < 0) {
                *head += socket->readAll();
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0) {
                    // Stops gathering at 64 KiB if no end of the headers has come.
                    if (head->size() > 65536)
                        socket->abort();
                    return;
                }
                // Splitting at the line feed leaves a carriage return on each line, which
                // trimmed() removes. The request line matches neither name and is passed over.
                for (const QByteArray &line : head->left(end).split('\n')) {
                    const qsizetype colon = line.indexOf(':');
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    if (name == "content-length")
                        *length = line.mid(colon + 1).trimmed().toLongLong();
                    else if (name == "authorization")
                        *authorization = line.mid(colon + 1).trimmed();
                }
                // The chunk that completes the headers may already carry the start of the body.
                // The 4 skips the blank line's "\r\n\r\n", so "...\r\n\r\nABC" writes "ABC".
                body->write(head->mid(end + 4));
            } else {
                body->write(socket->readAll());
            }
            if (body->size() < *length)
                return;
            body->flush();
            const JxSymbolUpload::Reply reply =
                JxSymbolUpload::respond(&store, *authorization, *length, body->fileName(), m_tokens);
            socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: "
                          + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
            // Closes the connection after the pending answer has been written, which matches the
            // "Connection: close" sent above.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });

    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    QFile tokenOut(tokenFile);
    QVERIFY(tokenOut.open(QIODevice::WriteOnly));
    // The token is sent under the name "ci" although the server knows s_token without a name. The
    // upload is still accepted, since the name is not part of what is sent.
    tokenOut.write("# the CI's token\nci " + token + "\n");
    tokenOut.close();
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile textOut(text);
    QVERIFY(textOut.open(QIODevice::WriteOnly));
    textOut.write("no ELF file\n");
    textOut.close();
    QStringList paths;
    for (const QString &file : files)
        paths << (file == QLatin1String("debug") ? m_debugFile : text);

    QProcess tool;
    tool.start(QStringLiteral(JX_SYMBOLIZE_PATH),
               QStringList{QStringLiteral("--upload"), QStringLiteral("http://127.0.0.1:%1/symbols").arg(server.serverPort()),
                           QStringLiteral("--token-file"), tokenFile}
                   + paths);
    QVERIFY(tool.waitForStarted(10000));
    // The server lives in this thread, so the event loop has to keep running while the tool works.
    // QProcess::waitForFinished() would block it, and the tool would wait for an answer that
    // cannot come.
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 60000);
    QCOMPARE(tool.exitCode(), exitCode);
    const QStringList lines = QString::fromLocal8Bit(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Checked before the loop, which uses the line number as an index into paths and answers: the
    // tool prints one line per file, in the order given.
    QCOMPARE(lines.size(), answers.size());
    for (int i = 0; i < lines.size(); ++i) {
        // The debug file's build id is expected even when the upload is refused with 401, while a
        // file that is not ELF is shown with "-".
        const QString id = paths[i] == m_debugFile ? m_buildId : QStringLiteral("-");
        QCOMPARE(lines[i], QStringLiteral("%1 %2: %3").arg(id, paths[i], answers[i]));
    }
}

QTEST_GUILESS_MAIN(tst_SymbolStore)
#include "tst_symbolstore.moc"
