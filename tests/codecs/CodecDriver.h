// SPDX-License-Identifier: MIT
#ifndef CODECDRIVER_H
#define CODECDRIVER_H

// Runs a codec's chunk coders directly, with chunk boundaries where a test
// wants them.

#include <JxMailCodec.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>

enum class Direction { Encode, Decode };

inline QByteArray runChunks(JxMailCodec &codec, Direction direction, const QByteArray &input,
                            const QList<int> &cuts)
{
    QByteArray result;
    QDataStream out(&result, QIODevice::WriteOnly);
    int start = 0;
    QList<int> ends = cuts;
    ends.append(int(input.size()));
    for (int i = 0; i < ends.size(); ++i) {
        const int end = qBound(start, ends[i], int(input.size()));
        const bool finalChunk = i == ends.size() - 1;
        const QByteArray piece = input.mid(start, end - start);
        if (direction == Direction::Encode)
            codec.encodeChunk(out, reinterpret_cast<const unsigned char *>(piece.constData()), int(piece.size()), finalChunk);
        else
            codec.decodeChunk(out, piece.constData(), int(piece.size()), finalChunk);
        start = end;
    }
    return result;
}

// Every way of cutting input in two, compared with the uncut result, is the
// usual test of carried state.
template <typename MakeCodec>
QList<int> firstDifferingCut(MakeCodec make, Direction direction, const QByteArray &input, QByteArray *whole)
{
    auto codec = make();
    *whole = runChunks(*codec, direction, input, {});
    QList<int> bad;
    for (int cut = 0; cut <= input.size(); ++cut) {
        auto split = make();
        if (runChunks(*split, direction, input, {cut}) != *whole)
            bad.append(cut);
    }
    return bad;
}

#endif
