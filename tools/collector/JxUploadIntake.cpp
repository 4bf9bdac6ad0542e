// SPDX-License-Identifier: MIT
#include "JxUploadIntake.h"

#include "JxReportStore.h"
#include "JxUploadForm.h"

#include <QDateTime>
#include <QFile>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// Files kept made ahead, by each connection thread.
static constexpr int spareFiles = 32;

// An upload's body as it streams in: the form reader and the file its
// archive goes to.
class JxUploadIntake::Body
{
public:
    QString path; // empty once the store has taken the file
    QFile file;
    std::unique_ptr<JxUploadStream> stream;

    ~Body()
    {
        file.close();
        if (!path.isEmpty() && !JxReportStore::isUnnamed(path))
            QFile::remove(path);
    }
};

JxUploadIntake::JxUploadIntake(JxReportStore *reports, QThreadPool *workers, qint64 maxDescription, QObject *parent)
    : QObject(parent)
    , m_reports(reports)
    , m_workers(workers)
    , m_maxDescription(maxDescription)
{
}

JxUploadIntake::~JxUploadIntake()
{
    for (const SpareFile &spare : std::as_const(m_spareFiles)) {
        ::close(spare.descriptor);
        if (!JxReportStore::isUnnamed(spare.path))
            QFile::remove(spare.path);
    }
}

// Made by a worker: created and opened there, so that the thread reading
// connections neither waits for ext4 to find an inode nor takes the store
// folder's lock, which every create, rename and unlink in it holds.
JxUploadIntake::SpareFile JxUploadIntake::makeSpareFile(const JxReportStore *reports)
{
    SpareFile spare;
    spare.descriptor = reports->openIncoming(&spare.path);
    return spare;
}

JxUploadIntake::SpareFile JxUploadIntake::takeSpareFile()
{
    // Making a file costs the file system a new inode, which ext4 can be
    // slow to find: the workers make them ahead, off this thread.
    if (m_spareFiles.size() < spareFiles / 2 && !m_refillingSpares) {
        m_refillingSpares = true;
        m_workers->start([this, reports = m_reports] {
            QList<SpareFile> made;
            for (int i = 0; i < spareFiles; ++i) {
                const SpareFile spare = makeSpareFile(reports);
                if (spare.descriptor < 0)
                    break;
                made << spare;
            }
            QMetaObject::invokeMethod(this, [this, made] {
                m_spareFiles += made;
                m_refillingSpares = false;
            }, Qt::QueuedConnection);
        });
    }
    return m_spareFiles.isEmpty() ? makeSpareFile(m_reports) : m_spareFiles.takeLast();
}

std::shared_ptr<JxUploadIntake::Body> JxUploadIntake::begin(JxOutcome *why)
{
    const SpareFile spare = takeSpareFile();
    if (spare.descriptor < 0) {
        *why = JxOutcome::of(JxOutcome::Kind::Unavailable, "cannot store: " + QByteArray(strerror(errno)));
        return nullptr;
    }
    auto body = std::make_shared<Body>();
    body->path = spare.path;
    if (!body->file.open(spare.descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(spare.descriptor);
        *why = JxOutcome::of(JxOutcome::Kind::Unavailable, "cannot store: " + body->file.errorString().toUtf8());
        return nullptr;
    }
    QFile *file = &body->file;
    // The store hashes the archive, on its worker.
    body->stream = std::make_unique<JxUploadStream>(
        [file](QByteArrayView bytes) { return file->write(bytes.data(), bytes.size()) == bytes.size(); },
        m_maxDescription, false);
    return body;
}

QByteArray JxUploadIntake::feed(Body &body, QByteArrayView piece)
{
    QByteArray why;
    body.stream->feed(piece, &why);
    return why;
}

qint64 JxUploadIntake::held(const Body &body)
{
    return body.stream->held();
}

void JxUploadIntake::finish(std::shared_ptr<Body> body, std::function<void(const JxOutcome &)> done)
{
    QByteArray why;
    auto upload = std::make_shared<JxUpload>();
    if (!body || !body->stream->finish(upload.get(), &why))
        return done(JxOutcome::of(JxOutcome::Kind::Invalid, why));
    if (!body->file.flush())
        return done(JxOutcome::of(JxOutcome::Kind::Unavailable, "cannot store: " + body->file.errorString().toUtf8()));
    // Open until the store is done: an unnamed file lives by its descriptor.
    upload->archiveFile = body->path;
    // The sync and the index take time; off this thread, one upload holds
    // up no other client.
    m_workers->start([this, body, upload, done = std::move(done)]() {
        const JxOutcome outcome = m_reports->store(*upload, QDateTime::currentMSecsSinceEpoch());
        // Renamed or removed by the store: another unlink would only wait
        // for the folder's lock.
        body->path.clear();
        QMetaObject::invokeMethod(this, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    });
}
