// The collection service under each attack it must hold against, while
// eight honest clients upload 100 KiB reports, against the same service
// unloaded, side by side in one run: the service's peak resident memory,
// and the honest clients' throughput and 99th percentile latency.
//
//   jxbench-collector                    every case
//   jxbench-collector --attack NAME PORT  one attacker (run by the above)
//
// Attackers come from loopback addresses other than 127.0.0.1, as a crowd of
// hosts would; the honest clients from 127.0.0.1.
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
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int s_honestClients = 8;
const int s_uploadsPerClient = 60;
const int s_archiveSize = 100 * 1024;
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
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char *data, qint64 size)
{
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
        if (end < 0 && (end = in.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = in.left(end).toLower();
            answer.status = head.mid(9, 3).toInt();
            static const QRegularExpression lengthLine(QStringLiteral("\r\ncontent-length: *(\\d+)"));
            static const QRegularExpression retryLine(QStringLiteral("\r\nretry-after: *(\\d+)"));
            length = lengthLine.match(QString::fromLatin1(head)).captured(1).toLongLong();
            answer.retryAfter = retryLine.match(QString::fromLatin1(head)).captured(1).toInt();
            answer.closes = head.contains("\r\nconnection: close");
        }
        if (end >= 0 && in.size() >= end + 4 + length)
            return answer;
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
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray uploadRequest(const QByteArray &archive, const QByteArray &guid)
{
    QByteArray value = archive.toBase64();
    value.replace("+", "%2B").replace("/", "%2F");
    const QByteArray body = "crashrpt=" + ('"' + value + '"').toPercentEncoding() + "&md5="
        + QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex() + "&to=&from=&crashguid=" + guid;
    return postHead(body.size()) + body;
}

QByteArray randomBytes(int size, quint32 seed)
{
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
    const int fd = connectFrom(port, from);
    if (fd < 0)
        return;
    if (sendAll(fd, request))
        readAnswer(fd);
    close(fd);
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void ready()
{
    printf("ready\n");
    fflush(stdout);
}

// Each attack sets itself up, says "ready" and keeps on until killed.
int runAttack(const QByteArray &name, quint16 port)
{
    raiseDescriptorLimit();
    std::vector<int> held;
    std::vector<std::thread> threads;
    if (name == "field-flood") {
        // 32 MiB of "a&": sixteen million empty fields, again and again.
        static const QByteArray request = postHead(32 << 20) + QByteArray("a&").repeated(16 << 20);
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
        ready();
    } else if (name == "drip") {
        // 200 clients sending one byte every ten seconds.
        for (int i = 0; i < 200; ++i)
            held.push_back(connectFrom(port, attackerAddress(i % 10)));
        ready();
        const QByteArray request = postHead(100000);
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
                    for (int sent = 0; ok && sent < 60 << 20; sent += line.size())
                        ok = sendAll(fd, line);
                    if (fd >= 0)
                        close(fd);
                }
            });
        }
        ready();
    } else if (name == "large-uploads") {
        // Two clients posting valid 40 MiB reports (bodies of 56 MiB) back to
        // back: the decoding and the digest of each must not hold up the others.
        for (int i = 0; i < 2; ++i) {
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
        fprintf(stderr, "no such attack: %s\n", name.constData());
        return 2;
    }
    for (;;)
        pause();
}

struct Figures
{
    QByteArray attack;
    double peakMiB = 0;
    int stored = 0;
    int sent = 0;
    int retries = 0;
    double seconds = 0;
    double p99 = 0;
    bool ok = false;
};

qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression hwm(QStringLiteral("VmHWM:\\s*(\\d+)"));
    return hwm.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// A collector of its own for one measurement, with its default limits and
// 1024 descriptors, the limit of many a desktop and server.
class Collector
{
public:
    Collector()
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] {
            rlimit limit{1024, 1024};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        m_process.start(QStringLiteral(JX_COLLECTOR_PATH), {QStringLiteral("--store"), m_store.path()});
        QByteArray out;
        static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
        while (m_port == 0 && m_process.waitForReadyRead(10000)) {
            out += m_process.readAllStandardOutput();
            m_port = listening.match(QString::fromLatin1(out)).captured(1).toUShort();
        }
        if (m_port == 0)
            fprintf(stderr, "the collector did not start\n");
    }

    ~Collector()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    quint16 port() const { return m_port; }
    double peakMiB() const { return peakResidentKiB(m_process.processId()) / 1024.0; }
    bool holds(const QByteArray &guid) const
    {
        return QFile::exists(m_store.filePath(QString::fromLatin1(guid) + QStringLiteral(".zip")));
    }

private:
    QTemporaryDir m_store;
    QProcess m_process;
    quint16 m_port = 0;
};

