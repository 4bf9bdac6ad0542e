// SPDX-License-Identifier: MIT
#include "JxMinimalReport_p.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JxCrashRecord_p.h"
#include "JxRegisters_p.h"

namespace {

// Everything below is filled before any crash; the watchdog only reads it.
char s_folderTemplate[1024]; // <temporary folder>/jxcrashrpt-XXXXXX
// Holds 39 characters and the terminator, enough for the 36 characters readMarker() insists on.
char s_guid[40];
char s_reason[256];
bool s_agreed = false;
// Stays -1 until prepare() succeeds in opening the maps; readMappings() then leaves the table
// empty and frames are written by address alone.
int s_mapsFd = -1;
// Kept open so that a process out of descriptors still has the few the
// report needs: each is closed just before a descriptor is made.
int s_spare[3] = {-1, -1, -1};

// The crashed process's mappings, read at the crash into static memory.
char s_maps[1 << 19];
// One line of the maps text. The range is half open: start belongs to it, end does not.
struct Mapping
{
    quint64 start, end, offset;
    const char *path; // into s_maps; null for an anonymous mapping
    bool readable;
};
Mapping s_mappings[8192];
int s_mappingCount = 0;
// The modules the frames lie in, in order of first use.
struct Module
{
    // Borrowed from s_maps like Mapping::path, so the table is void once readMappings() runs
    // again; callers reset s_moduleCount right after it.
    const char *path;
    quint64 base, end;
};
Module s_modules[256];
int s_moduleCount = 0;

// Cuts the text to size - 1 bytes and terminates it, so size must be at least 1. The cut counts
// bytes and may fall inside a UTF-8 character.
void copyText(char *to, size_t size, const QByteArray &from)
{
    const size_t n = qMin(size - 1, size_t(from.size()));
    std::memcpy(to, from.constData(), n);
    to[n] = '\0';
}

// Gives up one spare per call, the first still open, and does nothing once all are gone. Only
// prepare() refills them.
void releaseSpare()
{
    for (int &fd : s_spare)
        if (fd >= 0) {
            close(fd);
            fd = -1;
            return;
        }
}

// A file's text, built in a fixed buffer and written as it fills.
class Out
{
public:
    explicit Out(int fd) : m_fd(fd) {}
    ~Out() { flush(); }
    bool ok() const { return m_ok; }
    void put(const char *text) { put(text, std::strlen(text)); }
    // Text longer than the free room is split: with 8190 bytes used, a 5-byte text puts 2 in the
    // buffer, flushes, then puts the other 3 at its start.
    void put(const char *text, size_t n)
    {
        while (n > 0) {
            if (m_used == sizeof m_buffer)
                flush();
            const size_t room = qMin(n, sizeof m_buffer - m_used);
            std::memcpy(m_buffer + m_used, text, room);
            m_used += room;
            text += room;
            n -= room;
        }
    }
    void hex(quint64 value)
    {
        char digits[19] = "0x";
        char reversed[16];
        int n = 0;
        // The digits come out lowest first and are turned round below. The loop runs at least
        // once, so that 0 gives "0x0"; 16 digits hold the largest value.
        do {
            reversed[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value);
        for (int i = 0; i < n; ++i)
            digits[2 + i] = reversed[n - 1 - i];
        put(digits, size_t(2 + n));
    }
    void dec(qint64 value)
    {
        char reversed[24];
        int n = 0;
        const bool negative = value < 0;
        // Adding 1 before negating keeps the lowest qint64 from overflowing, as its positive
        // counterpart does not fit. For -5 this is 4 + 1 = 5.
        quint64 magnitude = negative ? quint64(-(value + 1)) + 1 : quint64(value);
        do {
            reversed[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (negative)
            put("-", 1);
        while (n > 0)
            put(&reversed[--n], 1);
    }
    // Expects 0 to 99; a larger value would give a character that is no digit.
    void twoDigits(int value)
    {
        const char text[2] = {char('0' + value / 10), char('0' + value % 10)};
        put(text, 2);
    }
    // An attribute's value: the five characters XML gives a meaning to, and
    // the control characters it cannot carry, escaped or left out.
    void escaped(const char *text)
    {
        for (; *text; ++text) {
            switch (*text) {
            case '<': put("&lt;"); break;
            case '>': put("&gt;"); break;
            case '&': put("&amp;"); break;
            case '"': put("&quot;"); break;
            case '\'': put("&apos;"); break;
            default:
                // Without the cast, the bytes of a UTF-8 character would be negative where char is
                // signed, and would be dropped along with the control characters.
                if (static_cast<unsigned char>(*text) >= 0x20)
                    put(text, 1);
            }
        }
    }
    // Repeats short and interrupted writes until the buffer is out. On any other failure the rest
    // of the buffer is dropped and m_ok stays false, while later text is still tried.
    void flush()
    {
        size_t done = 0;
        while (done < m_used) {
            const ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_ok = false;
                break;
            }
            done += size_t(n);
        }
        m_used = 0;
    }

private:
    // Not owned: the caller closes it, and only after the last flush.
    int m_fd;
    bool m_ok = true;
    size_t m_used = 0;
    char m_buffer[8192];
};

// Stops at the first character that is not a lowercase hex digit and leaves p on it, which is how
// readMappings() finds the next field. No digits at all give 0.
quint64 parseHex(const char *&p)
{
    quint64 value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + quint64(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + quint64(c - 'a' + 10);
        else
            return value;
    }
}

// /proc/self/maps through the descriptor opened at installation: a read
// regenerates it from the start, without the loader's lock.
void readMappings()
{
    s_mappingCount = 0;
    if (s_mapsFd < 0)
        return;
    size_t used = 0;
    for (;;) {
        // One byte is held back for the terminator. When the buffer is full the size asked for is
        // 0, the read returns 0 and the loop ends, so longer maps are cut off.
        const ssize_t n = pread(s_mapsFd, s_maps + used, sizeof s_maps - 1 - used, off_t(used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    s_maps[used] = '\0';
    char *line = s_maps;
    while (*line && s_mappingCount < int(sizeof s_mappings / sizeof *s_mappings)) {
        char *next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        // For "1000-3000 r-xp 00001000 08:01 42 /lib/a.so", start is 0x1000, end 0x3000, readable
        // true, offset 0x1000 and path "/lib/a.so".
        const char *p = line;
        Mapping m = {};
        m.start = parseHex(p);
        if (*p == '-') {
            m.end = parseHex(++p);
            // p stands on the space after the end address, so p[1] is the first permission letter.
            m.readable = p[1] == 'r';
            // perms, then the offset
            while (*p && *p != ' ')
                ++p;
            while (*p && *p == ' ')
                ++p;
            while (*p && *p != ' ')
                ++p;
            while (*p == ' ')
                ++p;
            m.offset = parseHex(p);
            // The newline is a terminator by now, so the search stays in this line. Names without
            // a slash, such as [heap], leave path null.
            m.path = std::strchr(p, '/');
            s_mappings[s_mappingCount++] = m;
        }
        if (!next)
            break;
        line = next;
    }
}

const Mapping *mappingOf(quint64 address)
{
    for (int i = 0; i < s_mappingCount; ++i)
        if (address >= s_mappings[i].start && address < s_mappings[i].end)
            return &s_mappings[i];
    return nullptr;
}

// Guards each direct read of a module's memory, where a bad address would fault again inside the
// watchdog. The range must lie in one mapping; the last comparison rejects a size that wraps past
// the top of the address space.
bool readableRange(quint64 from, quint64 size)
{
    const Mapping *m = mappingOf(from);
    return m && m->readable && from + size <= m->end && from + size >= from;
}

// Finds the module by path, or adds it on first use. Null for an address in no file mapping, and
// for a new module once the table is full; the frame then gets no module name.
const Module *moduleOf(quint64 address)
{
    const Mapping *m = mappingOf(address);
    if (!m || !m->path)
        return nullptr;
    for (int i = 0; i < s_moduleCount; ++i)
        if (std::strcmp(s_modules[i].path, m->path) == 0)
            return &s_modules[i];
    if (s_moduleCount == int(sizeof s_modules / sizeof *s_modules))
        return nullptr;
    Module module = {m->path, m->start, m->end};
    for (int i = 0; i < s_mappingCount; ++i) {
        const Mapping &other = s_mappings[i];
        if (!other.path || std::strcmp(other.path, m->path) != 0)
            continue;
        // The file's start is mapped at offset 0. With that mapping at 0x1000 and the code at
        // 0x2000, a frame at 0x2345 is written as +0x1345. If no mapping has offset 0, base stays
        // the start of the mapping the address was found in.
        if (other.offset == 0 && other.start < module.base)
            module.base = other.start;
        if (other.end > module.end)
            module.end = other.end;
    }
    s_modules[s_moduleCount] = module;
    return &s_modules[s_moduleCount++];
}

// The GNU build id from the module's notes, as loaded: it names the debug
// information that a later reader needs to name the frames.
void putBuildId(Out &out, const Module &module)
{
    // The base may not be an ELF header at all, as any mapped file can be a module; its
    // readability and then its magic are checked before the fields are used.
    if (!readableRange(module.base, sizeof(ElfW(Ehdr))))
        return;
    const auto *header = reinterpret_cast<const ElfW(Ehdr) *>(module.base);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_phentsize != sizeof(ElfW(Phdr)))
        return;
    const quint64 phdrs = module.base + header->e_phoff;
    if (!readableRange(phdrs, quint64(header->e_phnum) * sizeof(ElfW(Phdr))))
        return;
    const auto *ph = reinterpret_cast<const ElfW(Phdr) *>(phdrs);
    quint64 lowest = ~quint64(0);
    for (int i = 0; i < header->e_phnum; ++i)
        if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr < lowest)
            lowest = ph[i].p_vaddr;
    if (lowest == ~quint64(0))
        return;
    // What to add to a p_vaddr to get its address in memory. A library linked at 0 has its base as
    // bias; a program linked at 0x400000 and loaded there has 0.
    const quint64 bias = module.base - (lowest & ~quint64(sysconf(_SC_PAGESIZE) - 1));
    for (int i = 0; i < header->e_phnum; ++i) {
        if (ph[i].p_type != PT_NOTE)
            continue;
        quint64 at = bias + ph[i].p_vaddr;
        const quint64 end = at + ph[i].p_memsz;
        if (!readableRange(at, ph[i].p_memsz))
            continue;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
            const quint64 name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to 4 bytes. After the 12-byte note header, a
            // 4-byte name and a 20-byte build id put the next note 36 bytes on.
            const quint64 desc = name + ((note->n_namesz + 3) & ~3u);
            const quint64 next = desc + ((note->n_descsz + 3) & ~3u);
            // A note that claims to reach past its segment ends the walk, so the descriptor bytes
            // below stay within the range checked above.
            if (next > end)
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4
                && std::memcmp(reinterpret_cast<const void *>(name), "GNU", 4) == 0) {
                out.put(" BuildId=\"");
                const auto *bytes = reinterpret_cast<const unsigned char *>(desc);
                for (quint32 b = 0; b < note->n_descsz; ++b) {
                    const char pair[2] = {"0123456789abcdef"[bytes[b] >> 4], "0123456789abcdef"[bytes[b] & 15]};
                    out.put(pair, 2);
                }
                out.put("\"");
                return;
            }
            at = next;
        }
    }
}

// The fault's time in UTC, from the civil calendar's arithmetic: gmtime_r
// takes the time zone's lock.
void putTime(Out &out, qint64 seconds)
{
    static const char *const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    qint64 daysSinceEpoch = seconds / 86400;
    qint64 rest = seconds % 86400;
    // Division rounds towards zero, so a time before 1970 needs a step back: -1 becomes day -1
    // with 86399 seconds, 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --daysSinceEpoch;
    }
    // Day 0 was a Thursday, hence the table's order; the added 7 keeps days before 1970 from
    // giving a negative index.
    const int weekday = int(((daysSinceEpoch % 7) + 7) % 7);
    // Counts from 1 March of year 0, so that the leap day ends a year. For day 0, z is 719468, era
    // 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and year 369 + 1600 +
    // 1 = 1970.
    const qint64 z = daysSinceEpoch + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the year that began in March, so they belong to the next calendar
    // year.
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out.put(days[weekday]);
    out.put(" ");
    out.put(months[month - 1]);
    out.put(" ");
    out.dec(day);
    out.put(" ");
    out.twoDigits(int(rest / 3600));
    out.put(":");
    out.twoDigits(int(rest / 60 % 60));
    out.put(":");
    out.twoDigits(int(rest % 60));
    out.put(" ");
    out.dec(year);
}

const char *reasonOf(int signal)
{
    switch (signal) {
    case SIGILL: return "Illegal Instruction";
    case SIGFPE: return "Floating Point Exception";
    case SIGBUS: return "Segmentation Violation";
    case SIGUSR1: return s_reason;
    default: return nullptr;
    }
}

const char *helperEndText(int end)
{
    switch (end) {
    case JxCrashRecord::HelperNotStarted: return "not started";
    case JxCrashRecord::HelperEndedEarly: return "ended before the report was safe";
    case JxCrashRecord::HelperPastDeadline: return "past its deadline";
    default: return "not needed";
    }
}

// Needs readMappings() and an emptied module table before it. The text is complete in fd only on
// return, when the destructor of out flushes; callers sync or read it after that.
void writeLog(int fd, const JxCrashRecord *record)
{
    Out out(fd);
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Exception>\n    <ExceptionRecord DateTime=\"");
    putTime(out, record->realtimeSec);
    out.put("\" Reason=\"");
    if (const char *reason = reasonOf(record->signal)) {
        out.escaped(reason);
    } else {
        out.put("Unknown reason (");
        out.dec(record->signal);
        out.put(")");
    }
    out.put("\" Signal=\"");
    out.dec(record->signal);
    out.put("\" Code=\"");
    out.dec(record->code);
    out.put("\" Address=\"");
    out.hex(record->faultAddress);
    out.put("\"/>\n    <CallStack>");
    // Bounded by the array's size, so a damaged count cannot lead past the addresses.
    const int count = qBound(0, record->frameCount.load(), int(JxCrashRecord::s_maxFrames));
    for (int i = 0; i < count; ++i) {
        const quint64 address = record->addresses[i];
        out.put("\n        <Frame");
        if (const Module *module = moduleOf(address)) {
            out.put(" ModuleName=\"");
            out.escaped(module->path);
            out.put("\" Offset=\"+");
            out.hex(address - module->base);
            out.put("\"");
        }
        out.put(" Address=\"");
        out.hex(address);
        out.put("\"/>");
    }
    out.put("\n    </CallStack>\n    <Modules>");
    // Must follow the call stack: moduleOf() filled this table while the frames were written, so
    // only modules with a frame are listed.
    for (int i = 0; i < s_moduleCount; ++i) {
        out.put("\n        <Module Path=\"");
        out.escaped(s_modules[i].path);
        out.put("\"");
        putBuildId(out, s_modules[i]);
        out.put(" Base=\"");
        out.hex(s_modules[i].base);
        out.put("\" Size=\"");
        out.dec(qint64(s_modules[i].end - s_modules[i].base));
        out.put("\"/>");
    }
    out.put("\n    </Modules>");
    const JxRegisterSet &registers = record->registers;
    if (registers.count > 0) {
        out.put("\n    <Registers");
        for (int i = 0; i < registers.count && i < JxRegisterSet::s_max; ++i) {
            out.put(" ");
            out.put(JxRegisters::name(i));
            out.put("=\"");
            out.hex(registers.values[i]);
            out.put("\"");
        }
        out.put("/>");
    }
    out.put("\n    <MinimalReport Helper=\"");
    out.put(helperEndText(record->helperEnd.load()));
    out.put("\"/>\n</Exception>\n");
}

