// SPDX-License-Identifier: MIT
// Codec throughput against its peers, on the same inputs in one run: Qt,
// OpenSSL and memcpy in this process, KCodecs in a Qt 5 program and Node in
// a node process, both driven through pipes so that every side's rounds
// alternate with the others'.
//   jxbench-codecs inputs DIR     writes the input files
//   jxbench-codecs run DIR [--kcodecs PROGRAM] [--node SCRIPT]
//                                 measures and prints the table
#include "BenchInputs.h"

#include <CJxNetworkAccessManager.h>
#include <CJxZipWriter_p.h>
#include <JxArchiveReader.h>
#include <JxCodecIsa_p.h>
#include <JxReportUpload_p.h>
#include <JxReportUploadMd5_p.h>
#include <JxMailBase64Codec.h>
#include <JxMailCodecOutput_p.h>
#include <JxMailLineEndingCodec.h>
#include <JxMailQuotedPrintableCodec.h>

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <memory>
#include <openssl/evp.h>

namespace {

// Two other places depend on this value: makeRandom() fills whole 32-bit words, so it must be a
// multiple of 4, and run() has 64 MiB written out as its largest size and compares it with
// random.size() to pick the ready-made Base64. Change all of them together.
const qint64 s_inputSize = qint64(64) << 20;

// A fixed seed gives the same bytes on each run of inputs, so figures taken at different times
// rest on the same data.
QByteArray makeRandom()
{
    QByteArray bytes(s_inputSize, Qt::Uninitialized);
    QRandomGenerator random(20240601);
    // The array starts uninitialized and is filled by words: 67108864 / 4 = 16777216 of them cover
    // it to the last byte.
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Words, punctuation, numbers, paragraphs, lines wrapped near 72 columns.
QByteArray makeText()
{
    // The last words are there for the quoted-printable codec: the UTF-8 letters and the = sign
    // cannot stand as they are in its output, so the text is not one long run of plain bytes.
    static const char *const words[] = {
        "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on",
        "are", "with", "as", "I", "his", "they", "be", "at", "one", "have", "this", "from", "or",
        "had", "by", "word", "but", "what", "some", "we", "can", "out", "other", "were", "all",
        "there", "when", "up", "use", "your", "how", "said", "an", "each", "she", "which", "do",
        "their", "time", "if", "will", "way", "about", "many", "then", "them", "write", "would",
        "like", "so", "these", "her", "long", "make", "thing", "see", "him", "two", "has", "look",
        "report", "crash", "application", "window", "message", "Thursday", "September", "London",
        "information", "developer", "because", "through", "different", "following", "question",
        "caf\xc3\xa9", "na\xc3\xafve", "x=y", "50%"};
    const int wordCount = int(sizeof(words) / sizeof(words[0]));
    QRandomGenerator random(1857);
    QByteArray text;
    // The loop stops at the first word that reaches the size, so the text can run past it by that
    // word and its separators. The 128 spare bytes hold them without a reallocation.
    text.reserve(s_inputSize + 128);
    int column = 0;
    bool sentenceStart = true;
    while (text.size() < s_inputSize) {
        // One word in 40 on average is a number from 0 to 1999. Each draw moves the one generator
        // on, so adding, dropping or reordering a draw changes all the text after it.
        QByteArray word = random.bounded(40) == 0 ? QByteArray::number(random.bounded(2000))
                                                  : QByteArray(words[random.bounded(wordCount)]);
        // Works on one byte, which is enough because each word in the table starts with an ASCII
        // letter. A number keeps its digit and still uses up the sentence start.
        if (sentenceStart)
            word[0] = char(QChar::toUpper(uint(uchar(word[0]))));
        sentenceStart = false;
        // Of 24 values, 0 gives a full stop, 1 a comma and 2 a question or exclamation mark. The
        // mark is added before the line is measured, so it counts towards the width and cannot be
        // parted from its word.
        const int punctuation = random.bounded(24);
        if (punctuation == 0) {
            word += '.';
            sentenceStart = true;
        } else if (punctuation == 1) {
            word += ',';
        } else if (punctuation == 2) {
            word += random.bounded(2) ? "?" : "!";
            sentenceStart = true;
        }
        // The 1 is the space before the word. At column 66 a word of 5 gives 72 and stays on the
        // line, and one of 6 gives 73 and starts a new one. Column 0 then keeps the next branch
        // from writing a leading space, and one break in 12 on average leaves an empty line.
        if (column + word.size() + 1 > 72) {
            text += '\n';
            if (random.bounded(12) == 0)
                text += '\n';
            column = 0;
        } else if (column > 0) {
            text += ' ';
            ++column;
        }
        text += word;
        column += int(word.size());
    }
    // The loop ends with at least s_inputSize bytes, so this cuts and never pads. One byte is left
    // for the LF, which makes the size exact and ends the last line.
    text.truncate(s_inputSize - 1);
    text += '\n';
    return text;
}

// Cuts line into pieces of width and ends each with CR LF, the last and shorter one too. 100
// characters at width 76 give pieces of 76 and 24, 104 bytes in all, which is also what the
// reserve comes to: 100 + 1 * 2 + 2.
QByteArray wrapped(const QByteArray &line, int width)
{
    QByteArray out;
    out.reserve(line.size() + line.size() / width * 2 + 2);
    for (qsizetype at = 0; at < line.size(); at += width)
        out += line.mid(at, width) + "\r\n";
    return out;
}

// Replaces a file that is already there. A short write counts as a failure just as a failed open
// does.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int makeInputs(const QDir &dir)
{
    dir.mkpath(".");
    const QByteArray random = makeRandom();
    const QByteArray text = makeText();
    JxMailLineEndingCodec lines;
    // The content type and the standard must be the ones run() uses for its decode cases, or the
    // decoded bytes would not compare equal to the plain input.
    JxMailQuotedPrintableCodec textQp(JxMailQuotedPrintableCodec::Text, JxMailQuotedPrintableCodec::Rfc2045);
    JxMailQuotedPrintableCodec randomQp(JxMailQuotedPrintableCodec::Binary, JxMailQuotedPrintableCodec::Rfc2045);
    const bool ok = writeFile(dir.filePath(BenchInputs::Random), random)
            && writeFile(dir.filePath(BenchInputs::Text), text)
            && writeFile(dir.filePath(BenchInputs::TextCrlf), lines.encode(text))
            && writeFile(dir.filePath(BenchInputs::RandomBase64), random.toBase64())
            && writeFile(dir.filePath(BenchInputs::WrappedBase64), wrapped(random.toBase64(), 76))
            && writeFile(dir.filePath(BenchInputs::TextQp), textQp.encode(text))
            && writeFile(dir.filePath(BenchInputs::RandomQp), randomQp.encode(random));
    return ok ? 0 : 1;
}

// A peer in a process of its own, one request a line (see node-peer.js).
class PipePeer
{
public:
    // The peer must print the line "ready" before it gets a request. Its standard output carries
    // the answers, so its error output is passed on to ours, where messages cannot mix with them.
    // m_ready is set last and stays false if the program does not start, ends early or prints
    // something else first.
    PipePeer(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        m_ready = m_process.waitForStarted(10000) && readLine() == "ready";
    }
    // Asks the peer to end and closes its input, so that a peer reading to the end of its input
    // stops as well. One that is still there after 10 seconds is killed, and the second wait
    // collects it before m_process is destroyed.
    ~PipePeer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ready() const { return m_ready; }

    // Has the peer set up one case and gives the number that run() and output() name it by: the
    // answer "ok 3" gives 3. A null answer is told apart first, because toInt() would turn it into
    // 0, which could be a case number.
    int prepare(const QByteArray &operation, qint64 size)
    {
        const QByteArray answer = request("prepare " + operation + ' ' + QByteArray::number(size));
        return answer.isNull() ? -1 : answer.toInt();
    }
    // Seconds for calls calls, timed by the peer; -1 on failure.
    double run(int id, qint64 calls)
    {
        const QByteArray answer = request("run " + QByteArray::number(id) + ' ' + QByteArray::number(calls));
        return answer.isNull() ? -1 : answer.toDouble();
    }
    // The one answer with a body: a line "ok N", then N raw bytes that may hold line ends
    // themselves, so they are read by count and not by line. Gives an empty array if fewer than N
    // arrive in time, which then fails the comparison in the side's check.
    QByteArray output(int id)
    {
        const QByteArray answer = request("output " + QByteArray::number(id));
        if (answer.isNull())
            return {};
        const qint64 length = answer.toLongLong();
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < length && timer.elapsed() < Timeout) {
            // The first bytes often arrive together with the answer line and already lie in the
            // process's buffer. Waiting without looking there first would wait for data that has
            // come.
            if (!m_process.bytesAvailable() && !m_process.waitForReadyRead(1000))
                continue;
            // Asks for no more than is still due, so that nothing of a later answer is taken into
            // this output.
            bytes += m_process.read(length - bytes.size());
        }
        return bytes.size() == length ? bytes : QByteArray();
    }

private:
    // In milliseconds, so five minutes for one wait. The answer to a run request comes after all
    // its calls, so this must be longer than the slowest round of a peer.
    enum { Timeout = 300000 };

    // Waits in steps of a second so that the end of the process is noticed long before the
    // timeout. A whole line already received is still returned after the peer has ended, since
    // canReadLine() is asked first. The result is empty on a timeout or when the peer is gone.
    QByteArray readLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < Timeout) {
            if (m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(1000);
        }
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }
    // The text after "ok", or a null array.
    QByteArray request(const QByteArray &line)
    {
        // A peer that did not start is not written to, and the caller gets the same null array as
        // for a failed request.
        if (!m_ready)
            return {};
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(Timeout);
        const QByteArray answer = readLine();
        // The line has been trimmed, so a bare "ok" without a value lacks the space and counts as
        // a failure, as do an error text and the empty line of a timeout. What comes after the
        // prefix is therefore never empty, and a null array can stand for failure alone.
        if (!answer.startsWith("ok ")) {
            std::fprintf(stderr, "peer: %s: %s\n", line.constData(), answer.constData());
            return {};
        }
        return answer.mid(3);
    }

