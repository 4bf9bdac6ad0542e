#include "JxCrashSignature.h"

#include <QStringList>

namespace {

enum class Skip {
    Machinery, // this library's capture and signal path
    Trampoline, // the C library's return from a signal handler
    AbortPath,  // the C and C++ runtimes' ways to a fatal end
};

enum class Match { Exact, Prefix };

struct Rule
{
    Skip skip;
    Match match;
    const char *name; // the function name, without its parameter list
};

// Frames are compared by their name without the parameter list, so that
// "signal_handler(int)" and "signal_handler" are one rule.
constexpr Rule s_rules[] = {
    {Skip::Machinery, Match::Prefix, "CJxBacktrace::"},
    {Skip::Machinery, Match::Prefix, "JxCrashSignals::"},
    {Skip::Machinery, Match::Prefix, "JxFrameParser::"},
    {Skip::Machinery, Match::Exact, "signal_handler"},
    {Skip::Machinery, Match::Exact, "CCrashHandler::raiseSignalOnUnhandledException"},
    {Skip::Machinery, Match::Exact, "backtrace"},
    {Skip::Trampoline, Match::Exact, "__restore_rt"},
    {Skip::Trampoline, Match::Exact, "__sigreturn"},
    {Skip::Trampoline, Match::Exact, "_sigtramp"},
    {Skip::AbortPath, Match::Exact, "raise"},
    {Skip::AbortPath, Match::Exact, "gsignal"},
    {Skip::AbortPath, Match::Exact, "abort"},
    {Skip::AbortPath, Match::Prefix, "__GI_"},
    {Skip::AbortPath, Match::Prefix, "__pthread_kill"},
    {Skip::AbortPath, Match::Exact, "pthread_kill"},
    {Skip::AbortPath, Match::Prefix, "__assert_fail"},
    {Skip::AbortPath, Match::Exact, "__libc_message"},
    {Skip::AbortPath, Match::Exact, "__fortify_fail"},
    {Skip::AbortPath, Match::Exact, "__stack_chk_fail"},
    {Skip::AbortPath, Match::Exact, "malloc_printerr"},
    {Skip::AbortPath, Match::Exact, "std::terminate"},
    {Skip::AbortPath, Match::Prefix, "__cxxabiv1::"},
    {Skip::AbortPath, Match::Prefix, "__gnu_cxx::__verbose_terminate_handler"},
    {Skip::AbortPath, Match::Exact, "__cxa_throw"},
    {Skip::AbortPath, Match::Exact, "__cxa_rethrow"},
    {Skip::AbortPath, Match::Exact, "__cxa_pure_virtual"},
    {Skip::AbortPath, Match::Prefix, "std::__throw_"},
    {Skip::AbortPath, Match::Exact, "qt_assert"},
    {Skip::AbortPath, Match::Exact, "qt_assert_x"},
    {Skip::AbortPath, Match::Exact, "qt_message_fatal"},
    {Skip::AbortPath, Match::Exact, "QMessageLogger::fatal"},
};

QString bareName(const QString &function)
{
    // "operator()" keeps its own parentheses.
    const qsizetype op = function.indexOf(QLatin1String("operator()"));
    const qsizetype open = function.indexOf(QLatin1Char('('), op >= 0 ? op + 10 : 0);
    QString name = open < 0 ? function : function.left(open);
    // A clone the compiler made ("foo.cold", "foo.isra.0") is still foo.
    for (const char *suffix : {".cold", ".isra", ".constprop", ".part", ".lto_priv"}) {
        const qsizetype at = name.indexOf(QLatin1String(suffix));
        if (at > 0)
            name.truncate(at);
    }
    return name.trimmed();
}

const Rule *ruleFor(const JxCrashFrame &frame)
{
    if (frame.function.isEmpty())
        return nullptr;
    const QString name = bareName(frame.function);
    for (const Rule &rule : s_rules) {
        const QLatin1String pattern(rule.name);
        if (rule.match == Match::Exact ? name == pattern : name.startsWith(pattern))
            return &rule;
    }
    return nullptr;
}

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
        return frame.function;
    const QString module = frame.module.mid(frame.module.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qulonglong offset = frame.offset.toULongLong(&ok);
    const QString where = ok ? QStringLiteral("0x") + QString::number(offset, 16) : frame.address;
    return (module.isEmpty() ? QStringLiteral("?") : module) + QLatin1Char('+') + where;
}

qsizetype firstFrame(const JxCrashFrames &frames)
{
    qsizetype first = 0;
    // The crash handling sits near the top, perhaps below a frame that is
    // none of its own (a sanitizer's interceptor of backtrace, say):
    // everything up to its last frame there goes.
    const qsizetype handlerDepth = qMin<qsizetype>(frames.size(), MaxHandlerDepth);
    for (qsizetype i = 0; i < handlerDepth; ++i) {
        const Rule *rule = ruleFor(frames.at(i));
        if (rule && rule->skip == Skip::Machinery)
            first = i + 1;
    }
    // Unnamed, the trampoline is the C library's frame right below the
    // handler's own.
    if (first > 0 && first < frames.size() && frames.at(first).function.isEmpty()
        && isCLibrary(frames.at(first).module))
        ++first;
    while (first < frames.size() && ruleFor(frames.at(first)))
        ++first;
    return first;
}

QString compute(const JxCrashFrames &frames)
{
    QStringList names;
    for (qsizetype i = firstFrame(frames); i < frames.size() && names.size() < FrameCount; ++i)
        names << frameName(frames.at(i));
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
