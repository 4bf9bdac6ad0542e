// SPDX-License-Identifier: MIT
// The collection service against clients that misbehave: every bound holds,
// the service answers the next honest client, and each request is logged once.
#include "JxCollectorFixture.h"
#include "JxCollectorServer.h"
#include "JxHttpConnection.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <vector>


static QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

static QByteArray newGuid()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// The body of an upload of archive, encoded the way the library encodes it.
static QByteArray uploadBody(const QByteArray &archive, const QByteArray &guid)
{
    QByteArray value = archive.toBase64();
    value.replace("+", "%2B").replace("/", "%2F");
    value = ('"' + value + '"').toPercentEncoding();
    return "crashrpt=" + value + "&md5=" + md5Hex(archive) + "&to=a%40example.com&from=&crashguid=" + guid;
}

static QByteArray post(const QByteArray &body, const QByteArray &extraHeaders = QByteArray())
{
    return "POST /crashupload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// A client that speaks raw bytes, from a loopback address of its choice.
class RawClient
{
public:
    bool open(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        if (from != QHostAddress(QHostAddress::LocalHost) && !m_socket.bind(from))
            return false;
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }

    void send(const QByteArray &bytes)
    {
        if (!isOpen())
            return;
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }

    // The status of the next answer, or -1 when none came within ms.
    int readAnswer(int ms = 10000, QByteArray *head = nullptr)
    {
        QDeadlineTimer deadline(ms);
        qsizetype end;
        while ((end = m_in.indexOf("\r\n\r\n")) < 0) {
            if (!waitForBytes(deadline))
                return -1;
        }
        const QByteArray header = m_in.left(end + 4);
        static const QRegularExpression lengthLine(QStringLiteral("\r\nContent-Length: *(\\d+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
        const qsizetype length = lengthLine.match(QString::fromLatin1(header)).captured(1).toLongLong();
        while (m_in.size() < header.size() + length) {
            if (!waitForBytes(deadline))
                return -1;
        }
        m_in.remove(0, header.size() + length);
        if (head)
            *head = header;
        return header.mid(9, 3).toInt();
    }

    // Whether the service closed the connection within ms.
    bool closedWithin(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            waitForBytes(deadline);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    bool waitForBytes(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        m_in += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_in;
};

// Waits until the log has count lines containing text, and gives how many it has.
static int logLines(JxCollectorFixture &collector, const QByteArray &text, int count, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    int found = 0;
    do {
        found = int(collector.log().count(text));
        if (found >= count)
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    QTest::qWait(100); // and nothing more comes after
    return int(collector.log().count(text));
}

// Addresses other than 127.0.0.1 stand for other clients; Linux routes all
// of 127/8 to the loopback device.
static bool haveLoopbackAliases()
{
    QTcpSocket socket;
    return socket.bind(QHostAddress(QStringLiteral("127.0.0.2")));
}

class tst_CollectorLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedBody_data();
    void fixedBody();
    void badHeaderSection_data();
    void badHeaderSection();
    void deadlines_data();
    void deadlines();
    void connectionEnd_data();
    void connectionEnd();
    void servedRules_data();
    void servedRules();
    void connectionLimits();
    void unreadBytesAreARequest();
    void refusalsReachTheClient_data();
    void refusalsReachTheClient();
    void attacks_data();
    void attacks();
    void stopsCleanly();
    void commandLine();
    void systemdUnit();
    void sameGuidAtOnce();
    void answeredOutliveAKill();
};

// Bodies written out by hand, so that the service cannot drift from the wire
// format together with the library's encoder.
void tst_CollectorLimits::fixedBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("description"); // none stored when null

    QTest::newRow("bytes FB FF")
        << QByteArray("crashrpt=%22%252B%252F8%3D%22&md5=0cd91ef57ba7551468d158b4076c8b1d&to=&from="
                      "&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1")
        << QByteArray("\xFB\xFF") << QByteArray();
    // "PK\x05\x06" and eighteen zero bytes: an empty ZIP archive.
    QTest::newRow("every field")
        << QByteArray("crashrpt=%22UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA%3D%3D%22&md5=76cdb2bad9582d23c1f6f4d868218d6c"
                      "&to=crash%2Breports%40example.com&from=user%40example.org"
                      "&crashguid=0F0C1E2D-3C4B-5A69-7887-96A5B4C3D2E1"
                      "&description=It+crashed+%26+burned%3A+100%25+%E2%80%93+%C3%BC")
        << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')
        << QString::fromUtf8("It crashed & burned: 100% – ü").toUtf8();
    QTest::newRow("a newer client's fields, empty pairs")
        << QByteArray("&crashrpt=%22aGk%3D%22&&md5=49f68a5c8493ec2c0bf489821c21fc3b&os=linux&to=&from="
                      "&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1&flag&")
        << QByteArray("hi") << QByteArray();
}

void tst_CollectorLimits::fixedBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, description);

    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(post(body));
    QCOMPARE(client.readAnswer(), 200);

    const QString guid = QStringLiteral("0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1");
    QStringList expected{guid + QStringLiteral(".zip")};
    if (!description.isNull())
        expected.prepend(guid + QStringLiteral(".txt"));
    QCOMPARE(collector.storedFiles(), expected);
    QFile zip(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip"));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.readAll(), archive);
    if (!description.isNull()) {
        QFile text(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), description);
    }
}

void tst_CollectorLimits::badHeaderSection_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    const QByteArray body = uploadBody("zip", newGuid());
    QByteArray many;
    for (int i = 0; i < 99; ++i)
        many += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    // With Content-Type first a header count is refused for its count, not
    // for what the headers say.
    QTest::newRow("101 headers, Content-Type first")
        << "POST /crashupload HTTP/1.1\r\nContent-Type: text/plain\r\nHost: h\r\n" + many + "\r\n" << 431;
    QTest::newRow("one header of 70 KiB") << post(body, "X-Big: " + QByteArray(70 * 1024, 'a') + "\r\n") << 431;
    QTest::newRow("70 KiB without a line end") << "POST /crashupload HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a')
                                               << 431;
    QTest::newRow("chunked body") << post(body, "Transfer-Encoding: chunked\r\n") << 411;
    QTest::newRow("two different lengths") << post(body, "Content-Length: 3\r\n") << 400;
    QTest::newRow("folded header") << post(body, "X-A: a\r\n b\r\n") << 400;
    QTest::newRow("space before the colon") << post(body, "X-A : a\r\n") << 400;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::newRow("HTTP/2 upgrade line") << QByteArray("PRI * HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("other Expect") << post(body, "Expect: 200-ok\r\n") << 417;
    QTest::newRow("terminal escapes in the target") << QByteArray("GET /\x1b[2J\x07 HTTP/1.1\r\n\r\n") << 400;
    // Only SP and HTAB surround a value; a form feed is no whitespace.
    QByteArray formFeed = post(body);
    formFeed.replace("Content-Length: ", "Content-Length: \f");
    QTest::newRow("Content-Length: \\f7") << formFeed << 400;
    QByteArray noHost = post(body);
    noHost.replace("Host: 127.0.0.1\r\n", "");
    QTest::newRow("no Host on HTTP/1.1") << noHost << 400;
    QTest::newRow("two Hosts") << post(body, "Host: other\r\n") << 400;
    QTest::newRow("a vertical tab in a value") << post(body, "X-A: a\vb\r\n") << 400;
}

void tst_CollectorLimits::servedRules_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("headStart");
    QTest::addColumn<QByteArray>("notSent");

    const QByteArray body = uploadBody("zip", newGuid());
    QByteArray http10 = post(body, "Expect: 100-continue\r\n");
    http10.replace("HTTP/1.1", "HTTP/1.0").replace("Host: 127.0.0.1\r\n", "");
    QTest::newRow("HTTP/1.0: no Host needed, Expect ignored") << http10 << QByteArray("HTTP/1.1 200 ")
                                                               << QByteArray("100 Continue");
    QByteArray later = post(uploadBody("zip", newGuid()));
    later.replace("HTTP/1.1", "HTTP/1.9");
    QTest::newRow("HTTP/1.9 served as 1.1") << later << QByteArray("HTTP/1.1 200 ") << QByteArray("Connection: close");
    QByteArray spacing = post(uploadBody("zip", newGuid()));
    spacing.replace("Content-Length: ", "Content-Length:\t ");
    QTest::newRow("HTAB and SP around a value") << spacing << QByteArray("HTTP/1.1 200 ") << QByteArray();
}

// What RFC 9112 allows is served.
void tst_CollectorLimits::servedRules()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, headStart);
    QFETCH(QByteArray, notSent);

    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(request);
    QByteArray head;
    QCOMPARE(client.readAnswer(5000, &head), 200);
    QVERIFY2(head.startsWith(headStart), head.constData());
    if (!notSent.isEmpty())
        QVERIFY2(!head.contains(notSent), head.constData());
}

