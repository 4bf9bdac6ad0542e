// SPDX-License-Identifier: MIT
#include "JxSymbolStore.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstring>
#include <limits>
#include <optional>
#include <elfutils/debuginfod.h>
#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps debug files in a folder tree keyed by build id and fills it from local files, streams and
// debuginfod servers. New data goes to the incoming folder first; place() then checks it as ELF,
// syncs it and renames it to its final path, so that lookup() does not meet a half-written file.
// fetch() sends the client's answer down the same path through receive() and remembers misses for
// a time. It asks no server while the options hold no URLs. m_symboliseMutex guards m_opened, and
// m_mutex guards the options and the miss times.
const char s_incoming[] = ".incoming";
const char s_clientCache[] = ".debuginfod-client";
const int s_maxMisses = 100000; // remembered build ids; forgotten all at once beyond

// A folder only the service reads, and its parents up to the store.
bool makePrivateFolder(const QString &path)
{
    // mkpath() also succeeds on a folder that exists, so the mode is set again on each call. It is
    // set on the last folder of the path only, which is why callers go through the levels one by
    // one, outermost first.
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

bool syncPath(const QString &path, int flags)
{
    // The flags let one function sync both files and folders; a folder is opened with O_DIRECTORY.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

struct ElfFile
{
    int fd = -1;
    Elf *elf = nullptr;
    explicit ElfFile(const QString &path)
    {
        // libelf wants its version set before elf_begin(). O_NONBLOCK keeps the open from hanging
        // on a pipe that has no writer.
        elf_version(EV_CURRENT);
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    }
    ~ElfFile()
    {
        // The ELF handle may map the file through the descriptor, so it is ended before the
        // descriptor is closed.
        if (elf)
            elf_end(elf);
        if (fd >= 0)
            ::close(fd);
    }
};

// Bounds a transfer beside the client's own variables, which only some
// versions read.
struct Transfer
{
    QElapsedTimer clock;
    qint64 maxMs = 0;
    qint64 maxBytes = 0;
};

int boundTransfer(debuginfod_client *client, long done, long total)
{
    // A nonzero result makes the client give up. The announced total is tested as well as the
    // bytes done, so an oversized file is stopped before it is transferred.
    const auto *transfer = static_cast<const Transfer *>(debuginfod_get_user_data(client));
    return transfer->clock.elapsed() > transfer->maxMs || done > transfer->maxBytes || total > transfer->maxBytes;
}

// The client's answer: a descriptor of what it found, or -errno; none when
// no client could be made.
std::optional<int> findDebuginfo(const QString &buildId, qint64 maxMs, qint64 maxBytes)
{
    debuginfod_client *client = debuginfod_begin();
    if (!client)
        return std::nullopt;
    Transfer transfer;
    transfer.clock.start();
    transfer.maxMs = maxMs;
    transfer.maxBytes = maxBytes;
    // The client keeps a pointer to this local, which works because the client is ended before the
    // function returns.
    debuginfod_set_user_data(client, &transfer);
    debuginfod_set_progressfn(client, boundTransfer);
    char *clientPath = nullptr;
    const QByteArray hexId = buildId.toLatin1();
    // A length of 0 tells the client that the id is a hex string, not raw bytes. The returned
    // descriptor stays open after debuginfod_end() and belongs to the caller, as does the path
    // string freed below.
    const int fd = debuginfod_find_debuginfo(client, reinterpret_cast<const unsigned char *>(hexId.constData()), 0,
                                             &clientPath);
    debuginfod_end(client);
    free(clientPath);
    return fd;
}

} // namespace

// The folder is made absolute and cleaned once, so adopt() can compare paths as text and a later
// change of working directory does not move the store.
JxSymbolStore::JxSymbolStore(const QString &folder)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

JxSymbolStore::~JxSymbolStore() = default;

// Accepts lowercase hex of even length, so a 20-byte id passes as 40 characters while the same id
// in capitals fails. An id that passes holds no slash or dot, and pathFor() relies on that to stay
// inside the store.
bool JxSymbolStore::isBuildId(const QString &text)
{
    // The shortest a linker writes is 8 bytes; the longest, a SHA-256 (and more for good measure).
    if (text.size() < 16 || text.size() > 128 || text.size() % 2)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

QString JxSymbolStore::pathFor(const QString &buildId) const
{
    // The first byte names the subfolder: an id starting abcdef becomes .build-id/ab/cdef and so
    // on, with .debug at the end.
    return m_folder + QStringLiteral("/.build-id/") + buildId.left(2) + QLatin1Char('/') + buildId.mid(2)
        + QStringLiteral(".debug");
}

QString JxSymbolStore::lookup(const QString &buildId) const
{
    if (!isBuildId(buildId))
        return QString();
    const QString path = pathFor(buildId);
    return QFileInfo(path).isFile() ? path : QString();
}

// Returns an empty string for a file worth keeping, otherwise the reason against it. buildId is
// filled as soon as it is read, so it can be set even on a refusal; hasDwarf is written only once
// the sections have been walked.
QString JxSymbolStore::refusal(const QString &file, QString *buildId, bool *hasDwarf)
{
    buildId->clear();
    ElfFile elf(file);
    if (elf.fd < 0)
        return QStringLiteral("cannot be read");
    if (!elf.elf || elf_kind(elf.elf) != ELF_K_ELF)
        return QStringLiteral("not an ELF file");
    const void *bits = nullptr;
    const ssize_t length = dwelf_elf_gnu_build_id(elf.elf, &bits);
    if (length <= 0)
        return QStringLiteral("no GNU build id");
    *buildId = QString::fromLatin1(QByteArray(static_cast<const char *>(bits), length).toHex());
    if (!isBuildId(*buildId))
        return QStringLiteral("a build id of %1 bytes").arg(length);
    size_t names = 0;
    if (elf_getshdrstrndx(elf.elf, &names) != 0)
        return QStringLiteral("damaged ELF file: %1").arg(QString::fromLocal8Bit(elf_errmsg(-1)));
    bool dwarf = false, symbols = false;
    for (Elf_Scn *scn = elf_nextscn(elf.elf, nullptr); scn; scn = elf_nextscn(elf.elf, scn)) {
        GElf_Shdr header;
        // Split files can keep the header of a section whose content is elsewhere, marked
        // SHT_NOBITS. A name alone therefore does not count as debug information.
        if (!gelf_getshdr(scn, &header) || header.sh_type == SHT_NOBITS || header.sh_size == 0)
            continue;
        const char *name = elf_strptr(elf.elf, names, header.sh_name);
        if (name && (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".zdebug_info") == 0))
            dwarf = true;
        // More than the null symbol every table begins with.
        if (header.sh_type == SHT_SYMTAB && header.sh_entsize > 0 && header.sh_size > header.sh_entsize)
            symbols = true;
    }
    if (hasDwarf)
        *hasDwarf = dwarf;
    if (!dwarf && !symbols)
        return QStringLiteral("no debug information: neither .debug_info nor a .symtab");
    return QString();
}

std::unique_ptr<QTemporaryFile> JxSymbolStore::createIncoming()
{
    // The incoming folder lies inside the store so that place() can move a file by rename, which
    // does not work across file systems.
    const QString folder = m_folder + QLatin1Char('/') + QLatin1String(s_incoming);
    if (!makePrivateFolder(m_folder) || !makePrivateFolder(folder))
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/XXXXXX.part"));
    if (!file->open()) // 0600
        return nullptr;
    return file;
}

JxSymbolStore::AddResult JxSymbolStore::add(QIODevice *device, qint64 maxBytes)
{
    return receive(device, maxBytes, QString());
}

JxSymbolStore::AddResult JxSymbolStore::receive(QIODevice *device, qint64 maxBytes, const QString &expectedId)
{
    // Returning early needs no cleanup, since the temporary file removes itself until auto-remove
    // is switched off below. Reasons set without an outcome leave AddResult's initial one.
    AddResult result;
    const std::unique_ptr<QTemporaryFile> incoming = createIncoming();
    if (!incoming) {
        result.outcome = Outcome::Failed;
        result.reason = QStringLiteral("the store cannot be written");
        return result;
    }
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = device->read(chunk.data(), chunk.size());
        if (got < 0) {
            result.reason = QStringLiteral("cannot be read");
            return result;
        }
        if (got == 0)
            break;
        total += got;
        // Tested before the write, so the temporary file does not grow past maxBytes. Exactly
        // maxBytes is accepted.
        if (total > maxBytes) {
            result.reason = QStringLiteral("larger than %1 bytes").arg(maxBytes);
            return result;
        }
        if (incoming->write(chunk.constData(), got) != got) {
            result.outcome = Outcome::Failed;
            result.reason = QStringLiteral("the store cannot be written");
            return result;
        }
    }
    if (!incoming->flush()) {
        result.outcome = Outcome::Failed;
        result.reason = QStringLiteral("the store cannot be written");
        return result;
    }
    incoming->setAutoRemove(false); // place() moves or removes it
    const QString name = incoming->fileName();
    incoming->close();
    return place(name, expectedId);
}

