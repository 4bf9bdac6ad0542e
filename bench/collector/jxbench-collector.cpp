// SPDX-License-Identifier: MIT
// The collection service under each attack it must hold against, while
// eight honest clients upload 100 KiB reports, against the same service
// unloaded and against nginx on one worker reading and discarding the same
// bodies (the ceiling of the load generator and the loopback), and against
// the disk itself storing the same archives the way the service must (the
// ceiling of durable storage), side by side in one run: the service's peak
// resident memory, and the honest clients' throughput and latency.
//
// Beside them: the disk's ceiling when every upload is appended to one
// segment file with one data sync per batch (a layout the store does not
// use, for scale); the answer's latency for a 10,000-frame report against a
// 13-frame one of the same archive size; and one, two and four collectors on
// one PostgreSQL cluster the benchmark starts, against one; and the upload
// form read in memory, against Qt's own decoding of the whole body.
//
//   jxbench-collector                    every case
//   jxbench-collector --attack NAME PORT  one attacker (run by the above)
//
// Attackers come from loopback addresses other than 127.0.0.1, as a crowd of
// hosts would; the honest clients from 127.0.0.1.
#include "JxPostgresFixture.h"
#include "JxReportStore.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The same number sizes the disk ceiling's writers and the party count of each StartLine, so the
// three stay comparable and no party is missing at the line.
const int s_honestClients = 8;
// Eight clients at 200 each make 1600 timed uploads a round, the number that Figures::sent
// reports.
const int s_uploadsPerClient = 200;
// Each client's first uploads, untimed.
const int s_warmUploads = 4;
// A multiple of four, as randomBytes needs: 102400 bytes are 25600 whole words.
const int s_archiveSize = 100 * 1024;
// Used here for the printed text and the memory target alone; the collector is started without
// being told it.
const qint64 s_budget = 256 << 20; // the collector's default --max-buffered

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A connected socket from the given loopback address, or -1.
int connectFrom(quint16 port, const char *from)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        // Retries and floods come through here over and over, so a socket that failed to bind or
        // connect has to be given back at once.
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, qint64 size)
{
    // A blocking send may still take only part of the data, so the loop moves on by what was taken
    // until nothing is left. An error or a zero ends it with false, and the caller can't tell how
    // much had gone out by then.
    while (size > 0) {
        const ssize_t sent = send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

bool sendAll(int fd, const QByteArray &data)
{
    return sendAll(fd, data.constData(), data.size());
}

// The default values stand for no answer at all: a status of -1 is what a failed connect, a failed
// send, a closed connection and a timeout all look like to the caller.
struct Answer
{
    int status = -1;
    bool closes = false;
    int retryAfter = 0;
};

// Reads one answer within timeoutMs.
Answer readAnswer(int fd, int timeoutMs = 60000)
{
    Answer answer;
    QByteArray in;
    qsizetype end = -1;
    qint64 length = -1;
    const auto start = Clock::now();
    char buffer[16384];
    while (msSince(start) < timeoutMs) {
        // The head is parsed once, on the pass that first finds the blank line. Until then end
        // stays -1 and the search is repeated after each piece received.
        if (end < 0 && (end = in.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = in.left(end).toLower();
            // The status starts after the nine characters of "http/1.1 ", so "http/1.1 200 ok"
            // gives 200. Lower-casing the head first lets the patterns below match whatever case
            // the server writes its header names in.
            answer.status = head.mid(9, 3).toInt();
            static const QRegularExpression lengthLine(QStringLiteral("\r\ncontent-length: *(\\d+)"));
            static const QRegularExpression retryLine(QStringLiteral("\r\nretry-after: *(\\d+)"));
            // Without a Content-Length line the capture is empty and the length becomes 0, so the
            // answer counts as complete at the end of its head.
            length = lengthLine.match(QString::fromLatin1(head)).captured(1).toLongLong();
            answer.retryAfter = retryLine.match(QString::fromLatin1(head)).captured(1).toInt();
            answer.closes = head.contains("\r\nconnection: close");
        }
        // The four bytes are the blank line's "\r\n\r\n". With end at 100 and a length of 7, the
        // answer is whole once 111 bytes are in. Waiting for the body matters on a kept
        // connection, where leftover bytes would be taken for the start of the next answer.
        if (end >= 0 && in.size() >= end + 4 + length)
            return answer;
        // Waiting a second at a time brings the loop back to its deadline, which a silent server
        // can therefore overrun by about a second at most.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        in.append(buffer, got);
    }
    return Answer();
}

QByteArray postHead(qint64 length, const QByteArray &path = "/crashupload")
{
    // The length is whatever the caller says, with no tie to the bytes that follow. Several
    // attacks depend on that: they announce a large body and send only part of it.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray uploadRequest(const QByteArray &archive, const QByteArray &guid,
                         const QByteArray &description = QByteArray())
{
    // The value is escaped twice. A '+' in the base64 text becomes %2B here and %252B when the
    // quoted value is percent-encoded below, so one form decoding gives back a quoted string that
    // still holds %2B and %2F. For random data the body comes to about one and a half times the
    // archive.
    QByteArray value = archive.toBase64();
    value.replace("+", "%2B").replace("/", "%2F");
    // The digest is of the raw archive, before base64 and escaping, so it can only be checked
    // against the fully decoded upload.
    QByteArray body = "crashrpt=" + ('"' + value + '"').toPercentEncoding() + "&md5="
        + QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex() + "&to=&from=&crashguid=" + guid;
    // Appended without escaping, so the description must already be form-safe. The one caller that
    // passes one sends nothing but the letter d.
    if (!description.isEmpty())
        body += "&description=" + description;
    return postHead(body.size()) + body;
}

void put16(QByteArray &out, quint16 value)
{
    // Low byte first, the order ZIP uses for its numbers: 0x0403 is written as 03 04.
    out.append(char(value & 0xff)).append(char(value >> 8));
}

void put32(QByteArray &out, quint32 value)
{
    // The low half goes first, so the signature 0x04034b50 comes out as 50 4b 03 04, the "PK" that
    // opens a ZIP file.
    put16(out, quint16(value & 0xffff));
    put16(out, quint16(value >> 16));
}

// A ZIP archive of one stored (uncompressed) file.
QByteArray storedZip(const QByteArray &name, const QByteArray &data)
{
    QByteArray out;
    // CRC-32 as ZIP defines it, one bit at a time with the reflected polynomial. Subtracting the
    // low bit from zero gives a mask of all ones or all zeros, which applies the polynomial only
    // when the bit shifted out was set.
    auto crc32 = [](const QByteArray &bytes) {
        quint32 c = 0xffffffffu;
        for (const char ch : bytes) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    const quint32 sum = crc32(data);
    // The local header and the central directory entry share a long run of fields in the same
    // order, so one lambda writes both. The central form adds a version field in front and comment
    // length, disk number, attributes and offset behind. A field added or moved here shifts
    // everything after it.
    auto header = [&](quint32 signature, bool central) {
        put32(out, signature);
        if (central)
            put16(out, 20);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, 0);
        put32(out, sum);
        // Compressed and uncompressed size, equal because the data is stored as it is.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(name.size()));
        put16(out, 0);
        if (central) {
            put16(out, 0);
            put16(out, 0);
            put16(out, 0);
            put32(out, 0);
            // Zero, since the archive's single local header is the first thing written to out.
            put32(out, 0); // the local header's offset
        }
        out += name;
    };
    header(0x04034b50, false);
    out += data;
    // Taken before the central entry is written, because the closing record needs both where the
    // directory starts and, from the difference below, how long it is.
    const quint32 centralAt = quint32(out.size());
    header(0x02014b50, true);
    const quint32 centralSize = quint32(out.size()) - centralAt;
    // The end of central directory record. The two ones are the entries on this disk and in all,
    // and the size comes before the offset.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, centralSize);
    put32(out, centralAt);
    put16(out, 0);
    return out;
}

QByteArray randomBytes(int size, quint32 seed)
{
    // The size must be a multiple of four: the generator fills whole 32-bit words, and bytes past
    // the last whole word would stay uninitialised. The same seed gives the same bytes, so each
    // round uploads the same archives.
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

QByteArray attackerAddress(int i)
{
    return "127.0.1." + QByteArray::number(1 + i % 250);
}

// One request on a connection of its own, the answer read and dropped.
void postOnce(quint16 port, const char *from, const QByteArray &request)
{
    // Failures are not reported. An attacker simply goes on to its next try, and oneUpload looks
    // in the store to see whether its report arrived.
    const int fd = connectFrom(port, from);
    if (fd < 0)
        return;
    // Reading the answer holds the caller until the service is done with the request, so each
    // thread has one request under way at a time.
    if (sendAll(fd, request))
        readAnswer(fd);
    close(fd);
}

void raiseDescriptorLimit()
{
    // Raising the soft limit to the hard one needs no privilege. The half-open attack wants 1020
    // sockets on top of the process's own descriptors, more than a soft limit of 1024 leaves
    // comfortably.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void ready()
{
    // Standard output is a pipe to the benchmark here and so fully buffered. Without the flush the
    // word would stay in the buffer and runCase would give the attacker up.
    printf("ready\n");
    fflush(stdout);
}

// Each attack sets itself up, says "ready" and keeps on until killed.
int runAttack(const QByteArray &name, quint16 port)
{
    raiseDescriptorLimit();
    std::vector<int> held;
    // Once a thread is left running this function never returns, because destroying a joinable
    // std::thread ends the process. The one attack whose threads finish joins them and clears the
    // vector, and the branch for an unknown name starts none.
    std::vector<std::thread> threads;
    if (name == "field-flood") {
        // 32 MiB of "a&": sixteen million empty fields, again and again.
        static const QByteArray request = postHead(32 << 20) + QByteArray("a&").repeated(16 << 20);
        // The body is 16 Mi repeats of two bytes, exactly the 32 MiB its head announces, so the
        // request is complete and has to be parsed to the end. The threads share the static
        // request without a copy.
        for (int i = 0; i < 1; ++i) {
            threads.emplace_back([port, i] {
                for (;;)
                    postOnce(port, attackerAddress(i), request);
            });
        }
        ready();
    } else if (name == "unfinished-bodies") {
        // Sixteen connections each holding 60 MiB of a 64 MiB body.
        static const QByteArray part = postHead(64 << 20) + QByteArray(60 << 20, 'a');
        // The threads write into this vector by reference, which holds because they are joined
        // before it goes out of scope. The descriptors themselves are not closed, so the
        // connections stay open with their bodies 4 MiB short.
        std::vector<int> fds(16, -1);
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&fds, port, i] {
                fds[i] = connectFrom(port, attackerAddress(i));
                if (fds[i] >= 0)
                    sendAll(fds[i], part);
            });
        }
        for (auto &thread : threads)
            thread.join();
        threads.clear();
        // Said only after every send has ended or failed, so the measurement starts with the
        // bodies already delivered as far as the service would take them.
        ready();
    } else if (name == "drip") {
        // 200 clients sending one byte every ten seconds.
        for (int i = 0; i < 200; ++i)
            held.push_back(connectFrom(port, attackerAddress(i % 10)));
        ready();
        const QByteArray request = postHead(100000);
        // Only a head is ever sent. It is 120 bytes long, so at a byte every ten seconds it takes
        // twenty minutes to finish; after that the index wraps and the same bytes go out again as
        // the beginning of the body.
        for (int at = 0;; ++at) {
            for (int fd : held) {
                if (fd >= 0)
                    send(fd, request.constData() + at % request.size(), 1, MSG_NOSIGNAL);
            }
            sleep(10);
        }
    } else if (name == "half-open") {
        // About as many connections as a process of 1024 descriptors has,
        // sending nothing.
        for (int i = 0; i < 1020; ++i)
            held.push_back(connectFrom(port, attackerAddress(i % 64)));
        ready();
    } else if (name == "header-flood") {
        // Header sections without end, 60 MiB a try, again and again.
        static const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        for (int i = 0; i < 1; ++i) {
            threads.emplace_back([port, i] {
                for (;;) {
                    const int fd = connectFrom(port, attackerAddress(i));
                    bool ok = fd >= 0 && sendAll(fd, "POST /crashupload HTTP/1.1\r\n");
                    // The blank line that would end the header section is never sent. Each filler
                    // line is 1012 bytes, and a try ends after 60 MiB or at the first failed send,
                    // whichever comes first, and then starts over on a new connection.
                    for (int sent = 0; ok && sent < 60 << 20; sent += line.size())
                        ok = sendAll(fd, line);
                    if (fd >= 0)
                        close(fd);
                }
            });
        }
        ready();
    } else if (name == "slow-bodies") {
        // Four bodies of 64 MiB announced, trickled at 5 KB/s each: above
        // any average rate, never quiet for a second.
        for (int i = 0; i < 4; ++i)
            held.push_back(connectFrom(port, attackerAddress(i)));
        // The form field and the percent-encoded opening quote come first, just as uploadRequest
        // begins a body, so the trickle that follows reads as an archive under way. A connection
        // that failed is -1 in the list, and sending on it fails without further effect.
        for (int fd : held)
            sendAll(fd, postHead(64 << 20) + "crashrpt=%22");
        ready();
        // 500 bytes ten times a second are the 5 KB/s. At that pace a 64 MiB body would need more
        // than three and a half hours, so none finishes during a measurement.
        const QByteArray piece(500, 'A');
        for (;;) {
            for (int fd : held)
                send(fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
            usleep(100000);
        }
    } else if (name == "flood-at-limit") {
        // New connections as fast as they go, each left open: the service
        // stays at its connection limit.
        threads.emplace_back([port] {
            // Works as a queue: from the 901st connection on, each new one closes the oldest,
            // which keeps 900 entries held while connections go on arriving.
            std::vector<int> open;
            for (int i = 0;; ++i) {
                open.push_back(connectFrom(port, attackerAddress(i % 250)));
                if (open.size() > 900) {
                    if (open.front() >= 0)
                        close(open.front());
                    open.erase(open.begin());
                }
            }
        });
        ready();
    } else if (name == "attribute-bomb") {
        // Crash logs of 200,000 attributes on one element, posted again
        // and again by four clients.
        QByteArray xml = "<?xml version=\"1.0\"?><Exception><ExceptionRecord";
        // The names a0 to a199999 are all different, since a repeated attribute would make the XML
        // malformed and let a parser stop at the second one.
        for (int i = 0; i < 200000; ++i)
            xml += " a" + QByteArray::number(i) + "=\"\"";
        xml += "/></Exception>";
        static const QByteArray archive = storedZip("crashinfo.xml", xml);
        // The archive is built once and shared, but each post carries a fresh guid and so counts
        // as a new report.
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([port, i] {
                for (;;)
                    postOnce(port, attackerAddress(i),
                             uploadRequest(archive, QUuid::createUuid().toByteArray(QUuid::WithoutBraces)));
            });
        }
        ready();
    } else if (name == "descriptions") {
        // Four clients posting valid reports with 60 MiB descriptions.
        static const QByteArray archive = storedZip("crashinfo.xml", "<Exception/>");
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([port, i] {
                for (;;)
                    postOnce(port, attackerAddress(i),
                             uploadRequest(archive, QUuid::createUuid().toByteArray(QUuid::WithoutBraces),
                                           QByteArray(60 << 20, 'd')));
            });
        }
        ready();
    } else if (name == "large-uploads") {
        // Two clients posting valid 40 MiB reports (bodies of 56 MiB) back to
        // back: the decoding and the digest of each must not hold up the others.
        for (int i = 0; i < 2; ++i) {
            // Each thread makes its own archive from its own seed once, then encodes the whole
            // request anew for every post because the guid inside it changes.
            threads.emplace_back([port, i] {
                const QByteArray archive = randomBytes(40 << 20, 1000 + i);
                for (;;) {
                    postOnce(port, attackerAddress(i),
                             uploadRequest(archive, QUuid::createUuid().toByteArray(QUuid::WithoutBraces)));
                }
            });
        }
        ready();
    } else {
        // Nothing says "ready" on this path, so runCase sees the process end and reports that the
        // attacker did not start. A misspelt name in JX_BENCH_ATTACKS ends up here.
        fprintf(stderr, "no such attack: %s\n", name.constData());
        return 2;
    }
    // Keeps the process alive for its threads and open sockets. It ends when runCase kills it.
    for (;;)
        pause();
}

// The result of one case in one round. While ok is false the other values may be incomplete, and
// main leaves the round out of the table.
struct Figures
{
    QByteArray attack;
    double peakMiB = 0;
    int stored = 0;
    int sent = 0;
    int retries = 0;
    double seconds = 0;
    double p99 = 0;
    double p50 = 0;
    bool ok = false;
};

// The clock starts once every client has had its first uploads, on every
// side alike: connections, threads and statements prepared at first use are
// not what is measured.
class StartLine
{
public:
    // The number must match the threads that call arrive exactly. With one too few arriving, the
    // others would wait for good.
    explicit StartLine(int parties)
        : m_waiting(parties)
    {
    }
    void arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The last party to arrive sets the start time under the lock and wakes the rest. It
        // passes the wait below at once, as the predicate already holds.
        if (--m_waiting == 0) {
            m_start = Clock::now();
            m_go.notify_all();
        }
        m_go.wait(lock, [this] { return m_waiting == 0; });
    }
    // Once every party has arrived.
    Clock::time_point start() const { return m_start; }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    // Counts down to zero and is not reset, so a StartLine serves for a single start.
    int m_waiting;
    Clock::time_point m_start;
};

