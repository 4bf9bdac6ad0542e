// SPDX-License-Identifier: MIT
#ifndef JXCRASHLOG_H
#define JXCRASHLOG_H

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

// A crash log as a test reads it back: whether it parses, the attributes of
// the first element of each name, each frame's function (or its whole text
// when the frame was not understood), and every frame's and module's
// attributes.
struct JxCrashLog
{
    bool wellFormed = false;
    int exceptions = 0;
    QMap<QString, QXmlStreamAttributes> first;
    QStringList functions;
    QList<QXmlStreamAttributes> frames;
    QList<QXmlStreamAttributes> modules;

    QString attribute(const char *element, const char *name) const
    {
        return first.value(QLatin1String(element)).value(QLatin1String(name)).toString();
    }
    QString reason() const { return attribute("ExceptionRecord", "Reason"); }

    // Index of the first frame whose function starts with prefix, or -1.
    int findFrame(const QString &prefix) const
    {
        for (int i = 0; i < functions.size(); ++i)
            if (functions[i].startsWith(prefix))
                return i;
        return -1;
    }

    static JxCrashLog read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return JxCrashLog();
        return parse(file.readAll());
    }

    static JxCrashLog parse(const QByteArray &text)
    {
        JxCrashLog log;
        if (text.isEmpty())
            return log;
        QXmlStreamReader xml(text);
        // The crashing thread's frames: CallStack's, not the other threads'.
        bool inCallStack = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
                inCallStack = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QString name = xml.name().toString();
            if (name == QLatin1String("CallStack"))
                inCallStack = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!log.first.contains(name))
                log.first.insert(name, attributes);
            if (name == QLatin1String("Exception"))
                ++log.exceptions;
            if (name == QLatin1String("Module"))
                log.modules << attributes;
            if (name == QLatin1String("Frame") && inCallStack) {
                log.frames << attributes;
                log.functions << (attributes.hasAttribute(QLatin1String("Call"))
                                      ? attributes.value(QLatin1String("Call")).toString()
                                      : attributes.value(QLatin1String("Function")).toString());
            }
        }
        log.wellFormed = !xml.hasError();
        return log;
    }
};

// An attribute's value by name.
inline QString jxValue(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toString();
}

#endif
