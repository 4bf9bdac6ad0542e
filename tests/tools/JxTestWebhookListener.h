// SPDX-License-Identifier: MIT
#ifndef JXTESTWEBHOOKLISTENER_H
#define JXTESTWEBHOOKLISTENER_H

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace JxTestWebhooks {

// Reads whole requests and answers each with the next status of a list.
class Listener : public QObject
{
public:
    // The head keeps the request line and the header lines without the blank line that ends them;
    // the body holds exactly the announced length.
    struct Request
    {
        QByteArray head;
        QByteArray body;
        // Compares lower-cased names and returns the first match. The lines were split at the
        // newline alone, so trimming also takes off the carriage return. A missing header gives an
        // empty array.
        QByteArray header(const QByteArray &name) const
        {
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith(name.toLower() + ':'))
                    return line.mid(name.size() + 1).trimmed();
            return QByteArray();
        }
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    explicit Listener(QList<int> statuses)
        : m_statuses(std::move(statuses))
    {
        // Port 0 lets the system pick a free one, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<Request> requests;

private:
    void read(QTcpSocket *socket)
    {
        // One delivery may hold part of a request or several, so bytes gather per socket until a
        // whole request is there.
        QByteArray &in = m_buffers[socket];
        in += socket->readAll();
        for (;;) {
            const qsizetype end = in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request{in.left(end), QByteArray()};
            // Without the header this is 0, and the request is complete at its blank line.
            const qsizetype length = request.header("content-length").toLongLong();
            if (in.size() < end + 4 + length)
                return;
            request.body = in.mid(end + 4, length);
            in.remove(0, end + 4 + length);
            // The count before the append is the index: with the list {500}, the first request
            // gets 500 and the second 200.
            const int status = m_statuses.value(requests.size(), 200);
            requests << request;
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\n\r\n");
        }
    }
    QTcpServer m_server;
    QList<int> m_statuses;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace JxTestWebhooks

#endif