JxSymbolStore::AddResult JxSymbolStore::add(const QString &file)
{
    QFile input(file);
    if (!QFileInfo(file).isFile() || !input.open(QIODevice::ReadOnly)) {
        AddResult result;
        result.reason = QStringLiteral("cannot be read");
        return result;
    }
    return add(&input, std::numeric_limits<qint64>::max());
}

JxSymbolStore::AddResult JxSymbolStore::adopt(const QString &incoming)
{
    const QString folder = m_folder + QLatin1Char('/') + QLatin1String(s_incoming);
    // A file outside the incoming folder is copied in through add() and left where it was. One
    // inside is handed to place(), which consumes it.
    if (QFileInfo(incoming).absolutePath() != folder)
        return add(incoming);
    return place(incoming);
}

// The temporary file is gone from its old name whatever the outcome: moved when stored, removed
// when refused, already there or failed.
JxSymbolStore::AddResult JxSymbolStore::place(const QString &temporary, const QString &expectedId)
{
    AddResult result;
    bool hasDwarf = false;
    result.reason = refusal(temporary, &result.buildId, &hasDwarf);
    if (result.reason.isEmpty() && !expectedId.isEmpty() && result.buildId != expectedId)
        result.reason = QStringLiteral("build id %1 where %2 was asked for").arg(result.buildId, expectedId);
    const auto drop = [&] { QFile::remove(temporary); };
    if (!result.reason.isEmpty()) {
        drop();
        return result;
    }
    const QString target = pathFor(result.buildId);
    bool storedDwarf = false;
    QString storedId;
    // A stored file is replaced when it no longer passes refusal(), or when the new one has DWARF
    // and it has not. A symtab-only file is replaced by one with .debug_info, but not the other
    // way round.
    if (QFileInfo(target).isFile() && refusal(target, &storedId, &storedDwarf).isEmpty()
        && (storedDwarf || !hasDwarf)) {
        drop();
        result.outcome = Outcome::AlreadyThere;
        return result;
    }
    const QString folder = QFileInfo(target).absolutePath();
    // The order matters. Mode and content are settled and on disk before the rename makes the file
    // visible under its build id; the first step that fails skips the rest.
    if (!makePrivateFolder(m_folder + QStringLiteral("/.build-id")) || !makePrivateFolder(folder)
        || ::chmod(QFile::encodeName(temporary).constData(), 0600) != 0 || !syncPath(temporary, O_RDONLY)
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        drop();
        result.outcome = Outcome::Failed;
        result.reason = QStringLiteral("the store cannot be written");
        return result;
    }
    // The rename itself survives a power cut once its folder is synced.
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    {
        // The two mutexes are taken one after the other, never nested.
        QMutexLocker lock(&m_symboliseMutex);
        m_opened.remove(result.buildId);
    }
    {
        QMutexLocker lock(&m_mutex);
        m_missedAt.remove(result.buildId);
    }
    result.outcome = Outcome::Stored;
    // Called with neither mutex held, on the thread that stored the file. AlreadyThere does not
    // get here, so storing the same file twice calls back once.
    if (m_stored)
        m_stored(result.buildId);
    return result;
}

