// The collection service against clients that misbehave: every bound holds,
// the service answers the next honest client, and each request is logged once.
#include "JxCollectorFixture.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

// Starts a collector for each test and talks HTTP to it over plain sockets, then checks the
// status, the stored files and the log. uploadBody encodes an archive as a form, post puts the
// request around it, and RawClient sends the bytes, whole or in part, and takes the answers apart.
// Its calls block up to a deadline, and a client has to be opened before it sends or reads. Since
// no collector is used by two tests, each can count log lines and files from zero. The limits
// under test are set on the command line, and the waits in the tests are chosen to fit them.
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
    // The value is encoded twice. The bytes FB FF are "+/8=" in Base64, then "%2B%2F8=", and with
    // the quotes and the second encoding "%22%252B%252F8%3D%22", which is the text fixedBody_data
    // has written out by hand.
    QByteArray value = archive.toBase64();
    value.replace("+", "%2B").replace("/", "%2F");
    value = ('"' + value + '"').toPercentEncoding();
    // The checksum is of the archive's own bytes, not of their encoded form.
    return "crashrpt=" + value + "&md5=" + md5Hex(archive) + "&to=a%40example.com&from=&crashguid=" + guid;
}

static QByteArray post(const QByteArray &body, const QByteArray &extraHeaders = QByteArray())
{
    // Each extra header has to end with its own line end, since the empty line that closes the
    // header section follows directly. The right Content-Length is there in any case, so a second
    // one passed in extraHeaders contradicts it.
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
        // QTcpSocket only buffers what is written. The wait hands it to the system, and what is
        // left of a large request goes out during later waits on the same socket.
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }

    // The status of the next answer, or -1 when none came within ms.
    int readAnswer(int ms = 10000, QByteArray *head = nullptr)
    {
        // One deadline covers the header section and the body together, so an answer that trickles
        // in cannot stretch the wait.
        QDeadlineTimer deadline(ms);
        qsizetype end;
        // Bytes left from an earlier read are searched before any waiting, because two pipelined
        // answers can arrive in one piece.
        while ((end = m_in.indexOf("\r\n\r\n")) < 0) {
            if (!waitForBytes(deadline))
                return -1;
        }
        const QByteArray header = m_in.left(end + 4);
        static const QRegularExpression lengthLine(QStringLiteral("\r\nContent-Length: *(\\d+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
        // Without a Content-Length line the capture is empty and converts to 0, so the answer
        // counts as having no body.
        const qsizetype length = lengthLine.match(QString::fromLatin1(header)).captured(1).toLongLong();
        while (m_in.size() < header.size() + length) {
            if (!waitForBytes(deadline))
                return -1;
        }
        // Only this answer is taken out; the start of the next one stays for the next call. After
        // a timeout nothing is removed.
        m_in.remove(0, header.size() + length);
        if (head)
            *head = header;
        // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
        return header.mid(9, 3).toInt();
    }

    // Whether the service closed the connection within ms.
    bool closedWithin(int ms)
    {
        QDeadlineTimer deadline(ms);
        // The socket learns of the close only while it is being waited on. Bytes that arrive
        // meanwhile are kept in m_in, where a later readAnswer finds them.
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            waitForBytes(deadline);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    // Tells the state as of the last wait. A close that came since then does not show until the
    // socket is waited on again.
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    bool waitForBytes(const QDeadlineTimer &deadline)
    {
        // Qt takes a negative time as no limit at all, so the wait is kept at 1 ms or more. False
        // means that the time ran out or the connection ended with nothing to read.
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
        // Counts occurrences and not lines, so the text should be one that appears once in a line.
        // A "\n" counts every finished line.
        found = int(collector.log().count(text));
        if (found >= count)
            break;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    QTest::qWait(100); // and nothing more comes after
    // Counted again after the pause, so the result can be higher than count. Callers compare for
    // equality and so notice a request that was logged twice.
    return int(collector.log().count(text));
}

// Addresses other than 127.0.0.1 stand for other clients; Linux routes all
// of 127/8 to the loopback device.
static bool haveLoopbackAliases()
{
    QTcpSocket socket;
    // Binding is the test itself: where the system does not have the address, it fails and
    // connectionLimits is skipped.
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
    void connectionLimits();
    void bufferBudget();
    void sameGuidAtOnce();
};

// Bodies written out by hand, so that the service cannot drift from the wire
// format together with the library's encoder.
void tst_CollectorLimits::fixedBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("description"); // none stored when null

    // These two bytes give both Base64 characters that need the double encoding, "+" and "/". The
    // row after it sends its GUID in capitals and a description where "+" stands for a space and
    // "%25" for a percent sign.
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
    // A field the service does not know, a name without "=", and empty pairs at the start, in the
    // middle and at the end must not keep the upload from being stored.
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

    // Files are named by the GUID in lower case, also for the row that sends it in capitals.
    const QString guid = QStringLiteral("0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1");
    QStringList expected{guid + QStringLiteral(".zip")};
    // A null description means that none was sent and no text file may exist; one that is merely
    // empty would count as sent. The text file goes first to match the order in which storedFiles
    // lists them.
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

    // The form itself is valid, so the rows built on it can be refused only for what is wrong in
    // their header section.
    const QByteArray body = uploadBody("zip", newGuid());
    // With Content-Type and Host, these 99 make the 101 headers of the first row, one more than
    // the 100 that are accepted at the end of the test.
    QByteArray many;
    for (int i = 0; i < 99; ++i)
        many += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    // With Content-Type first a header count is refused for its count, not
    // for what the headers say.
    QTest::newRow("101 headers, Content-Type first")
        << "POST /crashupload HTTP/1.1\r\nContent-Type: text/plain\r\nHost: h\r\n" + many + "\r\n" << 431;
    QTest::newRow("one header of 70 KiB") << post(body, "X-Big: " + QByteArray(70 * 1024, 'a') + "\r\n") << 431;
    // No line ever ends here, so the service has to refuse while still reading the line and cannot
    // wait until it is complete.
    QTest::newRow("70 KiB without a line end") << "POST /crashupload HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a')
                                               << 431;
    // post still adds a Content-Length, so this request names both ways to tell where its body
    // ends. The answer has to be 411 all the same.
    QTest::newRow("chunked body") << post(body, "Transfer-Encoding: chunked\r\n") << 411;
    QTest::newRow("two different lengths") << post(body, "Content-Length: 3\r\n") << 400;
    QTest::newRow("folded header") << post(body, "X-A: a\r\n b\r\n") << 400;
    QTest::newRow("space before the colon") << post(body, "X-A : a\r\n") << 400;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::newRow("HTTP/2 upgrade line") << QByteArray("PRI * HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("other Expect") << post(body, "Expect: 200-ok\r\n") << 417;
    // An escape sequence and a bell character in the target. Besides the status, this row matters
    // for the check that no control character gets into the log.
    QTest::newRow("terminal escapes in the target") << QByteArray("GET /\x1b[2J\x07 HTTP/1.1\r\n\r\n") << 400;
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
    // The spaces keep the number from matching inside a longer one. The request has to be logged
    // once, though it was refused before it was complete or understood.
    QCOMPARE(logLines(collector, ' ' + QByteArray::number(status) + ' ', 1), 1);
    for (const char c : collector.log())
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= ' ', collector.log().constData());
    QCOMPARE(collector.storedFiles(), QStringList());

    // Exactly 100 headers are fine.
    QByteArray headers;
    // 97 fillers and the Host, Content-Type and Content-Length that post writes make exactly 100.
    // The upload goes to the same collector, which shows that the refusal before did not disturb
    // it.
    for (int i = 0; i < 97; ++i)
        headers += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    RawClient next;
    QVERIFY(next.open(collector.port()));
    next.send(post(uploadBody("after", newGuid()), headers));
    QCOMPARE(next.readAnswer(), 200);
}

void tst_CollectorLimits::deadlines_data()
{
    // start is sent at once, drip then follows a byte at a time, and logged is the text that tells
    // which deadline ended the connection.
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("drip");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray body = uploadBody(QByteArray(3000, 'z'), newGuid());
    QTest::newRow("connects and says nothing") << QByteArray() << QByteArray() << QByteArray("408 header section");
    QTest::newRow("header section a byte at a time")
        << QByteArray() << post(body).left(200) << QByteArray("408 header section");
    // Cutting off the whole body leaves just the header section. That is complete at once, so the
    // header deadline is met and only the rate of the body can end the connection.
    QTest::newRow("body a byte at a time") << post(body).chopped(body.size()) << body
                                           << QByteArray("408 body slower");
    // All but the last ten bytes arrive at once and then nothing more, so a good start must not
    // excuse a body that never ends.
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
    // Stops as soon as the service closes, or after six seconds, when the check below fails.
    for (qsizetype i = 0; client.isOpen() && timer.elapsed() < 6000; ++i) {
        if (i < drip.size())
            client.send(drip.mid(i, 1));
        // Sets the pace of the drip, about one byte in 50 ms, and notices the close. At that pace
        // some 16 bytes are sent within the 800 ms for the header section, so the 200 of that row
        // never all get through.
        client.closedWithin(50);
    }
    QVERIFY2(!client.isOpen(), collector.log().constData());
    // Nor may the client be dropped too early. The timer starts only after the connection is open
    // and the start is sent, so it can show a little less than the 800 ms set above; 700 leaves
    // room for that.
    QVERIFY2(timer.elapsed() >= 700, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(logLines(collector, logged, 1), 1);
    QCOMPARE(collector.log().count('\n'), 1);
}

void tst_CollectorLimits::connectionEnd_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("closes");

    // Each request has a GUID of its own, so two uploads on one connection are not taken for the
    // same report.
    const QByteArray first = post(uploadBody("one", newGuid()));
    const QByteArray closing = post(uploadBody("two", newGuid()), "Connection: close\r\n");
    QByteArray http10 = post(uploadBody("three", newGuid()));
    http10.replace("HTTP/1.1", "HTTP/1.0");
    QTest::newRow("Connection: close") << closing << 1 << true;
    QTest::newRow("HTTP/1.0") << http10 << 1 << true;
    QTest::newRow("two pipelined, the second closing") << first + closing << 2 << true;
    QTest::newRow("kept alive") << first << 1 << false;
    // The refused body has to be read past, or "hello" would be taken for the start of the next
    // request line and the upload after it would fail.
    QTest::newRow("refused with a body, then another")
        << "POST /other HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + first << 2 << false;
}

// The connection ends when the client asks, right after the answer, and the
// log has one true line for each request.
void tst_CollectorLimits::connectionEnd()
{
    QFETCH(QByteArray, requests);
    QFETCH(int, answers);
    QFETCH(bool, closes);

    // Three seconds is longer than the one second in which a kept connection has to stay open, and
    // shorter than the five in which it has to be closed as idle. Change these times together.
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
    // Checked both ways: a connection that should end has to be closed within the second, and one
    // that is kept must still be open after it.
    QCOMPARE(client.closedWithin(1000), closes);
    QCOMPARE(logLines(collector, "\n", answers), answers);
    if (!closes) {
        // An idle connection between requests goes quietly.
        QVERIFY(client.closedWithin(5000));
        // The same number of lines as before the idle close, since only requests are logged and
        // not the end of a quiet connection.
        QCOMPARE(logLines(collector, "\n", answers, 500), answers);
    }
}

void tst_CollectorLimits::connectionLimits()
{
    if (!haveLoopbackAliases())
        QSKIP("needs loopback addresses besides 127.0.0.1");
    // Two clients with two connections each reach the total of four without passing the limit of
    // two for one client, so the two limits can be tested one after the other.
    JxCollectorFixture collector({QStringLiteral("--max-connections"), QStringLiteral("4"),
                                  QStringLiteral("--max-connections-per-client"), QStringLiteral("2")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QVERIFY(collector.log().isEmpty());
    auto from = [](int last) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(last)); };

    // Per client: the third connection of one address is turned away.
    RawClient silent[4];
    QVERIFY(silent[0].open(collector.port(), from(2)));
    QVERIFY(silent[1].open(collector.port(), from(2)));
    RawClient third;
    QVERIFY(third.open(collector.port(), from(2)));
    QByteArray head;
    // No request was sent: the answer comes for the connection itself, and it has to name a time
    // for trying again.
    QCOMPARE(third.readAnswer(5000, &head), 503);
    QVERIFY(head.contains("\r\nRetry-After: "));
    QVERIFY(third.closedWithin(2000));

    // In all: with four open and none idle long, a fifth is turned away...
    QVERIFY(silent[2].open(collector.port(), from(3)));
    QVERIFY(silent[3].open(collector.port(), from(3)));
    RawClient fifth;
    // This address has no connection yet, so only the total can be the reason for the refusal.
    QVERIFY(fifth.open(collector.port(), from(4)));
    QCOMPARE(fifth.readAnswer(5000), 503);

    // ...and once they have been idle a while, the idlest makes room.
    QTest::qWait(1300);
    // Nothing but the wait has changed since the refusal of the same address, so being let in
    // shows that idle time is what makes a connection give way.
    RawClient honest;
    QVERIFY(honest.open(collector.port(), from(4)));
    honest.send(post(uploadBody("made room", newGuid())));
    QCOMPARE(honest.readAnswer(), 200);
    int closed = 0;
    // Each silent client that was closed adds one. Exactly one may go, as one new connection needs
    // only one place; the test does not check which.
    for (RawClient &client : silent)
        closed += client.closedWithin(300);
    QCOMPARE(closed, 1);
    QCOMPARE(logLines(collector, "closed to make room", 1), 1);
}

// Bodies in memory across connections stay within the budget; one that would
// pass it waits for no one but is told to come back, unless an idle client's
// body can go.
void tst_CollectorLimits::bufferBudget()
{
    JxCollectorFixture collector({QStringLiteral("--max-buffered"), QStringLiteral("1M")});
    QVERIFY2(collector.isRunning(), collector.log().constData());

    // The body is no valid upload, but that does not matter since it is never finished. Its
    // announced size is what counts here.
    const QByteArray large = post(QByteArray(800000, 'a'));
    RawClient stalled;
    QVERIFY(stalled.open(collector.port()));
    // Leaves out the last 700000 bytes, so the header section and 100000 bytes of the body are
    // sent and the client then falls silent.
    stalled.send(large.left(large.size() - 700000));

    const QByteArray honestBody = uploadBody(QByteArray(200000, 'h'), newGuid());
    RawClient early;
    QVERIFY(early.open(collector.port()));
    // This body is about 267000 bytes once encoded. With the 100000 that have arrived it would fit
    // into the budget, but with the 800000 announced it does not, so the refusal shows that space
    // is counted for the whole body from the start.
    early.send(post(honestBody));
    QByteArray head;
    QCOMPARE(early.readAnswer(5000, &head), 503);
    QVERIFY(head.contains("\r\nRetry-After: "));
    QVERIFY(early.closedWithin(3000));

    // After this pause the silent client counts as idle and its body may be given up for another.
    QTest::qWait(1300);
    RawClient later;
    QVERIFY(later.open(collector.port()));
    // The same body with the same GUID is accepted now, because the refused attempt stored nothing
    // under it.
    later.send(post(honestBody));
    QCOMPARE(later.readAnswer(), 200);
    QVERIFY(stalled.closedWithin(2000));
    QCOMPARE(collector.storedFiles().size(), 1);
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
        // Each archive has its own letter and its own length, so a file mixed from two uploads, or
        // cut short, equals none of them.
        archives << QByteArray(300000 + i, char('a' + i));
        QVERIFY(clients[i].open(collector.port()));
    }
    // All clients are connected before the first one sends, so that the large uploads overlap as
    // far as possible.
    for (int i = 0; i < 8; ++i)
        clients[i].send(post(uploadBody(archives.at(i), guid)));
    QList<int> statuses;
    int winner = -1;
    for (int i = 0; i < 8; ++i) {
        // Read in the order of the clients, whichever the service answers first: an answer that
        // came early waits in its own socket.
        statuses << clients[i].readAnswer();
        if (statuses.last() == 200)
            winner = i;
    }
    // Has to come before the file is compared: it ends the test unless exactly one upload won, so
    // winner is a valid index below.
    QCOMPARE(statuses.count(200), 1);
    QCOMPARE(statuses.count(409), 7);
    QFile zip(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(guid) + QStringLiteral(".zip"));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QVERIFY(zip.readAll() == archives.at(winner));
}

QTEST_GUILESS_MAIN(tst_CollectorLimits)
#include "tst_collector_limits.moc"
