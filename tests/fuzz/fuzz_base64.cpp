// Base64: any text decodes without a fault, and decode(encode(x)) == x for
// binary content, whatever the chunking.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "CodecDriver.h"
#include "JxMailBase64Codec.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const int split = size ? int(data[0] % (size + 1)) : 0;

    // Any text, both content types, whole and in two chunks.
    for (auto type : {JxMailBase64Codec::Binary, JxMailBase64Codec::Text}) {
        JxMailBase64Codec whole(type);
        const QByteArray decoded = whole.decode(input);
        JxMailBase64Codec cut(type);
        if (runChunks(cut, Direction::Decode, input, {split}) != decoded)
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
    JxMailBase64Codec cutDecoder(JxMailBase64Codec::Binary);
    if (runChunks(cutDecoder, Direction::Decode, encoded, {int(split % (encoded.size() + 1))}) != input)
        std::abort();
    return 0;
}
