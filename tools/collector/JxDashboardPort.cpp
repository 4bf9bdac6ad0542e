// SPDX-License-Identifier: MIT
#include "JxDashboardPort.h"

#include "JxDashboard.h"

#include <QPointer>

// Takes requests from the connection layer and has the dashboard answer them on a small thread
// pool, so that slow pages do not hold up the connections. headers() comes first and either
// answers at once or collects a body, which body() then passes on. The finished response returns
// to this object's thread before it is sent.
JxDashboardPort::JxDashboardPort(JxDashboard *dashboard, JxConnectionSet *connections, QObject *parent)
    : QObject(parent)
    , m_dashboard(dashboard)
    , m_connections(connections)
{
    m_pages.setMaxThreadCount(2);
}

JxDashboardPort::~JxDashboardPort()
{
    // The pages post their answers to this object.
    m_pages.waitForDone();
}

void JxDashboardPort::headers(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    // Dashboard requests are small: a POST's form or JSON at most.
    if (request.contentLength > 0) {
        // The refused body stays unread, so the connection has to close: its bytes could otherwise
        // be taken for the next request.
        if (request.method != "POST" || request.contentLength > JxDashboard::MaxBodyBytes) {
            JxHttpResponse response = m_dashboard->plain(connection->peer(), request, 413, "no such body is read here");
            response.close = true;
            return m_connections->send(connection, std::move(response));
        }
        // Shared by the map and the reading callback, so the buffer outlives its removal from
        // m_forms.
        auto form = std::make_shared<QByteArray>();
        m_forms.insert(connection, form);
        return connection->readBody([form](QByteArrayView piece) {
            if (form->size() + piece.size() > JxDashboard::MaxBodyBytes)
                return QByteArray("body too large");
            form->append(piece.data(), piece.size());
            return QByteArray();
        });
    }
    answer(connection, QByteArray());
}

void JxDashboardPort::body(JxHttpConnection *connection)
{
    const std::shared_ptr<QByteArray> form = m_forms.take(connection);
    answer(connection, form ? *form : QByteArray());
}

void JxDashboardPort::ended(JxHttpConnection *connection)
{
    m_forms.remove(connection);
}

void JxDashboardPort::answer(JxHttpConnection *connection, const QByteArray &body)
{
    const JxHttpRequest &request = connection->request();
    QPointer<JxHttpConnection> guard(connection);
    const QHostAddress peer = connection->peer();
    // Request, peer and body are copied into the task, because the connection may be gone before
    // it runs.
    m_pages.start([this, guard, peer, request, body, dashboard = m_dashboard] {
        JxHttpResponse response = dashboard->handle(peer, request, body);
        // Only back on this object's thread is the connection touched, and only if it still
        // exists, is held and awaits an answer.
        QMetaObject::invokeMethod(this, [this, guard, response = std::move(response)]() mutable {
            if (guard && m_connections->holds(guard) && guard->state() == JxHttpConnection::State::Busy)
                m_connections->send(guard, std::move(response));
        }, Qt::QueuedConnection);
    });
}
