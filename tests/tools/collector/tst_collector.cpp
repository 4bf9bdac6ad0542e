// SPDX-License-Identifier: MIT
#include "CJxNetworkAccessManager.h"
#include "JxCollectorFixture.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUuid>
#include <QElapsedTimer>
#include <functional>
#include <QtTest>
#include <sys/stat.h>

using Fields = QList<CJxNetworkAccessManager::Parameter>;

static CJxNetworkAccessManager::Parameter field(const char *name, const QByteArray &value)
{
    return {CJxString::from_ansi_str(name), value};
}

// The crashrpt value exactly as the library makes it.
static QByteArray crashrptValue(const QByteArray &archive)
{
    QByteArray base64 = archive.toBase64();
    base64.replace("+", "%2B").replace("/", "%2F");
    return '"' + base64 + '"';
}

static QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

static Fields uploadFields(const QByteArray &archive, const QByteArray &guid)
{
    return Fields{field("crashrpt", crashrptValue(archive)), field("md5", md5Hex(archive)),
                  field("to", "reports+crash@example.com"), field("from", QByteArray()),
                  field("crashguid", guid)};
}

static Fields without(Fields fields, const char *name)
{
    fields.removeIf([name](const CJxNetworkAccessManager::Parameter &p) {
        return static_cast<const QString &>(p.name) == QLatin1String(name);
    });
    return fields;
}

static Fields replaced(Fields fields, const char *name, const QByteArray &value)
{
    for (auto &p : fields) {
        if (static_cast<const QString &>(p.name) == QLatin1String(name))
            p.value = value;
    }
    return fields;
}

static QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

static QByteArray newGuid()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

class tst_Collector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formRoundTrip_data();
    void formRoundTrip();
    void decodeArchive_data();
    void decodeArchive();
    void archiveNotKept_data();
    void archiveNotKept();
    void descriptionCut_data();
    void descriptionCut();
    void stores_data();
    void stores();
    void refusesAndStoresNothing_data();
    void refusesAndStoresNothing();
    void sameGuidTwice();
    void testModes_data();
    void testModes();
    void underLoadAndBadInput();
    void notNow_data();
    void notNow();

private:
    int send(const QUrl &url, const QByteArray &verb, const QByteArray &body, const QByteArray &contentType,
             QByteArray *answer = nullptr, QByteArray *retryAfter = nullptr);
    QNetworkAccessManager m_manager;
};

int tst_Collector::send(const QUrl &url, const QByteArray &verb, const QByteArray &body,
                        const QByteArray &contentType, QByteArray *answer, QByteArray *retryAfter)
{
    QNetworkRequest request(url);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(20000);
    QNetworkReply *reply = m_manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (reply->isRunning())
        loop.exec();
    if (answer)
        *answer = reply->readAll();
    if (retryAfter)
        *retryAfter = reply->rawHeader("Retry-After");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();
    return status.isValid() ? status.toInt() : -1;
}

// What the host's form encoding makes of a value, the collector reads back.
void tst_Collector::formRoundTrip_data()
{
    QTest::addColumn<QByteArray>("value");
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("form delimiters") << QByteArray("a+b&c=d;e f");
    QTest::newRow("escape look-alikes") << QByteArray("%2B%2F%zz%");
    QTest::newRow("UTF-8") << QString::fromUtf8("Größe – 日本").toUtf8();
    QTest::newRow("every byte") << allBytes;
}

void tst_Collector::formRoundTrip()
{
    QFETCH(QByteArray, value);
    const Fields sent{field("first", value), field("a&b=c", "x"), field("last", value)};
    const QByteArray body = CJxNetworkAccessManager::encodeForm(sent);
    JxFormReader reader(body);
    QList<QPair<QByteArray, QByteArray>> got;
    QByteArrayView name, encoded;
    while (reader.next(&name, &encoded))
        got.append({JxUploadForm::formDecode(name), JxUploadForm::formDecode(encoded)});
    QCOMPARE(got.size(), 3);
    QCOMPARE(got.at(0).first, QByteArray("first"));
    QCOMPARE(got.at(0).second, value);
    QCOMPARE(got.at(1).first, QByteArray("a&b=c"));
    QCOMPARE(got.at(2).second, value);
}

