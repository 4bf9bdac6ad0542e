// Codec throughput against its references, on the same inputs in one run.
//   jxbench-codecs inputs DIR          writes the input files
//   jxbench-codecs run DIR [KCODECS]   measures and prints the table;
//                                      KCODECS is the Qt 5 program's output
#include "BenchInputs.h"

#include <JXCrashRpt/JxMailBase64Codec.h>
#include <JXCrashRpt/JxMailLineEndingCodec.h>
#include <JXCrashRpt/JxMailQuotedPrintableCodec.h>
#include <JxMailCodecOutput_p.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <cstdio>
#include <cstring>
#include <functional>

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
            && writeFile(dir.filePath(BenchInputs::TextQp), textQp.encode(text))
            && writeFile(dir.filePath(BenchInputs::RandomQp), randomQp.encode(random));
    return ok ? 0 : 1;
}

struct Row
{
    QString operation;
    QString input;
    QString reference;
    double ours = 0;
    double theirs = -1; // below 0: not measured
    double target = 0;
};

QString describe(const QByteArray &bytes, const char *kind)
{
    return QStringLiteral("%1 MiB %2").arg(double(bytes.size()) / (1 << 20), 0, 'f', 1).arg(kind);
}

// Alternates the two sides round by round, so that both see the same state
// of the machine; returns the medians in MB/s of input.
void measure(Row &row, const QByteArray &input, const std::function<qint64()> &ours,
             const std::function<qint64()> &theirs)
{
    std::vector<double> a, b;
    qint64 sink = 0;
    for (int round = 0; round < BenchInputs::rounds(); ++round) {
        a.push_back(BenchInputs::seconds(ours, sink));
        if (theirs)
            b.push_back(BenchInputs::seconds(theirs, sink));
    }
    row.ours = double(input.size()) / BenchInputs::median(a) / 1e6;
    if (theirs)
        row.theirs = double(input.size()) / BenchInputs::median(b) / 1e6;
    if (sink == 42)
        std::puts("");
}

