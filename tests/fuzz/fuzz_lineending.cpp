// SPDX-License-Identifier: MIT
// Line endings: encoding gives only CR LF breaks, and decoding that gives
// the input with every CR, LF and CR LF as one LF.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "JxMailLineEndingCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    JxMailLineEndingCodec encoder;
    const QByteArray encoded = encoder.encode(input);
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r' && (i + 1 == encoded.size() || encoded[i + 1] != '\n'))
            std::abort();
        if (encoded[i] == '\n' && (i == 0 || encoded[i - 1] != '\r'))
            std::abort();
    }
    QByteArray expected = input;
    expected.replace("\r\n", "\n").replace('\r', '\n');
    JxMailLineEndingCodec decoder;
    if (decoder.decode(encoded) != expected || JxMailLineEndingCodec().decode(input) != expected)
        std::abort();
    return 0;
}