void tst_Collector::decodeArchive_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("archive"); // empty: refused
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("escaped + and / in quotes") << QByteArray("\"%2B%2F8=\"") << QByteArray("\xFB\xFF") << QByteArray();
    QTest::newRow("lower-case escapes") << QByteArray("\"%2b%2f8=\"") << QByteArray("\xFB\xFF") << QByteArray();
    QTest::newRow("without quotes") << QByteArray("aGk=") << QByteArray("hi") << QByteArray();
    QTest::newRow("only the quotes") << QByteArray("\"\"") << QByteArray() << QByteArray("empty archive");
    QTest::newRow("not Base64") << QByteArray("\"a*b\"") << QByteArray() << QByteArray("crashrpt is not Base64");
    QTest::newRow("other escapes are not undone") << QByteArray("\"aGk%3D\"") << QByteArray()
                                                  << QByteArray("crashrpt is not Base64");
    QTest::newRow("padding inside") << QByteArray("aGk=aGk=") << QByteArray() << QByteArray("crashrpt is not Base64");
    QTest::newRow("a partial group") << QByteArray("aGk") << QByteArray() << QByteArray("crashrpt is not Base64");
    QTest::newRow("an escape cut short") << QByteArray("aGk%2") << QByteArray() << QByteArray("crashrpt is not Base64");
    // Long enough for the runs of letters and digits to be taken 16 bytes at
    // a time, with what ends a run at every place within a block.
    const QByteArray bytes = randomBytes(3000);
    QTest::newRow("a long archive")
        << '"' + bytes.toBase64().replace('+', "%2B").replace('/', "%2F") + '"' << bytes << QByteArray();
    for (const char *odd : {".", "-", "%3D", "%2A"}) {
        for (int at : {0, 15, 16, 37}) {
            const QByteArray value = QByteArray(64, 'A').insert(16 + at, odd) + QByteArray(3, 'A');
            QTest::newRow(QByteArray("\"" + QByteArray(odd) + "\" after " + QByteArray::number(16 + at)
                                     + " letters").constData())
                << value << QByteArray() << QByteArray("crashrpt is not Base64");
        }
    }
}

// The archive's value goes through the form's escaping and the library's
// own; read whole and in pieces of every size, it decodes the same.
void tst_Collector::decodeArchive()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, why);
    const QByteArray body = "crashrpt=" + value.toPercentEncoding() + "&md5="
        + QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()
        + "&to=&from=&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1";
    for (qsizetype piece : {body.size(), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)}) {
        QByteArray decoded;
        JxUploadStream stream([&decoded](QByteArrayView bytes) {
            decoded.append(bytes);
            return true;
        });
        QByteArray got;
        bool ok = true;
        for (qsizetype at = 0; ok && at < body.size(); at += piece)
            ok = stream.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)), &got);
        JxUpload upload;
        ok = ok && stream.finish(&upload, &got);
        QCOMPARE(got, why);
        QCOMPARE(ok, !archive.isEmpty());
        if (ok)
            QCOMPARE(decoded, archive);
    }
}

// A sink that cannot keep the archive (a full disk) refuses the upload: a
// large archive while it streams, so that no more of the body is read, a
// small one at its end.
void tst_Collector::archiveNotKept_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("whileStreaming");
    QTest::newRow("small, at its end") << 30 << false;
    QTest::newRow("large, while it streams") << 200 * 1024 << true;
}

