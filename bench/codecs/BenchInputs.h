// SPDX-License-Identifier: MIT
#ifndef BENCHINPUTS_H
#define BENCHINPUTS_H

// Shared by the Qt 6 and the Qt 5 (KCodecs) benchmark programs: input file
// names, reading them, and the spread of the rounds.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

namespace BenchInputs {

const char *const Random = "random.bin";         // 64 MiB of random bytes
const char *const Text = "text.txt";             // 64 MiB of English-like text, LF line ends
const char *const TextCrlf = "text-crlf.txt";    // the same text with CR LF line ends
const char *const RandomBase64 = "random.b64";   // Base64 of random.bin, one line
const char *const WrappedBase64 = "random-76.b64"; // the same in lines of 76 with CR LF
const char *const TextQp = "text.qp";            // quoted-printable of text.txt (Text, Rfc2045)
const char *const RandomQp = "random.qp";        // quoted-printable of random.bin (Binary, Rfc2045)

// An input file whole; the benchmark cannot go on without it.
inline QByteArray readInput(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

inline int rounds()
{
    const int n = qEnvironmentVariableIntValue("JX_BENCH_ROUNDS");
    return n >= 5 ? n : 7;
}

// MB/s of input at the slowest, middle and fastest round.
struct Spread
{
    double min = -1;
    double median = -1;
    double max = -1;
};

inline Spread spread(qint64 inputSize, std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    const double bytes = double(inputSize) / 1e6;
    return {bytes / seconds.back(), bytes / seconds[seconds.size() / 2], bytes / seconds.front()};
}

} // namespace BenchInputs

#endif
