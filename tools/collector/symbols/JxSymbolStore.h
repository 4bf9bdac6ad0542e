// SPDX-License-Identifier: MIT
#ifndef JXSYMBOLSTORE_H
#define JXSYMBOLSTORE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "JxCrashFrame.h"
#include "JxReportContent.h"
#include "JxFrameEnricher_p.h"

class QIODevice;
class QTemporaryFile;

// Debug files by build id, as a .build-id/xx/rest.debug tree under a
// folder: filled by uploads and from debuginfod servers, read when the
// frames of a report are named. Every call may be made from any thread.
class JxSymbolStore
{
public:
    explicit JxSymbolStore(const QString &folder);
    ~JxSymbolStore();

    QString folder() const { return m_folder; }

    enum class Outcome { Stored, AlreadyThere, Refused, Failed }; // Failed: the store could not write
    struct AddResult
    {
        Outcome outcome = Outcome::Refused;
        QString buildId; // lower-case hex, when the file has one
        QString reason;  // why it was refused
    };

    // Checks that the file is an ELF object with a GNU build id and debug
    // information (.debug_info, or a full .symtab at least), then stores a
    // copy of it: written to a temporary file of the store, synced, renamed
    // into place. A file with DWARF replaces one with a symbol table only.
    AddResult add(const QString &file);
    // The same for what device gives, at most maxBytes of it.
    AddResult add(QIODevice *device, qint64 maxBytes);
    // A temporary file of the store to stream a body into; adopt() moves it
    // into place without copying it.
    std::unique_ptr<QTemporaryFile> createIncoming();
    AddResult adopt(const QString &incoming);

    // Why file is no debug file to store, empty when it is one; its build id.
    static QString refusal(const QString &file, QString *buildId, bool *hasDwarf = nullptr);
    // Whether text is a build id as the store names files: lower-case hex.
    static bool isBuildId(const QString &text);

    // The stored file for a build id, empty when there is none.
    QString lookup(const QString &buildId) const;

    // Called with the build id after a file was stored (not when it was
    // already there), by the thread that stored it: reports that lacked it
    // are to be symbolised again.
    void setStoredCallback(std::function<void(const QString &buildId)> callback);

    // debuginfod servers asked for build ids the store lacks. Sets the
    // process's DEBUGINFOD_* variables, which the client reads: call it
    // before the threads that fetch start.
    struct Debuginfod
    {
        QStringList urls;
        int timeoutSeconds = 10;        // without progress
        int maxSeconds = 120;           // a whole transfer
        qint64 maxBytes = qint64(1) << 30;
        int missSeconds = 600;          // a miss is not asked again before
    };
    void setDebuginfod(const Debuginfod &options);

    enum class Fetch { Present, Fetched, Missed, RecentlyMissed, NotConfigured };
    // Asks the servers for buildId and stores what they answer. Blocks for
    // up to the bounds above: for a background worker, never for a request.
    Fetch fetch(const QString &buildId, QString *reason = nullptr);

    // The frames of a report named from the store.
    struct Frame
    {
        JxCrashFrame frame;
        // Inlined at the frame's address, innermost first, each with the
        // line reached in it; the frame's file and line are then its own.
        QList<JxInlineEntry> inlined;
        bool changed = false;
    };
    struct Symbolised
    {
        QList<Frame> frames;
        // Modules holding a frame without a name or a line, whose build id
        // the store has no file for.
        QList<JxModuleInfo> missing;
    };
    // Frames that lack a name or a line get them from the files of their
    // modules' build ids; the others are kept as they are. Function names
    // are looked up at the return address minus one but for the frame the
    // signal interrupted: frame 0 when its address is interruptedPc (the
    // log's registers), else the frame after the kernel's signal trampoline
    // (logs that begin with the handler).
    Symbolised symbolise(const JxCrashFrames &frames, const QList<JxModuleInfo> &modules, quint64 interruptedPc = 0);
    // A report's modules as symbolise() takes them.
    static QList<JxModuleInfo> modulesOf(const QList<JxReportContent::Module> &modules);
    // Forgets the opened debug files, as a store just started would be.
    void clearCache();

private:
    struct Opened;
    AddResult receive(QIODevice *device, qint64 maxBytes, const QString &expectedId);
    // Checks, then moves the temporary file of the store into place.
    AddResult place(const QString &temporary, const QString &expectedId = QString());
    Opened *opened(const QString &buildId);
    QString pathFor(const QString &buildId) const;

    QString m_folder;
    std::function<void(const QString &)> m_stored;
    QMutex m_mutex; // the fields below
    Debuginfod m_debuginfod;
    QHash<QString, qint64> m_missedAt; // build id: when a server last missed it (ms since epoch)
    QHash<QString, std::shared_ptr<Opened>> m_opened;
    QMutex m_symboliseMutex; // one symbolisation at a time over the opened files
};

// The request logic of POST /symbols, apart from any socket: the bearer
// token, the size, then the file the body was streamed to.
struct JxSymbolToken
{
    QString name; // for the log; empty when the line gives the token alone
    QByteArray token;
};

class JxSymbolUpload
{
public:
    static const qint64 s_defaultMaxBytes = qint64(2) << 30;

    struct Reply
    {
        int status = 0; // 0: go on reading the body (admit only)
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body; // JSON
        QString log;     // for the service's log: who, what, why
    };

    // One token a line, or "NAME TOKEN"; blank lines and lines that start
    // with # are skipped.
    static QList<JxSymbolToken> parseTokens(const QByteArray &text);
    static bool readTokenFile(const QString &path, QList<JxSymbolToken> *tokens, QString *error);
    // The index of the token "Bearer TOKEN" carries (the scheme in any
    // case), -1 when none does. Every token is compared in full, in a time
    // that tells nothing of how much of it matched.
    static int authorize(const QByteArray &authorization, const QList<JxSymbolToken> &tokens);

    // Before the body is read: 401 or 413, or status 0 to read it.
    // declaredLength is -1 when the request gives none.
    static Reply admit(const QByteArray &authorization, qint64 declaredLength, const QList<JxSymbolToken> &tokens,
                       qint64 maxBytes = s_defaultMaxBytes);
    // With the body streamed to bodyFile, of which the caller kept at most
    // maxBytes + 1 bytes: 201 stored, 200 already there, 400 with the
    // reason, 401, 413. A body file of store->createIncoming() is moved into
    // the store, any other copied; the caller removes its own.
    static Reply respond(JxSymbolStore *store, const QByteArray &authorization, qint64 declaredLength,
                         const QString &bodyFile, const QList<JxSymbolToken> &tokens,
                         qint64 maxBytes = s_defaultMaxBytes);
};

#endif
