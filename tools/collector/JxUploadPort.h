// SPDX-License-Identifier: MIT
#ifndef JXUPLOADPORT_H
#define JXUPLOADPORT_H

#include "JxCollectorServer.h"
#include "JxConnectionSet.h"
#include "JxUploadIntake.h"

#include <QHash>
#include <memory>

// The upload port's requests on one connection thread, routed to their
// answers: the rate limit, then the symbol endpoint, the upload path and
// its checks, the test modes, and the intake whose outcomes it turns into
// statuses. Lives on its thread with its connection set.
class JxUploadPort : public JxConnectionSet::Handler
{
public:
    // The most of a body held at once: one read and the decoder's pieces.
    static constexpr qint64 bodyWindow = 256 * 1024;

    JxUploadPort(const JxCollectorServer::Options &options, JxConnectionSet *connections,
                 JxConnectionLimits *limits, QThreadPool *workers);

    void headers(JxHttpConnection *connection) override;
    void body(JxHttpConnection *connection) override;
    void ended(JxHttpConnection *connection) override;

private:
    // An admitted upload: a spare file and a stream for its body.
    void startUpload(JxHttpConnection *connection);
    void answer(JxHttpConnection *connection, const JxOutcome &outcome);

    const JxCollectorServer::Options &m_options;
    JxConnectionSet *m_connections;
    JxConnectionLimits *m_limits;
    JxUploadIntake m_intake;
    QHash<JxHttpConnection *, std::shared_ptr<JxUploadIntake::Body>> m_bodies;
};

#endif
