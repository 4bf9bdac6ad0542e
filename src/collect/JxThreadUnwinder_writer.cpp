// SPDX-License-Identifier: MIT
#include "JxThreadUnwinder_p.h"

#include <QDataStream>
#include <QIODevice>

namespace {
// Turns a JxCrashNames into one byte block and back, and holds the two callbacks that supply crash
// names and thread text. Each pair of stream operators must keep the same fields, order and
// integer widths, since the stream carries no field names; serialise and parse rely on them for
// the lists they stream. The callbacks are plain pointers without a lock, null until a setter
// runs.
JxThreadUnwinder::ThreadsWriter s_threadsWriter = nullptr;
JxThreadUnwinder::CrashNamer s_crashNamer = nullptr;

// The block's form; a walker of another build is not understood.
const quint32 s_namesMagic = 0x4a584e31; // "JXN1"
}

// Beside the types, where QList's operators find them.

static QDataStream &operator<<(QDataStream &out, const JxInlineEntry &entry)
{
    return out << entry.function << entry.file << qint32(entry.line);
}

static QDataStream &operator>>(QDataStream &in, JxInlineEntry &entry)
{
    // Read through a local of the exact streamed width, so the field's own type may differ from
    // it.
    qint32 line = 0;
    in >> entry.function >> entry.file >> line;
    entry.line = line;
    return in;
}

static QDataStream &operator<<(QDataStream &out, const JxFrameDetail &detail)
{
    return out << detail.function << quint64(detail.symbolStart) << detail.file << qint32(detail.line)
               << qint32(detail.module) << detail.inlined;
}

static QDataStream &operator>>(QDataStream &in, JxFrameDetail &detail)
{
    quint64 start = 0;
    qint32 line = 0, module = -1;
    in >> detail.function >> start >> detail.file >> line >> module >> detail.inlined;
    detail.symbolStart = start;
    detail.line = line;
    detail.module = module;
    return in;
}

static QDataStream &operator<<(QDataStream &out, const JxModuleInfo &module)
{
    return out << module.path << module.buildId << quint64(module.base) << quint64(module.size);
}

static QDataStream &operator>>(QDataStream &in, JxModuleInfo &module)
{
    quint64 base = 0, size = 0;
    in >> module.path >> module.buildId >> base >> size;
    module.base = base;
    module.size = size;
    return in;
}

QByteArray JxThreadUnwinder::serialise(const JxCrashNames &names)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    // Pinned on both sides, so that two Qt releases encode strings and lists alike; change it here
    // and in parse together.
    out.setVersion(QDataStream::Qt_6_0);
    out << s_namesMagic << names.details << names.modules << names.threads;
    return block;
}

// All or nothing: the caller's names change only when true is returned.
bool JxThreadUnwinder::parse(const QByteArray &block, JxCrashNames *names)
{
    QDataStream in(block);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    in >> magic;
    // An empty block ends up here too, since nothing could be read into magic.
    if (magic != s_namesMagic)
        return false;
    JxCrashNames read;
    in >> read.details >> read.modules >> read.threads;
    // A short block fails the status, and bytes left over fail atEnd, so the length must match
    // exactly.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    // A module index out of the list would name a frame after nothing.
    for (const JxFrameDetail &detail : std::as_const(read.details))
        if (detail.module >= read.modules.size())
            return false;
    *names = std::move(read);
    return true;
}

void JxThreadUnwinder::setCrashNamer(CrashNamer namer)
{
    s_crashNamer = namer;
}

JxThreadUnwinder::CrashNamer JxThreadUnwinder::crashNamer()
{
    return s_crashNamer;
}

void JxThreadUnwinder::setThreadsWriter(ThreadsWriter writer)
{
    s_threadsWriter = writer;
}

JxThreadUnwinder::ThreadsWriter JxThreadUnwinder::threadsWriter()
{
    return s_threadsWriter;
}