void JxSymbolStore::setStoredCallback(std::function<void(const QString &)> callback)
{
    m_stored = std::move(callback);
}

void JxSymbolStore::setDebuginfod(const Debuginfod &options)
{
    {
        QMutexLocker lock(&m_mutex);
        m_debuginfod = options;
    }
    // The client takes its servers and bounds from the environment only.
    qputenv("DEBUGINFOD_URLS", options.urls.join(QLatin1Char(' ')).toUtf8());
    qputenv("DEBUGINFOD_TIMEOUT", QByteArray::number(options.timeoutSeconds));
    qputenv("DEBUGINFOD_MAXTIME", QByteArray::number(options.maxSeconds));
    qputenv("DEBUGINFOD_MAXSIZE", QByteArray::number(options.maxBytes));
    qputenv("DEBUGINFOD_CACHE_PATH", QFile::encodeName(m_folder + QLatin1Char('/') + QLatin1String(s_clientCache)));
    qunsetenv("DEBUGINFOD_PROGRESS");
    qunsetenv("DEBUGINFOD_VERBOSE");
}

JxSymbolStore::Fetch JxSymbolStore::fetch(const QString &buildId, QString *reason)
{
    const auto missed = [&](const QString &text) {
        if (reason)
            *reason = text;
        return Fetch::Missed;
    };
    if (!isBuildId(buildId))
        return missed(QStringLiteral("not a build id"));
    // A file at hand is answered before the options are looked at, so Present is possible with no
    // server configured.
    if (!lookup(buildId).isEmpty())
        return Fetch::Present;
    Debuginfod options;
    {
        QMutexLocker lock(&m_mutex);
        options = m_debuginfod;
        if (options.urls.isEmpty())
            return Fetch::NotConfigured;
        // With missSeconds at 3600, an id missed ten minutes ago is not asked for again, and one
        // missed two hours ago is.
        const auto at = m_missedAt.constFind(buildId);
        if (at != m_missedAt.constEnd() && QDateTime::currentMSecsSinceEpoch() - *at < options.missSeconds * qint64(1000))
            return Fetch::RecentlyMissed;
    }
    const auto remember = [&] {
        QMutexLocker lock(&m_mutex);
        // At the limit the map is emptied before the insert, so it holds at most s_maxMisses
        // entries. The cost is that forgotten ids may be asked for again early.
        if (m_missedAt.size() >= s_maxMisses)
            m_missedAt.clear();
        m_missedAt.insert(buildId, QDateTime::currentMSecsSinceEpoch());
    };

    // The client makes its cache folder but not the folders above it.
    if (!makePrivateFolder(m_folder) || !makePrivateFolder(m_folder + QLatin1Char('/') + QLatin1String(s_clientCache)))
        return missed(QStringLiteral("the store cannot be written"));
    // No mutex is held during the transfer, so other calls can go on; the copied options keep the
    // bounds steady meanwhile.
    const std::optional<int> found = findDebuginfo(buildId, qint64(options.maxSeconds) * 1000, options.maxBytes);
    if (!found)
        return missed(QStringLiteral("no debuginfod client"));
    const int fd = *found;
    AddResult added;
    if (fd >= 0) {
        QFile answer;
        // The client hands the descriptor over where it stopped writing.
        if (::lseek(fd, 0, SEEK_SET) == 0 && answer.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            added = receive(&answer, options.maxBytes, buildId);
        else
            ::close(fd);
    }
    // Kept in the store's tree only, and the client's own memory of misses
    // would outlive the store's.
    QDir(m_folder + QLatin1Char('/') + QLatin1String(s_clientCache) + QLatin1Char('/') + buildId).removeRecursively();
    // Any negative answer counts as a miss, a failed connection as much as an unknown id, and
    // holds off the next request for missSeconds.
    if (fd < 0) {
        remember();
        return missed(QString::fromLocal8Bit(std::strerror(-fd)));
    }
    // A file that arrived but was refused is remembered too, or each report lacking this id would
    // download it again.
    if (added.outcome == Outcome::Refused) {
        remember();
        return missed(added.reason);
    }
    return Fetch::Fetched;
}
