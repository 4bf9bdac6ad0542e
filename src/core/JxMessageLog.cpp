// SPDX-License-Identifier: MIT
#include "JxMessageLog_p.h"
#include "JxRunRecord_p.h"

#include <QDateTime>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "JxCrashRecord_p.h"
#include "crMessageLog.h"

namespace {

// The ring size until setSize changes it. Messages and breadcrumbs have a ring each, so by default
// up to 200 of both are kept.
constexpr int s_defaultSize = 200;
// Also the largest capacity collectRemote believes when it reads a ring header from another
// process, so it bounds the allocation made there.
constexpr int s_maximumSize = 100000;

// Shares the type field with QtMsgType, whose values start at 0, so -1 cannot collide with a Qt
// message.
enum : qint32 { Breadcrumb = -1 };

struct Slot
{
    // 0: never written; odd: a writer is filling it; even: whole.
    std::atomic<quint64> stamp{0};
    // Nanoseconds of the wall clock, taken when the slot is claimed, not when it is published.
    qint64 timeNs = 0; // also the order across both rings, for the merge
    qint32 type = 0;
    qint32 tid = 0;
    // Neither category nor text is zero-terminated in a slot; these lengths in bytes are the only
    // mark of where they end.
    quint16 categoryLength = 0;
    quint16 textLength = 0;
    // PR_GET_NAME writes up to 16 bytes including the zero, so this and ThreadIdentity::name must
    // both stay that long.
    char thread[16] = {};
    char category[JxMessageLog::s_categoryLimit] = {};
    char text[JxMessageLog::s_textLimit] = {};
};

// Plain members only: the crash helper reads a ring out of the crashed
// process's memory by this very layout.
struct Ring
{
    // Capacity 0 is a real ring without cells. It stands for a log that is off, as opposed to a
    // null pointer, which means no ring has been made yet.
    explicit Ring(int capacity)
        : capacity(capacity)
        , cells(capacity > 0 ? new Slot[size_t(capacity)] : nullptr)
    {
    }
    int capacity;
    // Counts every claim and is not wrapped by hand; claim takes it modulo the capacity to find
    // the cell.
    std::atomic<quint64> next{0};
    Slot *cells; // never freed, as the ring
};

std::atomic<int> s_size{s_defaultSize};
// A ring replaced by a new size is never freed: a writer may still hold it.
std::atomic<Ring *> s_messages{nullptr};
// Kept apart from the messages so that a flood of log output cannot push the breadcrumbs out.
std::atomic<Ring *> s_breadcrumbs{nullptr};

QtMessageHandler s_previousHandler = nullptr;
std::terminate_handler s_previousTerminate = nullptr;
std::atomic<bool> s_installed{false};

struct CrashMessageSlot
{
    // Set only after the texts are complete, whereas s_crashMessageTaken is set before they are
    // written. Readers must test this one.
    std::atomic<bool> set{false};
    char kind[16] = {};
    char text[JxMessageLog::s_textLimit] = {};
    char type[256] = {};
};
CrashMessageSlot s_crashMessage;
std::atomic_flag s_crashMessageTaken = ATOMIC_FLAG_INIT;

// A ring of the current size, made on first use; null while the log is off.
Ring *ring(std::atomic<Ring *> &which)
{
    // On a failed exchange below, current receives the ring another thread stored first, so both
    // threads go on with the same ring.
    Ring *current = which.load(std::memory_order_acquire);
    if (current)
        return current->capacity > 0 ? current : nullptr;
    const int size = s_size.load();
    auto made = std::make_unique<Ring>(size);
    if (which.compare_exchange_strong(current, made.get()))
        current = made.release();
    return current->capacity > 0 ? current : nullptr;
}

// Copies at most limit bytes of UTF-8 text, never cutting a character.
quint16 copyUtf8(char *to, int limit, const char *from, size_t length)
{
    size_t n = std::min(length, size_t(limit));
    // from[n] is the first byte left out. While it is a continuation byte the cut falls inside a
    // character, so n moves back to that character's lead byte. With limit 4 and the bytes 61 62
    // 63 C3 A9, from[4] is A9, n becomes 3, and only the three whole characters are copied.
    if (n < length)
        while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(to, from, n);
    return quint16(n);
}

// UTF-16 to UTF-8 straight into the slot, stopping before a character that
// would not fit: no allocation on the path of every message.
quint16 copyUtf16(char *to, int limit, QStringView text)
{
    int at = 0;
    const qsizetype size = text.size();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            if (at == limit)
                break;
            to[at++] = char(c);
            continue;
        }
        // A valid pair uses up two units, hence the ++i. A surrogate without its partner has no
        // UTF-8 form and becomes U+FFFD, which keeps the slot's text valid.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]))
            c = QChar::surrogateToUcs4(char16_t(c), units[++i]);
        else if (QChar::isSurrogate(c))
            c = 0xFFFD;
        char buffer[4];
        int n;
        // The code point's bits are split into groups of six behind a lead byte that tells the
        // length. U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
        if (c < 0x800) {
            buffer[0] = char(0xC0 | (c >> 6));
            buffer[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buffer[0] = char(0xE0 | (c >> 12));
            buffer[1] = char(0x80 | ((c >> 6) & 0x3F));
            buffer[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buffer[0] = char(0xF0 | (c >> 18));
            buffer[1] = char(0x80 | ((c >> 12) & 0x3F));
            buffer[2] = char(0x80 | ((c >> 6) & 0x3F));
            buffer[3] = char(0x80 | (c & 0x3F));
            n = 4;
        }
        // Stops instead of skipping the character: a shorter one further on might still fit, and
        // the text would then no longer be a plain beginning of the message.
        if (at + n > limit)
            break;
        std::memcpy(to + at, buffer, size_t(n));
        at += n;
    }
    return quint16(at);
}

// Asking the kernel for the thread's name costs a system call, more than
// the rest of an entry: it is asked again every so many entries, since a
// thread may be named after its first message.
struct ThreadIdentity
{
    qint32 tid = 0;
    unsigned entries = 0;
    char name[16] = {};
};
thread_local ThreadIdentity t_identity;
constexpr unsigned s_nameRefresh = 64;

// The wall clock, because format prints these values as dates. If the clock is set back, later
// entries sort before earlier ones.
qint64 nowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Claims the ring's next slot; null when a slow writer still fills it (the
// entry is dropped rather than waited for).
Slot *claim(Ring *ring, quint64 *stamp)
{
    // Every claim gets its own index, so its stamp is unique in the ring. With capacity 200, index
    // 205 takes cell 5 with stamp 411 while it is being filled and 412 once published; the next
    // index for that cell, 405, gives 811 and 812.
    const quint64 index = ring->next.fetch_add(1, std::memory_order_relaxed);
    Slot &slot = ring->cells[index % quint64(ring->capacity)];
    quint64 expected = slot.stamp.load(std::memory_order_relaxed);
    if (expected & 1)
        return nullptr;
    *stamp = 2 * index + 1;
    // Fails when another writer took the cell after the load above; that entry is dropped as well.
    if (!slot.stamp.compare_exchange_strong(expected, *stamp, std::memory_order_acquire))
        return nullptr;
    return &slot;
}

// The system calls for the name fall on a thread's entries 1, 65, 129 and so on, so a renamed
// thread may show its old name for up to 64 entries. The tid is asked for just once.
void stampIdentity(Slot *slot)
{
    ThreadIdentity &self = t_identity;
    if (self.entries++ % s_nameRefresh == 0) {
        if (self.tid == 0)
            self.tid = qint32(gettid());
        prctl(PR_GET_NAME, self.name, 0, 0, 0);
    }
    slot->tid = self.tid;
    std::memcpy(slot->thread, self.name, sizeof slot->thread);
    slot->timeNs = nowNs();
}

// Turns the odd stamp even. The release order makes the slot's contents visible to a reader that
// sees the new stamp, so this must come after the last write to the slot.
void publish(Slot *slot, quint64 stamp)
{
    slot->stamp.store(stamp + 1, std::memory_order_release);
}

// Writes into fixed buffers and allocates nothing. The flag is never cleared, so later calls
// change nothing, such as the one for a fatal message that follows an exception.
void recordCrashMessage(const char *kind, const char *text, size_t textLength, const char *type)
{
    // The first one wins: it is what started the end.
    if (s_crashMessageTaken.test_and_set())
        return;
    // In the crash record, where the helper reads it too; here before
    // installation made one.
    JxCrashRecord *record = JxCrashRecords::current();
    // The sizes below are those of s_crashMessage even when the record is written, so the record's
    // three buffers must be at least as large.
    char *kindTo = record ? record->messageKind : s_crashMessage.kind;
    char *textTo = record ? record->messageText : s_crashMessage.text;
    char *typeTo = record ? record->messageType : s_crashMessage.type;
    copyUtf8(kindTo, int(sizeof s_crashMessage.kind) - 1, kind, std::strlen(kind));
    textTo[copyUtf8(textTo, int(sizeof s_crashMessage.text) - 1, text, textLength)] = 0;
    if (type)
        typeTo[copyUtf8(typeTo, int(sizeof s_crashMessage.type) - 1, type, std::strlen(type))] = 0;
    // Last, with release order: crashMessage reads the texts only after an acquire load of this
    // flag has shown them complete.
    if (record)
        record->messageSet.store(1, std::memory_order_release);
    else
        s_crashMessage.set.store(true, std::memory_order_release);
}

// Runs in place of the previous terminate handler and then passes on to it. Without an active
// exception, as when a joinable std::thread is destroyed, nothing is recorded.
void onTerminate()
{
    if (std::exception_ptr exception = std::current_exception()) {
        QByteArray type;
        if (const std::type_info *info = abi::__cxa_current_exception_type()) {
            int status = 0;
            // The demangled name comes from malloc and must be freed here; when demangling fails,
            // the mangled name is used as it is.
            char *readable = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
            type = readable ? QByteArray(readable) : QByteArray(info->name());
            std::free(readable);
        }
        QByteArray what;
        // Rethrowing is the way to reach what() through an exception_ptr. Something thrown that is
        // not a std::exception leaves the text empty, and the type name alone describes it.
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        recordCrashMessage("exception", what.constData(), size_t(what.size()), type.constData());
    }
    (s_previousTerminate ? s_previousTerminate : std::abort)();
}

const char *typeName(qint32 type)
{
    switch (type) {
    case Breadcrumb: return "breadcrumb";
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    default: return "message";
    }
}

// An entry taken out of its slot, with its own storage, so that sorting and formatting no longer
// depend on the ring.
struct Copy
{
    qint64 timeNs;
    qint32 type;
    qint32 tid;
    QByteArray thread, category, text;
};

// Reads without stopping the writers: the stamp is loaded, the slot copied, and the copy kept only
// if the stamp is still the same. If it went from 412 to 811 meanwhile, the copy may mix two
// entries and is dropped.
void collect(const Slot *cells, int capacity, QList<Copy> *out)
{
    for (int i = 0; i < capacity; ++i) {
        const Slot &slot = cells[size_t(i)];
        const quint64 before = slot.stamp.load(std::memory_order_acquire);
        if (before == 0 || (before & 1))
            continue;
        Copy copy;
        copy.timeNs = slot.timeNs;
        copy.type = slot.type;
        copy.tid = slot.tid;
        copy.thread = QByteArray(slot.thread, int(strnlen(slot.thread, sizeof slot.thread)));
        // The length may be read while a writer changes it, so it is clamped to the array before
        // it is used; the stamp check comes too late to prevent an overread.
        copy.category = QByteArray(slot.category, std::min<int>(slot.categoryLength, sizeof slot.category));
        copy.text = QByteArray(slot.text, std::min<int>(slot.textLength, sizeof slot.text));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.stamp.load(std::memory_order_relaxed) == before)
            out->append(copy);
    }
}

} // namespace