void tst_Collector::archiveNotKept()
{
    QFETCH(int, size);
    QFETCH(bool, whileStreaming);
    const QByteArray archive = randomBytes(size);
    const QByteArray value = '"' + archive.toBase64().replace('+', "%2B").replace('/', "%2F") + '"';
    // The archive last: its end is the body's.
    const QByteArray body = "md5=" + QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()
        + "&to=&from=&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1&crashrpt=" + value.toPercentEncoding();
    int offered = 0;
    JxUploadStream stream([&offered](QByteArrayView) {
        ++offered;
        return false;
    });
    QByteArray why;
    constexpr qsizetype piece = 16 * 1024;
    qsizetype at = 0;
    bool ok = true;
    for (; ok && at < body.size(); at += piece)
        ok = stream.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)), &why);
    QCOMPARE(!ok, whileStreaming);
    QVERIFY(at < body.size() || !whileStreaming);
    JxUpload upload;
    if (ok)
        QVERIFY(!stream.finish(&upload, &why));
    QCOMPARE(why, QByteArray("cannot keep the archive"));
    QCOMPARE(offered, 1);
}

// A description past its bound is cut where a character begins, and the
// mark says how many decoded bytes were not kept, however the body arrives.
void tst_Collector::descriptionCut_data()
{
    QTest::addColumn<QByteArray>("raw"); // the description as the form carries it
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<int>("dropped");
    const QByteArray eight("abcdefgh");
    QTest::newRow("fits") << eight << eight << 0;
    QTest::newRow("plain past the bound") << eight + "ijklmnop" << eight << 8;
    QTest::newRow("escapes and plus signs past it") << eight + "%41+%42%4" << eight << 5;
    QTest::newRow("broken escapes past it") << eight + "%%41%zz%" << eight << 6;
    QTest::newRow("an escape across the bound") << QByteArray("abcdefg%41%42") << QByteArray("abcdefgA") << 1;
    QTest::newRow("a character across the bound") << QByteArray("abcdefg%C3%A9xyz") << QByteArray("abcdefg") << 5;
}

void tst_Collector::descriptionCut()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, kept);
    QFETCH(int, dropped);
    const QByteArray body = "crashrpt=aGk%3D&description=" + raw + "&md5="
        + QCryptographicHash::hash("hi", QCryptographicHash::Md5).toHex()
        + "&to=&from=&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1";
    const QByteArray expected = dropped ? kept + "\n[cut: " + QByteArray::number(dropped) + " more bytes not kept]" : kept;
    for (qsizetype piece : {body.size(), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)}) {
        JxUploadStream stream([](QByteArrayView) { return true; }, 8);
        QByteArray why;
        bool ok = true;
        for (qsizetype at = 0; ok && at < body.size(); at += piece)
            ok = stream.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)), &why);
        JxUpload upload;
        QVERIFY2(ok && stream.finish(&upload, &why), why.constData());
        QCOMPARE(upload.description, expected);
    }
}

void tst_Collector::stores_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("guid");
    QTest::addColumn<bool>("withDescription");
    QTest::addColumn<bool>("upperMd5");

    const QByteArray guid = newGuid();
    QTest::newRow("plain") << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') << newGuid() << false << false;
    QTest::newRow("Base64 with + and /") << QByteArray("\xFB\xFF\xFE\xFB\xEF\xBE", 6) << newGuid() << false << false;
    QTest::newRow("random megabyte, with description") << randomBytes(1 << 20) << newGuid() << true << false;
    QTest::newRow("upper-case GUID and MD5") << QByteArray("zip") << newGuid().toUpper() << false << true;
}