void tst_CollectorLimits::badHeaderSection()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(request);
    QCOMPARE(client.readAnswer(), status);
    QVERIFY(client.closedWithin(5000));
    QCOMPARE(logLines(collector, ' ' + QByteArray::number(status) + ' ', 1), 1);
    for (const char c : collector.log())
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= ' ', collector.log().constData());
    QCOMPARE(collector.storedFiles(), QStringList());

    // Exactly 100 headers are fine.
    QByteArray headers;
    for (int i = 0; i < 97; ++i)
        headers += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    RawClient next;
    QVERIFY(next.open(collector.port()));
    next.send(post(uploadBody("after", newGuid()), headers));
    QCOMPARE(next.readAnswer(), 200);
}

void tst_CollectorLimits::deadlines_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("drip");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray body = uploadBody(QByteArray(3000, 'z'), newGuid());
    QTest::newRow("connects and says nothing") << QByteArray() << QByteArray() << QByteArray("408 header section");
    QTest::newRow("header section a byte at a time")
        << QByteArray() << post(body).left(200) << QByteArray("408 header section");
    QTest::newRow("body a byte at a time") << post(body).chopped(body.size()) << body
                                           << QByteArray("408 body slower");
    QTest::newRow("body stops") << post(body).chopped(body.size() - 10) << QByteArray()
                                << QByteArray("408 body slower");
}

