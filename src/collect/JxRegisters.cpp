// SPDX-License-Identifier: MIT
#include "JxRegisters_p.h"

#include <QStringList>
#include <iterator>

#include "JxXmlText_p.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <ucontext.h>
// Copies an interrupted thread's general registers out of its signal context into a fixed array,
// and turns that array into other forms: the unwinder's numbering, a crash log element, and a text
// argument for another process. A value is known by its position alone. capture sets that order,
// and the name tables, s_dwarf, s_pc and s_sp are all indexes into it, so they have to change
// together. On a platform not handled here capture leaves count at 0, and the readers then report
// failure or write nothing.
#define JX_HAVE_REGISTERS 1
#endif

namespace {

#if defined(JX_HAVE_REGISTERS) && defined(__x86_64__)
// Pairs a printed name with the register's index in gregs. The position of the entry in
// s_registers is the position of its value in the set.
struct Named
{
    const char *name;
    int index;
};
// The order debuggers show them in.
const Named s_registers[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"trapno", REG_TRAPNO}, {"err", REG_ERR},
    {"cr2", REG_CR2},
};
// capture stores one value per entry with no bound check of its own, so this check is what keeps
// it inside values.
static_assert(std::size(s_registers) <= JxRegisterSet::s_max, "room for every register");
#endif

#if defined(JX_HAVE_REGISTERS) && defined(__aarch64__)
// In the order capture stores them: x0 to x30 at 0 to 30, then sp at 31, pc at 32 and pstate at
// 33.
const char *const s_names[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
                               "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
                               "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30", "sp",  "pc",
                               "pstate"};
#endif

} // namespace

void JxRegisters::capture(const void *ucontext, JxRegisterSet *set) noexcept
{
    // Cleared first, so that a null context leaves an empty set whatever it held before.
    set->count = 0;
    if (!ucontext)
        return;
#if defined(JX_HAVE_REGISTERS) && defined(__x86_64__)
    const auto *context = static_cast<const ucontext_t *>(ucontext);
    int i = 0;
    for (const Named &r : s_registers)
        set->values[i++] = quint64(context->uc_mcontext.gregs[r.index]);
    set->count = i;
#elif defined(JX_HAVE_REGISTERS) && defined(__aarch64__)
    const auto *context = static_cast<const ucontext_t *>(ucontext);
    int i = 0;
    for (; i < 31; ++i)
        set->values[i] = context->uc_mcontext.regs[i];
    set->values[i++] = context->uc_mcontext.sp;
    set->values[i++] = context->uc_mcontext.pc;
    set->values[i++] = context->uc_mcontext.pstate;
    set->count = i;
#endif
}

namespace {

#if defined(JX_HAVE_REGISTERS) && defined(__x86_64__)
// Where each DWARF register (rax, rdx, rcx, rbx, rsi, rdi, rbp, rsp,
// r8 to r15, then the return address column, rip) is in the set.
const int s_dwarf[] = {0, 3, 2, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// An index into the set, not a DWARF number: rip is the seventeenth entry of s_registers.
const int s_pc = 16;
const int s_sp = 7;
#elif defined(JX_HAVE_REGISTERS) && defined(__aarch64__)
// x0 to x30, then sp; the pc has no DWARF number of its own.
const int s_dwarf[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const int s_pc = 32;
const int s_sp = 31;
#endif

} // namespace

namespace {

// Leaves *value untouched when it returns false. The callers pass -1 where the platform has no
// known position, which fails here like an empty set.
bool valueAt(const JxRegisterSet &set, int index, quint64 *value) noexcept
{
    if (index < 0 || set.count <= index)
        return false;
    *value = set.values[index];
    return true;
}

} // namespace

bool JxRegisters::programCounter(const JxRegisterSet &set, quint64 *pc) noexcept
{
#if defined(JX_HAVE_REGISTERS)
    return valueAt(set, s_pc, pc);
#else
    return valueAt(set, -1, pc);
#endif
}

bool JxRegisters::stackPointer(const JxRegisterSet &set, quint64 *sp) noexcept
{
#if defined(JX_HAVE_REGISTERS)
    return valueAt(set, s_sp, sp);
#else
    return valueAt(set, -1, sp);
#endif
}

int JxRegisters::dwarfRegisters(const JxRegisterSet &set, quint64 *out, int max) noexcept
{
#if defined(JX_HAVE_REGISTERS)
    const int count = int(std::size(s_dwarf));
    // All or nothing: a set too short to reach the pc, or an out too small for the whole table,
    // gives 0 and writes nothing.
    if (set.count <= s_pc || max < count)
        return 0;
    // On x86-64, DWARF register 1 is rdx: s_dwarf[1] is 3, and values[3] holds rdx.
    for (int i = 0; i < count; ++i)
        out[i] = set.values[s_dwarf[i]];
    return count;
#else
    Q_UNUSED(set);
    Q_UNUSED(out);
    Q_UNUSED(max);
    return 0;
#endif
}

const char *JxRegisters::name(int i)
{
#if defined(JX_HAVE_REGISTERS) && defined(__x86_64__)
    // An index out of range gives an empty string, not null, so the result can be used as text
    // unchecked.
    return i >= 0 && i < int(std::size(s_registers)) ? s_registers[i].name : "";
#elif defined(JX_HAVE_REGISTERS) && defined(__aarch64__)
    return i >= 0 && i < int(std::size(s_names)) ? s_names[i] : "";
#else
    Q_UNUSED(i);
    return "";
#endif
}

void JxRegisters::append(QString &xml, const JxRegisterSet &set)
{
    if (set.count <= 0)
        return;
    xml += QLatin1String("\n    <Registers");
    // Values are padded to 16 digits: 255 is written as 0x00000000000000ff.
    for (int i = 0; i < set.count && i < JxRegisterSet::s_max; ++i)
        JxXmlText::appendAttribute(xml, QString::fromLatin1(name(i)), QStringLiteral("0x%1").arg(set.values[i], 16, 16, QLatin1Char('0')));
    xml += QLatin1String("/>");
}

// Hexadecimal without prefix or padding, in the set's order: the values 255 and 16 become "ff,10".
// An empty set gives an empty text, which fromArgument reads back as an empty set.
QString JxRegisters::toArgument(const JxRegisterSet &set)
{
    QStringList values;
    for (int i = 0; i < set.count && i < JxRegisterSet::s_max; ++i)
        values << QString::number(set.values[i], 16);
    return values.join(QLatin1Char(','));
}

JxRegisterSet JxRegisters::fromArgument(const QString &text)
{
    JxRegisterSet set;
    const QStringList values = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Refused before anything is stored, since values has room for s_max entries.
    if (values.size() > JxRegisterSet::s_max)
        return set;
    for (int i = 0; i < values.size(); ++i) {
        bool ok = false;
        set.values[i] = values[i].toULongLong(&ok, 16);
        // A fresh set, so that the values read before the bad one are not handed out.
        if (!ok)
            return JxRegisterSet();
    }
    set.count = int(values.size());
    return set;
}
