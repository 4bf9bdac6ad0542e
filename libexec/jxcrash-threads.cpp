// SPDX-License-Identifier: MIT
// jxcrash-threads: walks every thread of a process that crashed and reports
// itself, for its crash log's Threads: a process cannot trace itself. Small
// on purpose: the library's frame naming and libdw, without the widgets and
// the network.
//
// --serve PID: started by the library beside its process, it reads that
// process's modules, their symbols and their lines first, then waits on its
// input. Each line "walk TID REGISTERS EXACT ADDRESSES" (REGISTERS and
// ADDRESSES in hexadecimal, comma-separated, or "-"; EXACT 1 when the first
// address is the interrupted instruction) is answered with "JXW LENGTH"
// and the block: the addresses named, and every thread walked. It ends when
// its input closes. --walk-now skips the reading ahead, for a walker
// started at the crash.
//
// --threads-of PID --crashed TID [--crashed-registers HEX,...]: one walk,
// once a byte comes on the input, its Threads element on the output.
#include <QByteArray>
#include <QList>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "JxFrameEnricher_p.h"
#include "JxThreadUnwinder_p.h"

namespace {
qint64 option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoll(argv[i + 1]);
    return 0;
}

bool hasOption(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

int walkOnce(qint64 pid, int argc, char **argv)
{
    const qint64 crashed = option(argc, argv, "--crashed");
    // The crashed process allows the tracing first, then says so.
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1)
        return 2;
    bool cut = false;
    // The crashed thread from its signal context, not from its handler.
    JxRegisterSet registers;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--crashed-registers") == 0)
            registers = JxRegisters::fromArgument(QString::fromLatin1(argv[i + 1]));
    const QList<JxUnwoundThread> threads = JxThreadUnwinder::unwind(pid, crashed, {}, &cut, &registers);
    QString xml;
    JxThreadUnwinder::appendThreads(xml, pid, threads, cut);
    const QByteArray out = xml.toUtf8();
    return fwrite(out.constData(), 1, size_t(out.size()), stdout) == size_t(out.size()) ? 0 : 2;
}

// One request line; false at the end of the input, or a line past any
// crash's size.
bool readLine(QByteArray *pending, QByteArray *line)
{
    const qsizetype limit = qsizetype(4) << 20;
    for (;;) {
        const qsizetype end = pending->indexOf('\n');
        if (end >= 0) {
            *line = pending->left(end);
            pending->remove(0, end + 1);
            return true;
        }
        if (pending->size() > limit)
            return false;
        char buffer[64 * 1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending->append(buffer, n);
    }
}

bool writeAll(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QByteArray answer(qint64 pid, JxFrameEnricher &names, const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 5 || fields[0] != "walk")
        return {};
    const qint64 crashed = fields[1].toLongLong();
    const JxRegisterSet registers =
        fields[2] == "-" ? JxRegisterSet() : JxRegisters::fromArgument(QString::fromLatin1(fields[2]));
    QList<quint64> addresses;
    if (fields[4] != "-")
        for (const QByteArray &address : fields[4].split(','))
            addresses.append(address.toULongLong(nullptr, 16));
    // Every thread is walked on a thread of its own (the tracing is that
    // thread's) while the crashed thread's frames are named here.
    bool cut = false;
    QList<JxUnwoundThread> threads;
    const auto walk = [&] {
        threads = JxThreadUnwinder::unwind(pid, crashed, {}, &cut, registers.count ? &registers : nullptr);
    };
    std::thread walking;
    try {
        walking = std::thread(walk);
    } catch (const std::system_error &) {
        walk();
    }
    // Modules loaded since the last look are read now, the others kept.
    names.refresh();
    JxCrashNames crash;
    if (fields[3] == "1" && !addresses.isEmpty()) {
        QList<bool> exact(addresses.size(), false);
        exact[0] = true;
        crash.details = names.resolve(addresses, exact);
    } else {
        crash.details = names.resolve(addresses);
    }
    crash.modules = names.modules();
    if (walking.joinable())
        walking.join();
    JxThreadUnwinder::appendThreads(crash.threads, names, threads, cut);
    const QByteArray block = JxThreadUnwinder::serialise(crash);
    return "JXW " + QByteArray::number(block.size()) + '\n' + block;
}

int serve(qint64 pid, bool now)
{
    // The process it serves may be gone mid-answer: an error, not an end.
    std::signal(SIGPIPE, SIG_IGN);
    const std::unique_ptr<JxFrameEnricher> names = JxFrameEnricher::forProcess(pid, true);
    // A crash that comes meanwhile (or the end of the input) is not kept
    // waiting for what it may not need.
    // The crash library's own threads (its watchdog, the thread that
    // started this walker) wait in its code at every crash: its units are
    // read ahead with the executable's.
    if (!now)
        names->prepare(
            [] {
                struct pollfd input = {STDIN_FILENO, POLLIN, 0};
                return poll(&input, 1, 0) > 0;
            },
            {QByteArrayLiteral(JX_CRASH_LIBRARY_FILE)});
    // Seen in a process list as what it is now: waiting.
    prctl(PR_SET_NAME, "jxcrash-parked", 0, 0, 0);
    QByteArray pending, line;
    while (readLine(&pending, &line)) {
        const QByteArray out = answer(pid, *names, line);
        if (out.isEmpty() || !writeAll(out))
            return 2;
    }
    return 0;
}
}

int main(int argc, char **argv)
{
    const qint64 served = option(argc, argv, "--serve");
    if (served > 0)
        return serve(served, hasOption(argc, argv, "--walk-now"));
    const qint64 pid = option(argc, argv, "--threads-of");
    if (pid <= 0) {
        std::fputs("usage: jxcrash-threads --serve PID [--walk-now]\n"
                   "       jxcrash-threads --threads-of PID --crashed TID [--crashed-registers HEX,...]\n",
                   stderr);
        return 2;
    }
    return walkOnce(pid, argc, argv);
}
