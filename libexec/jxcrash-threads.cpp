// SPDX-License-Identifier: MIT
// jxcrash-threads: walks every thread of a process that crashed and reports
// itself, for its crash log's Threads: a process cannot trace itself. Small
// on purpose, as it starts during the crash: the library's frame naming and
// libdw, without the widgets and the network.
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "JxThreadUnwinder_p.h"

namespace {
qint64 option(int argc, char **argv, const char *name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoll(argv[i + 1]);
    return 0;
}
}

int main(int argc, char **argv)
{
    const qint64 pid = option(argc, argv, "--threads-of");
    const qint64 crashed = option(argc, argv, "--crashed");
    if (pid <= 0) {
        std::fputs("usage: jxcrash-threads --threads-of PID --crashed TID [--crashed-registers HEX,...]\n", stderr);
        return 2;
    }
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
