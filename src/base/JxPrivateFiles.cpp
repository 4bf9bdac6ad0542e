// SPDX-License-Identifier: MIT
#include "JxPrivateFiles_p.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool JxPrivateFiles::openForWriting(QFile &file, const QString &path, Creation creation,
                                    QIODeviceBase::OpenMode extra)
{
    if (path.isEmpty())
        return false;
    // O_NONBLOCK: a FIFO planted under the name fails at once (no reader)
    // instead of holding the crash workflow.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    flags |= creation == MustBeNew ? O_EXCL : 0;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0)
        return false;
    struct stat info;
    // Truncated only once it is known to be a regular file of the user's.
    // A second name (a hard link) could be someone else's way in.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink > 1
        || ftruncate(fd, 0) != 0 || fchmod(fd, 0600) != 0
        || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | extra, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QString JxPrivateFiles::makeFolder(const QString &parent, const QString &prefix)
{
    if (parent.isEmpty())
        return QString();
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    // mkdtemp makes it 0700 under an unpredictable name.
    if (!mkdtemp(pattern.data()))
        return QString();
    return QFile::decodeName(pattern) + QLatin1Char('/');
}

bool JxPrivateFiles::ensureOwnFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, and judged by what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    const bool own = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (own && (info.st_mode & 077) != 0)
        fchmod(fd, 0700);
    ::close(fd);
    return own;
}
