// KCodecs quoted-printable on the codec benchmark's input files. Prints one
// line per figure: key and MB/s of input, slowest, median and fastest round,
// after one untimed round.
#include "BenchInputs.h"

#include <KCodecs>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Run>
void report(const char *key, const QByteArray &input, Run run)
{
    std::vector<double> times;
    qint64 sink = run();
    for (int round = 0; round < BenchInputs::rounds(); ++round)
        times.push_back(BenchInputs::seconds(run, sink));
    const BenchInputs::Spread s = BenchInputs::spread(input.size(), times);
    std::printf("%s %.1f %.1f %.1f\n", key, s.min, s.median, s.max);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: jxbench-kcodecs DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const QByteArray text = BenchInputs::readInput(dir + QLatin1String(BenchInputs::Text));
    const QByteArray random = BenchInputs::readInput(dir + QLatin1String(BenchInputs::Random));
    const QByteArray textQp = BenchInputs::readInput(dir + QLatin1String(BenchInputs::TextQp));
    const QByteArray randomQp = BenchInputs::readInput(dir + QLatin1String(BenchInputs::RandomQp));

    report("qp-encode-text", text, [&] { return qint64(KCodecs::quotedPrintableEncode(text).size()); });
    report("qp-encode-random", random, [&] { return qint64(KCodecs::quotedPrintableEncode(random).size()); });
    report("qp-decode-text", textQp, [&] { return qint64(KCodecs::quotedPrintableDecode(textQp).size()); });
    report("qp-decode-random", randomQp, [&] { return qint64(KCodecs::quotedPrintableDecode(randomQp).size()); });
    return 0;
}