// A client too slow is dropped once its time is up, however it trickles.
void tst_CollectorLimits::deadlines()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, drip);
    QFETCH(QByteArray, logged);

    JxCollectorFixture collector({QStringLiteral("--header-timeout"), QStringLiteral("800"),
                                  QStringLiteral("--min-body-rate"), QStringLiteral("4K")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(start);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; client.isOpen() && timer.elapsed() < 6000; ++i) {
        if (i < drip.size())
            client.send(drip.mid(i, 1));
        client.closedWithin(50);
    }
    QVERIFY2(!client.isOpen(), collector.log().constData());
    QVERIFY2(timer.elapsed() >= 700, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(logLines(collector, logged, 1), 1);
    QCOMPARE(collector.log().count('\n'), 1);
}

void tst_CollectorLimits::connectionEnd_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("closes");

    const QByteArray first = post(uploadBody("one", newGuid()));
    const QByteArray closing = post(uploadBody("two", newGuid()), "Connection: close\r\n");
    QByteArray http10 = post(uploadBody("three", newGuid()));
    http10.replace("HTTP/1.1", "HTTP/1.0");
    QTest::newRow("Connection: close") << closing << 1 << true;
    QTest::newRow("HTTP/1.0") << http10 << 1 << true;
    QTest::newRow("two pipelined, the second closing") << first + closing << 2 << true;
    QTest::newRow("kept alive") << first << 1 << false;
    QTest::newRow("refused with a body, then another")
        << "POST /other HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello" + first << 2 << false;
}

