// SPDX-License-Identifier: MIT
// The collector's request parser: any bytes are read without a fault, fed
// whole or in pieces of any size they give the same requests, bodies and
// refusals, and no piece is taken twice or left behind.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

#include "JxHttpParser.h"

namespace {

// What the parser made of the input, as one text to compare.
QByteArray run(const QByteArray &input, int pieceSize)
{
    JxHttpParser parser;
    QByteArray events;
    QByteArray held;
    qsizetype fed = 0;
    qint64 bodyBytes = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (fed < input.size()) {
            const qsizetype take = qMin<qsizetype>(pieceSize, input.size() - fed);
            held += input.mid(fed, take);
            fed += take;
        }
        bool progress = true;
        while (progress) {
            const JxHttpParser::Step step = parser.feed(held);
            if (step.consumed < 0 || step.consumed > held.size())
                std::abort();
            progress = step.consumed > 0;
            switch (step.kind) {
            case JxHttpParser::Kind::NeedMore:
                break;
            case JxHttpParser::Kind::Head: {
                const JxHttpRequest &request = parser.request();
                events += "H " + request.method + ' ' + request.target + ' ' + QByteArray::number(request.contentLength)
                    + (request.keepAlive ? " k" : " c") + (request.expectContinue ? " e" : "") + '\n';
                bodyBytes = 0;
                progress = true;
                break;
            }
            case JxHttpParser::Kind::Body:
                if (step.body.size() != step.consumed || step.body.data() != held.constData())
                    std::abort();
                events += QByteArray(step.body.data(), step.body.size());
                bodyBytes += step.body.size();
                break;
            case JxHttpParser::Kind::End:
                if (bodyBytes != parser.request().contentLength)
                    std::abort();
                events += "\nE\n";
                parser.next();
                progress = true;
                break;
            case JxHttpParser::Kind::Error:
                if (parser.status() < 400 || parser.status() > 599)
                    std::abort();
                return events + "X " + QByteArray::number(parser.status()) + '\n';
            }
            held.remove(0, step.consumed);
        }
        if (fed == input.size())
            break;
    }
    // What is left is an unfinished line or body, never more than a header
    // section may hold.
    if (held.size() > JxHttpParser::maxHeaderBytes)
        std::abort();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int pieceSize = 1 + data[0] % 17;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QByteArray whole = run(input, int(qMax<qsizetype>(1, input.size())));
    const QByteArray pieces = run(input, pieceSize);
    // Split feeding may still be waiting where whole feeding already
    // refused a line over the bound; otherwise they agree.
    if (whole != pieces && !(whole.contains("X 431") || pieces.contains("X 431")))
        std::abort();
    return 0;
}