    QProcess m_process;
    bool m_ready = false;
};

// One side of a comparison: what runs (one call here, or calls in a peer),
// whether its output buffer gets huge-page advice, how its output is
// checked, and its figures.
struct Side
{
    // Sides are built by position in many places below, so the order of these fields is part of
    // their use: a new one belongs at the end, with a default.
    QString name;
    // Text for the table. It switches nothing by itself, so the call in run has to take or leave
    // the advice as the label says.
    QString hugePages; // "yes", "yes+", "no", "n/a"
    // Makes one call and returns the size of its output, which measure() adds up so that the work
    // has a visible use. Left empty for peers and for sides with figures from before.
    std::function<qint64()> run;
    // Called once, before the side is timed. It may be empty when missing is set or before is
    // true, since measure() then passes the side by.
    std::function<bool()> check;
    // Not owned. run() holds the peers and declares them before the groups, so they outlive the
    // sides that point to them.
    PipePeer *peer = nullptr;
    int peerCase = -1;
    // Stays at -1 for a side that was not measured, which the table shows as n/a.
    BenchInputs::Spread figures;
    QString missing; // why the side was not measured
    bool before = false; // figures measured once before, shown and not run
};

// A reference and the ratio our median must reach against it (0: shown as
// a limit or a comparison, no target).
struct Reference
{
    Side side;
    double target = 0;
};

struct Group
{
    // Operation and input, joined by a space, are also the text that JX_BENCH_ONLY is matched
    // against.
    QString operation;
    QString input;
    // The figures of our side and of all references are worked out from this one size, even where
    // a reference reads or copies another number of bytes. Only so is the ratio of two MB/s
    // figures also the ratio of their times.
    qint64 inputSize = 0;
    qint64 calls = 1; // per round
    Side ours;
    QList<Reference> references;
};

// What the line-ending codec must give, one byte at a time: CR, LF and
// CR LF each as lineBreak.
QByteArray lineBreaksAs(const QByteArray &in, const QByteArray &lineBreak)
{
    // A slow and plain second way to the result, so that the codec is not checked against itself.
    // For "a\r\nb\rc\n" and LF, the first CR gives a break, the LF after it is passed over, and
    // the lone CR and the lone LF give one each: "a\nb\nc\n". An LF followed by a CR counts as two
    // breaks.
    QByteArray out;
    out.reserve(in.size() + in.size() / 8);
    char last = 0;
    for (const char c : in) {
        if (c != '\r' && c != '\n')
            out += c;
        else if (!(c == '\n' && last == '\r'))
            out += lineBreak;
        last = c;
    }
    return out;
}