// The median and 99th percentile of every client's latencies.
void setLatencies(Figures *figures, const std::vector<std::vector<double>> &latencies)
{
    std::vector<double> all;
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    // With 1600 latencies this is the sorted entry at index 1584. The bound keeps the index inside
    // a short list, and an empty list gives 0.
    figures->p99 = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(all.size() * 0.99))];
    // For an even count this takes the upper of the two middle values, index 800 of 1600.
    figures->p50 = all.empty() ? 0 : all[all.size() / 2];
}

qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the kernel's high-water mark of resident memory, in KiB. It does not fall when
    // memory is freed, which is why each measurement starts a service process of its own.
    static const QRegularExpression hwm(QStringLiteral("VmHWM:\\s*(\\d+)"));
    return hwm.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// What the honest clients upload to: the collector, or the ceiling.
class Service
{
public:
    // runCase owns the service through a pointer to this base, and destroying it has to reach the
    // derived destructor that stops the process.
    virtual ~Service() = default;
    virtual quint16 port() const = 0;
    virtual double peakMiB() const = 0;
    // Whether the upload of guid is stored (answered, for the ceiling).
    virtual bool holds(const QByteArray &guid) const = 0;
};

// A collector of its own for one measurement, with its default limits and
// 1024 descriptors, the limit of many a desktop and server.
class Collector : public Service
{
public:
    explicit Collector(const QStringList &args = {})
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] {
            rlimit limit{1024, 1024};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        m_process.start(QStringLiteral(JX_COLLECTOR_PATH), QStringList{QStringLiteral("--store"), m_store.path()} + args);
        QByteArray out;
        static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            out += m_process.readAllStandardOutput();
            m_port = listening.match(QString::fromLatin1(out)).captured(1).toUShort();
        }
        if (m_port == 0)
            fprintf(stderr, "the collector did not start\n");
    }

    ~Collector() override
    {
        // Asks first and kills only after ten seconds. Waiting either way means the process is
        // gone before the temporary store is removed.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    quint16 port() const override { return m_port; }
    double peakMiB() const override { return peakResidentKiB(m_process.processId()) / 1024.0; }
    bool holds(const QByteArray &guid) const override
    {
        return QFile::exists(m_store.filePath(QString::fromLatin1(guid) + QStringLiteral(".zip")));
    }
    qint64 processId() const { return m_process.processId(); }

private:
    // Declared before the process, so it is destroyed after it and the folder outlives whatever
    // writes to it.
    QTemporaryDir m_store;
    QProcess m_process;
    quint16 m_port = 0;
};

