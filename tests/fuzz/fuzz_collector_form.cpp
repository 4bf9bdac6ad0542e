// SPDX-License-Identifier: MIT
// The collector's form handling: any body is read without a fault, and an
// archive posted the way the library posts it is read back unchanged.
#include <QByteArray>
#include <QCryptographicHash>
#include <cstdint>
#include <cstdlib>

#include "CJxNetworkAccessManager.h"
#include "JxMailBase64Codec.h"
#include "JxUploadForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    JxUpload upload;
    QByteArray why;
    // A small description bound, so that values run past it: what is kept
    // and what is counted must not depend on how the body was cut.
    const qsizetype maxDescription = input.size() > 1 ? 1 + static_cast<unsigned char>(input.at(1)) % 16 : 8;
    const bool read = JxUploadForm::readUpload(input, &upload, &why, maxDescription);

    // In pieces, as it streams in, the same comes out.
    if (!input.isEmpty()) {
        const qsizetype piece = 1 + static_cast<unsigned char>(input.at(0)) % 13;
        QByteArray archive;
        JxUploadStream stream(
            [&archive](QByteArrayView bytes) {
                archive.append(bytes);
                return true;
            },
            maxDescription);
        QByteArray pieceWhy;
        bool ok = true;
        for (qsizetype at = 0; ok && at < input.size(); at += piece)
            ok = stream.feed(QByteArrayView(input).sliced(at, qMin(piece, input.size() - at)), &pieceWhy);
        JxUpload pieces;
        ok = ok && stream.finish(&pieces, &pieceWhy);
        if (ok != read || pieceWhy != why || (ok && (archive != upload.archive || pieces.description != upload.description)))
            std::abort();
    }

    if (input.isEmpty())
        return 0;
    JxMailBase64Codec codec(JxMailBase64Codec::Binary);
    QByteArray text = codec.encode(input);
    text.replace("+", "%2B").replace("/", "%2F");
    QList<CJxNetworkAccessManager::Parameter> fields;
    auto add = [&fields](const char *name, const QByteArray &value) {
        fields.append({CJxString::from_ansi_str(name), value});
    };
    add("crashrpt", '"' + text + '"');
    add("md5", QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
    add("to", input.left(16));
    add("from", input.right(16));
    add("crashguid", "0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1");
    add("description", input.left(64));
    JxUpload back;
    if (!JxUploadForm::readUpload(CJxNetworkAccessManager::encodeForm(fields), &back, &why))
        std::abort();
    if (back.archive != input || back.to != input.left(16) || back.from != input.right(16)
        || back.description != input.left(64))
        std::abort();
    return 0;
}