// The connection ends when the client asks, right after the answer, and the
// log has one true line for each request.
void tst_CollectorLimits::connectionEnd()
{
    QFETCH(QByteArray, requests);
    QFETCH(int, answers);
    QFETCH(bool, closes);

    JxCollectorFixture collector({QStringLiteral("--idle-timeout"), QStringLiteral("3000")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(requests);
    QList<int> statuses;
    for (int i = 0; i < answers; ++i)
        statuses << client.readAnswer();
    QCOMPARE(statuses.count(-1), 0);
    QCOMPARE(statuses.last(), 200);
    QCOMPARE(client.closedWithin(1000), closes);
    QCOMPARE(logLines(collector, "\n", answers), answers);
    if (!closes) {
        // An idle connection between requests goes quietly.
        QVERIFY(client.closedWithin(5000));
        QCOMPARE(logLines(collector, "\n", answers, 500), answers);
    }
}

// A connection whose request has come but has not been read yet, as when
// the thread reading connections is busy, is not idle: at the connection
// limit it must not be the one closed to make room.
void tst_CollectorLimits::unreadBytesAreARequest()
{
    int ends[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const std::unique_ptr<JxHttpConnection> connection(
        JxHttpConnection::fromDescriptor(ends[0], QHostAddress::LocalHost, nullptr));
    QVERIFY(!connection->inRequest());
    const QByteArray begun("POST /crashupload HTTP/1.1\r\nHost: h\r\n");
    QCOMPARE(::send(ends[1], begun.constData(), size_t(begun.size()), 0), ssize_t(begun.size()));
    QCOMPARE(connection->state(), JxHttpConnection::State::Waiting); // nothing read yet
    QVERIFY(connection->inRequest());
    ::close(ends[1]);
}

// Every wait here is on an answer, a close or a log line, with deadlines
// a loaded machine meets; the connections' own deadlines are far beyond
// them, so that none ends a connection the test holds.
void tst_CollectorLimits::connectionLimits()
{
    if (!haveLoopbackAliases())
        QSKIP("needs loopback addresses besides 127.0.0.1");
    constexpr int answerMs = 30000;
    const QString farOff = QString::number(10 * answerMs);
    // Connections spread over threads: the one that makes room may be
    // another thread's.
    JxCollectorFixture collector({QStringLiteral("--max-connections"), QStringLiteral("4"),
                                  QStringLiteral("--max-connections-per-client"), QStringLiteral("2"),
                                  QStringLiteral("--connection-threads"), QStringLiteral("3"),
                                  QStringLiteral("--header-timeout"), farOff, QStringLiteral("--idle-timeout"), farOff});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QVERIFY(collector.log().isEmpty());
    auto from = [](int last) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(last)); };

    // Per client: the third connection of one address is turned away. The
    // kernel hands connections over in the order they were made, so the
    // first two are counted before it.
    RawClient silent[2];
    QVERIFY(silent[0].open(collector.port(), from(2)));
    QVERIFY(silent[1].open(collector.port(), from(2)));
    RawClient third;
    QVERIFY(third.open(collector.port(), from(2)));
    QByteArray head;
    QCOMPARE(third.readAnswer(answerMs, &head), 503);
    QVERIFY(head.contains("\r\nRetry-After: "));
    QVERIFY(third.closedWithin(answerMs));

    // In all: with four uploads under way a fifth connection is turned
    // away, and none of them is closed to make room. Bytes sent are under
    // way as soon as they reach the kernel, read or not.
    const QByteArray body = uploadBody(QByteArray(3000, 'u'), newGuid());
    RawClient uploading[2];
    QVERIFY(uploading[0].open(collector.port(), from(3)));
    QVERIFY(uploading[1].open(collector.port(), from(3)));
    for (RawClient &client : silent)
        client.send(post(body).left(300));
    for (RawClient &client : uploading)
        client.send(post(body).left(300));
    RawClient fifth;
    QVERIFY(fifth.open(collector.port(), from(4)));
    const int fifthStatus = fifth.readAnswer(answerMs);
    if (fifthStatus != 503)
        QTest::qWait(1000);
    QVERIFY2(fifthStatus == 503, collector.log().constData());
    QVERIFY(fifth.closedWithin(answerMs));
    // Room is made before a refusal is told, so its line comes after any.
    QCOMPARE(logLines(collector, "too many connections, connection refused", 1, answerMs), 1);
    QCOMPARE(collector.log().count("closed to make room"), 0);

    // ...while one with no request in progress makes room at once.
    uploading[0].send(post(body).mid(300));
    QCOMPARE(uploading[0].readAnswer(answerMs), 200);
    RawClient honest;
    QVERIFY(honest.open(collector.port(), from(4)));
    honest.send(post(uploadBody("made room", newGuid())));
    QCOMPARE(honest.readAnswer(answerMs), 200);
    QVERIFY(uploading[0].closedWithin(answerMs));
    QCOMPARE(logLines(collector, "closed to make room", 1, answerMs), 1);
}

void tst_CollectorLimits::refusalsReachTheClient_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qsizetype>("more"); // bytes still sent after it, while the answer comes
    QTest::addColumn<bool>("halfClose");
    QTest::addColumn<int>("status");

    QByteArray fields;
    for (int i = 0; i < 100; ++i)
        fields += "f" + QByteArray::number(i) + "=x&";
    QTest::newRow("field flood: 400") << "POST /crashupload HTTP/1.1\r\nHost: h\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nContent-Length: 4000000\r\n\r\n" + fields
                                      << qsizetype(3 << 20) << false << 400;
    QTest::newRow("large body: 413") << QByteArray("POST /crashupload HTTP/1.1\r\nHost: h\r\nContent-Type: "
                                                   "application/x-www-form-urlencoded\r\nContent-Length: 900000000\r\n\r\n")
                                     << qsizetype(3 << 20) << false << 413;
    QTest::newRow("large headers: 431") << "POST /crashupload HTTP/1.1\r\nHost: h\r\nX-Big: " + QByteArray(70 * 1024, 'a')
                                        << qsizetype(1 << 20) << false << 431;
    QTest::newRow("half-closed after the request: 200") << post(uploadBody("half", newGuid())) << qsizetype(0) << true
                                                        << 200;
}

