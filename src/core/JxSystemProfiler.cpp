// SPDX-License-Identifier: MIT
#include "JxSystemProfiler_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <dlfcn.h>

#include "JxPrivateFiles_p.h"

#ifndef JX_LIBEXEC_FROM_LIBDIR
#define JX_LIBEXEC_FROM_LIBDIR "../libexec/jxcrashrpt"
#endif

namespace {

// The folder of the binary that holds this code: the shared library for a
// host, or the program itself when the library is linked in statically.
QString ownFolder()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&JxSystemProfiler::programPath), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// Found when the library is loaded: at a crash, dladdr would wait for the
// loader's lock, which a thread that faulted in dlopen holds.
const QString s_ownFolder = ownFolder();

} // namespace

QString JxSystemProfiler::programPath()
{
    const QString chosen = qEnvironmentVariable("JXCRASHRPT_SYSTEM_PROFILER");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_MACOS
    return QStringLiteral("/usr/sbin/system_profiler");
#else
    return libexecProgram(QStringLiteral("system_profiler"));
#endif
}

QString JxSystemProfiler::libexecProgram(const QString &name)
{
    const QString &folder = s_ownFolder;
    if (folder.isEmpty())
        return QString();
    return QDir::cleanPath(folder + QLatin1Char('/') + QStringLiteral(JX_LIBEXEC_FROM_LIBDIR) + QLatin1Char('/') + name);
}

bool JxSystemProfiler::start(QProcess &process, const QString &program, const QStringList &args)
{
    if (program.isEmpty())
        return false;
    process.start(program, args, QIODevice::ReadWrite);
    return true;
}

bool JxSystemProfiler::collectOutput(QProcess &process, const QString &path)
{
    if (!process.waitForStarted(waitMs) || !process.waitForFinished(waitMs))
        return false;
    const QByteArray output = process.readAllStandardOutput();
    // Qt 6 keeps NUL bytes in a QString; the text ends at the first one.
    const qsizetype end = output.indexOf('\0');
    const QString text = QString::fromUtf8(output.constData(), end < 0 ? output.size() : end);

    QFile file;
    if (!JxPrivateFiles::openForWriting(file, path, JxPrivateFiles::ReplaceExisting, QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    file.close();
    return true;
}

bool JxSystemProfiler::writeOutput(QProcess &process, const QString &program, const QStringList &args,
                                   const QString &path)
{
    return start(process, program, args) && collectOutput(process, path);
}
