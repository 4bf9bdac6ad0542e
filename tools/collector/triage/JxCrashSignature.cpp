// SPDX-License-Identifier: MIT
#include "JxCrashSignature.h"

#include <QStringList>

namespace {

bool isCLibrary(const QString &module)
{
    const QString file = module.mid(module.lastIndexOf(QLatin1Char('/')) + 1);
    return file.startsWith(QLatin1String("libc.so")) || file.startsWith(QLatin1String("libc-"))
        || file.startsWith(QLatin1String("libsystem_platform"));
}

} // namespace

namespace JxCrashSignature {

QString frameName(const JxCrashFrame &frame)
{
    if (!frame.function.isEmpty())
        return JxSignatureRules::withoutCloneSuffixes(frame.function);
    const QString module = frame.module.mid(frame.module.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qulonglong offset = frame.offset.toULongLong(&ok);
    const QString where = ok ? QStringLiteral("0x") + QString::number(offset, 16) : frame.address;
    return (module.isEmpty() ? QStringLiteral("?") : module) + QLatin1Char('+') + where;
}

qsizetype firstFrame(const JxCrashFrames &frames, const JxSignatureRules &rules)
{
    using List = JxSignatureRules::List;
    qsizetype first = 0;
    // The crash machinery sits near the top, perhaps below a frame that is
    // none of its own (a sanitizer's interceptor of backtrace, say):
    // everything up to its last frame there goes.
    const qsizetype handlerDepth = qMin<qsizetype>(frames.size(), MaxHandlerDepth);
    for (qsizetype i = 0; i < handlerDepth; ++i)
        if (rules.listOf(frames.at(i).function) == List::Machinery)
            first = i + 1;
    // Unnamed, the trampoline is the C library's frame right below the
    // handler's own.
    if (first > 0 && first < frames.size() && frames.at(first).function.isEmpty()
        && isCLibrary(frames.at(first).module))
        ++first;
    // From the top: the machinery and the runtimes' ways to an end, by name,
    // and where names are missing (a stripped library, a C or C++ runtime
    // without its debug symbols) by module.
    while (first < frames.size()) {
        const JxCrashFrame &frame = frames.at(first);
        const List list = rules.listOf(frame.function);
        const bool goes = list == List::Machinery || list == List::Skip || rules.isMachineryModule(frame.module)
            || (frame.function.isEmpty() && rules.isRuntimeModule(frame.module));
        if (!goes)
            break;
        ++first;
    }
    return first;
}

qsizetype faultFrame(const JxCrashFrames &frames, quint64 interruptedPc, const JxSignatureRules &rules)
{
    const qsizetype depth = qMin<qsizetype>(frames.size(), MaxHandlerDepth);
    if (interruptedPc != 0)
        for (qsizetype i = 0; i < depth; ++i)
            if (!frames.at(i).inlined && frames.at(i).address.toULongLong(nullptr, 16) == interruptedPc)
                return i;
    qsizetype handler = 0;
    while (handler < depth
           && (rules.listOf(frames.at(handler).function) == JxSignatureRules::List::Machinery
               || rules.isMachineryModule(frames.at(handler).module)))
        ++handler;
    if (handler == 0 || handler >= frames.size())
        return 0;
    // Only a handler's own frames above a trampoline are not the crash: a
    // fault inside the library is one.
    const JxCrashFrame &below = frames.at(handler);
    static const QStringList trampolines = {QStringLiteral("__restore_rt"), QStringLiteral("__sigreturn"),
                                            QStringLiteral("_sigtramp"), QStringLiteral("__kernel_rt_sigreturn")};
    const bool trampoline = trampolines.contains(JxSignatureRules::bareName(below.function))
        || (below.function.isEmpty() && (isCLibrary(below.module) || below.module.contains(QLatin1String("vdso"))));
    return trampoline ? handler + 1 : 0;
}

QString compute(const JxCrashFrames &frames, const JxSignatureRules &rules)
{
    return compute(frames, QString(), rules);
}

QString sign(const JxCrashFrames &frames, const QString &exceptionType)
{
    return compute(frames, exceptionType);
}

QString compute(const JxCrashFrames &frames, const QString &exceptionType, const JxSignatureRules &rules)
{
    QStringList names;
    if (!exceptionType.isEmpty())
        names << exceptionType;
    qsizetype length = 0;
    for (qsizetype i = firstFrame(frames, rules); i < frames.size() && length <= MaxLength; ++i) {
        names << frameName(frames.at(i));
        length += names.constLast().size() + 3;
        if (rules.listOf(frames.at(i).function) != JxSignatureRules::List::Prefix)
            break;
    }
    QString signature = names.join(QLatin1String(" | "));
    if (signature.size() > MaxLength) {
        signature.truncate(MaxLength);
        // Never half a surrogate pair.
        if (signature.back().isHighSurrogate())
            signature.chop(1);
    }
    return signature;
}

} // namespace JxCrashSignature