// A new file of the user's own, never through a link.
int createPrivately(int folder, const char *name)
{
    // Comes before openat() so that errno is still that of openat() when the caller looks for
    // EEXIST.
    releaseSpare();
    return openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

void JxMinimalReport::prepare(const QString &temporaryFolder, const QString &guid, bool agreed,
                              const QString &exceptionText)
{
    // Leaves room for the 18 characters appended next and the terminator: at most 1003 + 18 + 1 =
    // 1022 of the 1024 bytes.
    copyText(s_folderTemplate, sizeof s_folderTemplate - 20, QFile::encodeName(temporaryFolder));
    std::strcat(s_folderTemplate, "/jxcrashrpt-XXXXXX");
    copyText(s_guid, sizeof s_guid, guid.toLatin1());
    copyText(s_reason, sizeof s_reason, exceptionText.toUtf8());
    s_agreed = agreed;
    // /proc/self names this process when opened: a forked child opens its own.
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        // The old descriptor is closed only once the new one is open, so a failed open keeps what
        // there was.
        if (s_mapsFd >= 0)
            close(s_mapsFd);
        s_mapsFd = maps;
    }
    // Only used-up slots are refilled, so repeated calls do not pile up descriptors.
    for (int &fd : s_spare)
        if (fd < 0)
            fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void JxMinimalReport::write(JxCrashRecord *record)
{
    if (!record)
        return;
    // The folder that a report was begun in, or a new one when there is
    // none or it is gone.
    char folderPath[sizeof record->crashFolder];
    int folder = -1;
    // The path is read only once the flag says it is set. If the folder cannot be opened, folder
    // stays -1 and a new one is made below.
    if (record->crashFolderSet.load()) {
        std::memcpy(folderPath, record->crashFolder, sizeof folderPath);
        folderPath[sizeof folderPath - 1] = '\0';
        releaseSpare();
        folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (folder < 0) {
        // mkdtemp() overwrites the X's in place, so it gets a copy and the template stays usable.
        // All of the template is copied: the record's crashFolder must not be smaller than it.
        std::memcpy(folderPath, s_folderTemplate, sizeof s_folderTemplate);
        if (!mkdtemp(folderPath))
            return;
        releaseSpare();
        folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return;
    }
    readMappings();
    // The old entries point into s_maps, which was just overwritten.
    s_moduleCount = 0;

    int log = createPrivately(folder, "crashinfo.xml");
    if (log < 0 && errno == EEXIST)
        log = createPrivately(folder, s_minimalLogName);
    if (log >= 0) {
        writeLog(log, record);
        fsync(log);
        close(log);
    }
    // Last: the marker makes the folder a pending report.
    const int marker = createPrivately(folder, s_markerName);
    // A marker that is there already makes the exclusive create fail and is left as it is.
    if (marker >= 0) {
        Out out(marker);
        out.put("guid=");
        out.put(s_guid);
        out.put("\nagreed=");
        out.put(s_agreed ? "1" : "0");
        out.put("\npid=");
        out.dec(record->pid);
        out.put("\n");
        // Needed before fsync() and close(), because out lives to the end of the block; its
        // destructor then finds nothing left to write.
        out.flush();
        fsync(marker);
        close(marker);
    }
    // Syncs the folder's entries, as syncing a file does not by itself make its name last.
    fsync(folder);
    close(folder);
}

QByteArray JxMinimalReport::logText(const JxCrashRecord *record)
{
    if (!record)
        return QByteArray();
    // A file in memory lets writeLog() serve here unchanged, with nothing left on disk.
    const int fd = memfd_create("jxcrashrpt-log", MFD_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    // Uses the same static tables as write(), so the two must not run at the same time.
    readMappings();
    s_moduleCount = 0;
    writeLog(fd, record);
    QByteArray text;
    char chunk[8192];
    for (off_t at = 0;;) {
        // Reads at explicit offsets, because writing left the descriptor's own position at the
        // end.
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0)
            break;
        text.append(chunk, n);
        at += n;
    }
    close(fd);
    return text;
}

QByteArray JxMinimalReport::markerText(const QString &guid, bool agreed, qint64 pid)
{
    // write() puts the same three lines together by hand without the heap; a change to the format
    // has to be made there, here and in readMarker().
    return "guid=" + guid.toLatin1() + "\nagreed=" + (agreed ? "1" : "0") + "\npid=" + QByteArray::number(pid) + '\n';
}

bool JxMinimalReport::readMarker(const QByteArray &text, QString *guid, bool *agreed, qint64 *pid)
{
    *guid = QString();
    *agreed = false;
    *pid = 0;
    // Lines may come in any order; unknown ones are skipped and the last of a repeated key counts.
    // A pid that is no number gives 0.
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("guid="))
            *guid = QString::fromLatin1(line.mid(5));
        else if (line.startsWith("agreed="))
            *agreed = line.mid(7) == "1";
        else if (line.startsWith("pid="))
            *pid = line.mid(4).toLongLong();
    }
    // Only the GUID's length decides: a marker without the other lines is accepted, with agreed
    // false and pid 0.
    return guid->size() == 36;
}
