#ifndef JXCRASHLOG_H
#define JXCRASHLOG_H

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

// A crash log as a test reads it back: whether it parses, the attributes of
// the first element of each name, and each frame's function (or its whole
// text when the frame was not understood).
struct JxCrashLog
{
    bool wellFormed = false;
    int exceptions = 0;
    QMap<QString, QXmlStreamAttributes> first;
    QStringList functions;

    QString attribute(const char *element, const char *name) const
    {
        return first.value(QLatin1String(element)).value(QLatin1String(name)).toString();
    }
    QString reason() const { return attribute("ExceptionRecord", "Reason"); }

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
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString name = xml.name().toString();
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!log.first.contains(name))
                log.first.insert(name, attributes);
            if (name == QLatin1String("Exception"))
                ++log.exceptions;
            if (name == QLatin1String("Frame"))
                log.functions << (attributes.hasAttribute(QLatin1String("Call"))
                                      ? attributes.value(QLatin1String("Call")).toString()
                                      : attributes.value(QLatin1String("Function")).toString());
        }
        log.wellFormed = !xml.hasError();
        return log;
    }
};

#endif
