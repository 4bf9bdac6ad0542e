// SPDX-License-Identifier: MIT
// Base64: any text decodes as the plain reference decoder decodes it, and
// decode(encode(x)) == x for binary content, whatever the chunking; the
// caller-buffer forms give the same bytes, into buffers of exactly their
// size or one byte short. Run with JX_CODEC_ISA set to fuzz one instruction
// set path.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <memory>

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
        if (type == JxMailBase64Codec::Binary) {
            // The exact size, in an array of its own so that the sanitizer
            // sees a write past it.
            std::unique_ptr<char[]> out(new char[size_t(decoded.size())]);
            if (crBase64Decode(input.constData(), input.size(), out.get(), decoded.size()) != decoded.size()
                || QByteArray(out.get(), decoded.size()) != decoded)
                std::abort();
            if (!decoded.isEmpty() && crBase64Decode(input.constData(), input.size(), out.get(), decoded.size() - 1) != -1)
                std::abort();
        }
    }

    // Binary round trip, and agreement with Qt's own encoder.
    JxMailBase64Codec encoder(JxMailBase64Codec::Binary);
    const QByteArray encoded = encoder.encode(input);
    if (encoded != input.toBase64())
        std::abort();
    std::unique_ptr<char[]> text(new char[size_t(encoded.size())]);
    if (crBase64Encode(input.constData(), input.size(), text.get(), encoded.size()) != encoded.size()
        || QByteArray(text.get(), encoded.size()) != encoded)
        std::abort();
    JxMailBase64Codec decoder(JxMailBase64Codec::Binary);
    if (decoder.decode(encoded) != input)
        std::abort();
    JxMailBase64Codec cutDecoder(JxMailBase64Codec::Binary);
    if (runChunks(cutDecoder, Direction::Decode, encoded, {int(split % (encoded.size() + 1))}) != input)
        std::abort();
    return 0;
}
