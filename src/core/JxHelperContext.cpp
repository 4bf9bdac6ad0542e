// SPDX-License-Identifier: MIT
#include "JxHelperContext_p.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "JxRunRecord_p.h"
#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxHostNames_p.h"
#include "JxSystemProfiler_p.h"

// Takes a snapshot of what the crash handler, Qt and the system services know of this process, and
// turns it into compact JSON and back. The plain texts travel through one table of keys and member
// pointers that serialise and parse both walk; the file list, the names and the two numbers are
// handled by hand in each. Later changes to the handler show only in a new snapshot.
JxHelperContext JxHelperContext::ofThisProcess()
{
    const CCrashHandler *handler = CCrashHandler::GetInstance();
    JxHelperContext context;
    context.appName = handler->m_appName;
    context.mailTo = handler->m_mailTo;
    context.mailSubject = handler->m_mailSubject;
    context.reportFolder = handler->m_reportFolder;
    context.uploadAddress = handler->m_uploadAddress;
    context.guid = handler->m_crashGuid;
    context.files = handler->m_reportFiles;
    context.exceptionInformation = CJxBacktrace::instance()->exceptionInformation();
    context.appVersion = QString(GetJxSystemServices()->getApplicationVersion());
    // Without an application object Qt cannot say; the kernel can.
    context.imagePath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    context.organizationName = QCoreApplication::organizationName();
    context.applicationName = QCoreApplication::applicationName();
    // Resolved with the installed name, so the object also tells which names fell back to Qt; its
    // keys are those JxHostNames::adopt reads.
    context.names = JxHostNames::resolve(handler->m_appName).toJson();
    context.profiler = JxSystemProfiler::programPath();
    if (CJxNetworkAccessManager *network = GetJxSystemServices()->getNetworkAccessManager())
        context.transferTimeout = network->transferTimeout();
    context.crashLoopCount = JxRunRecord::loopCount();
    return context;
}

namespace {

// Every text of the context under its one key, for both directions.
const struct
{
    const char *key;
    // A pointer to member lets one loop reach the field in whichever context it is applied to, so
    // a further text needs only its member and a row here.
    QString JxHelperContext::*field;
} s_texts[] = {
    {"appName", &JxHelperContext::appName},
    {"mailTo", &JxHelperContext::mailTo},
    {"mailSubject", &JxHelperContext::mailSubject},
    {"reportFolder", &JxHelperContext::reportFolder},
    {"uploadAddress", &JxHelperContext::uploadAddress},
    {"guid", &JxHelperContext::guid},
    {"exceptionInformation", &JxHelperContext::exceptionInformation},
    {"appVersion", &JxHelperContext::appVersion},
    {"imagePath", &JxHelperContext::imagePath},
    {"organizationName", &JxHelperContext::organizationName},
    {"applicationName", &JxHelperContext::applicationName},
    {"profiler", &JxHelperContext::profiler},
};
const QLatin1String s_filesKey("files");
const QLatin1String s_namesKey("names");
const QLatin1String s_transferTimeoutKey("transferTimeout");
const QLatin1String s_crashLoopCountKey("crashLoopCount");

} // namespace

QByteArray JxHelperContext::serialise() const
{
    QJsonObject object;
    for (const auto &text : s_texts)
        object.insert(QLatin1String(text.key), this->*text.field);
    QJsonArray fileList;
    // Each file becomes an array of two strings, so one file gives [["a.log","Log"]]; the order of
    // the list is kept.
    for (const auto &file : files)
        fileList.append(QJsonArray{file.first, file.second});
    object.insert(s_filesKey, fileList);
    object.insert(s_namesKey, names);
    object.insert(s_transferTimeoutKey, transferTimeout);
    object.insert(s_crashLoopCountKey, crashLoopCount);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Input that is not a JSON object is read as an empty one: the result then has empty texts, no
// files, a timeout of 0 and a loop count of -1, and no error is reported.
JxHelperContext JxHelperContext::parse(const QByteArray &text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    JxHelperContext context;
    for (const auto &entry : s_texts)
        context.*entry.field = object.value(QLatin1String(entry.key)).toString();
    for (const QJsonValue &file : object.value(s_filesKey).toArray()) {
        // An entry that is not an array reads as an empty one and still adds a pair, of two empty
        // strings.
        const QJsonArray pair = file.toArray();
        context.files.append(qMakePair(pair.at(0).toString(), pair.at(1).toString()));
    }
    context.names = object.value(s_namesKey).toObject();
    context.transferTimeout = object.value(s_transferTimeoutKey).toInt();
    // The default matters: a bare toInt would turn a missing count into 0, which no longer says
    // that runs were not recorded.
    context.crashLoopCount = object.value(s_crashLoopCountKey).toInt(-1);
    return context;
}