Figures runCase(const QByteArray &attack, const QString &self)
{
    Figures figures;
    figures.attack = attack.isEmpty() ? QByteArray("none") : attack;
    const Collector collector;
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

    std::vector<std::vector<QByteArray>> requests(s_honestClients);
    std::vector<QByteArray> guids;
    for (int c = 0; c < s_honestClients; ++c) {
        for (int i = 0; i < s_uploadsPerClient; ++i) {
            guids.push_back(QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
            requests[c].push_back(uploadRequest(randomBytes(s_archiveSize, quint32(c * 1000 + i)), guids.back()));
        }
    }
    std::vector<std::vector<double>> latencies(s_honestClients);
    std::atomic<int> stored{0};
    std::atomic<int> retries{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < s_honestClients; ++c) {
        clients.emplace_back([&, c] {
            int fd = -1;
            for (const QByteArray &request : requests[c]) {
                const auto began = Clock::now();
                for (int attempt = 0; attempt < 10; ++attempt) {
                    if (fd < 0)
                        fd = connectFrom(port, "127.0.0.1");
                    const Answer answer = fd >= 0 && sendAll(fd, request) ? readAnswer(fd) : Answer();
                    if (answer.status == 200) {
                        ++stored;
                        latencies[c].push_back(msSince(began));
                        if (answer.closes) {
                            close(fd);
                            fd = -1;
                        }
                        break;
                    }
                    ++retries;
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
    figures.seconds = msSince(start) / 1000;
    figures.peakMiB = collector.peakMiB();

    std::vector<double> all;
    for (const auto &list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    figures.p99 = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(all.size() * 0.99))];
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

// The memory one upload takes: a valid report of archiveMiB alone, its
// peak against the collector's own before it.
void oneUpload(int archiveMiB)
{
    const Collector collector;
    if (collector.port() == 0)
        return;
    const QByteArray guid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QByteArray request = uploadRequest(randomBytes(archiveMiB << 20, 7), guid);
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
    if (argc == 4 && QByteArray(argv[1]) == "--attack")
        return runAttack(argv[2], quint16(atoi(argv[3])));

    const QString self = QString::fromLocal8Bit(argv[0]);
    const QList<QByteArray> attacks{"", "field-flood", "unfinished-bodies", "drip", "half-open", "header-flood",
                                    "large-uploads"};
    // Rounds of every case in turn, so that a busy moment of the machine
    // falls on one round of a case and not on the case.
    const int rounds = qMax(1, qEnvironmentVariableIntValue("JX_BENCH_ROUNDS") ?: 3);
    printf("Collector under attack: %d honest clients, %d uploads of %d KiB each, with the collector's default\n"
           "limits (buffer budget %lld MiB) and 1024 descriptors; throughput and p99 against the same collector\n"
           "unloaded, medians of %d rounds of every case in turn, in this run.\n\n",
           s_honestClients, s_uploadsPerClient, s_archiveSize / 1024, s_budget >> 20, rounds);
    std::vector<std::vector<Figures>> results(attacks.size());
    int status = 0;
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype a = 0; a < attacks.size(); ++a) {
            const Figures f = runCase(attacks.at(a), self);
            if (!f.ok || f.stored != f.sent)
                status = 1;
            if (f.ok)
                results[a].push_back(f);
        }
    }
    auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    printf("%-18s %10s %8s %11s %8s %11s %8s %9s %8s\n", "attack", "peak MiB", "/budget", "stored", "retries",
           "uploads/s", "ratio", "p99 ms", "ratio");
    double unloadedRate = 0;
    double unloadedP99 = 0;
    for (qsizetype a = 0; a < attacks.size(); ++a) {
        const std::vector<Figures> &runs = results[a];
        if (runs.empty())
            continue;
        std::vector<double> rates, p99s;
        double peak = 0;
        int stored = 0, sent = 0, retries = 0;
        for (const Figures &f : runs) {
            rates.push_back(f.stored / qMax(0.001, f.seconds));
            p99s.push_back(f.p99);
            peak = qMax(peak, f.peakMiB);
            stored += f.stored;
            sent += f.sent;
            retries += f.retries;
        }
        const double rate = median(rates);
        const double p99 = median(p99s);
        if (a == 0) {
            unloadedRate = rate;
            unloadedP99 = p99;
        }
        printf("%-18s %10.0f %8.2f %5d/%-5d %8d %11.0f %8.2f %9.1f %8.2f\n", runs.front().attack.constData(), peak,
               peak * (1 << 20) / double(s_budget), stored, sent, retries, rate, rate / qMax(0.001, unloadedRate),
               p99, p99 / qMax(0.001, unloadedP99));
    }
    printf("\nGoals: peak memory under 2x the budget, every honest upload stored, throughput ratio at least 0.5.\n");

    printf("\nOne upload alone: the collector's peak resident memory above its peak before it, against the body.\n\n");
    printf("%-18s %10s %10s %8s %8s\n", "upload", "body MiB", "peak MiB", "/body", "stored");
    for (int mib : {4, 40})
        oneUpload(mib);
    return status;
}