// nginx on one worker, on loopback, with a prefix and configuration of its
// own, answering every POST once it has read and discarded the body.
class Nginx : public Service
{
public:
    Nginx()
    {
        const QString program = QStringLiteral("/usr/sbin/nginx");
        if (!QFile::exists(program)) {
            fprintf(stderr, "no %s (Debian package nginx-light)\n", qPrintable(program));
            return;
        }
        // The port is a random one from 20000 to 39999 and may be taken, in which case nginx exits
        // and the next attempt draws another. After twenty attempts the port stays 0.
        for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
            const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(20000));
            QFile config(m_prefix.filePath(QStringLiteral("nginx.conf")));
            if (!config.open(QIODevice::WriteOnly))
                return;
            const QByteArray dir = m_prefix.path().toLocal8Bit();
            // With neither daemon nor master process, the process QProcess started is the one that
            // serves, so its id gives the right memory figure and terminating it stops everything.
            // The temporary paths lie in the prefix so that an ordinary user can run it, and the
            // high keepalive limit keeps nginx from closing connections the clients mean to reuse.
            config.write("daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
                         "error_log " + dir + "/error.log;\nevents { worker_connections 1024; }\n"
                         "http {\n access_log off;\n client_body_temp_path " + dir + "/body;\n"
                         " proxy_temp_path " + dir + "/proxy;\n fastcgi_temp_path " + dir + "/fastcgi;\n"
                         " uwsgi_temp_path " + dir + "/uwsgi;\n scgi_temp_path " + dir + "/scgi;\n"
                         " keepalive_requests 100000;\n"
                         " server {\n  listen 127.0.0.1:" + QByteArray::number(port) + ";\n"
                         "  client_max_body_size 100m;\n  location / { return 200 \"stored\\n\"; }\n }\n}\n");
            config.close();
            m_process.setStandardErrorFile(QProcess::nullDevice());
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.start(program, {QStringLiteral("-p"), m_prefix.path(), QStringLiteral("-c"), config.fileName(),
                                      QStringLiteral("-e"), m_prefix.filePath(QStringLiteral("error.log"))});
            if (!m_process.waitForStarted(5000))
                return;
            // Up to fifty tries 50 ms apart, about two and a half seconds, for the port to accept
            // connections. The probe connection is closed again at once.
            for (int wait = 0; wait < 50; ++wait) {
                const int fd = connectFrom(port, "127.0.0.1");
                if (fd >= 0) {
                    close(fd);
                    m_port = port;
                    break;
                }
                // An exited process will not start listening, so the remaining waits are skipped
                // and another port is tried.
                if (m_process.state() != QProcess::Running)
                    break;
                QThread::msleep(50);
            }
            // A QProcess can't be started again while its program still runs, so one that never
            // answered has to be gone before the next attempt.
            if (m_port == 0) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    ~Nginx() override
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    quint16 port() const override { return m_port; }
    double peakMiB() const override { return peakResidentKiB(m_process.processId()) / 1024.0; }
    // Nothing is stored here, so the count for this case rests on the answers alone when runCase
    // takes the smaller of the two.
    bool holds(const QByteArray &) const override { return true; }

private:
    QTemporaryDir m_prefix;
    QProcess m_process;
    quint16 m_port = 0;
};

// Each client's requests, its untimed first ones included; guids gets the
// timed ones'.
std::vector<std::vector<QByteArray>> honestRequests(int clients, int uploads, std::vector<QByteArray> *guids)
{
    std::vector<std::vector<QByteArray>> requests(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        for (int i = 0; i < s_warmUploads + uploads; ++i) {
            const QByteArray guid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            if (i >= s_warmUploads)
                guids->push_back(guid);
            requests[size_t(c)].push_back(uploadRequest(randomBytes(s_archiveSize, quint32(c * 1000 + i)), guid));
        }
    }
    return requests;
}

struct Drive
{
    int stored = 0;
    int warmed = 0;
    int retries = 0;
    double seconds = 0;
    std::vector<std::vector<double>> latencies;
};

