// SPDX-License-Identifier: MIT
// The request parser fed bytes directly, whole or a few at a time: what it
// reads, and what it refuses with which status.
#include "JxHttpParser.h"

#include <QtTest>

namespace {

struct Outcome
{
    int status = 0; // 0: the request ended normally
    QByteArray method;
    QString path;
    QByteArray body;
    bool keepAlive = false;
    QByteArray rest; // what was left unread after End
};

// Feeds input in pieces of `piece` bytes (all at once when 0), keeping
// unconsumed bytes as a connection would.
Outcome run(const QByteArray &input, int piece)
{
    JxHttpParser parser;
    Outcome out;
    QByteArray pending;
    qsizetype given = 0;
    bool headSeen = false;
    for (int guard = 0; guard < 100000; ++guard) {
        const JxHttpParser::Step step = parser.feed(pending);
        if (step.kind == JxHttpParser::Kind::Body)
            out.body += step.body.toByteArray(); // a view into pending
        pending.remove(0, step.consumed);
        switch (step.kind) {
        case JxHttpParser::Kind::Head:
            if (headSeen)
                return out.status = -1, out;
            headSeen = true;
            out.method = parser.request().method;
            out.path = parser.request().path;
            out.keepAlive = parser.request().keepAlive;
            continue;
        case JxHttpParser::Kind::Body:
            continue;
        case JxHttpParser::Kind::End:
            out.rest = pending + input.mid(given);
            return out;
        case JxHttpParser::Kind::Error:
            out.status = parser.status();
            return out;
        case JxHttpParser::Kind::NeedMore:
            if (given >= input.size())
                return out.status = -2, out; // never ended
            const qsizetype take = piece > 0 ? piece : input.size();
            pending += input.mid(given, take);
            given += take;
            continue;
        }
    }
    out.status = -3;
    return out;
}

} // namespace

class tst_HttpParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requests_data();
    void requests();
    void oversizeHeader();
    void keepAliveNext();
};

void tst_HttpParser::requests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");

    const QByteArray post = "POST /upload/a%20b?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    QTest::newRow("post with body") << post << 0 << QByteArray("POST") << "/upload/a b" << QByteArray("hello") << true;
    QTest::newRow("get, bare LF, leading empty lines")
        << QByteArray("\r\n\nGET / HTTP/1.1\nHost: h\n\n") << 0 << QByteArray("GET") << "/" << QByteArray() << true;
    QTest::newRow("1.0 closes by default")
        << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0 << QByteArray("GET") << "/" << QByteArray() << false;
    QTest::newRow("1.0 asks keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << 0 << QByteArray("GET") << "/" << QByteArray() << true;
    QTest::newRow("close wins over keep-alive")
        << QByteArray("GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, close\r\n\r\n") << 0 << QByteArray("GET") << "/" << QByteArray() << false;
    QTest::newRow("later 1.x served as 1.1")
        << QByteArray("GET / HTTP/1.7\r\nHost: h\r\n\r\n") << 0 << QByteArray("GET") << "/" << QByteArray() << true;
    QTest::newRow("equal lengths repeated")
        << QByteArray("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok") << 0 << QByteArray("POST") << "/" << QByteArray("ok") << true;

    const auto refused = [](const char *name, const QByteArray &input, int status) {
        QTest::newRow(name) << input << status << QByteArray() << QString() << QByteArray() << false;
    };
    refused("request line, two parts", "GET /\r\nHost: h\r\n\r\n", 400);
    refused("request line, bad method", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400);
    refused("request line, bad version", "GET / HTTQ/1.1\r\nHost: h\r\n\r\n", 400);
    refused("request line, relative target", "GET upload HTTP/1.1\r\nHost: h\r\n\r\n", 400);
    refused("request line, control in target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400);
    refused("version 2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505);
    refused("no host on 1.1", "GET / HTTP/1.1\r\n\r\n", 400);
    refused("two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400);
    refused("space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400);
    refused("folded header", "GET / HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", 400);
    refused("control in value", "GET / HTTP/1.1\r\nHost: h\x01\r\n\r\n", 400);
    refused("chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411);
    refused("chunked with length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 411);
    refused("lengths differ", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400);
    refused("length signed", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc", 400);
    refused("length too long", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1234567890123456789\r\n\r\n", 400);
    refused("unknown expect", "POST / HTTP/1.1\r\nHost: h\r\nExpect: fast\r\n\r\n", 417);
}

void tst_HttpParser::requests()
{
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);

    // The outcome must not depend on how the bytes arrive.
    for (int piece : {0, 1, 3}) {
        const Outcome out = run(input, piece);
        const QByteArray where = "piece " + QByteArray::number(piece);
        QVERIFY2(out.status == status, where + ": status " + QByteArray::number(out.status));
        if (status)
            continue;
        QCOMPARE(out.method, method);
        QCOMPARE(out.path, path);
        QCOMPARE(out.body, body);
        QCOMPARE(out.keepAlive, keepAlive);
        QVERIFY2(out.rest.isEmpty(), where);
    }
}

void tst_HttpParser::oversizeHeader()
{
    const QByteArray head = "GET / HTTP/1.1\r\nHost: h\r\n";
    const QByteArray filler(JxHttpParser::maxHeaderBytes, 'a');
    // One endless line, and many lines each short: both stop at the bound.
    for (const QByteArray &input : {head + "X: " + filler, head + QByteArray("X: aaaaaaaaaa\r\n").repeated(5000)}) {
        for (int piece : {0, 4096})
            QCOMPARE(run(input, piece).status, 431);
    }
    // Host and the others: exactly the most headers is read, one more is not.
    QByteArray many = head;
    for (int i = 1; i < JxHttpParser::maxHeaders; ++i)
        many += "X-" + QByteArray::number(i) + ": v\r\n";
    QCOMPARE(run(many + "\r\n", 0).status, 0);
    QCOMPARE(run(many + "X-last: v\r\n\r\n", 0).status, 431);
}

void tst_HttpParser::keepAliveNext()
{
    JxHttpParser parser;
    QByteArray data = "POST /a HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok"
                      "GET /b?q=a%26b HTTP/1.1\r\nHost: h\r\n\r\n";
    QList<JxHttpParser::Kind> kinds;
    QStringList paths;
    QByteArrayList queries;
    QList<bool> continues;
    for (int guard = 0; guard < 20 && (!data.isEmpty() || parser.bodyLeft() || parser.inRequest()); ++guard) {
        const JxHttpParser::Step step = parser.feed(data);
        data.remove(0, step.consumed);
        kinds << step.kind;
        if (step.kind == JxHttpParser::Kind::Head) {
            paths << parser.request().path;
            queries << parser.request().query;
            continues << parser.request().expectContinue;
            QCOMPARE(parser.inRequest(), true);
        }
        if (step.kind == JxHttpParser::Kind::End) {
            QCOMPARE(parser.feed(data).consumed, 0); // nothing read before next()
            parser.next();
        }
        if (step.kind == JxHttpParser::Kind::Error || step.kind == JxHttpParser::Kind::NeedMore)
            break;
    }
    using K = JxHttpParser::Kind;
    QCOMPARE(kinds, (QList<K>{K::Head, K::Body, K::End, K::Head, K::End}));
    QCOMPARE(paths, (QStringList{"/a", "/b"}));
    QCOMPARE(continues, (QList<bool>{true, false}));
    QCOMPARE(queries, (QByteArrayList{"", "q=a%26b"}));
    QVERIFY(!parser.inRequest());
}

QTEST_GUILESS_MAIN(tst_HttpParser)
#include "tst_httpparser.moc"