// Whole units are shown without decimals and others with one: 67108864 gives "64 MiB", and the
// wrapped Base64 of 91833186 bytes gives "87.6 MiB". Sizes under 1 MiB are given in KiB.
QString describeSize(qint64 size)
{
    if (size >= (1 << 20) && size % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(size >> 20);
    if (size >= (1 << 20))
        return QStringLiteral("%1 MiB").arg(double(size) / (1 << 20), 0, 'f', 1);
    if (size % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(size >> 10);
    return QStringLiteral("%1 KiB").arg(double(size) / 1024, 0, 'f', 1);
}

// In-cache rounds repeat the call so that each round codes this much.
const qint64 s_roundBytes = qint64(32) << 20;

// One untimed round of every side, then rounds that take the sides in turn,
// each round starting one side further on, so that all of them see the same
// state of the machine.
bool measure(Group &group)
{
    // The pointers lead into group, so its list of references must not grow or shrink until the
    // figures are stored at the end.
    QList<Side *> sides{&group.ours};
    for (Reference &reference : group.references)
        sides << &reference.side;
    qint64 sink = 0;
    // Seconds for the given number of calls. A peer is asked for all of them in one request and
    // reports its own time, so the way through the pipe is not in the figure. A negative value
    // comes only from a peer and means that it failed.
    auto once = [&](Side *side, qint64 calls) -> double {
        if (side->peer)
            return side->peer->run(side->peerCase, calls);
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < calls; ++i)
            sink += side->run();
        return double(timer.nsecsElapsed()) / 1e9;
    };
    QList<Side *> live;
    for (Side *side : sides) {
        if (!side->missing.isEmpty() || side->before)
            continue;
        // The output is checked before the side is timed, so wrong output never gets a figure. For
        // our own side that ends the whole program, while a reference is marked and shown without
        // figures and the others go on.
        if (!side->check()) {
            std::fprintf(stderr, "check failed: %s, %s\n", qPrintable(group.operation), qPrintable(side->name));
            if (side == &group.ours)
                return false;
            side->missing = QStringLiteral("output wrong");
            continue;
        }
        // The untimed round, a single call even where a timed round makes 512. Its time is dropped
        // and just the sign is looked at, to find a peer that cannot run its case.
        if (once(side, 1) < 0) {
            side->missing = QStringLiteral("peer failed");
            continue;
        }
        live << side;
    }
    // One list of times for each live side, under the same index as in live. Our own side is among
    // them whenever this point is reached.
    std::vector<std::vector<double>> times(size_t(live.size()));
    for (int round = 0; round < BenchInputs::rounds(); ++round) {
        for (int k = 0; k < live.size(); ++k) {
            // With three sides the rounds go 0 1 2, then 1 2 0, then 2 0 1, so that no side always
            // runs first or always after the same state of the caches. The index i, not k, says
            // whose time it is.
            const int i = (k + round) % int(live.size());
            times[size_t(i)].push_back(once(live[i], group.calls));
        }
    }
    // A round codes inputSize * calls bytes: 64 KiB in 512 calls are 33.55 MB, and a round of 0.01
    // seconds then gives 3355 MB/s. spread() sorts the times and needs at least one, which
    // rounds() ensures by giving 5 or more.
    for (int i = 0; i < live.size(); ++i)
        live[i]->figures = BenchInputs::spread(group.inputSize * group.calls, times[size_t(i)]);
    // Reads the sum in a way the compiler must keep, so that it cannot drop the calls as having no
    // effect. The empty line it may print means nothing.
    if (sink == 42)
        std::puts("");
    return true;
}

QString processorLine()
{
    // Linux lists each logical processor with its own model and flags lines, and the first of each
    // is taken. Without the file the line still prints, with an unknown processor and no flags.
    QFile file("/proc/cpuinfo");
    QByteArray model = "unknown processor";
    QStringList flags;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("model name") && model == "unknown processor")
                model = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("flags") && flags.isEmpty()) {
                for (const QByteArray &flag : line.mid(line.indexOf(':') + 1).simplified().split(' ')) {
                    // Just the vector extensions of interest are kept out of a very long list. The
                    // path the library really took is printed apart from them, as it can be forced
                    // to another one.
                    if (flag == "ssse3" || flag == "sse4_1" || flag == "avx2" || flag == "avx512f"
                        || flag == "avx512bw" || flag == "avx512vl" || flag == "avx512vbmi")
                        flags << QString::fromLatin1(flag);
                }
            }
        }
    }
    return QStringLiteral("%1; flags %2").arg(QString::fromLatin1(model), flags.join(' '));
}

// The 1, 5 and 15 minute load averages: other work on the machine moves
// every side's figures.
QString loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The file goes on with the process counts and the last process number, so it is cut after
    // three fields.
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return QString::fromLatin1(fields.mid(0, 3).join(' '));
}

// Set by run() just before the first measurement and read by printTable(), which takes the load
// again to show both ends of the run.
QString s_loadAtStart;

QString transparentHugePages()
{
    // The kernel lists all the modes here and puts the active one in brackets, as in "always
    // [madvise] never". The line is shown whole, since the huge-page advice can act only if the
    // mode allows it.
    QFile file("/sys/kernel/mm/transparent_hugepage/enabled");
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QStringLiteral("unknown");
}

// Sides without figures hold -1, so a value that is not above zero stands for "not measured".
QString figure(double value)
{
    return value > 0 ? QString::number(value, 'f', 0) : QStringLiteral("n/a");
}

// Returns 0 whatever the table says: a missed target shows as NO but does not make the program
// fail.
int printTable(const QList<Group> &groups)
{
    std::printf("\nCodec throughput in MB/s of the codec's input (10^6 bytes/s): slowest / median / fastest\n"
                "of %d rounds, after one untimed round; each round takes the sides of its operation in turn.\n",
                BenchInputs::rounds());
    std::printf("Processor: %s\n", qPrintable(processorLine()));
    std::printf("Load average (1, 5, 15 min): %s at the start, %s at the end\n", qPrintable(s_loadAtStart),
                qPrintable(loadAverage()));
    std::printf("Our instruction set path: %s%s. Transparent huge pages: %s\n",
                JxCodecs::isaName(JxCodecs::activeIsa()),
                qEnvironmentVariableIsSet("JX_CODEC_ISA") ? " (forced by JX_CODEC_ISA)" : "",
                qPrintable(transparentHugePages()));
    std::printf("Rows under 64 MiB are in cache: each round repeats the call until it has coded %lld MiB.\n"
                "warm: into a buffer written before (the caller's); fresh: a new result every call.\n"
                "A memcpy side copies the size the codec writes, and is given in the codec's input bytes,\n"
                "so that its ratio, like every ratio here, is one of times. Every side's output is checked.\n"
                "hp: the side's new output buffer gets huge-page advice (yes+: and its ends outside whole\n"
                "huge pages are faulted in at once); n/a: the side writes no new buffer, or one too small.\n\n",
                s_roundBytes >> 20);
    // The header and all the rows share this format, and the rule under the header is added up
    // from the same widths, so the two must be changed together. A longer name is not cut but
    // pushes its row to the right.
    const char *const format = "%-36s %-26s %-36s %-4s %7s %7s %7s %6s %7s %4s\n";
    std::printf(format, "operation", "input", "side", "hp", "slow", "median", "fast", "ratio", "target", "met");
    std::printf("%s\n", QByteArray(36 + 26 + 36 + 4 + 7 * 3 + 6 + 7 + 4 + 10, '-').constData());
    // The targets are those of the vector paths; the plain path is shown
    // against the same sides without them.
    const bool targets = JxCodecs::activeIsa() != JxCodecs::Isa::Scalar;
    // measured counts the references that have both a target and a figure, and met those of them
    // that reach it. A side that could not run thus lowers neither number against the other and is
    // listed under the table instead.
    int met = 0, measured = 0;
    QStringList missed;
    for (const Group &group : groups) {
        const Side &ours = group.ours;
        std::printf(format, qPrintable(group.operation), qPrintable(group.input), qPrintable(ours.name),
                    qPrintable(ours.hugePages), qPrintable(figure(ours.figures.min)),
                    qPrintable(figure(ours.figures.median)), qPrintable(figure(ours.figures.max)), "", "", "");
        for (const Reference &reference : group.references) {
            const Side &side = reference.side;
            const bool have = side.figures.median > 0;
            // Above 1 means that ours is faster: medians of 6000 and 4000 MB/s give 1.50, which
            // just meets a target of 1.5. The check of have keeps the -1 of an unmeasured side out
            // of the division.
            const double ratio = have ? ours.figures.median / side.figures.median : 0;
            const bool hasTarget = targets && reference.target > 0;
            if (have && hasTarget) {
                ++measured;
                met += ratio >= reference.target;
            }
            // Only sides with a target are listed here. One without a target still shows its
            // reason in brackets after its name in the table.
            if (hasTarget && !have)
                missed << QStringLiteral("%1 (%2): %3").arg(side.name, group.input, side.missing);
            const QString name = side.missing.isEmpty() ? side.name : side.name + " (" + side.missing + ")";
            std::printf(format, "", "", qPrintable(name), qPrintable(side.hugePages),
                        qPrintable(figure(side.figures.min)), qPrintable(figure(side.figures.median)),
                        qPrintable(figure(side.figures.max)),
                        have ? qPrintable(QString::number(ratio, 'f', 2)) : "n/a",
                        hasTarget ? qPrintable(QStringLiteral(">= %1").arg(reference.target, 0, 'f', 2)) : "",
                        !hasTarget ? "" : have ? (ratio >= reference.target ? "yes" : "NO") : "n/a");
        }
    }
    std::printf("\nratio: our median over the side's median. %s\n",
                targets ? qPrintable(QStringLiteral("%1 of %2 measured targets met.").arg(met).arg(measured))
                        : "The targets are for the vector paths and are not shown for the scalar one.");
    for (const QString &line : missed)
        std::printf("not measured: %s\n", qPrintable(line));
    return 0;
}

