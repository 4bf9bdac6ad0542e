// SPDX-License-Identifier: MIT
// Not part of the interface: one HTTP request of the collector's tests.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

struct Answer
{
    int status = -1;
    QByteArray head;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request on a connection of its own; each header given ends with CRLF.
inline Answer call(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &headers = {},
                   const QByteArray &body = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    Answer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                 + "\r\nConnection: close\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray in;
    while (socket.waitForReadyRead(10000))
        in += socket.readAll();
    const qsizetype end = in.indexOf("\r\n\r\n");
    answer.status = in.mid(9, 3).toInt();
    answer.head = in.left(end);
    answer.body = in.mid(end + 4);
    return answer;
}
