// SPDX-License-Identifier: MIT
// Where a stack captured in a signal handler begins: at the interrupted
// instruction, whatever the unwinder found above it.
#include <QtTest>

#include "JxFaultStart_p.h"

namespace {

using Stack = QList<quint64>;

// A register set whose program counter (and stack pointer) are given.
JxRegisterSet interruptedAt(quint64 pc, quint64 sp = 0)
{
    JxRegisterSet set;
#if defined(__x86_64__)
    set.count = 21;
    set.values[16] = pc;
    set.values[7] = sp;
#elif defined(__aarch64__)
    set.count = 34;
    set.values[32] = pc;
    set.values[31] = sp;
    set.values[30] = 0x555;
#else
    Q_UNUSED(pc);
    Q_UNUSED(sp);
#endif
    return set;
}

// Handler frames, then the trampoline: what backtrace() gives in a handler.
const quint64 s_trampoline = 0x7f00;
const Stack s_handler{0x1001, 0x1002, 0x1003, s_trampoline};

} // namespace

class tst_FaultStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trimmed_data();
    void trimmed();
    void callerOfAJumpToNowhere();
};

void tst_FaultStart::trimmed_data()
{
    QTest::addColumn<Stack>("captured");
    QTest::addColumn<quint64>("pc");
    QTest::addColumn<quint64>("trampoline");
    QTest::addColumn<int>("room");
    QTest::addColumn<Stack>("expected");
    QTest::newRow("below the trampoline") << s_handler + Stack{0x400, 0x401, 0x402} << quint64(0x400) << s_trampoline
                                          << 16 << Stack{0x400, 0x401, 0x402};
    QTest::newRow("no handler frames") << Stack{0x400, 0x401} << quint64(0x400) << quint64(0) << 16 << Stack{0x400, 0x401};
    QTest::newRow("stopped at the fault, trampoline known")
        << s_handler << quint64(0x400) << s_trampoline << 16 << Stack{0x400};
    QTest::newRow("the fault unseen, frames below the trampoline kept")
        << s_handler + Stack{0x401, 0x402} << quint64(0x400) << s_trampoline << 16 << Stack{0x400, 0x401, 0x402};
    QTest::newRow("neither the fault nor the trampoline: the fault first")
        << Stack{0x1001, 0x1002} << quint64(0x400) << quint64(0) << 16 << Stack{0x400, 0x1001, 0x1002};
    QTest::newRow("full: the outermost frame makes room")
        << Stack{0x1001, 0x1002} << quint64(0x400) << quint64(0) << 2 << Stack{0x400, 0x1001};
}

void tst_FaultStart::trimmed()
{
#if !defined(__x86_64__) && !defined(__aarch64__)
    QSKIP("registers are read on x86-64 and AArch64 only");
#endif
    QFETCH(Stack, captured);
    QFETCH(quint64, pc);
    QFETCH(quint64, trampoline);
    QFETCH(int, room);
    QFETCH(Stack, expected);
    Stack addresses = captured;
    addresses.resize(qMax<qsizetype>(room, captured.size()));
    const int count = JxFaultStart::trim(addresses.data(), int(qMin<qsizetype>(captured.size(), room)), room,
                                         interruptedAt(pc), trampoline, false);
    QCOMPARE(addresses.mid(0, count), expected);
    QVERIFY(JxFaultStart::startsAtFault(addresses.constData(), count, interruptedAt(pc)));

    // Without a signal context, nothing is known to drop.
    Stack untouched = captured;
    QCOMPARE(JxFaultStart::trim(untouched.data(), int(untouched.size()), int(untouched.size()), JxRegisterSet(),
                                trampoline, false),
             int(captured.size()));
    QCOMPARE(untouched, captured);
}

// A call through a null pointer faults fetching address 0, where the
// unwinder can go no further: the caller is where the call left it.
void tst_FaultStart::callerOfAJumpToNowhere()
{
#if defined(__x86_64__)
    const quint64 returnAddress = 0x4567;
    const quint64 stack[2] = {returnAddress, 0};
    const JxRegisterSet registers = interruptedAt(0, quintptr(stack));
#elif defined(__aarch64__)
    const quint64 returnAddress = 0x555; // the link register
    const JxRegisterSet registers = interruptedAt(0, 0);
#else
    QSKIP("registers are read on x86-64 and AArch64 only");
#endif
    Stack addresses = s_handler;
    addresses.resize(8);
    const int count = JxFaultStart::trim(addresses.data(), int(s_handler.size()), 8, registers, s_trampoline, true);
    QCOMPARE(addresses.mid(0, count), (Stack{0, returnAddress}));
#if defined(__x86_64__)
    // A stack pointer that points nowhere gives no caller, and no fault.
    Stack lost = s_handler;
    const int alone = JxFaultStart::trim(lost.data(), int(lost.size()), int(lost.size()), interruptedAt(0, 0x10), s_trampoline, true);
    QCOMPARE(lost.mid(0, alone), Stack{0});
#endif
}

QTEST_GUILESS_MAIN(tst_FaultStart)
#include "tst_faultstart.moc"
