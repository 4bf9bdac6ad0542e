// SPDX-License-Identifier: MIT
#include "JxHelperContext_p.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxHostNames_p.h"
#include "JxSystemProfiler_p.h"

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
    context.names = JxHostNames::resolve(handler->m_appName).toJson();
    context.profiler = JxSystemProfiler::programPath();
    if (CJxNetworkAccessManager *network = GetJxSystemServices()->getNetworkAccessManager())
        context.transferTimeout = network->transferTimeout();
    return context;
}

QByteArray JxHelperContext::serialise() const
{
    QJsonArray fileList;
    for (const auto &file : files)
        fileList.append(QJsonArray{file.first, file.second});
    const QJsonObject object{
        {QStringLiteral("appName"), appName},
        {QStringLiteral("mailTo"), mailTo},
        {QStringLiteral("mailSubject"), mailSubject},
        {QStringLiteral("reportFolder"), reportFolder},
        {QStringLiteral("uploadAddress"), uploadAddress},
        {QStringLiteral("guid"), guid},
        {QStringLiteral("files"), fileList},
        {QStringLiteral("exceptionInformation"), exceptionInformation},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("imagePath"), imagePath},
        {QStringLiteral("organizationName"), organizationName},
        {QStringLiteral("applicationName"), applicationName},
        {QStringLiteral("names"), names},
        {QStringLiteral("profiler"), profiler},
        {QStringLiteral("transferTimeout"), transferTimeout},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

JxHelperContext JxHelperContext::parse(const QByteArray &text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    const auto text_ = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    JxHelperContext context;
    context.appName = text_("appName");
    context.mailTo = text_("mailTo");
    context.mailSubject = text_("mailSubject");
    context.reportFolder = text_("reportFolder");
    context.uploadAddress = text_("uploadAddress");
    context.guid = text_("guid");
    for (const QJsonValue &file : object.value(QLatin1String("files")).toArray()) {
        const QJsonArray pair = file.toArray();
        context.files.append(qMakePair(pair.at(0).toString(), pair.at(1).toString()));
    }
    context.exceptionInformation = text_("exceptionInformation");
    context.appVersion = text_("appVersion");
    context.imagePath = text_("imagePath");
    context.organizationName = text_("organizationName");
    context.applicationName = text_("applicationName");
    context.names = object.value(QLatin1String("names")).toObject();
    context.profiler = text_("profiler");
    context.transferTimeout = object.value(QLatin1String("transferTimeout")).toInt();
    return context;
}