// The honest clients, client c uploading to ports[c % size] on a keep-alive
// connection, timed from the moment all have had their untimed uploads.
Drive driveClients(const std::vector<quint16> &ports, const std::vector<std::vector<QByteArray>> &requests)
{
    const int clientCount = int(requests.size());
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clientCount));
    std::atomic<int> stored{0};
    std::atomic<int> warmed{0};
    std::atomic<int> retries{0};
    StartLine line(clientCount);
    std::vector<std::thread> clients;
    for (int c = 0; c < clientCount; ++c) {
        clients.emplace_back([&, c] {
            const quint16 port = ports[size_t(c) % ports.size()];
            int fd = -1;
            for (int i = 0; i < int(requests[size_t(c)].size()); ++i) {
                const QByteArray &request = requests[size_t(c)][size_t(i)];
                const bool timed = i >= s_warmUploads;
                if (i == s_warmUploads)
                    line.arrive();
                const auto began = Clock::now();
                for (int attempt = 0; attempt < 10; ++attempt) {
                    if (fd < 0)
                        fd = connectFrom(port, "127.0.0.1");
                    const Answer answer = fd >= 0 && sendAll(fd, request) ? readAnswer(fd) : Answer();
                    if (answer.status == 200 && !timed) {
                        ++warmed;
                    } else if (answer.status == 200) {
                        ++stored;
                        latencies[size_t(c)].push_back(msSince(began));
                    }
                    if (answer.status == 200) {
                        if (answer.closes) {
                            close(fd);
                            fd = -1;
                        }
                        break;
                    }
                    retries += timed;
                    if (fd >= 0)
                        close(fd);
                    fd = -1;
                    // A polite client waits as long as it is asked to.
                    std::this_thread::sleep_for(std::chrono::seconds(qBound(1, answer.retryAfter, 5)));
                }
            }
            if (fd >= 0)
                close(fd);
        });
    }
    for (auto &thread : clients)
        thread.join();
    Drive drive;
    drive.seconds = msSince(line.start()) / 1000;
    drive.stored = stored;
    drive.warmed = warmed;
    drive.retries = retries;
    drive.latencies = std::move(latencies);
    return drive;
}

Figures runCase(const QByteArray &attack, const QString &self, bool ceiling = false)
{
    Figures figures;
    figures.attack = ceiling ? QByteArray("nginx, 1 worker") : attack.isEmpty() ? QByteArray("none") : attack;
    std::unique_ptr<Service> service;
    if (ceiling)
        service = std::make_unique<Nginx>();
    else
        service = std::make_unique<Collector>();
    const Service &collector = *service;
    const quint16 port = collector.port();
    if (port == 0)
        return figures;

    QProcess attacker;
    if (!attack.isEmpty()) {
        attacker.start(self, {QStringLiteral("--attack"), QString::fromLatin1(attack), QString::number(port)});
        QByteArray said;
        while (!said.contains("ready") && attacker.waitForReadyRead(60000))
            said += attacker.readAllStandardOutput();
        if (!said.contains("ready")) {
            fprintf(stderr, "the attacker %s did not start\n", attack.constData());
            return figures;
        }
        // Established: the attack's connections have gone quiet where they mean to.
        QThread::msleep(1500);
    }

    std::vector<QByteArray> guids;
    const std::vector<std::vector<QByteArray>> requests = honestRequests(s_honestClients, s_uploadsPerClient, &guids);
    const Drive drive = driveClients({port}, requests);
    const int warmed = drive.warmed;
    const int stored = drive.stored;
    const int retries = drive.retries;
    const std::vector<std::vector<double>> &latencies = drive.latencies;
    figures.seconds = drive.seconds;
    figures.peakMiB = collector.peakMiB();
    if (warmed != s_honestClients * s_warmUploads) {
        fprintf(stderr, "%s: only %d of the untimed uploads were stored\n", figures.attack.constData(), int(warmed));
        return figures;
    }

    setLatencies(&figures, latencies);
    figures.sent = int(guids.size());
    figures.retries = retries;
    int onDisk = 0;
    for (const QByteArray &guid : guids)
        onDisk += collector.holds(guid);
    figures.stored = qMin(onDisk, int(stored));

    if (attacker.state() != QProcess::NotRunning) {
        attacker.kill();
        attacker.waitForFinished(10000);
    }
    figures.ok = true;
    return figures;
}

// One sync at a time: who calls waits for a sync that began after the
// call, leading it when none runs, so that one sync covers every caller
// that came while the last ran.
class LeadingSync
{
public:
    explicit LeadingSync(std::function<bool()> sync)
        : m_sync(std::move(sync))
    {
    }
    void waitFor()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const qint64 needed = m_begun + 1;
        while (m_finished < needed) {
            if (m_syncing) {
                m_synced.wait(lock);
                continue;
            }
            m_syncing = true;
            const qint64 mine = ++m_begun;
            lock.unlock();
            const bool ok = m_sync();
            lock.lock();
            m_failed = m_failed || !ok;
            m_finished = mine;
            m_syncing = false;
            m_synced.notify_all();
        }
    }
    bool failed() const { return m_failed; }

private:
    std::function<bool()> m_sync;
    std::mutex m_mutex;
    std::condition_variable m_synced;
    qint64 m_begun = 0, m_finished = 0;
    bool m_syncing = false;
    bool m_failed = false;
};

// As many writers as clients, each storing archives of the upload's size
// one after the other with store, timed after the untimed first ones.
Figures diskWriters(const QByteArray &name, const std::function<bool(const QByteArray &archive)> &store,
                    const LeadingSync &sync)
{
    Figures figures;
    figures.attack = name;
    std::vector<std::vector<QByteArray>> archives(s_honestClients);
    for (int c = 0; c < s_honestClients; ++c) {
        for (int i = 0; i < s_warmUploads + s_uploadsPerClient; ++i)
            archives[c].push_back(randomBytes(s_archiveSize, quint32(c * 1000 + i)));
    }
    std::vector<std::vector<double>> latencies(s_honestClients);
    std::atomic<int> stored{0};
    StartLine line(s_honestClients);
    std::vector<std::thread> writers;
    for (int c = 0; c < s_honestClients; ++c) {
        writers.emplace_back([&, c] {
            for (int i = 0; i < int(archives[c].size()); ++i) {
                const bool timed = i >= s_warmUploads;
                if (i == s_warmUploads)
                    line.arrive();
                const auto began = Clock::now();
                if (store(archives[c][size_t(i)]) && timed) {
                    ++stored;
                    latencies[c].push_back(msSince(began));
                }
            }
        });
    }
    for (auto &thread : writers)
        thread.join();
    figures.seconds = msSince(line.start()) / 1000;
    setLatencies(&figures, latencies);
    figures.sent = s_honestClients * s_uploadsPerClient;
    figures.stored = sync.failed() ? 0 : int(stored);
    figures.ok = true;
    return figures;
}