QMap<QString, double> readKCodecs(const QString &path)
{
    QMap<QString, double> figures;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return figures;
    while (!file.atEnd()) {
        const QList<QByteArray> parts = file.readLine().simplified().split(' ');
        if (parts.size() == 2)
            figures.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return figures;
}

void printTable(const QList<Row> &rows, bool kcodecsMissing)
{
    std::printf("\nCodec throughput, MB/s of input (10^6 bytes/s), median of %d rounds\n\n", BenchInputs::rounds());
    const char *const format = "%-34s %-26s %8s  %-30s %10s %7s %7s %4s\n";
    std::printf(format, "operation", "input", "ours", "reference", "ref MB/s", "ratio", "target", "met");
    std::printf("%s\n", QByteArray(34 + 26 + 8 + 30 + 10 + 7 + 7 + 4 + 9, '-').constData());
    int met = 0, measured = 0;
    for (const Row &row : rows) {
        const bool have = row.theirs > 0;
        const double ratio = have ? row.ours / row.theirs : 0;
        measured += have;
        met += have && ratio >= row.target;
        std::printf(format, qPrintable(row.operation), qPrintable(row.input),
                    qPrintable(QString::number(row.ours, 'f', 0)), qPrintable(row.reference),
                    have ? qPrintable(QString::number(row.theirs, 'f', 0)) : "n/a",
                    have ? qPrintable(QString::number(ratio, 'f', 2)) : "n/a",
                    qPrintable(QStringLiteral(">= %1").arg(row.target, 0, 'f', 1)),
                    have ? (ratio >= row.target ? "yes" : "NO") : "n/a");
    }
    std::printf("\n%d of %d measured targets met.%s\n", met, measured,
                kcodecsMissing ? " KCodecs is missing: its ratios are n/a." : "");
}

int run(const QDir &dir, const QString &kcodecsFile)
{
    const QByteArray random = BenchInputs::readInput(dir.filePath(BenchInputs::Random));
    const QByteArray text = BenchInputs::readInput(dir.filePath(BenchInputs::Text));
    const QByteArray textCrlf = BenchInputs::readInput(dir.filePath(BenchInputs::TextCrlf));
    const QByteArray randomBase64 = BenchInputs::readInput(dir.filePath(BenchInputs::RandomBase64));
    const QByteArray textQp = BenchInputs::readInput(dir.filePath(BenchInputs::TextQp));
    const QByteArray randomQp = BenchInputs::readInput(dir.filePath(BenchInputs::RandomQp));
    const QMap<QString, double> kcodecs = readKCodecs(kcodecsFile);

    // The ceiling: a fresh buffer given the same huge-page advice as the
    // codecs' output, then one memcpy.
    auto memcpyOf = [](const QByteArray &in) {
        return [&in]() {
            QByteArray out(in.size(), Qt::Uninitialized);
            JxCodecs::adviseHugePages(out);
            std::memcpy(out.data(), in.constData(), size_t(in.size()));
            return qint64(out.size()) + out[out.size() / 2];
        };
    };
    using B64 = JxMailBase64Codec;
    using QP = JxMailQuotedPrintableCodec;

    QList<Row> rows;
    Row row;

    row = {"Base64 Binary encode(QByteArray)", describe(random, "random"), "QByteArray::toBase64", 0, -1, 1.5};
    measure(row, random, [&] { B64 c(B64::Binary); return qint64(c.encode(random).size()); },
            [&] { return qint64(random.toBase64().size()); });
    rows << row;

    row = {"Base64 Binary decode(QByteArray)", describe(randomBase64, "Base64 of random"), "QByteArray::fromBase64", 0, -1, 3.0};
    measure(row, randomBase64, [&] { B64 c(B64::Binary); return qint64(c.decode(randomBase64).size()); },
            [&] { return qint64(QByteArray::fromBase64(randomBase64).size()); });
    rows << row;

    row = {"Base64 Text encode(QByteArray)", describe(text, "text"), "QByteArray::toBase64", 0, -1, 1.0};
    measure(row, text, [&] { B64 c(B64::Text); return qint64(c.encode(text).size()); },
            [&] { return qint64(text.toBase64().size()); });
    rows << row;

    struct QpCase { const char *op; const char *key; const QByteArray *input; const char *kind; QP::ContentType content; bool encode; double target; };
    const QpCase qpCases[] = {
        {"QP Text encode(QByteArray)", "qp-encode-text", &text, "text", QP::Text, true, 2.0},
        {"QP Binary encode(QByteArray)", "qp-encode-random", &random, "random", QP::Binary, true, 2.0},
        {"QP Text decode(QByteArray)", "qp-decode-text", &textQp, "QP of text", QP::Text, false, 1.5},
        {"QP Binary decode(QByteArray)", "qp-decode-random", &randomQp, "QP of random", QP::Binary, false, 1.5},
    };
    for (const QpCase &qp : qpCases) {
        const QByteArray &in = *qp.input;
        row = {qp.op, describe(in, qp.kind),
               qp.encode ? "KCodecs quotedPrintableEncode" : "KCodecs quotedPrintableDecode", 0, -1, qp.target};
        measure(row, in, [&] {
            QP c(qp.content, QP::Rfc2045);
            return qint64(qp.encode ? c.encode(in).size() : c.decode(in).size());
        }, {});
        row.theirs = kcodecs.value(QString::fromLatin1(qp.key), -1);
        rows << row;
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
        row = {lc.op, describe(in, lc.kind), "memcpy, fresh buffer", 0, -1, 0.1};
        measure(row, in, [&] {
            JxMailLineEndingCodec c;
            return qint64(lc.encode ? c.encode(in).size() : c.decode(in).size());
        }, memcpyOf(in));
        rows << row;
    }

    printTable(rows, kcodecs.isEmpty());
    return 0;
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