// The call with the library's huge-page advice off.
std::function<QByteArray()> withoutAdvice(std::function<QByteArray()> call)
{
    // The switch is global to the library, so it must be on again before the next side runs, or
    // that side would be timed without advice under a label that says otherwise. It is set to true
    // and not to its earlier value, so the advice has to be on outside these calls.
    return [call] {
        JxCodecs::hugePageAdvice() = false;
        QByteArray out = call();
        JxCodecs::hugePageAdvice() = true;
        return out;
    };
}

// The report archive's writer as the library had it before its own, Qt's
// QZipWriter at zlib's level 6 with the CRC apart, measured on this kind of
// machine (AMD EPYC) on the same inputs in one run of its own, before it
// was replaced: the private Qt header it needs is gone from the build.
// MB/s slowest / median / fastest of 7 rounds.
BenchInputs::Spread writerBefore(bool text, qint64 size)
{
    // The limit of 1 MiB parts the two sizes that deliveryGroups() asks for, 1 MiB and 16 MiB.
    // Another size there would need figures of its own.
    if (text)
        return size > (qint64(1) << 20) ? BenchInputs::Spread{13, 13, 13} : BenchInputs::Spread{13, 14, 14};
    return size > (qint64(1) << 20) ? BenchInputs::Spread{43, 43, 43} : BenchInputs::Spread{46, 46, 47};
}