void JxMessageLog::install()
{
    if (s_installed.exchange(true))
        return;
    // Both rings are made now, so that the first message does not have to allocate them.
    ring(s_messages);
    ring(s_breadcrumbs);
    // Passes the addresses of the two pointers, not of the rings, so that a reader in another
    // process also finds a ring that setSize put in later.
    JxCrashRecords::setMessageRings(quint64(quintptr(&s_messages)), quint64(quintptr(&s_breadcrumbs)));
    s_previousHandler = qInstallMessageHandler(handleMessage);
    s_previousTerminate = std::set_terminate(onTerminate);
}

void JxMessageLog::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Recorded before anything else, since Qt ends the process after a fatal message and the
    // previous handler may not return. This also happens while the log is off.
    if (type == QtFatalMsg) {
        const QByteArray text = message.toUtf8();
        // qt_assert and qt_assert_x word their messages so.
        const bool assert = message.startsWith(QLatin1String("ASSERT: ")) || message.startsWith(QLatin1String("ASSERT failure in "));
        recordCrashMessage(assert ? "assert" : "fatal", text.constData(), size_t(text.size()), nullptr);
    }
    if (Ring *messages = ring(s_messages)) {
        quint64 stamp = 0;
        if (Slot *slot = claim(messages, &stamp)) {
            stampIdentity(slot);
            slot->type = qint32(type);
            const char *category = context.category ? context.category : "default";
            slot->categoryLength = copyUtf8(slot->category, s_categoryLimit, category, std::strlen(category));
            slot->textLength = copyUtf16(slot->text, s_textLimit, message);
            publish(slot, stamp);
        }
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Accepts 0 to 100000. With 0, both rings get no cells and ring() returns null, which turns the
// log off. Entries in the old rings no longer appear in text().
int JxMessageLog::setSize(int messages)
{
    if (messages < 0 || messages > s_maximumSize)
        return -1;
    s_size.store(messages);
    // Rings of the new size; the old ones stay allocated for a writer that
    // may still be in them.
    s_messages.store(new Ring(messages), std::memory_order_release);
    s_breadcrumbs.store(new Ring(messages), std::memory_order_release);
    return 0;
}

int JxMessageLog::size()
{
    return s_size.load();
}

int JxMessageLog::addBreadcrumb(const char *category, const char *message)
{
    if (!message)
        return -1;
    // The run's own ring outlives a SIGKILL; this one a crash only.
    JxRunRecord::noteBreadcrumb(category, message);
    Ring *breadcrumbs = ring(s_breadcrumbs);
    if (!breadcrumbs)
        return -1;
    quint64 stamp = 0;
    Slot *slot = claim(breadcrumbs, &stamp);
    if (!slot)
        return 0; // dropped, never waited for
    stampIdentity(slot);
    slot->type = Breadcrumb;
    const char *name = category ? category : "";
    slot->categoryLength = copyUtf8(slot->category, s_categoryLimit, name, std::strlen(name));
    slot->textLength = copyUtf8(slot->text, s_textLimit, message, strnlen(message, s_textLimit + 4));
    publish(slot, stamp);
    return 0;
}

namespace {

QByteArray format(QList<Copy> entries)
{
    // The rings were collected one after the other, each in cell order, so time is what merges
    // them. Entries with equal times keep the order they were collected in.
    std::stable_sort(entries.begin(), entries.end(), [](const Copy &a, const Copy &b) { return a.timeNs < b.timeNs; });
    QByteArray out;
    for (const Copy &e : std::as_const(entries)) {
        out += QDateTime::fromMSecsSinceEpoch(e.timeNs / 1000000, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        out += ' ';
        out += typeName(e.type);
        out += ' ';
        out += e.category.isEmpty() ? QByteArray("-") : e.category;
        out += " [";
        out += e.thread.isEmpty() ? QByteArray("?") : e.thread;
        out += ' ';
        out += QByteArray::number(e.tid);
        out += "] ";
        // One entry a line: later lines of a message are indented under it.
        QByteArray text = e.text;
        // Carriage returns go first, so that a CR LF pair leaves a single line break, which is
        // then indented.
        text.replace('\r', "");
        text.replace('\n', "\n    ");
        out += text;
        out += '\n';
    }
    return out;
}


// A ring of another process, through the pages the kernel maps for it;
// empty when it cannot be read whole.
void collectRemote(pid_t pid, quint64 ringPointerAddress, QList<Copy> *out)
{
    // process_vm_readv may transfer fewer bytes than asked for; anything but the full size counts
    // as a failure.
    auto read = [pid](void *to, size_t size, quint64 from) {
        iovec local{to, size};
        iovec remote{reinterpret_cast<void *>(from), size};
        return process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(size);
    };
    quint64 ringAddress = 0;
    if (!ringPointerAddress || !read(&ringAddress, sizeof ringAddress, ringPointerAddress) || !ringAddress)
        return;
    // Raw bytes instead of a Ring object, whose constructor would allocate cells. The cells
    // pointer found in them is an address in the other process and must only be passed to read,
    // never followed here.
    alignas(Ring) unsigned char raw[sizeof(Ring)];
    if (!read(raw, sizeof raw, ringAddress))
        return;
    const Ring *ring = reinterpret_cast<const Ring *>(raw);
    const int capacity = ring->capacity;
    if (capacity <= 0 || capacity > s_maximumSize)
        return;
    // The whole cell array is copied over first, so collect then works on local memory. Slots that
    // were being written keep their odd stamp and are skipped.
    std::unique_ptr<Slot[]> cells(new Slot[size_t(capacity)]);
    if (!read(cells.get(), sizeof(Slot) * size_t(capacity), quint64(quintptr(ring->cells))))
        return;
    collect(cells.get(), capacity, out);
}

} // namespace

// Does not go through ring(), so asking for the text never creates a ring. One of capacity 0 adds
// nothing.
QByteArray JxMessageLog::text()
{
    QList<Copy> entries;
    for (std::atomic<Ring *> *which : {&s_messages, &s_breadcrumbs})
        if (Ring *ring = which->load(std::memory_order_acquire))
            collect(ring->cells, ring->capacity, &entries);
    return format(entries);
}

QByteArray JxMessageLog::textOfProcess(qint64 pid, const JxCrashRecord *record)
{
    QList<Copy> entries;
    if (record)
        for (quint64 address : record->messageRings)
            collectRemote(pid_t(pid), address, &entries);
    return format(entries);
}

// The record comes first; the static slot holds a message recorded before there was a record. With
// neither set, all three strings stay empty.
JxMessageLog::CrashMessage JxMessageLog::crashMessage(const JxCrashRecord *record)
{
    CrashMessage message;
    const char *kind = nullptr, *text = nullptr, *type = nullptr;
    if (record && record->messageSet.load(std::memory_order_acquire)) {
        kind = record->messageKind;
        text = record->messageText;
        type = record->messageType;
    } else if (s_crashMessage.set.load(std::memory_order_acquire)) {
        kind = s_crashMessage.kind;
        text = s_crashMessage.text;
        type = s_crashMessage.type;
    } else {
        return message;
    }
    message.kind = QString::fromUtf8(kind, int(strnlen(kind, sizeof s_crashMessage.kind)));
    message.text = QString::fromUtf8(text, int(strnlen(text, sizeof s_crashMessage.text)));
    message.type = QString::fromUtf8(type, int(strnlen(type, sizeof s_crashMessage.type)));
    return message;
}

JxMessageLog::CrashMessage JxMessageLog::crashMessage()
{
    return crashMessage(JxCrashRecords::current());
}

// Works before install too, because setSize puts the rings in place itself.
int crSetMessageLogSize(int messages)
{
    return JxMessageLog::setSize(messages);
}

// Also works before install: the first breadcrumb makes its ring.
int crAddBreadcrumb(const char *category, const char *message)
{
    return JxMessageLog::addBreadcrumb(category, message);
}
