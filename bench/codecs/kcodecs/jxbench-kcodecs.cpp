// SPDX-License-Identifier: MIT
// KCodecs quoted-printable on the codec benchmark's input files, driven by
// jxbench-codecs through a pipe so that its rounds alternate with the other
// sides'. The requests are those of node-peer.js:
//   prepare OP SIZE   "ok ID"      OP: qp-encode-text, qp-encode-random,
//                                  qp-decode-text, qp-decode-random (whole files)
//   run ID CALLS      "ok SECONDS"
//   output ID         "ok LENGTH"  then the bytes of the last call
//   quit
#include "BenchInputs.h"

#include <KCodecs>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case
{
    std::function<QByteArray()> run;
    QByteArray last;
};

void reply(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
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

    std::vector<Case> cases;
    reply("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, a;
        long long b = 0;
        words >> command >> a >> b;
        if (command == "quit")
            break;
        if (command == "prepare") {
            Case c;
            if (a == "qp-encode-text")
                c.run = [&] { return KCodecs::quotedPrintableEncode(text); };
            else if (a == "qp-encode-random")
                c.run = [&] { return KCodecs::quotedPrintableEncode(random); };
            else if (a == "qp-decode-text")
                c.run = [&] { return KCodecs::quotedPrintableDecode(textQp); };
            else if (a == "qp-decode-random")
                c.run = [&] { return KCodecs::quotedPrintableDecode(randomQp); };
            if (!c.run) {
                reply("error unknown operation " + a);
                continue;
            }
            c.last = c.run();
            cases.push_back(c);
            reply("ok " + std::to_string(cases.size() - 1));
            continue;
        }
        const size_t id = size_t(std::stoul(a.empty() ? std::string("0") : a));
        if (id >= cases.size()) {
            reply("error no such case");
            continue;
        }
        Case &c = cases[id];
        if (command == "run") {
            QElapsedTimer timer;
            timer.start();
            for (long long i = 0; i < b; ++i)
                c.last = c.run();
            reply("ok " + std::to_string(double(timer.nsecsElapsed()) / 1e9));
        } else if (command == "output") {
            reply("ok " + std::to_string(c.last.size()));
            std::fwrite(c.last.constData(), 1, size_t(c.last.size()), stdout);
            std::fflush(stdout);
        } else {
            reply("error unknown request " + command);
        }
    }
    return 0;
}