void tst_Collector::stores()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, guid);
    QFETCH(bool, withDescription);
    QFETCH(bool, upperMd5);

    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    Fields fields = uploadFields(archive, guid);
    if (upperMd5)
        fields = replaced(fields, "md5", md5Hex(archive).toUpper());
    const QByteArray description = QString::fromUtf8("It crashed & burned: 100% + \"quotes\" – ü").toUtf8();
    if (withDescription)
        fields.append(field("description", description));

    QByteArray answer;
    QCOMPARE(send(collector.url(), "POST", CJxNetworkAccessManager::encodeForm(fields),
                  "application/x-www-form-urlencoded", &answer),
             200);
    const QString name = QString::fromLatin1(guid.toLower());
    QStringList expected{name + QStringLiteral(".zip")};
    if (withDescription)
        expected.prepend(name + QStringLiteral(".txt"));
    QCOMPARE(collector.storedFiles(), expected);
    QFile stored(collector.storePath() + QLatin1Char('/') + name + QStringLiteral(".zip"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), archive);
    if (withDescription) {
        QFile text(collector.storePath() + QLatin1Char('/') + name + QStringLiteral(".txt"));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), description);
    }
    QVERIFY(collector.log().contains(" 200 stored " + guid.toLower()));
    // What users sent is readable by the service alone, the index too.
    for (const QString &file : QDir(collector.storePath()).entryList(QDir::Files | QDir::Hidden)) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(collector.storePath() + QLatin1Char('/') + file).constData(), &info), 0);
        QVERIFY2((info.st_mode & 077) == 0, qPrintable(file));
    }
}

void tst_Collector::refusesAndStoresNothing_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<int>>("statuses");

    const QByteArray archive = randomBytes(3000);
    const QByteArray form("application/x-www-form-urlencoded");
    const Fields valid = uploadFields(archive, newGuid());
    auto body = [](const Fields &fields) { return CJxNetworkAccessManager::encodeForm(fields); };
    const QList<int> badRequest{400};

    for (const char *name : {"crashrpt", "md5", "to", "from", "crashguid"}) {
        QTest::addRow("missing %s", name) << QByteArray("POST") << QString() << form << body(without(valid, name))
                                         << badRequest;
    }
    QTest::newRow("field twice") << QByteArray("POST") << QString() << form
                                 << body(valid + Fields{field("crashguid", newGuid())}) << badRequest;
    QTest::newRow("GUID in braces") << QByteArray("POST") << QString() << form
                                    << body(replaced(valid, "crashguid", '{' + newGuid() + '}')) << badRequest;
    QTest::newRow("GUID one short") << QByteArray("POST") << QString() << form
                                    << body(replaced(valid, "crashguid", newGuid().chopped(1))) << badRequest;
    QTest::newRow("GUID not hexadecimal")
        << QByteArray("POST") << QString() << form
        << body(replaced(valid, "crashguid", "0123456g-89ab-cdef-0123-456789abcdef")) << badRequest;
    QTest::newRow("nil GUID") << QByteArray("POST") << QString() << form
                              << body(replaced(valid, "crashguid", "00000000-0000-0000-0000-000000000000"))
                              << badRequest;
    QTest::newRow("GUID as a path")
        << QByteArray("POST") << QString() << form
        << body(replaced(valid, "crashguid", "../../../../../../../../../../../etc/x")) << badRequest;
    QTest::newRow("wrong MD5") << QByteArray("POST") << QString() << form
                               << body(replaced(valid, "md5", md5Hex("other"))) << badRequest;
    QTest::newRow("MD5 of the Base64 text")
        << QByteArray("POST") << QString() << form << body(replaced(valid, "md5", md5Hex(archive.toBase64())))
        << badRequest;
    QTest::newRow("crashrpt not Base64") << QByteArray("POST") << QString() << form
                                         << body(replaced(valid, "crashrpt", "\"not*base64\"")) << badRequest;
    QTest::newRow("empty archive")
        << QByteArray("POST") << QString() << form
        << body(replaced(replaced(valid, "crashrpt", "\"\""), "md5", md5Hex(QByteArray()))) << badRequest;
    // Refused as it arrives and the connection cut, like a body far over the
    // limit.
    QTest::newRow("field flood") << QByteArray("POST") << QString() << form << QByteArray("a&").repeated(45000)
                                 << QList<int>{400, -1};
    Fields unknown = valid;
    for (int i = 0; i <= JxUploadForm::maxUnknownFields; ++i)
        unknown.append(field("newer", "x"));
    QTest::newRow("unknown fields past the allowance") << QByteArray("POST") << QString() << form << body(unknown)
                                                       << badRequest;
    QTest::newRow("garbage body") << QByteArray("POST") << QString() << form << randomBytes(5000) << badRequest;
    QTest::newRow("body over the limit")
        << QByteArray("POST") << QString() << form
        << body(replaced(valid, "to", QByteArray(150000, 'a'))) << QList<int>{413};
    // The guard refuses it before it is read whole; the client may see the
    // refusal or only the connection closing.
    QTest::newRow("body far over the limit")
        << QByteArray("POST") << QString() << form << body(replaced(valid, "to", QByteArray(4 << 20, 'a')))
        << QList<int>{413, -1};
    QTest::newRow("not a form") << QByteArray("POST") << QString() << QByteArray("application/octet-stream")
                                << body(valid) << QList<int>{415};
    QTest::newRow("GET") << QByteArray("GET") << QString() << QByteArray() << QByteArray() << QList<int>{405};
    QTest::newRow("PUT") << QByteArray("PUT") << QString() << form << body(valid) << QList<int>{405};
    QTest::newRow("other path") << QByteArray("POST") << QStringLiteral("/other") << form << body(valid)
                                << QList<int>{404};
}

