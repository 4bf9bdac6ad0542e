// Base64: any text decodes as the plain reference decoder decodes it, and
// decode(encode(x)) == x for binary content, whatever the chunking. Run with
// JX_CODEC_ISA set to fuzz one instruction set path.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "CodecDriver.h"
#include "CodecReference.h"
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
        Reference::Base64 reference(type == JxMailBase64Codec::Text);
        if (decoded != reference.decode(input, true))
            std::abort();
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
