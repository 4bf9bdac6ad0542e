// SPDX-License-Identifier: MIT
#include "PersistentSettingsService.h"

#include <QDateTime>
#include <QSettings>
#include <QStringList>

const char *PersistentSettingsService::sORGANIZATION_NAME = "Brannock Works";
const char *PersistentSettingsService::sAPPLICATION_NAME = "Tessaline";
const char *PersistentSettingsService::sGROUP_NAME = "PerfMon";
const char *PersistentSettingsService::sUSERCHOICE_KEY = "UserChoice";

namespace {

// The store the host shares: native format, user scope. On Linux that is
// "Brannock Works/Tessaline.conf" under the user's configuration folder.
class ChoiceStore
{
public:
    ChoiceStore()
        : m_settings(QString::fromLatin1(PersistentSettingsService::sORGANIZATION_NAME),
                     QString::fromLatin1(PersistentSettingsService::sAPPLICATION_NAME))
    {
        m_settings.beginGroup(QString::fromLatin1(PersistentSettingsService::sGROUP_NAME));
    }

    QSettings &settings() { return m_settings; }
    static QString key() { return QString::fromLatin1(PersistentSettingsService::sUSERCHOICE_KEY); }

private:
    QSettings m_settings;
};

} // namespace

// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
// The workflow reads the stored choice with it.
bool PersistentSettingsService::getUserChoice(QString &choice)
{
    ChoiceStore store;
    const QVariant value = store.settings().value(ChoiceStore::key());
    if (value.isNull())
        return false;
    choice = value.toString().trimmed();
    return true;
}

void PersistentSettingsService::setUserChoice(unsigned char choice)
{
    QString text = QString::number(choice);
    if (choice == 3)
        text += QLatin1Char('-') + getStringFromDate(getCurrentDate());
    ChoiceStore store;
    store.settings().setValue(ChoiceStore::key(), text.trimmed());
    store.settings().sync();
}

bool PersistentSettingsService::UserKeyExists()
{
    ChoiceStore store;
    return store.settings().contains(ChoiceStore::key());
}

bool PersistentSettingsService::isValidUserKey(const QString &text)
{
    if (text.isEmpty())
        return false;
    switch (text.at(0).toLatin1()) {
    case '1':
    case '2':
        return text.size() == 1;
    case '3':
        return validateChoice3(text);
    default:
        return false;
    }
}

bool PersistentSettingsService::validateChoice3(const QString &text)
{
    // A choice 3 without a readable date of storing is not one: a missing or
    // non-numeric date part would otherwise read as the first day of 1970.
    const QString dateText = getPrevDate(text);
    bool isNumber = false;
    dateText.toULongLong(&isNumber);
    return isNumber && getDateFromString(dateText).isValid();
}

QString PersistentSettingsService::getPrevDate(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 2)
        return QString();
    // "3-" has an empty date part, which is not the same as none.
    const QString date = parts.at(1).trimmed();
    return date.isNull() ? QStringLiteral("") : date;
}

bool PersistentSettingsService::isReminderRequired(const QString &dateText)
{
    return getDateFromString(dateText).daysTo(getCurrentDate()) > 14;
}

QDate PersistentSettingsService::getCurrentDate()
{
    return QDate::currentDate();
}

QString PersistentSettingsService::getStringFromDate(const QDate &date)
{
    // startOfDay: local midnight, or the day's first moment where a clock
    // change skips midnight.
    return QString::number(date.startOfDay().toSecsSinceEpoch());
}

QDate PersistentSettingsService::getDateFromString(const QString &dateText)
{
    const qulonglong seconds = dateText.toULongLong();
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).date();
}
