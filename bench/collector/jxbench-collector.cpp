// SPDX-License-Identifier: MIT
// The collection service under each attack it must hold against, while
// eight honest clients upload 100 KiB reports, against the same service
// unloaded and against nginx on one worker reading and discarding the same
// bodies (the ceiling of the load generator and the loopback), and against
// the disk itself storing the same archives the way the service must (the
// ceiling of durable storage), side by side in one run: the service's peak
// resident memory, and the honest clients' throughput and latency.
//
//   jxbench-collector                    every case
//   jxbench-collector --attack NAME PORT  one attacker (run by the above)
//
// Attackers come from loopback addresses other than 127.0.0.1, as a crowd of
// hosts would; the honest clients from 127.0.0.1.
#include "JxReportStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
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
    Collector()
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child between fork and exec, where little beyond plain system calls is
        // allowed. Setting the hard limit as well keeps the collector from raising its own soft
        // limit past 1024.
        m_process.setChildProcessModifier([] {
            rlimit limit{1024, 1024};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        m_process.start(QStringLiteral(JX_COLLECTOR_PATH), {QStringLiteral("--store"), m_store.path()});
        // The port is learnt from the collector's own output, which may arrive in pieces and is
        // therefore gathered before matching. Ten seconds without output, or the process ending,
        // stops the loop with the port still 0, which callers take as not started.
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
        // Looks for the file itself rather than trusting the answer the client got: the store
        // keeps an upload as its guid with .zip behind it.
        return QFile::exists(m_store.filePath(QString::fromLatin1(guid) + QStringLiteral(".zip")));
    }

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
    // Returns with ok still false: main leaves the round out of the table and makes the exit
    // status 1.
    if (port == 0)
        return figures;

    // Declared after the service, so on an early return it is destroyed first, and QProcess kills
    // a program that is still running when it goes.
    QProcess attacker;
    if (!attack.isEmpty()) {
        // The attack runs as a second instance of this program, which keeps its memory and
        // descriptors apart from those of the honest clients and lets it be stopped by a kill.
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

    // All requests are made before any client starts, so base64, escaping and digests are not part
    // of the measured time.
    std::vector<std::vector<QByteArray>> requests(s_honestClients);
    std::vector<QByteArray> guids;
    for (int c = 0; c < s_honestClients; ++c) {
        for (int i = 0; i < s_warmUploads + s_uploadsPerClient; ++i) {
            const QByteArray guid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            // Only timed uploads are looked for in the store afterwards; the warm ones are counted
            // by their answers.
            if (i >= s_warmUploads)
                guids.push_back(guid);
            requests[c].push_back(uploadRequest(randomBytes(s_archiveSize, quint32(c * 1000 + i)), guid));
        }
    }
    // One list per client, sized up front. Each thread appends only to its own, so no lock is
    // needed.
    std::vector<std::vector<double>> latencies(s_honestClients);
    std::atomic<int> stored{0};
    std::atomic<int> warmed{0};
    std::atomic<int> retries{0};
    StartLine line(s_honestClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < s_honestClients; ++c) {
        clients.emplace_back([&, c] {
            // Kept across uploads as one keep-alive connection; -1 means the next attempt has to
            // connect.
            int fd = -1;
            for (int i = 0; i < int(requests[c].size()); ++i) {
                const QByteArray &request = requests[c][size_t(i)];
                const bool timed = i >= s_warmUploads;
                // Reached even when warm uploads failed, because an upload is given up after ten
                // attempts instead of leaving the loop. Otherwise one unlucky client would leave
                // the others waiting at the line.
                if (i == s_warmUploads)
                    line.arrive();
                // Taken once per upload, outside the attempts, so refused tries and the waits
                // between them count towards its latency.
                const auto began = Clock::now();
                // After ten attempts the upload is dropped without a latency, and it shows as
                // stored being less than sent. Each attempt repeats the same guid, so an upload
                // that was stored but whose answer got lost is still one file.
                for (int attempt = 0; attempt < 10; ++attempt) {
                    if (fd < 0)
                        fd = connectFrom(port, "127.0.0.1");
                    const Answer answer = fd >= 0 && sendAll(fd, request) ? readAnswer(fd) : Answer();
                    if (answer.status == 200 && !timed) {
                        ++warmed;
                    } else if (answer.status == 200) {
                        ++stored;
                        latencies[c].push_back(msSince(began));
                    }
                    if (answer.status == 200) {
                        if (answer.closes) {
                            close(fd);
                            fd = -1;
                        }
                        break;
                    }
                    // Adds one for a timed upload and nothing for a warm one.
                    retries += timed;
                    // After a refusal or a failure the connection may hold half a request or half
                    // an answer, so the next attempt begins on a new one.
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
    // Runs until the slowest client is done, so the rate includes the tail in which others have
    // already finished.
    figures.seconds = msSince(line.start()) / 1000;
    // Has to be read while the service still runs, as the figure comes from its entry in /proc. It
    // covers start-up and the warm uploads too.
    figures.peakMiB = collector.peakMiB();
    // Eight clients with four warm uploads each should make 32. With fewer, the clock started
    // before everyone was warm, and the round is not used.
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
    // An upload counts only if it was both answered with 200 and found in the store, so neither a
    // false confirmation nor an unconfirmed file raises the figure.
    figures.stored = qMin(onDisk, int(stored));

    // An attacker does not end by itself. It is stopped here so that the service can shut down
    // without its load.
    if (attacker.state() != QProcess::NotRunning) {
        attacker.kill();
        attacker.waitForFinished(10000);
    }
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
    Figures figures;
    figures.attack = writeOut ? "disk, store's way" : "disk, each synced";
    QTemporaryDir store;
    const QByteArray folder = QFile::encodeName(store.path());
    // A descriptor of the folder itself: syncing it is what makes new names in it durable.
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!store.isValid() || folderFd < 0)
        return figures;
    auto makeDurable = [writeOut](int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
        // An offset and length of zero cover the whole file. The call writes the data out and
        // waits for it, but commits neither the file's metadata nor the drive's cache; in this
        // mode the folder sync that follows has to do that.
        if (writeOut)
            return sync_file_range(fd, 0, 0,
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                == 0;
#endif
        return fdatasync(fd) == 0;
    };
    std::mutex mutex;
    std::condition_variable synced;
    qint64 begun = 0, finished = 0;
    bool syncing = false;
    bool failed = false;
    // Waits for a folder sync that starts after the call, leading one when none runs.
    auto syncFolder = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // A sync already running may have begun before this writer's file got its name, so only
        // the next one will do. With sync 3 running, begun is 3 and needed is 4: this writer waits
        // for 3 to end, and then one of those waiting leads sync 4 for all of them.
        const qint64 needed = begun + 1;
        while (finished < needed) {
            if (syncing) {
                synced.wait(lock);
                continue;
            }
            syncing = true;
            const qint64 mine = ++begun;
            // Released during the slow call so that other writers can arrive and queue for the
            // next sync, which is how one sync comes to serve many files.
            lock.unlock();
            const bool ok = fsync(folderFd) == 0;
            lock.lock();
            failed = failed || !ok;
            // Only one sync runs at a time, so the numbers finish in order and this value never
            // goes back.
            finished = mine;
            syncing = false;
            synced.notify_all();
        }
    };
    // The same sizes and seeds as in runCase, so both write identical archives.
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
                const QByteArray &archive = archives[c][size_t(i)];
                const bool timed = i >= s_warmUploads;
                if (i == s_warmUploads)
                    line.arrive();
                const auto began = Clock::now();
                const QByteArray name = folder + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
                const QByteArray temp = name + ".incoming";
                const QByteArray final = name + ".zip";
                // Unnamed and linked into place, as the store makes them where it can.
                int fd = -1;
#ifdef O_TMPFILE
                if (writeOut)
                    fd = open(folder.constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
#endif
                // Where the file system refuses unnamed files, or the other way is being measured,
                // fd is still -1 and a named temporary file is made instead.
                const bool unnamed = fd >= 0;
                if (!unnamed)
                    fd = open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                // A short write counts as a failure. The bytes are made durable before the file
                // gets its final name, so that name does not appear ahead of the data it stands
                // for.
                bool ok = fd >= 0 && write(fd, archive.constData(), size_t(archive.size())) == archive.size()
                    && makeDurable(fd);
                // An unnamed file can be given a name through its entry in /proc. That entry is a
                // symbolic link, so linkat must be told to follow it or it would link the link
                // itself.
                const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
                ok = ok
                    && (unnamed ? linkat(AT_FDCWD, self.constData(), AT_FDCWD, final.constData(), AT_SYMLINK_FOLLOW)
                                : rename(temp.constData(), final.constData()))
                        == 0;
                if (fd >= 0)
                    close(fd);
                // A file that failed is left out of both the count and the latencies. The loop
                // goes on, so this writer still reaches the start line.
                if (!ok)
                    continue;
                syncFolder();
                if (timed) {
                    ++stored;
                    latencies[c].push_back(msSince(began));
                }
            }
        });
    }
    for (auto &thread : writers)
        thread.join();
    figures.seconds = msSince(line.start()) / 1000;
    close(folderFd);
    setLatencies(&figures, latencies);
    figures.sent = s_honestClients * s_uploadsPerClient;
    // One failed folder sync leaves it open which files are durable, so none of them are counted.
    figures.stored = failed ? 0 : int(stored);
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

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    // Comes before anything else because runCase starts this same program as its attacker, and
    // nothing but "ready" should reach that pipe.
    if (argc == 4 && QByteArray(argv[1]) == "--attack")
        return runAttack(argv[2], quint16(atoi(argv[3])));

    const QString self = QString::fromLocal8Bit(argv[0]);
    // The empty name is the unloaded run. It has to stay first, since the table takes case 1 as
    // the base for the attacks after it.
    QList<QByteArray> attacks{"", "slow-bodies", "unfinished-bodies", "flood-at-limit", "field-flood", "drip",
                              "half-open", "header-flood", "attribute-bomb", "descriptions", "large-uploads"};
    // A comma-separated list replaces the attacks, and "none" leaves just the unloaded run, which
    // is put in front either way.
    if (const QByteArray only = qgetenv("JX_BENCH_ATTACKS"); !only.isEmpty())
        attacks = QList<QByteArray>{""} + (only == "none" ? QList<QByteArray>() : only.split(','));
    // Rounds of every case in turn, so that a busy moment of the machine
    // falls on one round of a case and not on the case.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("JX_BENCH_ROUNDS") ?: 3);
    printf("Collector under attack: %d honest keep-alive clients, %d uploads of %d KiB each after %d untimed,\n"
           "every one synced, with the collector's default limits (buffer budget %lld MiB) and 1024 descriptors;\n"
           "throughput and latency against the same collector unloaded and against nginx (one worker, reading\n"
           "and discarding the bodies), medians of %d rounds of every case in turn, in this run.\n\n",
           s_honestClients, s_uploadsPerClient, s_archiveSize / 1024, s_warmUploads, s_budget >> 20, rounds);
    // The ceiling first, then every attack.
    const qsizetype cases = attacks.size() + 1;
    // Index 0 is nginx and index 1 the unloaded collector; the attacks follow from 2, one place
    // after their position in the list.
    std::vector<std::vector<Figures>> results(static_cast<size_t>(cases));
    const bool writesOut = storeWritesOut();
    std::vector<Figures> disk, diskSynced;
    int status = 0;
    // Every case starts with nothing of the last one left to write back.
    auto settled = [](Figures figures) {
        ::sync();
        // The case has already run by the time it is passed in here, so the sync above comes after
        // it and before the next one.
        return figures;
    };
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        disk.push_back(settled(diskCeiling(writesOut)));
        if (writesOut)
            diskSynced.push_back(settled(diskCeiling(false)));
        for (qsizetype a = 0; a < cases; ++a) {
            const Figures f = a == 0 ? runCase(QByteArray(), self, true) : runCase(attacks.at(a - 1), self);
            // A case that could not run counts as a failure just like one that lost an upload. The
            // disk runs do not affect the status.
            if (!f.ok || f.stored != f.sent)
                status = 1;
            if (f.ok)
                results[size_t(a)].push_back(f);
        }
    }
    auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    printf("%-18s %9s %11s %10s %10s %8s %8s %8s %8s %8s\n", "case", "peak MiB", "stored", "uploads/s",
           "(slow-fast)", "/nginx", "/none", "p50 ms", "p99 ms", "p99/p50");
    double ceilingRate = 0;
    double unloadedRate = 0;
    double worstAttackRatio = 1e9;
    double worstPeak = 0;
    double unloadedTail = 0;
    struct Row
    {
        double rate = 0, p99 = 0, p50 = 0, peak = 0, slowest = 0, fastest = 0;
        int stored = 0, sent = 0;
    };
    // Needs at least one run, because it reads the slowest and fastest rate without checking; its
    // callers test for that. Rates and latencies become medians of the rounds, the peak is the
    // highest of any round, and the counts are added up, so three full rounds show 4800/4800.
    auto summarise = [&](const std::vector<Figures> &runs) {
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
        const auto [slowest, fastest] = std::minmax_element(rates.begin(), rates.end());
        row.slowest = *slowest;
        row.fastest = *fastest;
        return row;
    };
    // The peak is passed as text so that the disk rows, which have no process to measure, can show
    // a dash.
    auto print = [&](const QByteArray &name, const Row &row, double toUnloaded, const char *peak) {
        const QByteArray spread = QByteArray::number(row.slowest, 'f', 0) + '-' + QByteArray::number(row.fastest, 'f', 0);
        printf("%-18s %9s %5d/%-5d %10.0f %11s %8.2f %8.2f %8.1f %8.1f %8.2f\n", name.constData(), peak, row.stored,
               row.sent, row.rate, spread.constData(), row.rate / qMax(0.001, ceilingRate), toUnloaded, row.p50,
               row.p99, row.p99 / qMax(0.001, row.p50));
    };
    // The order matters: nginx sets the ceiling rate and the unloaded run sets its own before the
    // rows that are divided by them.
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
        // Leaves out nginx, as the memory target is for the collector, but includes the unloaded
        // run.
        if (a > 0)
            worstPeak = qMax(worstPeak, row.peak);
        print(runs.front().attack, row, a == 0 ? 0.0 : row.rate / qMax(0.001, unloadedRate),
              QByteArray::number(row.peak, 'f', 0).constData());
        if (a == 0 && !diskSynced.empty())
            print(diskSynced.front().attack, summarise(diskSynced), 0.0, "-");
        if (a == 0 && !disk.empty())
            print(disk.front().attack, summarise(disk), 0.0, "-");
    }
    const double diskRate = disk.empty() ? 0 : summarise(disk).rate;
    const double budgetMiB = double(s_budget >> 20);
    printf("\nTargets, side by side:\n");
    printf("  unloaded uploads/s / nginx's     %6.2f  (at least 0.25)  %s\n", unloadedRate / qMax(0.001, ceilingRate),
           unloadedRate >= 0.25 * ceilingRate ? "met" : "NOT MET");
    printf("  unloaded uploads/s / the disk's  %6.2f  (its ceiling for the store's way, one file each)\n",
           unloadedRate / qMax(0.001, diskRate));
    printf("  the disk's / nginx's             %6.2f  (what the first target can reach here)\n",
           diskRate / qMax(0.001, ceilingRate));
    printf("  unloaded p99 / p50               %6.2f  (at most 4)      %s\n", unloadedTail,
           unloadedTail <= 4 ? "met" : "NOT MET");
    if (attacks.size() > 1)
        printf("  worst attack / unloaded          %6.2f  (at least 0.6)   %s\n", worstAttackRatio,
               worstAttackRatio >= 0.6 ? "met" : "NOT MET");
    else
        printf("  worst attack / unloaded               -  (no attack ran)\n");
    // The allowance is the buffer budget plus 64 MiB for everything else, 320 MiB in all.
    printf("  worst peak MiB                   %6.0f  (at most %.0f)   %s\n", worstPeak, budgetMiB + 64,
           worstPeak <= budgetMiB + 64 ? "met" : "NOT MET");
    printf("  every honest upload stored       %s\n", status == 0 ? "yes" : "NO");
    printf("\nOne upload alone: the collector's peak resident memory above its peak before it, against the body.\n\n");
    printf("%-18s %10s %10s %8s %8s\n", "upload", "body MiB", "peak MiB", "/body", "stored");
    for (int mib : {4, 40})
        oneUpload(mib);
    // Depends only on whether every round ran and kept its uploads. A target marked NOT MET does
    // not change it.
    return status;
}
