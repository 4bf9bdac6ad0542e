// SPDX-License-Identifier: MIT
#ifndef JXUPLOADINTAKE_H
#define JXUPLOADINTAKE_H

#include "JxOutcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class JxReportStore;
class QThreadPool;

// Upload bodies into the store, for one connection thread: each body's
// form read as it streams into a file of the store folder made ahead, then
// stored on a worker. It speaks in outcomes; what they are on the wire is
// its caller's.
class JxUploadIntake : public QObject
{
public:
    class Body;

    JxUploadIntake(JxReportStore *reports, QThreadPool *workers, qint64 maxDescription, QObject *parent = nullptr);
    ~JxUploadIntake() override;

    // A body about to stream in; null, with why, when the store cannot
    // take one now.
    std::shared_ptr<Body> begin(JxOutcome *why);
    // The next piece: empty, or why the body is refused.
    static QByteArray feed(Body &body, QByteArrayView piece);
    // Bytes the body holds in memory now.
    static qint64 held(const Body &body);
    // The body's end: the form checked, the file written, then stored on a
    // worker; done follows on this object's thread with what the store made
    // of it.
    void finish(std::shared_ptr<Body> body, std::function<void(const JxOutcome &)> done);

private:
    // A temporary file of the store, created and open for the next body.
    struct SpareFile
    {
        QString path;
        int descriptor = -1;
    };
    static SpareFile makeSpareFile(const JxReportStore *reports);
    SpareFile takeSpareFile();

    JxReportStore *m_reports;
    QThreadPool *m_workers;
    qint64 m_maxDescription;
    QList<SpareFile> m_spareFiles;
    bool m_refillingSpares = false;
};

#endif