// A refusal is answered, the sending side shut down and what still comes
// drained for a while, so the kernel does not reset the answer away; a
// client that half-closes still reads its answer.
void tst_CollectorLimits::refusalsReachTheClient()
{
    QFETCH(QByteArray, request);
    QFETCH(qsizetype, more);
    QFETCH(bool, halfClose);
    QFETCH(int, status);

    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, collector.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // Sent in pieces, as a client that writes before it reads does.
    const QByteArray filler(64 * 1024, 'x');
    for (qsizetype sent = 0; sent < more; sent += filler.size()) {
        socket.write(filler);
        socket.waitForBytesWritten(200);
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    socket.flush();
    if (halfClose)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    QByteArray in;
    QDeadlineTimer deadline(5000);
    while (!in.contains("\r\n\r\n") && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        in += socket.readAll();
    }
    in += socket.readAll();
    QVERIFY2(in.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), in.left(200).constData());
    if (status == 200)
        QCOMPARE(collector.storedFiles().size(), 1);
}

namespace {

enum class Attack {
    SlowBodies,     // bodies of 64 MiB announced, trickled above the rate
    FrontLoaded,    // most of a body at once, then nothing
    FloodAtLimit,   // new connections at the limit, an honest upload paused
    AttributeBomb,  // crash logs with very many attributes on one element
    Descriptions,   // very long descriptions
    DashboardDrip,  // dashboard connections sending a byte now and then
};

// A crash log whose one element has count attributes.
QByteArray attributeBomb(int count)
{
    QByteArray xml = "<?xml version=\"1.0\"?><Exception><ExceptionRecord";
    xml.reserve(count * 12);
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"\"";
    xml += "/><CallStack/></Exception>";
    return JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), xml}});
}

} // namespace

void tst_CollectorLimits::attacks_data()
{
    QTest::addColumn<int>("attack");
    QTest::addColumn<QStringList>("args");
    const QStringList quick{QStringLiteral("--max-buffered"), QStringLiteral("2M"), QStringLiteral("--header-timeout"),
                            QStringLiteral("1000"), QStringLiteral("--min-body-rate"), QStringLiteral("2K"),
                            QStringLiteral("--rate-window"), QStringLiteral("1000")};
    QTest::newRow("four 64 MiB bodies at 5 KB/s each: the budget is not theirs") << int(Attack::SlowBodies) << quick;
    QTest::newRow("4 MiB at once, then nothing: out after one window") << int(Attack::FrontLoaded) << quick;
    QTest::newRow("a flood at the connection limit: the paused upload stays")
        << int(Attack::FloodAtLimit)
        << quick + QStringList{QStringLiteral("--max-connections"), QStringLiteral("8"),
                               QStringLiteral("--max-connections-per-client"), QStringLiteral("0"),
                               QStringLiteral("--connection-threads"), QStringLiteral("3")};
    QTest::newRow("200,000 attributes on one element: refused as unreadable in no time")
        << int(Attack::AttributeBomb) << quick;
    QTest::newRow("4 MiB descriptions: kept to --max-description")
        << int(Attack::Descriptions) << quick + QStringList{QStringLiteral("--max-description"), QStringLiteral("4K")};
    QTest::newRow("64 dashboard connections dripping: the dashboard still answers")
        << int(Attack::DashboardDrip) << quick;
}

