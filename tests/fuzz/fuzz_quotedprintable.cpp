// Quoted-printable: any text decodes without a fault in every mode, and
// binary content comes back unchanged from decode(encode(x)), whole or cut
// into two chunks anywhere.
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <cstdlib>

#include "JxMailQuotedPrintableCodec.h"

namespace {

typedef JxMailQuotedPrintableCodec Qp;

QByteArray inTwo(const QByteArray &input, int split, Qp::ConformanceType conformance, bool encode)
{
    QByteArray output;
    QBuffer buffer(&output);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    Qp codec(Qp::Binary, conformance);
    const int rest = int(input.size()) - split;
    if (encode) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(input.constData());
        codec.encodeChunk(out, bytes, split, false);
        codec.encodeChunk(out, bytes + split, rest, true);
    } else {
        codec.decodeChunk(out, input.constData(), split, false);
        codec.decodeChunk(out, input.constData() + split, rest, true);
    }
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const int split = size ? int(data[0] % (size + 1)) : 0;
    const int lineLength = size > 1 ? int(data[1] % 80) : 0;

    for (auto content : {Qp::Text, Qp::Binary})
        for (auto conformance : {Qp::Rfc2045, Qp::Rfc2047}) {
            Qp codec(content, conformance, lineLength);
            codec.decode(input);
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
        if (lineLength == 0 && split < input.size() && inTwo(input, split, conformance, true) != encoded)
            std::abort();
        if (inTwo(encoded, int(split % (encoded.size() + 1)), conformance, false) != input)
            std::abort();
    }
    return 0;
}
