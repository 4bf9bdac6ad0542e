// SPDX-License-Identifier: MIT
// Quoted-printable: any input encodes and decodes as the plain reference
// codec does, in every mode, and
// binary content comes back unchanged from decode(encode(x)), whole or cut
// into two chunks anywhere.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "CodecDriver.h"
#include "CodecReference.h"
#include "JxMailQuotedPrintableCodec.h"

using Qp = JxMailQuotedPrintableCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const int split = size ? int(data[0] % (size + 1)) : 0;
    const int lineLength = size > 1 ? int(data[1] % 80) : 0;

    for (auto content : {Qp::Text, Qp::Binary})
        for (auto conformance : {Qp::Rfc2045, Qp::Rfc2047}) {
            Qp decoder(content, conformance, lineLength);
            Reference::QuotedPrintable referenceDecoder(content == Qp::Text, conformance == Qp::Rfc2047, lineLength);
            if (decoder.decode(input) != referenceDecoder.decode(input, true))
                std::abort();
            Qp encoder(content, conformance, lineLength);
            Reference::QuotedPrintable referenceEncoder(content == Qp::Text, conformance == Qp::Rfc2047, lineLength);
            if (encoder.encode(input) != referenceEncoder.encode(input, true))
                std::abort();
        }

    for (auto conformance : {Qp::Rfc2045, Qp::Rfc2047}) {
        Qp encoder(Qp::Binary, conformance, lineLength);
        const QByteArray encoded = encoder.encode(input);
        for (char c : encoded)
            if (static_cast<unsigned char>(c) > 126)
                std::abort();
        Qp decoder(Qp::Binary, conformance);
        if (decoder.decode(encoded) != input)
            std::abort();
        // A chunk that is not the last does not know that no byte follows: a
        // line it fills gets its soft break. Only an empty last chunk shows it.
        Qp cutEncoder(Qp::Binary, conformance);
        if (lineLength == 0 && split < input.size()
            && runChunks(cutEncoder, Direction::Encode, input, {split}) != encoded)
            std::abort();
        Qp cutDecoder(Qp::Binary, conformance);
        if (runChunks(cutDecoder, Direction::Decode, encoded, {int(split % (encoded.size() + 1))}) != input)
            std::abort();
    }
    return 0;
}
