// Base64: any text decodes without a fault, and decode(encode(x)) == x for
// binary content, whatever the chunking.
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <cstdlib>

#include "JxMailBase64Codec.h"

namespace {

// Runs the chunk coder over input cut at split, as a stream would deliver it.
QByteArray decodeInTwo(const QByteArray &input, int split, JxMailBase64Codec::ContentType type)
{
    QByteArray output;
    QBuffer buffer(&output);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    JxMailBase64Codec codec(type);
    codec.decodeChunk(out, input.constData(), split, false);
    codec.decodeChunk(out, input.constData() + split, int(input.size()) - split, true);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const int split = size ? int(data[0] % (size + 1)) : 0;

    // Any text, both content types, whole and in two chunks.
    for (auto type : {JxMailBase64Codec::Binary, JxMailBase64Codec::Text}) {
        JxMailBase64Codec whole(type);
        const QByteArray decoded = whole.decode(input);
        if (decodeInTwo(input, split, type) != decoded)
            std::abort();
    }

    // Binary round trip, and agreement with Qt's own encoder.
    JxMailBase64Codec encoder(JxMailBase64Codec::Binary);
    const QByteArray encoded = encoder.encode(input);
    if (encoded != input.toBase64())
        std::abort();
    JxMailBase64Codec decoder(JxMailBase64Codec::Binary);
    if (decoder.decode(encoded) != input)
        std::abort();
    if (decodeInTwo(encoded, int(split % (encoded.size() + 1)), JxMailBase64Codec::Binary) != input)
        std::abort();
    return 0;
}