// Each attack comes from 127.0.0.2 while an honest client at 127.0.0.9
// uploads 100 KiB reports: every one of them is stored, and the service's
// memory stays within --max-buffered and a fixed allowance.
void tst_CollectorLimits::attacks()
{
    if (!haveLoopbackAliases())
        QSKIP("needs loopback addresses besides 127.0.0.1");
    QFETCH(int, attack);
    QFETCH(QStringList, args);
    const Attack kind = Attack(attack);
    const QHostAddress attacker(QStringLiteral("127.0.0.2"));
    const QHostAddress honestAddress(QStringLiteral("127.0.0.9"));

    QTemporaryDir dir;
    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    const QByteArray token = "a-dashboard-token-of-some-length";
    {
        QFile file(tokenFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(token + '\n');
    }
    args << QStringLiteral("--dashboard") << QStringLiteral("127.0.0.1:0") << QStringLiteral("--dashboard-token-file")
         << tokenFile;
    JxCollectorFixture collector(args);
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const qint64 baseline = collector.peakMemory();

    std::vector<std::unique_ptr<RawClient>> attackers;
    auto openAttacker = [&](quint16 port) {
        auto client = std::make_unique<RawClient>();
        if (client->open(port, attacker))
            attackers.push_back(std::move(client));
    };
    QList<QByteArray> bombGuids;
    const QByteArray slowHead = "POST /crashupload HTTP/1.1\r\nHost: h\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 67108864\r\n\r\ncrashrpt=%22";
    switch (kind) {
    case Attack::SlowBodies:
    case Attack::FrontLoaded:
        for (int i = 0; i < 4; ++i) {
            openAttacker(collector.port());
            attackers.back()->send(slowHead + (kind == Attack::FrontLoaded ? QByteArray(4 << 20, 'A') : QByteArray()));
        }
        break;
    case Attack::AttributeBomb: {
        const QByteArray bomb = attributeBomb(200000);
        for (int i = 0; i < 4; ++i) {
            openAttacker(collector.port());
            bombGuids << newGuid();
            attackers.back()->send(post(uploadBody(bomb, bombGuids.last())));
        }
        break;
    }
    case Attack::Descriptions:
        for (int i = 0; i < 4; ++i) {
            openAttacker(collector.port());
            attackers.back()->send(
                post(uploadBody(JxTestArchives::report({QStringLiteral("main")}), newGuid())
                     + "&description=" + QByteArray(4 << 20, 'd')));
        }
        break;
    case Attack::DashboardDrip:
        for (int i = 0; i < JxCollectorServer::maxDashboardConnections; ++i) {
            openAttacker(collector.dashboardPort());
            attackers.back()->send("G");
        }
        break;
    case Attack::FloodAtLimit:
        break;
    }

    QElapsedTimer timer;
    timer.start();
    int stored = 0;
    int tried = 0;
    int dashboardAnswers = 0;
    while (timer.elapsed() < 3000) {
        // The attack goes on between the honest uploads.
        if (kind == Attack::SlowBodies || kind == Attack::DashboardDrip) {
            for (auto &client : attackers)
                client->send(kind == Attack::SlowBodies ? QByteArray(500, 'A') : QByteArray("E"));
        }
        const QByteArray request = post(uploadBody(QRandomGenerator::global()->generate() % 2
                                                       ? QByteArray(100 * 1024, 'h')
                                                       : QByteArray(100 * 1024, 'k'),
                                                   newGuid()));
        RawClient honest;
        ++tried;
        if (!honest.open(collector.port(), honestAddress))
            continue;
        if (kind == Attack::FloodAtLimit) {
            // Paused mid-body while new connections pile up at the limit.
            honest.send(request.left(request.size() / 2));
            for (int i = 0; i < 20; ++i)
                openAttacker(collector.port());
            QTest::qWait(300);
            honest.send(request.mid(request.size() / 2));
        } else {
            honest.send(request);
        }
        stored += honest.readAnswer(5000) == 200;
        if (kind == Attack::DashboardDrip) {
            RawClient page;
            if (page.open(collector.dashboardPort(), honestAddress)) {
                page.send("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: bearer " + token + "\r\n\r\n");
                dashboardAnswers += page.readAnswer(3000) == 200;
            }
        }
        QTest::qWait(100);
    }
    QVERIFY2(tried >= 5, QByteArray::number(tried).constData());
    QVERIFY2(stored == tried, (QByteArray::number(stored) + " of " + QByteArray::number(tried) + " stored\n"
                               + collector.log().right(3000)).constData());
    const qint64 peak = collector.peakMemory();
    // The sanitizer keeps freed memory in quarantine and shadows the rest:
    // its figures say nothing of the budget, only that it is not unbounded.
    const qint64 allowance = qEnvironmentVariableIsSet("JX_SANITIZED") ? 160 * 1024 * 1024 : 48 * 1024 * 1024;
    QVERIFY2(peak - baseline < 2 * 1024 * 1024 + allowance, QByteArray::number(peak - baseline).constData());

    switch (kind) {
    case Attack::FrontLoaded: {
        int closed = 0;
        for (auto &client : attackers)
            closed += client->closedWithin(1000);
        QCOMPARE(closed, 4);
        QVERIFY(collector.log().contains("408 body slower than"));
        break;
    }
    case Attack::AttributeBomb: {
        int answered = 0;
        for (auto &client : attackers)
            answered += client->readAnswer(1000) == 200;
        QCOMPARE(answered, 4);
        // Its report page renders at once, off the uploads' thread.
        RawClient page;
        QVERIFY(page.open(collector.dashboardPort()));
        QElapsedTimer pageTimer;
        pageTimer.start();
        page.send("GET /report?guid=" + bombGuids.first() + " HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer " + token
                  + "\r\n\r\n");
        QCOMPARE(page.readAnswer(5000), 200);
        QVERIFY2(pageTimer.elapsed() < 2000, QByteArray::number(pageTimer.elapsed()).constData());
        break;
    }
    case Attack::Descriptions: {
        int answered = 0;
        for (auto &client : attackers)
            answered += client->readAnswer(1000) == 200;
        QCOMPARE(answered, 4);
        const QStringList texts = QDir(collector.storePath()).entryList({QStringLiteral("*.txt")}, QDir::Files);
        QCOMPARE(texts.size(), 4);
        for (const QString &name : texts) {
            const qint64 size = QFileInfo(QDir(collector.storePath()).filePath(name)).size();
            QVERIFY2(size > 4096 && size < 4096 + 100, QByteArray::number(size).constData());
        }
        break;
    }
    case Attack::DashboardDrip:
        QVERIFY2(dashboardAnswers > 0, collector.log().right(2000).constData());
        break;
    default:
        break;
    }
}

// SIGTERM: no new connections, the upload under way ends and is answered,
// and the index is closed, with no write-ahead log left beside it.
void tst_CollectorLimits::stopsCleanly()
{
    JxCollectorFixture collector({QStringLiteral("--drain-timeout"), QStringLiteral("5000")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray request = post(uploadBody(QByteArray(50000, 's'), newGuid()));
    RawClient client;
    QVERIFY(client.open(collector.port()));
    client.send(request.left(1000));
    QTest::qWait(200);
    ::kill(pid_t(collector.processId()), SIGTERM);
    QTest::qWait(300);
    RawClient late;
    QVERIFY(!late.open(collector.port()) || late.closedWithin(2000));
    client.send(request.mid(1000));
    QCOMPARE(client.readAnswer(), 200);
    QCOMPARE(collector.stop(), 0);
    QCOMPARE(collector.storedFiles().size(), 1);
    const QStringList left = QDir(collector.storePath()).entryList(QDir::Files);
    QVERIFY2(!left.join(' ').contains(QStringLiteral("-wal")) && !left.join(' ').contains(QStringLiteral("-shm")),
             qPrintable(left.join(' ')));
    // Every log line starts with a UTC time to the millisecond.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    for (const QByteArray &line : collector.log().split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(stamp.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }
}

// --version, --help with every default, and the exit code of a wrong
// command line.
void tst_CollectorLimits::commandLine()
{
    const JxCrashRun::Result version = jxRunTool(jxCollectorPath(), {QStringLiteral("--version")}, 10000);
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(version.out.startsWith("jxcrash-collector "), version.out.constData());
    const JxCrashRun::Result help = jxRunTool(jxCollectorPath(), {QStringLiteral("--help")}, 10000);
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--max-buffered", "--max-description", "--rate-window", "--drain-timeout",
                               "--header-timeout", "--min-body-rate", "--idle-timeout"}) {
        const qsizetype at = help.out.indexOf(QByteArray("\n  ") + option + ' ');
        QVERIFY2(at >= 0, option);
        const qsizetype next = help.out.indexOf("\n  -", at + 1);
        QVERIFY2(help.out.mid(at, next - at).contains("Default:"), option);
    }
    const JxCrashRun::Result wrong = jxRunTool(jxCollectorPath(), {QStringLiteral("--max-body"), QStringLiteral("lots")}, 10000);
    QCOMPARE(wrong.exitCode, 2);
}

// The unit installed for systemd passes its own check.
void tst_CollectorLimits::systemdUnit()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("no systemd-analyze (Debian package systemd)");
    const QString unit = QFileInfo(jxCollectorPath()).dir().filePath(QStringLiteral("jxcrash-collector.service"));
    QVERIFY2(QFile::exists(unit), qPrintable(unit));
    // Its manual page is checked below: the machine's man need not know it.
    const JxCrashRun::Result verify = jxRunTool(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), unit}, 60000);
    QVERIFY2(verify.finished && verify.exitCode == 0 && verify.err.trimmed().isEmpty(),
             (verify.out + verify.err).constData());
    QFile file(unit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\nDocumentation=man:jxcrash-collector(1)\n"));
    // Made by the build when help2man is there, as the package build has it.
    const QString page = QFileInfo(jxCollectorPath()).dir().filePath(QStringLiteral("../share/man/man1/jxcrash-collector.1"));
    if (!QStandardPaths::findExecutable(QStringLiteral("help2man")).isEmpty())
        QVERIFY2(QFile::exists(page), qPrintable(page));
}