// The disk's own ceiling for what the service must do with every upload:
// as many writers as clients each write an archive of the same size to a
// new file in one folder, make its bytes durable as the store does on this
// file system and give it its name, and one folder sync at a time makes
// what came before it durable. No network, no parsing and no index: what no
// collector storing every upload in its own file can beat on this disk.
// Where the store writes files out for the folder sync (unnamed and linked
// into place where it can), both ways are measured: that, and each file
// named, synced and renamed.
Figures diskCeiling(bool writeOut)
{
    const QByteArray name = writeOut ? "disk, store's way" : "disk, each synced";
    QTemporaryDir store;
    const QByteArray folder = QFile::encodeName(store.path());
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!store.isValid() || folderFd < 0)
        return Figures{name};
    auto makeDurable = [writeOut](int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
        if (writeOut)
            return sync_file_range(fd, 0, 0,
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                == 0;
#endif
        return fdatasync(fd) == 0;
    };
    LeadingSync sync([folderFd] { return fsync(folderFd) == 0; });
    const Figures figures = diskWriters(name, [&](const QByteArray &archive) {
        const QByteArray file = folder + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const QByteArray temp = file + ".incoming";
        const QByteArray final = file + ".zip";
        // Unnamed and linked into place, as the store makes them where it can.
        int fd = -1;
#ifdef O_TMPFILE
        if (writeOut)
            fd = open(folder.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
#endif
        const bool unnamed = fd >= 0;
        if (!unnamed)
            fd = open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && write(fd, archive.constData(), size_t(archive.size())) == archive.size() && makeDurable(fd);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        ok = ok
            && (unnamed ? linkat(AT_FDCWD, self.constData(), AT_FDCWD, final.constData(), AT_SYMLINK_FOLLOW)
                        : rename(temp.constData(), final.constData()))
                == 0;
        if (fd >= 0)
            close(fd);
        if (ok)
            sync.waitFor();
        return ok;
    }, sync);
    close(folderFd);
    return figures;
}

// The disk's ceiling for a layout the store does not use: as many writers
// as clients append their archives to one segment file, and one data sync
// at a time makes what was appended before it durable. For scale beside the
// one-file ceiling: what keeping reports one per file costs on this disk.
Figures groupCommitCeiling()
{
    const QByteArray name = "disk, group commit";
    QTemporaryDir store;
    const QByteArray path = QFile::encodeName(store.filePath(QStringLiteral("segment")));
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (!store.isValid() || fd < 0)
        return Figures{name};
    std::atomic<qint64> end{0};
    LeadingSync sync([fd] { return fdatasync(fd) == 0; });
    const Figures figures = diskWriters(name, [&](const QByteArray &archive) {
        const qint64 at = end.fetch_add(archive.size());
        if (pwrite(fd, archive.constData(), size_t(archive.size()), at) != archive.size())
            return false;
        sync.waitFor();
        return true;
    }, sync);
    close(fd);
    return figures;
}

// The answer's latency for a deep report against a shallow one whose
// archive is as large (a file of noise beside its crash log), one client
// uploading them in turn to one collector: the 200 waits for the archive
// and its record, not for reading the crash log.
struct AnswerLatency
{
    qint64 deepBytes = 0;
    qint64 shallowBytes = 0;
    double deep = 0, deepFastest = 0, deepSlowest = 0;
    double shallow = 0, shallowFastest = 0, shallowSlowest = 0;
    bool ok = false;
};

AnswerLatency answerLatency()
{
    AnswerLatency figures;
    QStringList deepFrames;
    for (int i = 0; i < 10000; ++i)
        deepFrames << QStringLiteral("Deep::level%1(int)").arg(i);
    QStringList shallowFrames;
    for (int i = 0; i < 13; ++i)
        shallowFrames << QStringLiteral("Shallow::level%1(int)").arg(i);
    const QByteArray deep = JxTestArchives::report(deepFrames);
    auto shallowOf = [&](int padding) {
        return JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), JxTestArchives::crashLog(shallowFrames)},
                                    {QStringLiteral("crashrpt.xml"), JxTestArchives::descriptor(QStringLiteral("App"),
                                                                                                QStringLiteral("1.0"))},
                                    {QStringLiteral("noise.bin"), randomBytes(padding, 11)}});
    };
    // Noise does not compress: one correction meets the deep one's size.
    QByteArray shallow = shallowOf(int(deep.size()));
    shallow = shallowOf(int(qMax<qint64>(0, 2 * deep.size() - shallow.size())));
    figures.deepBytes = deep.size();
    figures.shallowBytes = shallow.size();

    const Collector collector;
    if (collector.port() == 0)
        return figures;
    constexpr int rounds = 40;
    std::vector<double> deepMs, shallowMs;
    int fd = -1;
    for (int i = 0; i < 2 * (s_warmUploads + rounds); ++i) {
        const bool isDeep = i % 2 == 0;
        const QByteArray request
            = uploadRequest(isDeep ? deep : shallow, QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        if (fd < 0)
            fd = connectFrom(collector.port(), "127.0.0.1");
        const auto began = Clock::now();
        const Answer answer = fd >= 0 && sendAll(fd, request) ? readAnswer(fd) : Answer();
        const double ms = msSince(began);
        if (answer.status != 200)
            return figures;
        if (i >= 2 * s_warmUploads)
            (isDeep ? deepMs : shallowMs).push_back(ms);
    }
    if (fd >= 0)
        close(fd);
    auto spread = [](std::vector<double> values, double *median, double *fastest, double *slowest) {
        std::sort(values.begin(), values.end());
        *median = values[values.size() / 2];
        *fastest = values.front();
        *slowest = values.back();
    };
    spread(deepMs, &figures.deep, &figures.deepFastest, &figures.deepSlowest);
    spread(shallowMs, &figures.shallow, &figures.shallowFastest, &figures.shallowSlowest);
    figures.ok = true;
    return figures;
}

// CPU ticks (user and system) of a process and, with children, of every
// process whose parent it is and of those it has reaped: the PostgreSQL
// server and its backends, the ended ones too.
qint64 cpuTicks(qint64 pid, bool children)
{
    auto ticksOf = [](const QString &statPath, qint64 *parent, bool reaped) {
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return qint64(0);
        const QByteArray text = stat.readAll();
        // After the command's closing parenthesis: state, ppid, ... utime (14),
        // stime (15), cutime (16), cstime (17).
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 15)
            return qint64(0);
        if (parent)
            *parent = fields.at(1).toLongLong();
        return fields.at(11).toLongLong() + fields.at(12).toLongLong()
            + (reaped ? fields.at(13).toLongLong() + fields.at(14).toLongLong() : 0);
    };
    qint64 ticks = ticksOf(QStringLiteral("/proc/%1/stat").arg(pid), nullptr, children);
    if (!children)
        return ticks;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        qint64 parent = 0;
        if (!isPid)
            continue;
        const qint64 t = ticksOf(QStringLiteral("/proc/%1/stat").arg(entry), &parent, false);
        if (parent == pid)
            ticks += t;
    }
    return ticks;
}

// The CPU a case kept busy, in cores on average over its time.
struct Cores
{
    double collectors = 0;
    double server = 0; // PostgreSQL's processes
};

// Temporary folders made meanwhile go into a folder of tmpfs, which syncs
// nothing: for the cases that leave the disk out.
class InMemory
{
public:
    explicit InMemory(bool on)
        : m_old(qgetenv("TMPDIR"))
    {
        if (!on)
            return;
        m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/jxbench-XXXXXX"));
        // A server run as another user must reach its folder in it.
        QFile::setPermissions(m_folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                    | QFileDevice::ExeOther);
        qputenv("TMPDIR", QFile::encodeName(m_folder->path()));
    }
    // Before the folder goes: what was made in it goes first.
    void restore() { qputenv("TMPDIR", m_old); }
    ~InMemory() { restore(); }

private:
    QByteArray m_old;
    std::unique_ptr<QTemporaryDir> m_folder;
};

// count collectors on one PostgreSQL cluster of the benchmark's own, with
// fsync on, the clients spread over them; inMemory puts the cluster and
// the collectors' store folders on tmpfs.
Figures instancesCase(int count, int clients, int uploads, bool inMemory, Cores *cores)
{
    Figures figures;
    figures.attack = QByteArray::number(count) + (count == 1 ? " collector" : " collectors")
        + (inMemory ? ", tmpfs" : "");
    InMemory memory(inMemory);
    JxPostgresFixture server(true);
    if (!server.isRunning()) {
        fprintf(stderr, "%s\n", qPrintable(server.why()));
        return figures;
    }
    // The server's process: the first line of its pid file.
    const QString socketFolder = QUrlQuery(QUrl(server.url())).queryItemValue(QStringLiteral("host"));
    QFile pidFile(socketFolder + QStringLiteral("/data/postmaster.pid"));
    const qint64 serverPid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toLongLong() : 0;
    std::vector<std::unique_ptr<Collector>> collectors;
    std::vector<quint16> ports;
    for (int i = 0; i < count; ++i) {
        collectors.push_back(std::make_unique<Collector>(QStringList{QStringLiteral("--database"), server.url()}));
        if (collectors.back()->port() == 0)
            return figures;
        ports.push_back(collectors.back()->port());
    }
    std::vector<QByteArray> guids;
    const std::vector<std::vector<QByteArray>> requests = honestRequests(clients, uploads, &guids);
    auto collectorTicks = [&] {
        qint64 total = 0;
        for (const auto &collector : collectors)
            total += cpuTicks(collector->processId(), false);
        return total;
    };
    auto serverTicks = [&] { return serverPid > 0 ? cpuTicks(serverPid, true) : 0; };
    const qint64 collectorsBefore = collectorTicks(), serverBefore = serverTicks();
    const Drive drive = driveClients(ports, requests);
    const double perCore = double(sysconf(_SC_CLK_TCK)) * qMax(0.001, drive.seconds);
    cores->collectors = (collectorTicks() - collectorsBefore) / perCore;
    cores->server = (serverTicks() - serverBefore) / perCore;
    figures.seconds = drive.seconds;
    setLatencies(&figures, drive.latencies);
    figures.sent = int(guids.size());
    figures.stored = drive.warmed == clients * s_warmUploads ? drive.stored : 0;
    figures.retries = drive.retries;
    for (const auto &collector : collectors)
        figures.peakMiB = qMax(figures.peakMiB, collector->peakMiB());
    figures.ok = true;
    return figures;
}

