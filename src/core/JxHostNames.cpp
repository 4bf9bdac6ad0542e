// SPDX-License-Identifier: MIT
#include "JxHostNames_p.h"

#include <QCoreApplication>
#include <optional>

#include "CJxSystemServices.h"

namespace {

// Settles the names a report gives the host, each with a flag that marks a fallback to Qt. Until a
// set is adopted, resolve works them out afresh at each call from its argument, the texts kept by
// setGiven and Qt's current answers. Once adopt has stored a set, it wins over all of these, the
// argument included.
QString s_givenVersion;
QString s_givenOrganization;
std::optional<JxHostNames> s_adopted;

// An empty given name is the host's cue that Qt knows it already.
void choose(QString *name, bool *fromQt, const QString &given, const QString &qt)
{
    *name = given.isEmpty() ? qt : given;
    *fromQt = given.isEmpty() && !qt.isEmpty();
}

} // namespace

JxHostNames JxHostNames::resolve(const QString &appName)
{
    if (s_adopted)
        return *s_adopted;
    // Qt's version is reached only when the given one and the services' one are both empty: with
    // "" from both and "2.1" in Qt, the version is "2.1" and its flag true. Were Qt's empty too,
    // the flag would stay false.
    const QString kernelVersion = s_givenVersion.isEmpty()
                                      ? QString(GetJxSystemServices()->getApplicationVersion())
                                      : s_givenVersion;
    JxHostNames names;
    choose(&names.appName, &names.appNameFromQt, appName, QCoreApplication::applicationName());
    choose(&names.appVersion, &names.appVersionFromQt, kernelVersion, QCoreApplication::applicationVersion());
    choose(&names.organization, &names.organizationFromQt, s_givenOrganization,
           QCoreApplication::organizationName());
    return names;
}

void JxHostNames::setGiven(const QString &appVersion, const QString &organization)
{
    s_givenVersion = appVersion;
    s_givenOrganization = organization;
}

QJsonObject JxHostNames::toJson() const
{
    return QJsonObject{
        {QStringLiteral("appName"), appName},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("organization"), organization},
        {QStringLiteral("appNameFromQt"), appNameFromQt},
        {QStringLiteral("appVersionFromQt"), appVersionFromQt},
        {QStringLiteral("organizationFromQt"), organizationFromQt},
    };
}

void JxHostNames::adopt(const QJsonObject &names)
{
    // An empty object leaves an earlier adopted set, or none, in place.
    if (names.isEmpty())
        return;
    // A missing key leaves an empty name or a false flag, which resolve then returns as it is,
    // with no fallback to Qt.
    JxHostNames adopted;
    adopted.appName = names.value(QStringLiteral("appName")).toString();
    adopted.appVersion = names.value(QStringLiteral("appVersion")).toString();
    adopted.organization = names.value(QStringLiteral("organization")).toString();
    adopted.appNameFromQt = names.value(QStringLiteral("appNameFromQt")).toBool();
    adopted.appVersionFromQt = names.value(QStringLiteral("appVersionFromQt")).toBool();
    adopted.organizationFromQt = names.value(QStringLiteral("organizationFromQt")).toBool();
    s_adopted = adopted;
}
