// Codec throughput against its references, on the same inputs in one run:
// Qt, OpenSSL and memcpy in this process, KCodecs from a Qt 5 program.
//   jxbench-codecs inputs DIR          writes the input files
//   jxbench-codecs run DIR [KCODECS]   measures and prints the table;
//                                      KCODECS is the Qt 5 program's output
#include "BenchInputs.h"

#include <JxCodecIsa_p.h>
#include <JxMailBase64Codec.h>
#include <JxMailCodecOutput_p.h>
#include <JxMailLineEndingCodec.h>
#include <JxMailQuotedPrintableCodec.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <openssl/evp.h>

namespace {

const qint64 s_inputSize = qint64(64) << 20;

QByteArray makeRandom()
{
    QByteArray bytes(s_inputSize, Qt::Uninitialized);
    QRandomGenerator random(20240601);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

// Words, punctuation, numbers, paragraphs, lines wrapped near 72 columns.
QByteArray makeText()
{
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
    text.reserve(s_inputSize + 128);
    int column = 0;
    bool sentenceStart = true;
    while (text.size() < s_inputSize) {
        QByteArray word = random.bounded(40) == 0 ? QByteArray::number(random.bounded(2000))
                                                  : QByteArray(words[random.bounded(wordCount)]);
        if (sentenceStart)
            word[0] = char(QChar::toUpper(uint(uchar(word[0]))));
        sentenceStart = false;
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
    text.truncate(s_inputSize - 1);
    text += '\n';
    return text;
}

QByteArray wrapped(const QByteArray &line, int width)
{
    QByteArray out;
    out.reserve(line.size() + line.size() / width * 2 + 2);
    for (qsizetype at = 0; at < line.size(); at += width)
        out += line.mid(at, width) + "\r\n";
    return out;
}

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

// One side of a comparison: what runs, whether its output buffer is given
// huge-page advice, and its figures.
struct Side
{
    QString name;
    QString hugePages; // "yes", "no" or "n/a"
    std::function<qint64()> run; // empty: measured elsewhere (KCodecs)
    BenchInputs::Spread figures;
};

// A reference and the ratio our median must reach against it (0: shown as
// a limit, no target).
struct Reference
{
    Side side;
    double target = 0;
};

struct Group
{
    QString operation;
    QString input;
    qint64 inputSize = 0;
    Side ours;
    QList<Reference> references;
};

QString describe(const QByteArray &bytes, const char *kind)
{
    return QStringLiteral("%1 MiB %2").arg(double(bytes.size()) / (1 << 20), 0, 'f', 1).arg(kind);
}

// One untimed round of every side, then rounds that take the sides in turn,
// so that all of them see the same state of the machine.
void measure(Group &group)
{
    QList<Side *> sides{&group.ours};
    for (Reference &reference : group.references) {
        if (reference.side.run)
            sides << &reference.side;
    }
    qint64 sink = 0;
    for (Side *side : sides)
        sink += side->run();
    std::vector<std::vector<double>> times(size_t(sides.size()));
    for (int round = 0; round < BenchInputs::rounds(); ++round) {
        for (int i = 0; i < sides.size(); ++i)
            times[size_t(i)].push_back(BenchInputs::seconds(sides[i]->run, sink));
    }
    for (int i = 0; i < sides.size(); ++i)
        sides[i]->figures = BenchInputs::spread(group.inputSize, times[size_t(i)]);
    if (sink == 42)
        std::puts("");
}

QMap<QString, BenchInputs::Spread> readKCodecs(const QString &path)
{
    QMap<QString, BenchInputs::Spread> figures;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return figures;
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().simplified().split(' ');
        if (parts.size() == 4)
            figures.insert(QString::fromLatin1(parts[0]), {parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble()});
    }
    return figures;
}

QString processorLine()
{
    QFile file("/proc/cpuinfo");
    QByteArray model = "unknown processor";
    QStringList flags;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("model name") && model == "unknown processor")
                model = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("flags") && flags.isEmpty()) {
                for (const QByteArray &flag : line.mid(line.indexOf(':') + 1).simplified().split(' ')) {
                    if (flag == "sse2" || flag == "ssse3" || flag == "sse4_1" || flag == "avx2" || flag.startsWith("avx512"))
                        flags << QString::fromLatin1(flag);
                }
            }
        }
    }
    return QStringLiteral("%1; flags %2").arg(QString::fromLatin1(model), flags.join(' '));
}