// The report archive of one file against libdeflate's whole-buffer level 1
// with its CRC apart, and the upload's form body against Node's
// encodeURIComponent of the same Base64, against a copy of its size and
// against its construction before: the whole value, then the host's
// encoding of every field.
QList<Group> deliveryGroups(const QByteArray &random, const QString &randomPath, const QByteArray &randomBase64,
                            const QByteArray &text, PipePeer *node)
{
    QList<Group> groups;
    for (const bool isText : {true, false}) {
        for (const qint64 size : {qint64(1) << 20, qint64(16) << 20}) {
            // A copy of the first size bytes, held by value in the lambdas below, which are called
            // long after this loop has ended. Copying the array into them shares its data.
            const QByteArray input = (isText ? text : random).left(size);
            auto ours = [input] {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                CJxZipWriter writer(&buffer);
                writer.addFile(QStringLiteral("crashinfo.xml"), input);
                writer.close();
                return bytes;
            };
            // The run makes a whole archive in memory. The check makes one more and reads it back,
            // asking for exactly one entry with the same bytes, so it does not depend on how the
            // compressor chose to code them.
            Side side{"ours, CJxZipWriter (level 1, CRC beside)", "n/a", [ours] { return qint64(ours().size()); },
                      [ours, input] {
                          JxArchiveReader reader;
                          QByteArray back;
                          return reader.open(ours()) && reader.entries().size() == 1
                              && reader.read(reader.entries().first(), input.size(), &back) && back == input;
                      }, nullptr, -1, {}, {}};
            // 8 calls for 1 MiB and one for 16 MiB, so that a round of the small case is not too
            // short to time well.
            Group g{"Report archive, one entry", describeSize(size) + (isText ? " text" : " random"), size,
                    size < (qint64(16) << 20) ? 8 : 1, side, {}};
            auto deflate = [input] {
                libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
                // Room for the worst case, so the compressor cannot run out of space, and then cut
                // to the size it really wrote.
                QByteArray out(qsizetype(libdeflate_deflate_compress_bound(compressor, size_t(input.size()))),
                               Qt::Uninitialized);
                out.truncate(qsizetype(libdeflate_deflate_compress(compressor, input.constData(), size_t(input.size()),
                                                                   out.data(), size_t(out.size()))));
                libdeflate_free_compressor(compressor);
                const quint32 crc = quint32(libdeflate_crc32(0, input.constData(), size_t(input.size())));
                // The checksum is added to the output so that its cost is in the time and its
                // result is used. The check leaves these 4 bytes off again before it inflates the
                // rest.
                out.append(reinterpret_cast<const char *>(&crc), 4);
                return out;
            };
            Side peer{"libdeflate level 1, then crc32 apart", "n/a", [deflate] { return qint64(deflate().size()); },
                      [deflate, input] {
                          const QByteArray out = deflate();
                          QByteArray back(input.size(), Qt::Uninitialized);
                          size_t n = 0;
                          libdeflate_decompressor *d = libdeflate_alloc_decompressor();
                          const bool ok = libdeflate_deflate_decompress(d, out.constData(), size_t(out.size() - 4),
                                                                        back.data(), size_t(back.size()), &n)
                                  == LIBDEFLATE_SUCCESS;
                          libdeflate_free_decompressor(d);
                          return ok && back == input;
                      }, nullptr, -1, {}, {}};
            // Has neither a call nor a check. The last field, before, makes measure() pass it by
            // and keep the figures given here.
            Side old{"before: Qt's QZipWriter, level 6 (measured once)", "n/a", {}, {}, nullptr, -1,
                     writerBefore(isText, size), {}, true};
            g.references = {{peer, 0.8}, {old, 0}};
            groups << g;
        }
    }

    // The form body of a 64 MiB archive.
    const JxReportUpload::Fields fields{QStringLiteral("crashes@example.org"), QStringLiteral("user@example.org"),
                                        QStringLiteral("0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1"),
                                        QStringLiteral("It crashed when I saved.")};
    // Each call opens a device of its own over the archive, so that it starts at the beginning.
    // random is held by reference and must live until the measuring is over, which run()'s own
    // array does, while fields is local to this function and is therefore copied.
    auto body = [&random, fields](int slices) {
        return [&random, fields, slices] {
            QBuffer device;
            device.setData(random);
            device.open(QIODevice::ReadOnly);
            return JxReportUpload::formBody(device, fields, JxCodecs::activeIsa(), slices);
        };
    };
    // The crash path's case: the archive in a file, read at offsets by each
    // thread, in the page cache as the archive writer left it.
    auto bodyFromFile = [randomPath, fields] {
        // This is the file random was read from, so the body must come out equal to the one made
        // from memory. The file is opened anew in each call, and that is part of the time.
        QFile device(randomPath);
        device.open(QIODevice::ReadOnly);
        return JxReportUpload::formBody(device, fields);
    };
    // A copy of the construction the body replaced: Base64 in slices, the
    // value escaped by toPercentEncoding, MD5 beside, then encodeForm.
    auto before = [&random, fields] {
        // 49152 bytes, a multiple of 3, so each slice codes to 65536 characters without padding
        // and the pieces join into the Base64 of the whole. Another size would put = signs in the
        // middle.
        const qint64 slice = 3 * 16 * 1024;
        QByteArray value;
        // The Base64 size and an eighth more, and 2 for the quotes. Of the 64 characters, + and /
        // grow from one byte to three, which on random data adds a sixteenth on average, so the
        // room is enough without a reallocation.
        value.reserve((random.size() + 2) / 3 * 4 * 9 / 8 + 2);
        value += '"';
        JxMailBase64Codec codec(JxMailBase64Codec::Binary, -1);
        QCryptographicHash hash(QCryptographicHash::Md5);
        for (qint64 at = 0; at < random.size(); at += slice) {
            // Refers to the bytes in random without copying them. qMin cuts the last slice to what
            // is left.
            const QByteArray piece = QByteArray::fromRawData(random.constData() + at, qMin(slice, random.size() - at));
            hash.addData(piece);
            value += codec.encode(piece).toPercentEncoding("=");
        }
        value += '"';
        auto field = [](const char *name, const QByteArray &v) {
            return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), v};
        };
        // The order of the fields counts: the result is what formBody()'s output is compared with
        // byte by byte.
        return CJxNetworkAccessManager::encodeForm(
            {field("crashrpt", value), field("md5", hash.result().toHex()), field("to", fields.mailTo.toLatin1()),
             field("from", fields.userEmail.toLatin1()), field("crashguid", fields.crashGuid.toLatin1()),
             field("description", fields.description.toUtf8())});
    };
    // Built once by the older way, and so a check on the new one that does not use it. This
    // happens while the groups are put together, even if JX_BENCH_ONLY later drops this one.
    const QByteArray expected = before();
    auto fresh = [](const QString &name, const QString &hp, std::function<QByteArray()> call, const QByteArray &want) {
        return Side{name, hp, [call] { return qint64(call().size()); }, [call, want] { return call() == want; },
                    nullptr, -1, {}, {}};
    };
    Group g{"Upload form body", describeSize(random.size()) + " random archive", random.size(), 1,
            fresh("ours, formBody (slices on threads, MD5 beside)", "yes+", body(0), expected), {}};
    Side nodeSide{"Node encodeURIComponent(Base64)", "n/a", {}, {}, node, -1, {}, {}};
    if (!node || !node->ready()) {
        nodeSide.missing = QStringLiteral("node missing");
    } else {
        nodeSide.peerCase = node->prepare("uri-encode", random.size());
        QByteArray uri = randomBase64;
        // Of the characters in Base64, these three are the ones encodeURIComponent escapes, so
        // replacing them gives Node's expected output without asking Node.
        uri.replace('+', "%2B").replace('/', "%2F").replace('=', "%3D");
        nodeSide.check = [node, id = nodeSide.peerCase, uri] { return node->output(id) == uri; };
        // The check above is then set with the number -1 but not called, as a side with a reason
        // in missing is passed by.
        if (nodeSide.peerCase < 0)
            nodeSide.missing = QStringLiteral("peer failed");
    }
    const QByteArray copySource(expected.size(), 'x');
    auto copy = [copySource](bool advised) {
        return [copySource, advised] {
            QByteArray out(copySource.size(), Qt::Uninitialized);
            if (advised)
                JxCodecs::adviseHugePages(out, true);
            // The copy is as long as the form body, not the archive, while its figure is counted
            // in archive bytes like the others of this group.
            std::memcpy(out.data(), copySource.constData(), size_t(copySource.size()));
            return out;
        };
    };
    // The MD5 cannot be split: it alone is the body's floor.
    auto md5Side = [&random](const QString &name, std::function<QByteArray()> digest) {
        // Qt's hash gives the expected digest, so neither our MD5 nor OpenSSL's is checked against
        // itself.
        const QByteArray want = QCryptographicHash::hash(random, QCryptographicHash::Md5).toHex();
        return Side{name, "n/a", [digest] { return qint64(digest().size()); }, [digest, want] { return digest() == want; },
                    nullptr, -1, {}, {}};
    };
    auto ourMd5 = [&random] {
        JxReportUpload::Md5 md5;
        md5.addData(random.constData(), size_t(random.size()));
        return md5.hexResult();
    };
    auto opensslMd5 = [&random] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Sets length to 16 for MD5, and toHex() makes the 32 lower-case digits that the expected
        // digest has.
        EVP_Digest(random.constData(), size_t(random.size()), digest, &length, EVP_md5(), nullptr);
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    };
    // The one-pass body before the slices, measured in a run of its own on
    // the same machine (load 6.3) just before they came; across earlier
    // runs it gave 367 to 575 MB/s.
    Side onePass{"before: one pass, OpenSSL's MD5 beside (measured once)", "no", {}, {}, nullptr, -1,
                 BenchInputs::Spread{569, 601, 616}, {}, true};
    // Node is the one side here with a target. The rest have 0 and show where the time goes: the
    // bare copy, the MD5 alone, one slice, and no advice.
    g.references = {{nodeSide, 5.0},
                    {fresh("memcpy of the body's size, fresh buffer", "no", copy(false), copySource), 0},
                    {fresh("memcpy of the body's size, fresh buffer", "yes+", copy(true), copySource), 0},
                    {md5Side("our MD5 alone", ourMd5), 0},
                    {md5Side("OpenSSL's MD5 alone", opensslMd5), 0},
                    {fresh("ours, one slice (MD5 beside)", "yes+", body(1), expected), 0},
                    {fresh("ours, no huge-page advice", "no", withoutAdvice(body(0)), expected), 0},
                    {fresh("ours, one slice, no huge-page advice", "no", withoutAdvice(body(1)), expected), 0},
                    {fresh("ours, from the archive's file", "yes+", bodyFromFile, expected), 0},
                    {onePass, 0},
                    {fresh("before: slices, toPercentEncoding, encodeForm", "no", before, expected), 0}};
    groups << g;
    return groups;
}

