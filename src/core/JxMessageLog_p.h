// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXMESSAGELOG_P_H
#define JXMESSAGELOG_P_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct JxCrashRecord;

// The last Qt messages and breadcrumbs, each kept in a ring of fixed slots
// that writers fill without a lock (a sequence stamp per slot tells a
// reader what was whole), and what the crash was about when Qt or the C++
// runtime said it before the abort: a fatal message, a failed assert, an
// exception nothing caught.
namespace JxMessageLog {

// Chains the message handler and the terminate handler; the first call
// only does anything. Never in a signal handler.
void install();

// The handler installation chains; public for the tests, which call it the
// way Qt does.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Sets the capacity of both rings; see crSetMessageLogSize.
int setSize(int messages);
int size();

// Records a breadcrumb; see crAddBreadcrumb. Never in a signal handler.
int addBreadcrumb(const char *category, const char *message);

// Messages and breadcrumbs in the order they were recorded, a line each:
// "2026-12-24T21:47:01.123Z warning qt.network [main 1234] text". Entries
// torn by a writer that is still busy are left out. Never in a signal
// handler; safe while other threads still write.
QByteArray text();
// The same of another process that crashed, read from outside by the crash
// helper through the rings its record points at. Never in a signal handler.
QByteArray textOfProcess(qint64 pid, const JxCrashRecord *record);

struct CrashMessage
{
    QString kind; // "fatal", "assert" or "exception"; empty when none was recorded
    QString text; // the message, or what() of the exception
    QString type; // the demangled type of the exception
};

// The last fatal message, failed assert or uncaught exception, if any, as
// this process's record holds it, or as record holds it.
CrashMessage crashMessage();
CrashMessage crashMessage(const JxCrashRecord *record);

// The most a message or breadcrumb keeps of each text, in bytes.
constexpr int s_textLimit = 1024;
constexpr int s_categoryLimit = 64;

}

#endif