// PostgreSQL alone, for scale beside the collectors: as many connections
// as their clients, each storing archives of the upload's size as rows of
// a table like the store's, one transaction each through Qt's driver as
// the store does, on the same kind of cluster.
Figures postgresAlone(int clients, int uploads, bool inMemory, Cores *cores)
{
    Figures figures;
    figures.attack = QByteArray("PostgreSQL alone") + (inMemory ? ", tmpfs" : "");
    InMemory memory(inMemory);
    JxPostgresFixture server(true);
    if (!server.isRunning())
        return figures;
    const QString socketFolder = QUrlQuery(QUrl(server.url())).queryItemValue(QStringLiteral("host"));
    QFile pidFile(socketFolder + QStringLiteral("/data/postmaster.pid"));
    const qint64 serverPid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toLongLong() : 0;
    auto connect = [&](const QString &name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(socketFolder);
        db.setUserName(QStringLiteral("jxtest"));
        db.setDatabaseName(QStringLiteral("postgres"));
        return db.open() ? db : QSqlDatabase();
    };
    {
        QSqlDatabase db = connect(QStringLiteral("setup"));
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("CREATE TABLE jx_bench (guid TEXT PRIMARY KEY, data BYTEA NOT NULL)"))
            || !query.exec(QStringLiteral("ALTER TABLE jx_bench ALTER COLUMN data SET STORAGE EXTERNAL"))) {
            fprintf(stderr, "PostgreSQL alone: %s\n", qPrintable(query.lastError().text()));
            return figures;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::atomic<int> stored{0};
    StartLine line(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const QString name = QStringLiteral("client%1").arg(c);
            {
                QSqlDatabase db = connect(name);
                for (int i = 0; i < s_warmUploads + uploads; ++i) {
                    const QByteArray archive = randomBytes(s_archiveSize, quint32(c * 1000 + i));
                    if (i == s_warmUploads)
                        line.arrive();
                    const auto began = Clock::now();
                    QSqlQuery query(db);
                    query.prepare(QStringLiteral("INSERT INTO jx_bench (guid, data) VALUES (?, ?)"));
                    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
                    query.addBindValue(archive);
                    const bool ok = db.transaction() && query.exec() && db.commit();
                    if (ok && i >= s_warmUploads) {
                        ++stored;
                        latencies[size_t(c)].push_back(msSince(began));
                    }
                }
            }
            QSqlDatabase::removeDatabase(name);
        });
    }
    const qint64 before = serverPid > 0 ? cpuTicks(serverPid, true) : 0;
    for (auto &thread : threads)
        thread.join();
    figures.seconds = msSince(line.start()) / 1000;
    const qint64 after = serverPid > 0 ? cpuTicks(serverPid, true) : 0;
    cores->server = (after - before) / double(sysconf(_SC_CLK_TCK)) / qMax(0.001, figures.seconds);
    setLatencies(&figures, latencies);
    figures.sent = clients * uploads;
    figures.stored = stored;
    figures.ok = true;
    return figures;
}

// Whether the store, in the temporary folder, writes files out for the
// folder sync rather than syncing each.
bool storeWritesOut()
{
    // Made where the collector's temporary store will be made too, so both lie on the same file
    // system. Its device numbers pick the mount out of the mount table, and any failure on the way
    // gives false.
    QTemporaryDir folder;
    struct stat folderStat {};
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    return stat(QFile::encodeName(folder.path()).constData(), &folderStat) == 0 && mounts.open(QIODevice::ReadOnly)
        && JxReportStore::writesThenCommits(
            JxReportStore::fileSystemType(mounts.readAll(), major(folderStat.st_dev), minor(folderStat.st_dev)));
}

// The memory one upload takes: a valid report of archiveMiB alone, its
// peak against the collector's own before it.
void oneUpload(int archiveMiB)
{
    // A collector of its own, since the high-water mark of one that had already handled a larger
    // upload would hide this one.
    const Collector collector;
    if (collector.port() == 0)
        return;
    const QByteArray guid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray request = uploadRequest(randomBytes(archiveMiB << 20, 7), guid);
    // Everything after the blank line, so the ratio is against the body and not the whole request.
    const qint64 body = request.size() - request.indexOf("\r\n\r\n") - 4;
    const double before = collector.peakMiB();
    postOnce(collector.port(), "127.0.0.1", request);
    request.clear();
    const double used = collector.peakMiB() - before;
    printf("%-18s %10.1f %10.1f %8.2f %8s\n", QByteArray::number(archiveMiB).append(" MiB archive").constData(),
           body / double(1 << 20), used, used * (1 << 20) / double(body), collector.holds(guid) ? "yes" : "NO");
}

// The form read in memory, as a connection thread reads it: the honest
// clients' bodies in reads of 64 KiB into a sink that drops the archive,
// against Qt's own decoding of each whole body (both layers of escaping,
// then Base64). Neither hashes: the store does. Body MiB/s of each round.
struct FormRates
{
    std::vector<double> stream, whole;
    qint64 bodyBytes = 0;
};