int run(const QDir &dir, const QString &kcodecsProgram, const QString &nodeScript)
{
    // A missing file ends the program here, before a peer is started. These arrays are held to the
    // end of run(), and many lambdas below refer to them or share their data.
    const QByteArray random = BenchInputs::readInput(dir.filePath(BenchInputs::Random));
    const QByteArray text = BenchInputs::readInput(dir.filePath(BenchInputs::Text));
    const QByteArray textCrlf = BenchInputs::readInput(dir.filePath(BenchInputs::TextCrlf));
    const QByteArray randomBase64 = BenchInputs::readInput(dir.filePath(BenchInputs::RandomBase64));
    const QByteArray wrappedBase64 = BenchInputs::readInput(dir.filePath(BenchInputs::WrappedBase64));
    const QByteArray textQp = BenchInputs::readInput(dir.filePath(BenchInputs::TextQp));
    const QByteArray randomQp = BenchInputs::readInput(dir.filePath(BenchInputs::RandomQp));

    using B64 = JxMailBase64Codec;
    using QP = JxMailQuotedPrintableCodec;

    // Without a script the pointer stays null and the Node sides are shown as missing. The peer is
    // given the input directory as an absolute path, so it does not depend on its working
    // directory.
    std::unique_ptr<PipePeer> node;
    if (!nodeScript.isEmpty())
        node = std::make_unique<PipePeer>(QStringLiteral("node"), QStringList{nodeScript, dir.absolutePath()});
    std::unique_ptr<PipePeer> kcodecs;
    if (!kcodecsProgram.isEmpty())
        kcodecs = std::make_unique<PipePeer>(kcodecsProgram, QStringList{dir.absolutePath()});
    // Builds a side that runs in a peer. prepare() is sent now, while the groups are put together,
    // and the check fetches the output later, when measure() comes to the group. A peer that is
    // absent or fails leaves its reason in missing, and the side stays in the table.
    auto peerSide = [](PipePeer *peer, const char *missing, const QString &name, const QByteArray &op, qint64 size,
                       std::function<bool(const QByteArray &)> check) {
        Side side{name, "n/a", {}, {}, peer, -1, {}, {}};
        if (!peer || !peer->ready()) {
            side.missing = QString::fromLatin1(missing);
            return side;
        }
        side.peerCase = peer->prepare(op, size);
        if (side.peerCase < 0)
            side.missing = QStringLiteral("peer failed");
        side.check = [peer, id = side.peerCase, check] { return check(peer->output(id)); };
        return side;
    };
    auto nodeSide = [&](const QString &name, const QByteArray &op, qint64 size, const QByteArray &expected) {
        return peerSide(node.get(), "node missing", name, op, size,
                        [expected](const QByteArray &out) { return out == expected; });
    };

    // A side whose call returns its result, checked against expected.
    auto fresh = [](const QString &name, const QString &hp, std::function<QByteArray()> call, const QByteArray &expected) {
        return Side{name, hp, [call] { return qint64(call().size()); },
                    [call, expected] { return call() == expected; }, nullptr, -1, {}, {}};
    };
    // A side that writes into a buffer of its own, kept between calls and
    // written once before them.
    auto warm = [](const QString &name, qsizetype capacity, std::function<qsizetype(char *, qsizetype)> call,
                   const QByteArray &expected) {
        // Filling the buffer writes all its pages, so no page fault falls into the timed calls.
        // The shared pointer lets run and check use the same buffer and keeps it as long as the
        // side exists.
        auto buffer = std::make_shared<QByteArray>(capacity, '\1');
        return Side{name, "n/a", [buffer, call] { return qint64(call(buffer->data(), buffer->size())); },
                    [buffer, call, expected] {
                        // A negative result is an error and fails the check. Otherwise just the n
                        // bytes written are compared, since the buffer may be larger than the
                        // result.
                        const qsizetype n = call(buffer->data(), buffer->size());
                        return n >= 0 && QByteArray::fromRawData(buffer->constData(), n) == expected;
                    }, nullptr, -1, {}, {}};
    };
    // The limits: a copy of the codec's output size, from a source of its
    // own, into a buffer written before or a new one with the given advice.
    const QByteArray source(2 * random.size(), 'x');
    // A view without a copy, so source must outlive the groups, and it does, being declared before
    // them. Twice the random input leaves room for the largest output copied, Base64 at 4/3 of it.
    auto sourceOf = [&source](qsizetype size) {
        Q_ASSERT(size <= source.size());
        return QByteArray::fromRawData(source.constData(), size);
    };
    auto memcpyWarm = [&](qsizetype size) {
        const QByteArray from = sourceOf(size);
        return warm(QStringLiteral("memcpy, warm buffer"), size, [from](char *to, qsizetype) {
            std::memcpy(to, from.constData(), size_t(from.size()));
            return from.size();
        }, from);
    };
    auto memcpyFresh = [&](qsizetype size, const QString &hp) {
        const QByteArray from = sourceOf(size);
        return fresh(QStringLiteral("memcpy, fresh buffer"), hp, [from, hp] {
            QByteArray out(from.size(), Qt::Uninitialized);
            // The label decides the advice as well: "no" gives none, "yes+" sets the second
            // argument, and other text gives the advice without it. Renaming a label therefore
            // changes what is measured.
            if (hp != "no") {
                JxCodecs::adviseHugePages(out, hp == "yes+");
            }
            std::memcpy(out.data(), from.constData(), size_t(from.size()));
            return out;
        }, from);
    };
    // EVP_EncodeBlock writes a zero byte after the characters and leaves it out of the length it
    // returns, so the caller must have room for one byte more than the Base64.
    auto opensslEncode = [](const char *in, qsizetype n, char *out) {
        return qsizetype(EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out),
                                         reinterpret_cast<const unsigned char *>(in), int(n)));
    };
    // EVP_DecodeBlock writes the padding as zero bytes; they are cut here.
    auto opensslDecode = [](const QByteArray &in, char *out) {
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out),
                                reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
        // Two = signs match both tests and take off 2, one takes off 1. The 64 MiB input leaves 1
        // byte over after groups of 3, so it ends in "==": 22369622 groups give 67108866 bytes,
        // less 2 is 67108864. A negative result is an error and stays as it is.
        if (n >= 0)
            n -= int(in.endsWith("==")) + int(in.endsWith("="));
        return qsizetype(n);
    };
    auto freshAdvised = [](qsizetype size, const QString &hp) {
        QByteArray out(size, Qt::Uninitialized);
        if (hp != "no")
            JxCodecs::adviseHugePages(out, hp == "yes+");
        return out;
    };

    QList<Group> groups;
    // The first two sizes are the in-cache cases, and the last must be the size of the random
    // input, for which the Base64 read from the file is used.
    const qint64 sizes[] = {qint64(64) << 10, qint64(1) << 20, qint64(64) << 20};
    // Inputs are kept alive for the groups' lambdas.
    std::vector<std::shared_ptr<QByteArray>> keep;
    for (const qint64 size : sizes) {
        const bool inCache = size < (qint64(64) << 20);
        // 512 calls for 64 KiB and 32 for 1 MiB make 32 MiB a round. The large case is called
        // once.
        const qint64 calls = inCache ? s_roundBytes / size : 1;
        const QByteArray plain = size == random.size() ? random : random.left(size);
        const QByteArray encoded = size == random.size() ? randomBase64 : plain.toBase64();
        const QString sizeName = describeSize(size);
        const QString hpOurs = inCache ? "n/a" : "yes";

        // Encode, into the caller's buffer.
        Group g{"Base64 encode, caller's buffer", sizeName + " random, warm", size, calls,
                warm("ours, crBase64Encode", encoded.size(), [plain](char *out, qsizetype room) {
                    return crBase64Encode(plain.constData(), plain.size(), out, room);
                }, encoded), {}};
        // The target changes with the size. In cache the peer is Node at 1.5 times, while for 64
        // MiB, where memory sets the pace, it is half the speed of a plain copy. A 0 leaves the
        // side in the table without a target.
        g.references = {{memcpyWarm(encoded.size()), inCache ? 0 : 0.5},
                        {warm("OpenSSL EVP_EncodeBlock", encoded.size() + 1, [plain, opensslEncode](char *out, qsizetype) {
                             return opensslEncode(plain.constData(), plain.size(), out);
                         }, encoded), 0},
                        {nodeSide("Node buf.toString('base64')", "encode", size, encoded), inCache ? 1.5 : 0}};
        groups << g;

        // Encode, a new result every call.
        const double freshTargets = inCache ? 0 : 1;
        g = {"Base64 encode(QByteArray)", sizeName + " random, fresh", size, calls,
             fresh("ours", inCache ? "n/a" : "yes+", [plain] { return B64(B64::Binary).encode(plain); }, encoded), {}};
        // freshTargets is 0 for the in-cache sizes, which turns all these products into "no
        // target" there.
        g.references = {{memcpyFresh(encoded.size(), inCache ? "n/a" : "yes+"), 0.55 * freshTargets},
                        {fresh("OpenSSL EVP_EncodeBlock", inCache ? "n/a" : "yes+", [plain, opensslEncode, freshAdvised, inCache] {
                             // Four characters for each 3 bytes begun, and one for the closing
                             // zero: 65536 bytes need 21846 * 4 + 1 = 87385. The truncate below
                             // drops the last one.
                             QByteArray out = freshAdvised((plain.size() + 2) / 3 * 4 + 1, inCache ? "no" : "yes+");
                             out.truncate(opensslEncode(plain.constData(), plain.size(), out.data()));
                             return out;
                         }, encoded), 3.0 * freshTargets},
                        {fresh("QByteArray::toBase64", "no", [plain] { return plain.toBase64(); }, encoded), 1.5 * freshTargets},
                        {nodeSide("Node buf.toString('base64')", "encode", size, encoded), 0}};
        groups << g;
        // For the large size the comparison is made again with no side taking the advice, which
        // shows what the advice itself gains. It has no targets.
        if (!inCache) {
            g = {"Base64 encode(QByteArray)", sizeName + " random, fresh", size, calls,
                 fresh("ours, no huge-page advice", "no", withoutAdvice([plain] { return B64(B64::Binary).encode(plain); }), encoded), {}};
            g.references = {{memcpyFresh(encoded.size(), "no"), 0},
                            {fresh("OpenSSL EVP_EncodeBlock", "no", [plain, opensslEncode, freshAdvised] {
                                 QByteArray out = freshAdvised((plain.size() + 2) / 3 * 4 + 1, "no");
                                 out.truncate(opensslEncode(plain.constData(), plain.size(), out.data()));
                                 return out;
                             }, encoded), 0},
                            {fresh("QByteArray::toBase64", "no", [plain] { return plain.toBase64(); }, encoded), 0}};
            groups << g;
        }

        // Decode, into the caller's buffer.
        g = {"Base64 decode, caller's buffer", sizeName + " random, warm", encoded.size(), calls,
             warm("ours, crBase64Decode", plain.size(), [encoded](char *out, qsizetype room) {
                 return crBase64Decode(encoded.constData(), encoded.size(), out, room);
             }, plain), {}};
        // The group's size is that of the Base64, so the copy, which moves the smaller decoded
        // size, is also counted in Base64 bytes.
        g.references = {{memcpyWarm(plain.size()), inCache ? 0 : 0.5},
                        {warm("OpenSSL EVP_DecodeBlock", plain.size() + 3, [encoded, opensslDecode](char *out, qsizetype) {
                             return opensslDecode(encoded, out);
                         }, plain), 0},
                        {nodeSide("Node buf.write(s, 'base64')", "decode-warm", size, plain), inCache ? 1.0 : 0}};
        groups << g;

        g = {"Base64 decode(QByteArray)", sizeName + " random, fresh", encoded.size(), calls,
             fresh("ours", hpOurs, [encoded] { return B64(B64::Binary).decode(encoded); }, plain), {}};
        g.references = {{memcpyFresh(plain.size(), hpOurs), 0.65 * freshTargets},
                        {fresh("OpenSSL EVP_DecodeBlock", hpOurs, [encoded, opensslDecode, freshAdvised, inCache] {
                             // OpenSSL writes 3 bytes for each 4 characters, padding included, so
                             // the buffer has to be larger than the decoded data until the
                             // truncate.
                             QByteArray out = freshAdvised(encoded.size() / 4 * 3 + 3, inCache ? "no" : "yes");
                             out.truncate(opensslDecode(encoded, out.data()));
                             return out;
                         }, plain), 3.0 * freshTargets},
                        {fresh("QByteArray::fromBase64", "no", [encoded] { return QByteArray::fromBase64(encoded); }, plain), 3.0 * freshTargets},
                        {nodeSide("Node Buffer.from(s, 'base64')", "decode-fresh", size, plain), 0}};
        groups << g;
        if (!inCache) {
            g = {"Base64 decode(QByteArray)", sizeName + " random, fresh", encoded.size(), calls,
                 fresh("ours, no huge-page advice", "no", withoutAdvice([encoded] { return B64(B64::Binary).decode(encoded); }), plain), {}};
            g.references = {{memcpyFresh(plain.size(), "no"), 0},
                            {fresh("OpenSSL EVP_DecodeBlock", "no", [encoded, opensslDecode, freshAdvised] {
                                 QByteArray out = freshAdvised(encoded.size() / 4 * 3 + 3, "no");
                                 out.truncate(opensslDecode(encoded, out.data()));
                                 return out;
                             }, plain), 0},
                            {fresh("QByteArray::fromBase64", "no", [encoded] { return QByteArray::fromBase64(encoded); }, plain), 0}};
            groups << g;
        }
    }

    // Against our own one-line decode of the same bytes: MB/s of the
    // one-line input on both sides, so that the ratio is one of times.
    Group g{"Base64 decode(QByteArray)", describeSize(wrappedBase64.size()) + " Base64, 76 col. CR LF", randomBase64.size(), 1,
            fresh("ours", "yes", [&] { return B64(B64::Binary).decode(wrappedBase64); }, random), {}};
    // Shows the cost of skipping the line ends: with them the decode may take at most 1.25 times
    // as long, since 1 / 0.8 = 1.25.
    g.references = {{fresh("ours, the same bytes on one line", "yes", [&] { return B64(B64::Binary).decode(randomBase64); }, random), 0.8},
                    {fresh("QByteArray::fromBase64", "no", [&] { return QByteArray::fromBase64(wrappedBase64); }, random), 0}};
    groups << g;

    // Text mode turns the line ends into CR LF before coding, so the expected result is the Base64
    // of the CR LF file, and the size counted is that of the LF text for both sides.
    g = {"Base64 Text encode(QByteArray)", describeSize(text.size()) + " text", text.size(), 1,
         fresh("ours", "yes", [&] { return B64(B64::Text).encode(text); }, textCrlf.toBase64()), {}};
    // Qt is given the text with the line ends already as CR LF: the same
    // output, without the conversion.
    g.references = {{fresh("QByteArray::toBase64 of the CR LF text", "no", [&] { return textCrlf.toBase64(); },
                           textCrlf.toBase64()), 1.0}};
    groups << g;

    // key is the name the peer knows the case by and must match the peer program. input is what is
    // coded and plain what must come back; for an encode they are the same array.
    struct QpCase { const char *op; const char *key; const QByteArray *input; const QByteArray *plain; const char *kind; QP::ContentType content; bool encode; double target; };
    const QpCase qpCases[] = {
        {"QP Text encode(QByteArray)", "qp-encode-text", &text, &text, "text", QP::Text, true, 10.0},
        {"QP Binary encode(QByteArray)", "qp-encode-random", &random, &random, "random", QP::Binary, true, 5.0},
        {"QP Text decode(QByteArray)", "qp-decode-text", &textQp, &text, "QP of text", QP::Text, false, 4.0},
        {"QP Binary decode(QByteArray)", "qp-decode-random", &randomQp, &random, "QP of random", QP::Binary, false, 1.5},
    };
    for (const QpCase &qp : qpCases) {
        const QByteArray &in = *qp.input;
        const QByteArray &plain = *qp.plain;
        // Our encode is checked by decoding it again, as is KCodecs'.
        auto roundTrip = [plain, qp](const QByteArray &coded) {
            // Two correct encoders may break lines or escape in different places, so coded output
            // is not compared directly. A decode has one right result and is.
            return !qp.encode ? coded == plain : QP(qp.content, QP::Rfc2045).decode(coded) == plain;
        };
        // in is a reference to one of run()'s arrays, so capturing it refers to that array and not
        // to something that ends with this turn of the loop. qp is copied.
        Side ours{"ours", "yes", [&in, qp] {
            QP c(qp.content, QP::Rfc2045);
            return qint64(qp.encode ? c.encode(in).size() : c.decode(in).size());
        }, [&in, qp, roundTrip] {
            QP c(qp.content, QP::Rfc2045);
            return roundTrip(qp.encode ? c.encode(in) : c.decode(in));
        }, nullptr, -1, {}, {}};
        g = {qp.op, describeSize(in.size()) + ' ' + qp.kind, in.size(), 1, ours, {}};
        // KCodecs' text encode writes CR LF line ends, which the text decode
        // turns back into LF: the round trip holds for both content types.
        // KCodecs' encode takes each LF of its input for a hard line break
        // and writes it as CR LF, binary content too; that is the round trip
        // asked of it there.
        auto kcodecsRoundTrip = [roundTrip, plain, qp](const QByteArray &coded) {
            if (!qp.encode || qp.content != QP::Binary)
                return roundTrip(coded);
            QByteArray expected;
            expected.reserve(plain.size() + plain.size() / 128);
            // Puts a CR before each LF that has none, so "a\nb\r\n" becomes "a\r\nb\r\n". About
            // one random byte in 256 is an LF, so the reserve of one in 128 is ample.
            for (qsizetype i = 0; i < plain.size(); ++i) {
                if (plain[i] == '\n' && (i == 0 || plain[i - 1] != '\r'))
                    expected += '\r';
                expected += plain[i];
            }
            return QP(QP::Binary, QP::Rfc2045).decode(coded) == expected;
        };
        const QString peerName = qp.encode ? "KCodecs quotedPrintableEncode" : "KCodecs quotedPrintableDecode";
        g.references = {{peerSide(kcodecs.get(), "KCodecs missing", peerName, qp.key, in.size(), kcodecsRoundTrip), qp.target}};
        groups << g;
        // Again without the advice, against the same peer's case.
        g.ours.name = "ours, no huge-page advice";
        g.ours.hugePages = "no";
        // The capture takes a copy of the old call before the assignment replaces it, so the new
        // one wraps it and does not call itself. The check is left as it was, as the advice does
        // not change the output.
        g.ours.run = [run = g.ours.run] {
            JxCodecs::hugePageAdvice() = false;
            const qint64 n = run();
            JxCodecs::hugePageAdvice() = true;
            return n;
        };
        // The peer's side is kept with its case number and timed again here. Without a target it
        // is not counted twice among those met.
        g.references.first().target = 0;
        groups << g;
    }

    struct LineCase { const char *op; const QByteArray *input; const char *kind; bool encode; };
    const LineCase lineCases[] = {
        {"Line endings encode(QByteArray)", &text, "text, LF", true},
        {"Line endings decode(QByteArray)", &textCrlf, "text, CR LF", false},
        {"Line endings encode(QByteArray)", &random, "random", true},
        {"Line endings decode(QByteArray)", &random, "random", false},
    };
    for (const LineCase &lc : lineCases) {
        const QByteArray &in = *lc.input;
        // Random bytes hold CR and LF in all orders, so those two cases test the pairs and the
        // lone ones that the clean text does not have.
        const QByteArray expected = lineBreaksAs(in, lc.encode ? "\r\n" : "\n");
        g = {lc.op, describeSize(in.size()) + ' ' + lc.kind, in.size(), 1,
             fresh("ours", "yes", [&in, lc] {
                 JxMailLineEndingCodec c;
                 return lc.encode ? c.encode(in) : c.decode(in);
             }, expected), {}};
        // A tenth of the speed of copying the result is asked for, with the same advice on both
        // sides.
        g.references = {{memcpyFresh(expected.size(), "yes"), 0.1}};
        groups << g;
        g.ours = fresh("ours, no huge-page advice", "no", withoutAdvice([&in, lc] {
            JxMailLineEndingCodec c;
            return lc.encode ? c.encode(in) : c.decode(in);
        }), expected);
        g.references = {{memcpyFresh(expected.size(), "no"), 0}};
        groups << g;
    }

    groups << deliveryGroups(random, dir.filePath(BenchInputs::Random), randomBase64, text, node.get());

    // JX_BENCH_ONLY: a pattern for the operations to measure, for work on one.
    const QRegularExpression only(qEnvironmentVariable("JX_BENCH_ONLY"));
    // An unset variable gives an empty pattern, which matches all groups. The groups have been
    // built by now, so the pattern saves the measuring but not the preparation in the peers.
    groups.removeIf([&only](const Group &group) { return !only.match(group.operation + ' ' + group.input).hasMatch(); });
    s_loadAtStart = loadAverage();
    for (Group &group : groups) {
        // Only a wrong result of our own codec comes back as false. The program then ends with 1
        // and prints no table, so that no figures stand beside broken output.
        if (!measure(group))
            return 1;
    }
    return printTable(groups);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "inputs")
        return makeInputs(QDir(args[2]));
    if (args.size() >= 3 && args[1] == "run") {
        QString kcodecs, node;
        // Options are taken in pairs of name and value. A last name without its value and names
        // not known here are passed over without a message.
        for (int i = 3; i + 1 < args.size(); i += 2) {
            if (args[i] == "--kcodecs")
                kcodecs = args[i + 1];
            else if (args[i] == "--node")
                node = args[i + 1];
        }
        return run(QDir(args[2]), kcodecs, node);
    }
    // A wrong command line gives 2, apart from the 1 of a failed run or an unwritten file.
    std::fprintf(stderr, "usage: jxbench-codecs inputs DIR | run DIR [--kcodecs PROGRAM] [--node SCRIPT]\n");
    return 2;
}
