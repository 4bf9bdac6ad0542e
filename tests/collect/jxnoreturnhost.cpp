// SPDX-License-Identifier: MIT
// A host whose crashing functions each end in a call that never returns,
// placed so that the function after it in the binary begins right at the
// call's return address: the layout where a name looked up at the return
// address is the neighbour's. It records the frames as captured, before the
// debug information is read, beside the crash log that the library writes.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <exception>
#include <sys/syscall.h>
#include <unistd.h>

// Each pair in a section of its own keeps its order in the binary; the
// host is built without function alignment, so nothing pads between them.
#define JX_PAIR(n) __attribute__((noinline, used, section(".text.jxpair" #n)))

namespace {
QString s_out;
volatile int s_documents = 0;
bool s_exitFaults = false;

int recordCapture(void *)
{
    QFile out(s_out);
    if (out.open(QIODevice::WriteOnly | QIODevice::Text))
        out.write(CJxBacktrace::instance()->stackTrace().join(QLatin1Char('\n')).toUtf8());
    return 0;
}
} // namespace

// The first _exit of the "_exit" row aborts, so that its caller's frame is
// captured; every other one, the library's own included, ends the process.
extern "C" [[noreturn]] void _exit(int status)
{
    if (s_exitFaults) {
        s_exitFaults = false;
        std::abort();
    }
    for (;;)
        syscall(SYS_exit_group, status);
}

JX_PAIR(1) void callsAbort()
{
    std::abort(); // the call: abort
}
JX_PAIR(1) int nextAfterAbort(int n) { return n * 3 + s_documents; }

JX_PAIR(2) void callsQFatal()
{
    qFatal("document model lost"); // the call: qFatal
}
JX_PAIR(2) int nextAfterQFatal(int n) { return n * 5 + s_documents; }

JX_PAIR(3) int callsAssert()
{
    Q_ASSERT(s_documents > 0); // the call: Q_ASSERT
    return s_documents;
}
JX_PAIR(3) int nextAfterAssert(int n) { return n * 7 + s_documents; }

// Its constructor cannot throw, so no clean-up code follows the throw.
struct DocumentModelLost : std::exception
{
    const char *what() const noexcept override { return "document model lost"; }
};

JX_PAIR(4) void callsThrow()
{
    throw DocumentModelLost(); // the call: throw
}
JX_PAIR(4) int nextAfterThrow(int n) { return n * 11 + s_documents; }

JX_PAIR(5) void callsTerminate()
{
    std::terminate(); // the call: std::terminate
}
JX_PAIR(5) int nextAfterTerminate(int n) { return n * 13 + s_documents; }

JX_PAIR(6) void callsExit()
{
    _exit(3); // the call: _exit
}
JX_PAIR(6) int nextAfterExit(int n) { return n * 17 + s_documents; }

// A fault at a function's first byte: a name looked up a byte before it,
// as for a return address, would be its neighbour's.
JX_PAIR(7) int beforeTheTrap(int n) { return n * 19 + s_documents; }
JX_PAIR(7) void trapsAtItsFirstByte()
{
    __builtin_trap();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString row = args.value(1);
    s_out = args.value(2);

    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("No Return Host");
    info.mailTo = QStringLiteral("crashes@example.org");
    info.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
    info.crashCallback = recordCapture;
    crInstall(&info);
    PersistentSettingsService::setUserChoice(1); // no dialog
    crHandleSegvAndAbort(true);

    if (row == QLatin1String("abort"))
        callsAbort();
    else if (row == QLatin1String("qFatal"))
        callsQFatal();
    else if (row == QLatin1String("Q_ASSERT"))
        callsAssert();
    else if (row == QLatin1String("throw"))
        callsThrow();
    else if (row == QLatin1String("std::terminate"))
        callsTerminate();
    else if (row == QLatin1String("trap"))
        trapsAtItsFirstByte();
    else if (row == QLatin1String("_exit")) {
        s_exitFaults = true;
        callsExit();
    }
    return nextAfterAbort(1) + nextAfterQFatal(1) + nextAfterAssert(1) + nextAfterThrow(1) + nextAfterTerminate(1)
        + nextAfterExit(1) + beforeTheTrap(1);
}