void formReading(FormRates *rates)
{
    std::vector<QByteArray> guids;
    std::vector<QByteArray> bodies;
    for (const auto &client : honestRequests(2, 100, &guids)) {
        for (const QByteArray &request : client)
            bodies.push_back(request.mid(request.indexOf("\r\n\r\n") + 4));
    }
    qint64 total = 0;
    for (const QByteArray &body : bodies)
        total += body.size();
    rates->bodyBytes = bodies.front().size();
    constexpr qsizetype piece = 64 * 1024;
    qint64 kept = 0;
    auto rate = [total](Clock::time_point began) { return total / double(1 << 20) / (msSince(began) / 1000); };
    auto began = Clock::now();
    for (const QByteArray &body : bodies) {
        JxUploadStream stream([&kept](QByteArrayView bytes) { kept += bytes.size(); return true; },
                              JxUploadStream::defaultMaxDescription, false);
        QByteArray why;
        JxUpload upload;
        for (qsizetype at = 0; at < body.size(); at += piece)
            stream.feed(QByteArrayView(body).sliced(at, qMin(piece, body.size() - at)), &why);
        if (!stream.finish(&upload, &why))
            fprintf(stderr, "the form stream refused a body: %s\n", why.constData());
    }
    rates->stream.push_back(rate(began));
    began = Clock::now();
    for (const QByteArray &body : bodies) {
        const qsizetype end = body.indexOf('&');
        QByteArray value = QByteArray::fromPercentEncoding(body.mid(9, end - 9).replace('+', ' '));
        value = value.mid(1, value.size() - 2).replace("%2B", "+").replace("%2F", "/");
        kept += QByteArray::fromBase64(value).size();
    }
    rates->whole.push_back(rate(began));
    if (kept != 2 * qint64(bodies.size()) * s_archiveSize)
        fprintf(stderr, "the form reading lost bytes\n");
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A case's rounds, summed up.
struct Row
{
    double rate = 0, p99 = 0, p50 = 0, peak = 0, slowest = 0, fastest = 0;
    int stored = 0, sent = 0;
};

Row summarise(const std::vector<Figures> &runs)
{
    Row row;
    std::vector<double> rates, p99s, p50s;
    for (const Figures &f : runs) {
        rates.push_back(f.stored / qMax(0.001, f.seconds));
        p99s.push_back(f.p99);
        p50s.push_back(f.p50);
        row.peak = qMax(row.peak, f.peakMiB);
        row.stored += f.stored;
        row.sent += f.sent;
    }
    row.rate = median(rates);
    row.p99 = median(p99s);
    row.p50 = median(p50s);
    if (!rates.empty()) {
        const auto [slowest, fastest] = std::minmax_element(rates.begin(), rates.end());
        row.slowest = *slowest;
        row.fastest = *fastest;
    }
    return row;
}

QByteArray spreadOf(double slowest, double fastest, int decimals = 0)
{
    return QByteArray::number(slowest, 'f', decimals) + '-' + QByteArray::number(fastest, 'f', decimals);
}

// Every case starts with nothing of the last one left to write back.
Figures settled(Figures figures)
{
    ::sync();
    return figures;
}

// Long on purpose: the rounds of every case, then one table and its
// targets from the same figures; split, the parts would pass them all.
int throughputSection(const QString &self, const QList<QByteArray> &attacks, int rounds)
{
    printf("Collector under attack: %d honest keep-alive clients, %d uploads of %d KiB each after %d untimed,\n"
           "every one synced, with the collector's default limits (buffer budget %lld MiB) and 1024 descriptors;\n"
           "throughput and latency against the same collector unloaded and against nginx (one worker, reading\n"
           "and discarding the bodies), medians of %d rounds of every case in turn, in this run.\n\n",
           s_honestClients, s_uploadsPerClient, s_archiveSize / 1024, s_warmUploads, s_budget >> 20, rounds);
    // The ceiling first, then every attack.
    const qsizetype cases = attacks.size() + 1;
    std::vector<std::vector<Figures>> results(static_cast<size_t>(cases));
    const bool writesOut = storeWritesOut();
    std::vector<Figures> disk, diskSynced, groupCommit;
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        disk.push_back(settled(diskCeiling(writesOut)));
        if (writesOut)
            diskSynced.push_back(settled(diskCeiling(false)));
        groupCommit.push_back(settled(groupCommitCeiling()));
        for (qsizetype a = 0; a < cases; ++a) {
            const Figures f = a == 0 ? runCase(QByteArray(), self, true) : runCase(attacks.at(a - 1), self);
            if (!f.ok || f.stored != f.sent)
                status = 1;
            if (f.ok)
                results[size_t(a)].push_back(f);
        }
    }
    printf("%-18s %9s %11s %10s %10s %8s %8s %8s %8s %8s\n", "case", "peak MiB", "stored", "uploads/s",
           "(slow-fast)", "/nginx", "/none", "p50 ms", "p99 ms", "p99/p50");
    double ceilingRate = 0;
    double unloadedRate = 0;
    double worstAttackRatio = 1e9;
    double worstPeak = 0;
    double unloadedTail = 0;
    auto print = [&](const QByteArray &name, const Row &row, double toUnloaded, const char *peak) {
        const QByteArray spread = spreadOf(row.slowest, row.fastest);
        printf("%-18s %9s %5d/%-5d %10.0f %11s %8.2f %8.2f %8.1f %8.1f %8.2f\n", name.constData(), peak, row.stored,
               row.sent, row.rate, spread.constData(), row.rate / qMax(0.001, ceilingRate), toUnloaded, row.p50,
               row.p99, row.p99 / qMax(0.001, row.p50));
    };
    for (qsizetype a = 0; a < cases; ++a) {
        const std::vector<Figures> &runs = results[size_t(a)];
        if (runs.empty())
            continue;
        const Row row = summarise(runs);
        if (a == 0)
            ceilingRate = row.rate;
        if (a == 1) {
            unloadedRate = row.rate;
            unloadedTail = row.p99 / qMax(0.001, row.p50);
        }
        if (a > 1)
            worstAttackRatio = qMin(worstAttackRatio, row.rate / qMax(0.001, unloadedRate));
        if (a > 0)
            worstPeak = qMax(worstPeak, row.peak);
        print(runs.front().attack, row, a == 0 ? 0.0 : row.rate / qMax(0.001, unloadedRate),
              QByteArray::number(row.peak, 'f', 0).constData());
        if (a == 0 && !diskSynced.empty())
            print(diskSynced.front().attack, summarise(diskSynced), 0.0, "-");
        if (a == 0 && !disk.empty())
            print(disk.front().attack, summarise(disk), 0.0, "-");
        if (a == 0 && !groupCommit.empty())
            print(groupCommit.front().attack, summarise(groupCommit), 0.0, "-");
    }
    const double diskRate = disk.empty() ? 0 : summarise(disk).rate;
    const double groupRate = groupCommit.empty() ? 0 : summarise(groupCommit).rate;
    const double budgetMiB = double(s_budget >> 20);
    printf("\nTargets, side by side:\n");
    printf("  unloaded uploads/s / nginx's     %6.2f  (at least 0.25)  %s\n", unloadedRate / qMax(0.001, ceilingRate),
           unloadedRate >= 0.25 * ceilingRate ? "met" : "NOT MET");
    printf("  unloaded uploads/s / the disk's  %6.2f  (at least 0.8 of its ceiling for the store's way, one file each)  %s\n",
           unloadedRate / qMax(0.001, diskRate), unloadedRate >= 0.8 * diskRate ? "met" : "NOT MET");
    printf("  the disk's / nginx's             %6.2f  (what the first target can reach here)\n",
           diskRate / qMax(0.001, ceilingRate));
    printf("  unloaded / group commit          %6.2f  (a layout the store does not use, for scale)\n",
           unloadedRate / qMax(0.001, groupRate));
    printf("  group commit / nginx's           %6.2f\n", groupRate / qMax(0.001, ceilingRate));
    printf("  unloaded p99 / p50               %6.2f  (at most 4)      %s\n", unloadedTail,
           unloadedTail <= 4 ? "met" : "NOT MET");
    if (attacks.size() > 1)
        printf("  worst attack / unloaded          %6.2f  (at least 0.6)   %s\n", worstAttackRatio,
               worstAttackRatio >= 0.6 ? "met" : "NOT MET");
    else
        printf("  worst attack / unloaded               -  (no attack ran)\n");
    printf("  worst peak MiB                   %6.0f  (at most %.0f)   %s\n", worstPeak, budgetMiB + 64,
           worstPeak <= budgetMiB + 64 ? "met" : "NOT MET");
    printf("  every honest upload stored       %s\n", status == 0 ? "yes" : "NO");
    return status;
}

// The answer waits for the report's safety, not for its crash log.
int answerSection(int rounds)
{
    int status = 0;
    std::vector<AnswerLatency> answers;
    for (int round = 0; round < rounds; ++round)
        answers.push_back(answerLatency());
    std::vector<double> deepMedians, shallowMedians;
    double deepFastest = 1e9, deepSlowest = 0, shallowFastest = 1e9, shallowSlowest = 0;
    for (const AnswerLatency &a : answers) {
        if (!a.ok) {
            status = 1;
            continue;
        }
        deepMedians.push_back(a.deep);
        shallowMedians.push_back(a.shallow);
        deepFastest = qMin(deepFastest, a.deepFastest);
        deepSlowest = qMax(deepSlowest, a.deepSlowest);
        shallowFastest = qMin(shallowFastest, a.shallowFastest);
        shallowSlowest = qMax(shallowSlowest, a.shallowSlowest);
    }
    const double deepMs = median(deepMedians), shallowMs = median(shallowMedians);
    printf("\nThe answer's latency, one client sending each in turn, medians of %d rounds:\n\n", rounds);
    printf("%-18s %12s %10s %17s %8s\n", "report", "archive B", "p50 ms", "(fastest-slowest)", "/13");
    if (!answers.empty() && answers.front().ok) {
        const QByteArray shallowSpread = spreadOf(shallowFastest, shallowSlowest, 1);
        const QByteArray deepSpread = spreadOf(deepFastest, deepSlowest, 1);
        printf("%-18s %12lld %10.2f %17s %8.2f\n", "13 frames", answers.front().shallowBytes, shallowMs,
               shallowSpread.constData(), 1.0);
        printf("%-18s %12lld %10.2f %17s %8.2f\n", "10,000 frames", answers.front().deepBytes, deepMs,
               deepSpread.constData(), deepMs / qMax(0.001, shallowMs));
    }
    printf("  10,000 frames / 13 frames        %6.2f  (at most 1.5)    %s\n", deepMs / qMax(0.001, shallowMs),
           deepMs <= 1.5 * shallowMs && deepMs > 0 ? "met" : "NOT MET");
    return status;
}