QString figure(double value)
{
    return value > 0 ? QString::number(value, 'f', 0) : QStringLiteral("n/a");
}

int printTable(const QList<Group> &groups, bool kcodecsMissing)
{
    std::printf("\nCodec throughput, MB/s of input (10^6 bytes/s): slowest / median / fastest of %d rounds\n",
                BenchInputs::rounds());
    std::printf("after one untimed round, the sides of each operation taken in turn in every round.\n");
    std::printf("Processor: %s\n", qPrintable(processorLine()));
    std::printf("Our instruction set path: %s%s\n", JxCodecs::isaName(JxCodecs::activeIsa()),
                qEnvironmentVariableIsSet("JX_CODEC_ISA") ? " (forced by JX_CODEC_ISA)" : "");
    std::printf("hp: the side's output buffer gets huge-page advice; yes+: and, as the side fills it to the byte,\n"
                "its ends outside whole huge pages are faulted in at once.\n\n");
    const char *const format = "%-34s %-24s %-32s %-3s %7s %7s %7s %6s %7s %4s\n";
    std::printf(format, "operation", "input", "side", "hp", "slow", "median", "fast", "ratio", "target", "met");
    std::printf("%s\n", QByteArray(34 + 24 + 32 + 3 + 7 * 3 + 6 + 7 + 4 + 10, '-').constData());
    // The targets are those of the vector paths; the plain path is shown
    // against the same sides without them.
    const bool targets = JxCodecs::activeIsa() != JxCodecs::Isa::Scalar;
    int met = 0, measured = 0;
    for (const Group &group : groups) {
        const Side &ours = group.ours;
        std::printf(format, qPrintable(group.operation), qPrintable(group.input), qPrintable(ours.name),
                    qPrintable(ours.hugePages), qPrintable(figure(ours.figures.min)),
                    qPrintable(figure(ours.figures.median)), qPrintable(figure(ours.figures.max)), "", "", "");
        for (const Reference &reference : group.references) {
            const Side &side = reference.side;
            const bool have = side.figures.median > 0;
            const double ratio = have ? ours.figures.median / side.figures.median : 0;
            const bool hasTarget = targets && reference.target > 0;
            if (have && hasTarget) {
                ++measured;
                met += ratio >= reference.target;
            }
            std::printf(format, "", "", qPrintable(side.name), qPrintable(side.hugePages),
                        qPrintable(figure(side.figures.min)), qPrintable(figure(side.figures.median)),
                        qPrintable(figure(side.figures.max)),
                        have ? qPrintable(QString::number(ratio, 'f', 2)) : "n/a",
                        hasTarget ? qPrintable(QStringLiteral(">= %1").arg(reference.target, 0, 'f', 2))
                                  : targets ? "limit" : "",
                        !hasTarget ? "" : have ? (ratio >= reference.target ? "yes" : "NO") : "n/a");
        }
    }
    std::printf("\nratio: our median over the side's median. %s%s\n",
                targets ? qPrintable(QStringLiteral("%1 of %2 measured targets met.").arg(met).arg(measured))
                        : "The targets are for the vector paths and are not shown for the scalar one.",
                kcodecsMissing ? " KCodecs is missing: its ratios are n/a." : "");
    std::printf("KCodecs runs in a Qt 5 program of its own just before this one, on the same input files.\n");
    return 0;
}

// Every side's output is checked once before anything is timed.
bool check(const char *what, bool ok)
{
    if (!ok)
        std::fprintf(stderr, "check failed: %s\n", what);
    return ok;
}

