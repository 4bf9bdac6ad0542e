#include "PersistentSettingsService.h"

const char *PersistentSettingsService::sORGANIZATION_NAME = "Brannock Works";
const char *PersistentSettingsService::sAPPLICATION_NAME = "Tessaline";
const char *PersistentSettingsService::sGROUP_NAME = "PerfMon";
const char *PersistentSettingsService::sUSERCHOICE_KEY = "UserChoice";

bool PersistentSettingsService::getUserChoice(QString &) { return false; }
void PersistentSettingsService::setUserChoice(unsigned char) {}
bool PersistentSettingsService::UserKeyExists() { return false; }
bool PersistentSettingsService::isValidUserKey(const QString &) { return false; }
bool PersistentSettingsService::validateChoice3(const QString &) { return false; }
QString PersistentSettingsService::getPrevDate(const QString &) { return QString(); }
bool PersistentSettingsService::isReminderRequired(const QString &) { return false; }
QDate PersistentSettingsService::getCurrentDate() { return QDate::currentDate(); }
QString PersistentSettingsService::getStringFromDate(const QDate &) { return QString(); }
QDate PersistentSettingsService::getDateFromString(const QString &) { return QDate(); }
