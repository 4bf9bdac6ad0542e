// SPDX-License-Identifier: MIT
#ifndef JXDASHBOARDPORT_H
#define JXDASHBOARDPORT_H

#include "JxConnectionSet.h"

#include <QHash>
#include <QThreadPool>
#include <memory>

class JxDashboard;

// The dashboard's requests, on the thread that accepts: a POST's small
// body read, then the page made on a thread of the page pool, never on
// the one that reads connections, and sent back here.
class JxDashboardPort : public QObject, public JxConnectionSet::Handler
{
public:
    JxDashboardPort(JxDashboard *dashboard, JxConnectionSet *connections, QObject *parent = nullptr);
    ~JxDashboardPort() override;

    void headers(JxHttpConnection *connection) override;
    void body(JxHttpConnection *connection) override;
    void ended(JxHttpConnection *connection) override;

private:
    void answer(JxHttpConnection *connection, const QByteArray &body);

    JxDashboard *m_dashboard;
    JxConnectionSet *m_connections;
    QHash<JxHttpConnection *, std::shared_ptr<QByteArray>> m_forms;
    QThreadPool m_pages;
};

#endif