// Uploads of one GUID at the same time: the first stored stays whole, every
// other is told apart from it.
void tst_CollectorLimits::sameGuidAtOnce()
{
    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray guid = newGuid();
    QList<QByteArray> archives;
    RawClient clients[8];
    for (int i = 0; i < 8; ++i) {
        archives << QByteArray(300000 + i, char('a' + i));
        QVERIFY(clients[i].open(collector.port()));
    }
    for (int i = 0; i < 8; ++i)
        clients[i].send(post(uploadBody(archives.at(i), guid)));
    QList<int> statuses;
    int winner = -1;
    for (int i = 0; i < 8; ++i) {
        statuses << clients[i].readAnswer();
        if (statuses.last() == 200)
            winner = i;
    }
    QCOMPARE(statuses.count(200), 1);
    QCOMPARE(statuses.count(409), 7);
    QFile zip(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(guid) + QStringLiteral(".zip"));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QVERIFY(zip.readAll() == archives.at(winner));
}

QTEST_GUILESS_MAIN(tst_CollectorLimits)
// An upload is answered 200 only once its files and its row are in place: a
// collector killed while uploads are under way on several connection
// threads has every one it answered when it starts again on its store.
void tst_CollectorLimits::answeredOutliveAKill()
{
    JxCollectorFixture first({QStringLiteral("--connection-threads"), QStringLiteral("2")});
    QVERIFY2(first.isRunning(), first.log().constData());
    constexpr int clients = 4;
    RawClient client[clients];
    for (RawClient &c : client)
        QVERIFY(c.open(first.port()));
    struct Sent
    {
        QByteArray guid;
        QByteArray archive;
    };
    QList<Sent> answered;
    for (int round = 0; round < 6; ++round) {
        Sent sent[clients];
        for (int i = 0; i < clients; ++i) {
            sent[i] = {newGuid(), QByteArray(30000 + i, char('a' + round))};
            client[i].send(post(uploadBody(sent[i].archive, sent[i].guid)));
        }
        for (int i = 0; i < clients; ++i) {
            const int status = client[i].readAnswer();
            if (round < 5)
                QCOMPARE(status, 200);
            if (status == 200)
                answered << sent[i];
            // The others of the last round are under way when it goes.
            if (round == 5 && i == 0)
                QCOMPARE(::kill(pid_t(first.processId()), SIGKILL), 0);
        }
    }
    QVERIFY(answered.size() >= 21);

    JxCollectorFixture second({}, &first);
    QVERIFY2(second.isRunning(), second.log().constData());
    for (const Sent &sent : std::as_const(answered)) {
        QFile stored(second.storePath() + QLatin1Char('/') + QString::fromLatin1(sent.guid) + QStringLiteral(".zip"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), sent.archive);
        // Its row is there too: the same upload again is one already stored.
        RawClient again;
        QVERIFY(again.open(second.port()));
        again.send(post(uploadBody(sent.archive, sent.guid)));
        QCOMPARE(again.readAnswer(), 200);
        QCOMPARE(logLines(second, " 200 already stored " + sent.guid, 1), 1);
    }
}

#include "tst_collector_limits.moc"