void formSection(int rounds)
{
    FormRates rates;
    for (int round = 0; round < rounds; ++round)
        formReading(&rates);
    const double stream = median(rates.stream), whole = median(rates.whole);
    const auto [streamSlowest, streamFastest] = std::minmax_element(rates.stream.begin(), rates.stream.end());
    const auto [wholeSlowest, wholeFastest] = std::minmax_element(rates.whole.begin(), rates.whole.end());
    printf("\nThe upload form read in memory, %d bodies of the honest clients' kind, medians of %d rounds:\n\n",
           2 * (s_warmUploads + 100), rounds);
    printf("%-26s %10s %10s %15s %8s\n", "reader", "body B", "MiB/s", "(slow-fast)", "/Qt");
    printf("%-26s %10lld %10.0f %15s %8.2f\n", "form stream, 64 KiB reads", rates.bodyBytes, stream,
           spreadOf(*streamSlowest, *streamFastest).constData(), stream / qMax(0.001, whole));
    printf("%-26s %10lld %10.0f %15s %8.2f\n", "Qt, whole body", rates.bodyBytes, whole,
           spreadOf(*wholeSlowest, *wholeFastest).constData(), 1.0);
}

// Instances on one PostgreSQL: more throughput from more instances. The
// cases on tmpfs tell the design's own scaling from the disk's.
int instancesSection(int rounds)
{
    int status = 0;
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    const int coresHere = sched_getaffinity(0, sizeof affinity, &affinity) == 0 ? CPU_COUNT(&affinity) : 0;
    constexpr int instanceClients = 16;
    constexpr int instanceUploads = 100;
    struct Case
    {
        Case(int count, bool inMemory)
            : count(count)
            , inMemory(inMemory)
        {
        }
        int count;
        bool inMemory;
        std::vector<Figures> runs;
        std::vector<double> collectorCores, serverCores;
    };
    std::vector<Case> cases;
    for (const bool inMemory : {false, true}) {
        for (const int count : {1, 2, 4})
            cases.emplace_back(count, inMemory);
    }
    std::vector<Figures> disk, groupCommit;
    std::vector<Figures> alone[2];
    std::vector<double> aloneCores[2];
    const bool writesOut = storeWritesOut();
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        disk.push_back(settled(diskCeiling(writesOut)));
        groupCommit.push_back(settled(groupCommitCeiling()));
        for (const bool inMemory : {false, true}) {
            Cores cores;
            alone[inMemory].push_back(
                settled(postgresAlone(instanceClients, instanceUploads, inMemory, &cores)));
            aloneCores[inMemory].push_back(cores.server);
        }
        for (Case &c : cases) {
            Cores cores;
            const Figures f = settled(instancesCase(c.count, instanceClients, instanceUploads, c.inMemory, &cores));
            if (!f.ok || f.stored != f.sent)
                status = 1;
            if (f.ok) {
                c.runs.push_back(f);
                c.collectorCores.push_back(cores.collectors);
                c.serverCores.push_back(cores.server);
            }
        }
    }
    printf("\nCollectors on one PostgreSQL cluster of the benchmark's own (fsync on), %d clients spread over\n"
           "them, %d uploads of %d KiB each after %d untimed; %d cores here; cores used: CPU time over the run's\n"
           "time, of the collectors and of PostgreSQL's processes. The tmpfs rows keep the cluster and the\n"
           "stores in memory: NOT DURABLE, a diagnosis of the design without the disk. Beside them the disk's\n"
           "own ceilings for the same archives (8 writers), and PostgreSQL alone storing them as rows, one\n"
           "transaction each from as many connections as clients. Medians of %d rounds.\n\n",
           instanceClients, instanceUploads, s_archiveSize / 1024, s_warmUploads, coresHere, rounds);
    printf("%-26s %6s %6s %11s %10s %11s %8s %8s %8s\n", "case", "cores:", "pg", "stored", "uploads/s",
           "(slow-fast)", "/one", "p50 ms", "p99 ms");
    for (const std::vector<Figures> *ceiling : {&disk, &groupCommit}) {
        const Row row = summarise(*ceiling);
        printf("%-26s %6s %6s %5d/%-5d %10.0f %11s %8s %8.1f %8.1f\n", ceiling->front().attack.constData(), "-", "-",
               row.stored, row.sent, row.rate, spreadOf(row.slowest, row.fastest).constData(), "-", row.p50, row.p99);
    }
    for (const bool inMemory : {false, true}) {
        const Row row = summarise(alone[inMemory]);
        printf("%-26s %6s %6.1f %5d/%-5d %10.0f %11s %8s %8.1f %8.1f\n", alone[inMemory].front().attack.constData(), "-",
               median(aloneCores[inMemory]), row.stored, row.sent, row.rate,
               spreadOf(row.slowest, row.fastest).constData(), "-", row.p50, row.p99);
    }
    std::vector<double> rates;
    for (const Case &c : cases) {
        const Row row = summarise(c.runs);
        rates.push_back(row.rate);
        const double one = rates[c.inMemory ? 3 : 0];
        printf("%-26s %6.1f %6.1f %5d/%-5d %10.0f %11s %8.2f %8.1f %8.1f\n",
               c.runs.empty() ? "-" : c.runs.front().attack.constData(), median(c.collectorCores),
               median(c.serverCores), row.stored, row.sent, row.rate, spreadOf(row.slowest, row.fastest).constData(),
               row.rate / qMax(0.001, one), row.p50, row.p99);
    }
    printf("  two / one                        %6.2f  (at least 1.6 with the cores for it)  %s\n",
           rates[1] / qMax(0.001, rates[0]), rates[1] >= 1.6 * rates[0] ? "met" : "NOT MET");
    printf("  four / one                       %6.2f\n", rates[2] / qMax(0.001, rates[0]));
    printf("  two / one on tmpfs (diagnosis)   %6.2f\n", rates[4] / qMax(0.001, rates[3]));
    printf("  four / one on tmpfs (diagnosis)  %6.2f\n", rates[5] / qMax(0.001, rates[3]));
    return status;
}

void memorySection()
{
    printf("\nOne upload alone: the collector's peak resident memory above its peak before it, against the body.\n\n");
    printf("%-18s %10s %10s %8s %8s\n", "upload", "body MiB", "peak MiB", "/body", "stored");
    for (int mib : {4, 40})
        oneUpload(mib);
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && QByteArray(argv[1]) == "--attack")
        return runAttack(argv[2], quint16(atoi(argv[3])));

    const QString self = QString::fromLocal8Bit(argv[0]);
    QList<QByteArray> attacks{"", "slow-bodies", "unfinished-bodies", "flood-at-limit", "field-flood", "drip",
                              "half-open", "header-flood", "attribute-bomb", "descriptions", "large-uploads"};
    if (const QByteArray only = qgetenv("JX_BENCH_ATTACKS"); !only.isEmpty())
        attacks = QList<QByteArray>{""} + (only == "none" ? QList<QByteArray>() : only.split(','));
    // Rounds of every case in turn, so that a busy moment of the machine
    // falls on one round of a case and not on the case.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("JX_BENCH_ROUNDS") ?: 3);
    // For a look at some tables: throughput, form, answer, instances, memory.
    const QList<QByteArray> sections = qgetenv("JX_BENCH_SECTIONS").split(',');
    auto runs = [&sections](const char *name) { return sections == QList<QByteArray>{""} || sections.contains(name); };
    int status = 0;
    if (runs("throughput"))
        status |= throughputSection(self, attacks, rounds);
    if (runs("form"))
        formSection(rounds);
    if (runs("answer"))
        status |= answerSection(rounds);
    if (runs("instances"))
        status |= instancesSection(rounds);
    if (runs("memory"))
        memorySection();
    return status;
}
