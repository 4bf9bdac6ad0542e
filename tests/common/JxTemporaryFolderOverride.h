// SPDX-License-Identifier: MIT
#ifndef JXTEMPORARYFOLDEROVERRIDE_H
#define JXTEMPORARYFOLDEROVERRIDE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Points TMPDIR, and so QDir::tempPath(), at a folder of the test's for the
// life of the object; the earlier value (or its absence) comes back after,
// also when a check fails half-way.
class JxTemporaryFolderOverride
{
public:
    explicit JxTemporaryFolderOverride(const QString &path)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
        , m_saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~JxTemporaryFolderOverride()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }
    JxTemporaryFolderOverride(const JxTemporaryFolderOverride &) = delete;
    JxTemporaryFolderOverride &operator=(const JxTemporaryFolderOverride &) = delete;

private:
    bool m_wasSet;
    QByteArray m_saved;
};

#endif
