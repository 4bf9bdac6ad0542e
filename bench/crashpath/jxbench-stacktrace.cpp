// SPDX-License-Identifier: MIT
// Building the crash log of a 10000-frame stack, against the floor: the
// capture, symbolisation and demangling that any crash log of it needs.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <vector>

namespace {

const int s_rounds = 7;
const int s_maxFrames = 10000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// backtrace + backtrace_symbols + __cxa_demangle of every frame.
__attribute__((noinline)) size_t floorCapture(int *frames)
{
    static void *addresses[s_maxFrames];
    const int count = backtrace(addresses, s_maxFrames);
    char **symbols = backtrace_symbols(addresses, count);
    size_t demangledBytes = 0;
    for (int i = 0; i < count; ++i) {
        const char *open = std::strchr(symbols[i], '(');
        const char *plus = open ? std::strchr(open, '+') : nullptr;
        if (!open || !plus || plus == open + 1)
            continue;
        const std::string name(open + 1, plus);
        int status = 0;
        if (char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            demangledBytes += std::strlen(text);
            std::free(text);
        }
    }
    std::free(symbols);
    *frames = count;
    return demangledBytes;
}

__attribute__((noinline)) void measureAtTheBottom()
{
    std::vector<double> ours, enriched, floor;
    int frames = 0;
    const QString log = QDir::temp().filePath(QStringLiteral("jxbench-crashinfo-%1.xml").arg(QCoreApplication::applicationPid()));
    for (int round = 0; round < s_rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        floorCapture(&frames);
        floor.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        CJxBacktrace::instance()->generateStackTraceReport(SIGBUS);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        // The first save of a capture adds the debug information's names,
        // files and lines and the modules, then writes the file.
        timer.start();
        CJxBacktrace::instance()->saveCrashReport(log);
        enriched.push_back(ours.back() + timer.nsecsElapsed() / 1e6);
    }
    QFile::remove(log);
    const double o = median(ours), e = median(enriched), f = median(floor);
    std::printf("\nCrash log of a deep stack (median of %d rounds)\n", s_rounds);
    std::printf("%-58s %8s %10s %8s %9s %8s  %s\n", "operation", "frames", "ms", "x floor", "x current", "target", "met");
    std::printf("%-58s %8d %10.2f %8s %9s %8s\n", "floor: backtrace + backtrace_symbols + __cxa_demangle", frames, f, "1.00", "", "");
    std::printf("%-58s %8lld %10.2f %8.2f %9s %8s  %s\n", "current log: generateStackTraceReport", static_cast<long long>(CJxBacktrace::instance()->stackTrace().size()),
                o, o / f, "1.00", "<= 3.00x", o / f <= 3.0 ? "yes" : "NO");
    std::printf("%-58s %8lld %10.2f %8.2f %9.2f %8s  %s\n", "enriched log: the same + first saveCrashReport", static_cast<long long>(CJxBacktrace::instance()->stackTrace().size()),
                e, e / f, e / o, "< 200 ms", e < 200.0 ? "yes" : "NO");
}

} // namespace

// Exported and not a tail call, so that every level is a named frame.
__attribute__((noinline)) int jxBenchDeepRecursion(int depth)
{
    if (depth == 0) {
        measureAtTheBottom();
        return 0;
    }
    volatile int keep = jxBenchDeepRecursion(depth - 1);
    return keep + 1;
}

int main()
{
    return jxBenchDeepRecursion(s_maxFrames) > 0 ? 0 : 1;
}