void tst_Collector::refusesAndStoresNothing()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, statuses);

    JxCollectorFixture collector({QStringLiteral("--max-body"), QStringLiteral("100000")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QUrl url = collector.url();
    if (!path.isEmpty())
        url.setPath(path);
    QByteArray answer;
    const int status = send(url, verb, body, contentType, &answer);
    QVERIFY2(statuses.contains(status), QByteArray::number(status) + ' ' + answer + '\n' + collector.log());
    QCOMPARE(collector.storedFiles(), QStringList());

    // Still there for the next client.
    const QByteArray archive("after");
    const QByteArray guid = newGuid();
    QCOMPARE(send(collector.url(), "POST", CJxNetworkAccessManager::encodeForm(uploadFields(archive, guid)),
                  "application/x-www-form-urlencoded"),
             200);
    QCOMPARE(collector.storedFiles(), QStringList{QString::fromLatin1(guid) + QStringLiteral(".zip")});
}

void tst_Collector::sameGuidTwice()
{
    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray guid = newGuid();
    const QByteArray first("first archive");
    auto upload = [&](const QByteArray &archive, const QByteArray &description) {
        Fields fields = uploadFields(archive, guid);
        fields.append(field("description", description));
        return send(collector.url(), "POST", CJxNetworkAccessManager::encodeForm(fields),
                    "application/x-www-form-urlencoded");
    };
    QCOMPARE(upload(first, "one"), 200);
    // A repeat of the same report is acknowledged; a different one refused.
    QCOMPARE(upload(first, "two"), 200);
    QCOMPARE(upload("second archive", "three"), 409);

    QFile zip(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(guid) + QStringLiteral(".zip"));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.readAll(), first);
    QFile text(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(guid) + QStringLiteral(".txt"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(text.readAll(), QByteArray("one"));
    QCOMPARE(collector.storedFiles().size(), 2);
}

void tst_Collector::testModes_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("status");
    QTest::newRow("--fail answers 500") << QStringLiteral("--fail") << 500;
    QTest::newRow("--no-answer never answers") << QStringLiteral("--no-answer") << -1;
}

void tst_Collector::testModes()
{
    QFETCH(QString, option);
    QFETCH(int, status);
    JxCollectorFixture collector({option});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QNetworkRequest request(collector.url());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(1500);
    QNetworkReply *reply =
        m_manager.post(request, CJxNetworkAccessManager::encodeForm(uploadFields("zip", newGuid())));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QVariant got = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QCOMPARE(got.isValid() ? got.toInt() : -1, status);
    if (status < 0)
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    delete reply;
    QCOMPARE(collector.storedFiles(), QStringList());
}


// Eight clients upload at once, each sending its valid uploads with bad ones
// mixed in; one more client sends headers and then stalls throughout.
void tst_Collector::underLoadAndBadInput()
{
    JxCollectorFixture collector({QStringLiteral("--max-body"), QStringLiteral("200000")});
    QVERIFY2(collector.isRunning(), collector.log().constData());

    const int clients = 8;
    const int validPerClient = 125;
    enum Kind { Valid, Garbage, Truncated, Oversized, WrongMd5, BadGuid, KindCount };

    QTcpSocket staller;
    staller.connectToHost(QHostAddress::LocalHost, collector.port());
    QVERIFY(staller.waitForConnected(5000));
    staller.write("POST " + collector.url().path().toLatin1()
                  + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 100000\r\n\r\ncrashrpt=");
    QVERIFY(staller.waitForBytesWritten(5000));

    struct Client
    {
        QNetworkAccessManager manager;
        QList<Kind> plan;
        int next = 0;
    };
    QList<Client *> pool;
    QHash<QByteArray, QByteArray> validSent; // guid -> archive
    QMap<QString, int> unexpected;
    int finishedClients = 0;
    int requests = 0;
    QEventLoop loop;

    std::function<void(Client *)> sendNext = [&](Client *client) {
        if (client->next == client->plan.size()) {
            if (++finishedClients == clients)
                loop.quit();
            return;
        }
        const Kind kind = client->plan.at(client->next++);
        ++requests;
        const QByteArray guid = newGuid();
        const QByteArray archive = randomBytes(1000 + QRandomGenerator::global()->bounded(20000));
        if (kind == Truncated) {
            // Promises more than it sends, then hangs up.
            auto *socket = new QTcpSocket;
            connect(socket, &QTcpSocket::connected, socket, [socket, &collector] {
                socket->write("POST " + collector.url().path().toLatin1()
                              + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: 50000\r\n\r\ncrashrpt=%22AAAA");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, [&, socket, client] {
                socket->deleteLater();
                sendNext(client);
            });
            connect(socket, &QTcpSocket::errorOccurred, socket, [&, socket, client] {
                if (socket->state() == QAbstractSocket::UnconnectedState) {
                    socket->deleteLater();
                    sendNext(client);
                }
            });
            socket->connectToHost(QHostAddress::LocalHost, collector.port());
            return;
        }
        QByteArray body;
        QList<int> expected;
        switch (kind) {
        case Valid:
            body = CJxNetworkAccessManager::encodeForm(uploadFields(archive, guid));
            validSent.insert(guid, archive);
            expected = {200};
            break;
        case Garbage:
            body = randomBytes(2000 + QRandomGenerator::global()->bounded(5000));
            expected = {400};
            break;
        case Oversized:
            body = CJxNetworkAccessManager::encodeForm(uploadFields(randomBytes(400000), guid));
            expected = {413, -1};
            break;
        case WrongMd5:
            body = CJxNetworkAccessManager::encodeForm(replaced(uploadFields(archive, guid), "md5", md5Hex("x")));
            expected = {400};
            break;
        case BadGuid:
            body = CJxNetworkAccessManager::encodeForm(uploadFields(archive, guid.chopped(2)));
            expected = {400};
            break;
        default:
            break;
        }
        QNetworkRequest request(collector.url());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setTransferTimeout(20000);
        QNetworkReply *reply = client->manager.post(request, body);
        connect(reply, &QNetworkReply::finished, reply, [&, reply, client, expected, kind] {
            const QVariant got = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const int status = got.isValid() ? got.toInt() : -1;
            if (!expected.contains(status))
                ++unexpected[QStringLiteral("kind %1 got %2").arg(int(kind)).arg(status)];
            reply->deleteLater();
            sendNext(client);
        });
    };

    for (int c = 0; c < clients; ++c) {
        auto *client = new Client;
        for (int i = 0; i < validPerClient; ++i) {
            client->plan << Valid;
            if (i % 4 == c % 4)
                client->plan << Kind(1 + (i / 4 + c) % (KindCount - 1));
        }
        pool << client;
    }
    QElapsedTimer timer;
    timer.start();
    for (Client *client : pool)
        sendNext(client);
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 elapsed = timer.elapsed();
    qDeleteAll(pool);

    QCOMPARE(finishedClients, clients);
    QVERIFY2(unexpected.isEmpty(), QDebug::toString(unexpected).toUtf8());
    QCOMPARE(validSent.size(), clients * validPerClient);

    QStringList expectedFiles;
    for (auto it = validSent.cbegin(); it != validSent.cend(); ++it)
        expectedFiles << QString::fromLatin1(it.key()) + QStringLiteral(".zip");
    expectedFiles.sort();
    QCOMPARE(collector.storedFiles(), expectedFiles);
    for (auto it = validSent.cbegin(); it != validSent.cend(); ++it) {
        QFile stored(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(it.key()) + QStringLiteral(".zip"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll() == it.value());
    }

    // Still answering, the stalled client still connected.
    QCOMPARE(send(collector.url(), "POST", CJxNetworkAccessManager::encodeForm(uploadFields("last", newGuid())),
                  "application/x-www-form-urlencoded"),
             200);
    // Unless it took longer than a stalled body may, the stalled client is
    // still connected.
    QVERIFY(staller.state() == QAbstractSocket::ConnectedState
            || collector.log().count(" 408 body slower") == 1);
    qInfo("%d requests (%d valid uploads) from %d clients in %lld ms: %.0f requests/s", requests,
          int(validSent.size()), clients, elapsed, requests * 1000.0 / qMax<qint64>(1, elapsed));
}


void tst_Collector::notNow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("storeGone");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<int>("lastStatus");
    QTest::addColumn<int>("retryAfter");
    QTest::newRow("--rate-limit 2/min: the third upload waits half a minute")
        << QStringList{QStringLiteral("--rate-limit"), QStringLiteral("2/min")} << false << 3 << 429 << 30;
    QTest::newRow("--rate-limit 5/min: five go") << QStringList{QStringLiteral("--rate-limit"), QStringLiteral("5/min")}
                                                 << false << 5 << 200 << 0;
    QTest::newRow("store cannot be written: 503") << QStringList() << true << 1 << 503 << 60;
}

// The service tells a client when to come back instead of refusing it.
void tst_Collector::notNow()
{
    QFETCH(QStringList, args);
    QFETCH(bool, storeGone);
    QFETCH(int, uploads);
    QFETCH(int, lastStatus);
    QFETCH(int, retryAfter);
    JxCollectorFixture collector(args);
    QVERIFY2(collector.isRunning(), collector.log().constData());
    if (storeGone)
        QVERIFY(QDir(collector.storePath()).removeRecursively());
    int status = 0;
    QByteArray wait;
    for (int i = 0; i < uploads; ++i) {
        const QByteArray body = CJxNetworkAccessManager::encodeForm(uploadFields("zip", newGuid()));
        status = send(collector.url(), "POST", body, "application/x-www-form-urlencoded", nullptr, &wait);
        if (i < uploads - 1)
            QCOMPARE(status, 200);
    }
    QCOMPARE(status, lastStatus);
    // A moment passes between the uploads: the bucket may have refilled a little.
    if (retryAfter > 0)
        QVERIFY2(wait.toInt() >= retryAfter - 1 && wait.toInt() <= retryAfter, wait.constData());
    else
        QVERIFY(wait.isEmpty());
    if (!storeGone)
        QCOMPARE(collector.storedFiles().size(), lastStatus == 200 ? uploads : uploads - 1);
}

QTEST_GUILESS_MAIN(tst_Collector)
#include "tst_collector.moc"
