// SPDX-License-Identifier: MIT
#ifndef JXPARKEDWALKER_H
#define JXPARKEDWALKER_H

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <sys/types.h>
#include <unistd.h>

// The library's thread walker: a child of this process that waits, once it
// has read everything, under the name jxcrash-parked. 0 when none did
// within waitMs.
inline pid_t jxParkedWalker(int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    do {
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &child : children.readAll().split(' ')) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
                if (child.toInt() > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "jxcrash-parked")
                    return pid_t(child.toInt());
            }
        }
        usleep(500);
    } while (waited.elapsed() < waitMs);
    return 0;
}

#endif
