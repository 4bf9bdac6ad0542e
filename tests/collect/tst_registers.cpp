// SPDX-License-Identifier: MIT
// The crashing thread's registers, as the signal context gives them: a
// jump to a bad address faults with that address in the instruction
// pointer, which the crash log must show by name.
#include <QRegularExpression>
#include <QtTest>
#include <csetjmp>
#include <csignal>

#include "JxRegisters_p.h"

namespace {
// Jumps to a bad address, catches the SIGSEGV, and checks that the registers taken from the signal
// context are written as XML with that address in the instruction pointer. The handler fills the
// register set and jumps back into the test, which then formats it. Both objects have file scope
// because a signal handler gets no argument of the test's own, and the jump buffer must be set
// before the fault.
JxRegisterSet s_captured;
sigjmp_buf s_back;

void onFault(int, siginfo_t *, void *context)
{
    JxRegisters::capture(context, &s_captured);
    // Returning normally would resume at the bad address and fault again. The value 1 makes
    // sigsetjmp() return non-zero, so the test skips the jump the second time.
    siglongjmp(s_back, 1);
}
} // namespace

class tst_Registers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void instructionPointerOfAJumpToABadAddress();
};

void tst_Registers::instructionPointerOfAJumpToABadAddress()
{
#if !defined(__linux__) || !(defined(__x86_64__) || defined(__aarch64__))
    QSKIP("registers are read on Linux x86-64 and AArch64 only");
#else
    struct sigaction action = {};
    struct sigaction previous;
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    QCOMPARE(sigaction(SIGSEGV, &action, &previous), 0);
    const quintptr bad = 0x1234560;
    // The second argument saves the signal mask, so jumping out of the handler also unblocks
    // SIGSEGV.
    if (sigsetjmp(s_back, 1) == 0) {
        void (*jump)() = reinterpret_cast<void (*)()>(bad);
        jump();
    }
    sigaction(SIGSEGV, &previous, nullptr);

    QString xml;
    JxRegisters::append(xml, s_captured);
#if defined(__x86_64__)
    const char *pc = "rip";
#else
    const char *pc = "pc";
#endif
    const QRegularExpression value(QStringLiteral(" %1=\"0x([0-9a-f]{16})\"").arg(QLatin1String(pc)));
    const QRegularExpressionMatch m = value.match(xml);
    QVERIFY2(m.hasMatch(), qPrintable(xml));
    QCOMPARE(m.captured(1).toULongLong(nullptr, 16), quint64(bad));
    QVERIFY(xml.startsWith(QLatin1String("\n    <Registers ")));
    QVERIFY(xml.endsWith(QLatin1String("/>")));
#if defined(__x86_64__)
    QVERIFY(xml.contains(QLatin1String(" cr2=\"0x0000000001234560\""))); // the fault address
    QVERIFY(xml.contains(QLatin1String(" rax=\"0x")));
    QVERIFY(xml.contains(QLatin1String(" eflags=\"0x")));
#endif
    // A set that was never captured must add no element at all.
    JxRegisterSet none;
    QString empty;
    JxRegisters::append(empty, none);
    QVERIFY(empty.isEmpty());
#endif
}

QTEST_GUILESS_MAIN(tst_Registers)
#include "tst_registers.moc"