int run(const QDir &dir, const QString &kcodecsFile)
{
    const QByteArray random = BenchInputs::readInput(dir.filePath(BenchInputs::Random));
    const QByteArray text = BenchInputs::readInput(dir.filePath(BenchInputs::Text));
    const QByteArray textCrlf = BenchInputs::readInput(dir.filePath(BenchInputs::TextCrlf));
    const QByteArray randomBase64 = BenchInputs::readInput(dir.filePath(BenchInputs::RandomBase64));
    const QByteArray wrappedBase64 = BenchInputs::readInput(dir.filePath(BenchInputs::WrappedBase64));
    const QByteArray textQp = BenchInputs::readInput(dir.filePath(BenchInputs::TextQp));
    const QByteArray randomQp = BenchInputs::readInput(dir.filePath(BenchInputs::RandomQp));
    const QMap<QString, BenchInputs::Spread> kcodecs = readKCodecs(kcodecsFile);

    using B64 = JxMailBase64Codec;
    using QP = JxMailQuotedPrintableCodec;

    // The limits: one memcpy into a fresh buffer with the same advice as the
    // codecs' output, and into a buffer written before.
    auto memcpyFresh = [](const QByteArray &in, bool fillsWhole = false) {
        return Side{"memcpy, fresh buffer", fillsWhole ? "yes+" : "yes", [&in, fillsWhole] {
            QByteArray out(in.size(), Qt::Uninitialized);
            JxCodecs::adviseHugePages(out, fillsWhole);
            std::memcpy(out.data(), in.constData(), size_t(in.size()));
            return qint64(out.size()) + out[out.size() / 2];
        }, {}};
    };
    auto warmBuffer = std::make_shared<QByteArray>();
    auto memcpyWarm = [warmBuffer](const QByteArray &in) {
        return Side{"memcpy, warm buffer", "n/a", [&in, warmBuffer] {
            if (warmBuffer->size() < in.size())
                *warmBuffer = QByteArray(in.size(), '\0');
            std::memcpy(warmBuffer->data(), in.constData(), size_t(in.size()));
            return qint64(in.size()) + (*warmBuffer)[in.size() / 2];
        }, {}};
    };
    // OpenSSL gets a fresh buffer with the same advice as ours.
    auto freshAdvised = [](qsizetype size, bool fillsWhole) {
        QByteArray out(size, Qt::Uninitialized);
        JxCodecs::adviseHugePages(out, fillsWhole);
        return out;
    };
    auto opensslEncode = [&](const QByteArray &in) {
        QByteArray out = freshAdvised((in.size() + 2) / 3 * 4 + 1, true);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                      reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
        out.truncate(n);
        return out;
    };
    // EVP_DecodeBlock writes the padding as zero bytes; they are cut here.
    auto opensslDecode = [&](const QByteArray &in) {
        QByteArray out = freshAdvised(in.size() / 4 * 3 + 3, false);
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
        if (n < 0)
            return QByteArray();
        n -= int(in.endsWith("==")) + int(in.endsWith("="));
        out.truncate(n);
        return out;
    };

    bool ok = true;
    ok &= check("Base64 encode", B64(B64::Binary).encode(random) == randomBase64);
    ok &= check("Qt Base64 encode", random.toBase64() == randomBase64);
    ok &= check("OpenSSL Base64 encode", opensslEncode(random) == randomBase64);
    ok &= check("Base64 decode", B64(B64::Binary).decode(randomBase64) == random);
    ok &= check("Base64 decode, wrapped", B64(B64::Binary).decode(wrappedBase64) == random);
    ok &= check("Qt Base64 decode", QByteArray::fromBase64(randomBase64) == random);
    ok &= check("OpenSSL Base64 decode", opensslDecode(randomBase64) == random);
    ok &= check("Base64 text round trip", B64(B64::Text).decode(B64(B64::Text).encode(text)) == text);
    ok &= check("QP text round trip", QP(QP::Text, QP::Rfc2045).decode(QP(QP::Text, QP::Rfc2045).encode(text)) == text);
    ok &= check("QP binary round trip", QP(QP::Binary, QP::Rfc2045).decode(QP(QP::Binary, QP::Rfc2045).encode(random)) == random);
    ok &= check("QP text decode", QP(QP::Text, QP::Rfc2045).decode(textQp) == text);
    ok &= check("QP binary decode", QP(QP::Binary, QP::Rfc2045).decode(randomQp) == random);
    ok &= check("line endings", JxMailLineEndingCodec().decode(JxMailLineEndingCodec().encode(text)) == text
                && JxMailLineEndingCodec().decode(textCrlf) == text);
    if (!ok)
        return 1;

    QList<Group> groups;
    auto ours = [](const std::function<qint64()> &run) { return Side{"ours", "yes", run, {}}; };

    Group g{"Base64 Binary encode(QByteArray)", describe(random, "random"), random.size(),
            ours([&] { return qint64(B64(B64::Binary).encode(random).size()); }), {}};
    g.ours.hugePages = "yes+";
    g.references = {{memcpyFresh(random, true), 0.55}, {memcpyWarm(random), 0},
                    {{"OpenSSL EVP_EncodeBlock", "yes+", [&] { return qint64(opensslEncode(random).size()); }, {}}, 3.0},
                    {{"QByteArray::toBase64", "no", [&] { return qint64(random.toBase64().size()); }, {}}, 1.5}};
    groups << g;

    g = {"Base64 Binary decode(QByteArray)", describe(randomBase64, "Base64, one line"), randomBase64.size(),
         ours([&] { return qint64(B64(B64::Binary).decode(randomBase64).size()); }), {}};
    g.references = {{memcpyFresh(randomBase64), 0.65}, {memcpyWarm(randomBase64), 0},
                    {{"OpenSSL EVP_DecodeBlock", "yes", [&] { return qint64(opensslDecode(randomBase64).size()); }, {}}, 3.0},
                    {{"QByteArray::fromBase64", "no", [&] { return qint64(QByteArray::fromBase64(randomBase64).size()); }, {}}, 3.0}};
    groups << g;

    // Against our own one-line decode of the same bytes: MB/s of the
    // one-line input on both sides, so that the ratio is one of times.
    g = {"Base64 Binary decode(QByteArray)", describe(wrappedBase64, "Base64, 76 col. CR LF"), randomBase64.size(),
         ours([&] { return qint64(B64(B64::Binary).decode(wrappedBase64).size()); }), {}};
    g.references = {{{"ours, the same bytes on one line", "yes", [&] { return qint64(B64(B64::Binary).decode(randomBase64).size()); }, {}}, 0.8},
                    {{"QByteArray::fromBase64", "no", [&] { return qint64(QByteArray::fromBase64(wrappedBase64).size()); }, {}}, 0}};
    groups << g;

    g = {"Base64 Text encode(QByteArray)", describe(text, "text"), text.size(),
         ours([&] { return qint64(B64(B64::Text).encode(text).size()); }), {}};
    g.references = {{{"QByteArray::toBase64", "no", [&] { return qint64(text.toBase64().size()); }, {}}, 1.0}};
    groups << g;

    struct QpCase { const char *op; const char *key; const QByteArray *input; const char *kind; QP::ContentType content; bool encode; double target; };
    const QpCase qpCases[] = {
        {"QP Text encode(QByteArray)", "qp-encode-text", &text, "text", QP::Text, true, 10.0},
        {"QP Binary encode(QByteArray)", "qp-encode-random", &random, "random", QP::Binary, true, 5.0},
        {"QP Text decode(QByteArray)", "qp-decode-text", &textQp, "QP of text", QP::Text, false, 4.0},
        {"QP Binary decode(QByteArray)", "qp-decode-random", &randomQp, "QP of random", QP::Binary, false, 1.5},
    };
    for (const QpCase &qp : qpCases) {
        const QByteArray &in = *qp.input;
        g = {qp.op, describe(in, qp.kind), in.size(), ours([&in, qp] {
            QP c(qp.content, QP::Rfc2045);
            return qint64(qp.encode ? c.encode(in).size() : c.decode(in).size());
        }), {}};
        Side kcodecsSide{qp.encode ? "KCodecs quotedPrintableEncode" : "KCodecs quotedPrintableDecode", "no", {}, {}};
        kcodecsSide.figures = kcodecs.value(QString::fromLatin1(qp.key));
        g.references = {{kcodecsSide, qp.target}};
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
        g = {lc.op, describe(in, lc.kind), in.size(), ours([&in, lc] {
            JxMailLineEndingCodec c;
            return qint64(lc.encode ? c.encode(in).size() : c.decode(in).size());
        }), {}};
        g.references = {{memcpyFresh(in), 0.1}};
        groups << g;
    }

    for (Group &group : groups)
        measure(group);
    return printTable(groups, kcodecs.isEmpty());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "inputs")
        return makeInputs(QDir(args[2]));
    if (args.size() >= 3 && args[1] == "run")
        return run(QDir(args[2]), args.value(3));
    std::fprintf(stderr, "usage: jxbench-codecs inputs DIR | run DIR [KCODECS-FIGURES]\n");
    return 2;
}
