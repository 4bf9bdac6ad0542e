// SPDX-License-Identifier: MIT
// The participation choice store, on a private settings folder: what is
// stored, how it reads back, and how stored texts are judged.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "PersistentSettingsService.h"

// Runs PersistentSettingsService against a real QSettings file in a temporary folder. initTestCase
// points XDG_CONFIG_HOME there and init empties the store before each test function and data row.
// The tests then call the service's static functions, with storeRaw writing values as a host would
// and storeFile naming the file to read back. The organisation and application names in init,
// storeRaw and storeFile must match those the service uses, or the tests look at another store.
class tst_PersistentSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void nothingStored();
    void storedChoice_data();
    void storedChoice();
    void choice3StoresTodaysMidnight();
    void readsHostWrittenValue_data();
    void readsHostWrittenValue();
    void isValidUserKey_data();
    void isValidUserKey();
    void getPrevDate_data();
    void getPrevDate();
    void isReminderRequired_data();
    void isReminderRequired();

private:
    QString storeFile() const;
    void storeRaw(const QVariant &value);

    QTemporaryDir m_config;
};

void tst_PersistentSettings::initTestCase()
{
    // A failed folder has to stop the run here: with an empty XDG_CONFIG_HOME Qt falls back to the
    // user's own configuration folder, and init would clear the settings there.
    QVERIFY(m_config.isValid());
    // Before the first QSettings: the user's configuration folder is read once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

// Qt Test calls this before every data row too, so a choice stored by one row is not seen by the
// next, and nothingStored finds no key wherever it stands in the order.
void tst_PersistentSettings::init()
{
    QSettings settings(QStringLiteral("Brannock Works"), QStringLiteral("Tessaline"));
    settings.clear();
    settings.sync();
}

// Builds by hand the path QSettings' native format uses on Unix: a folder for the organisation,
// then the application's name with .conf, so that storedChoice can open the file without the
// service.
QString tst_PersistentSettings::storeFile() const
{
    return m_config.path() + QStringLiteral("/Brannock Works/Tessaline.conf");
}

// Takes a QVariant, where setUserChoice takes a small number, so that a row can store padded text
// or a real number under the same key.
void tst_PersistentSettings::storeRaw(const QVariant &value)
{
    QSettings settings(QStringLiteral("Brannock Works"), QStringLiteral("Tessaline"));
    settings.setValue(QStringLiteral("PerfMon/UserChoice"), value);
    settings.sync();
}

void tst_PersistentSettings::nothingStored()
{
    // A marker: with no key stored, getUserChoice returns false and leaves its argument as it was,
    // so a caller's default survives.
    QString choice = QStringLiteral("untouched");
    QVERIFY(!PersistentSettingsService::getUserChoice(choice));
    QCOMPARE(choice, QStringLiteral("untouched"));
    QVERIFY(!PersistentSettingsService::UserKeyExists());
}

void tst_PersistentSettings::storedChoice_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("valid");

    QTest::newRow("1: send without asking") << 1 << "1" << true;
    QTest::newRow("2: ask") << 2 << "2" << true;
    // Storing does not check the choice. 12 reads back as "12" and only isValidUserKey turns it
    // down, by the whole text and not by its first digit.
    QTest::newRow("12: stored, not valid") << 12 << "12" << false;
    QTest::newRow("0") << 0 << "0" << false;
}

void tst_PersistentSettings::storedChoice()
{
    QFETCH(int, choice);
    QFETCH(QString, stored);
    QFETCH(bool, valid);

    // The cast keeps the low eight bits, so rows must stay within 0 to 255: 256 would be stored as
    // 0.
    PersistentSettingsService::setUserChoice(static_cast<unsigned char>(choice));
    QVERIFY(PersistentSettingsService::UserKeyExists());
    QString read;
    QVERIFY(PersistentSettingsService::getUserChoice(read));
    QCOMPARE(read, stored);
    QCOMPARE(PersistentSettingsService::isValidUserKey(read), valid);

    // The host shares the file: native INI in the user's configuration folder.
    QSettings file(storeFile(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("PerfMon/UserChoice")).toString(), stored);
}

void tst_PersistentSettings::choice3StoresTodaysMidnight()
{
    PersistentSettingsService::setUserChoice(3);
    QString read;
    QVERIFY(PersistentSettingsService::getUserChoice(read));
    QVERIFY2(read.startsWith(QLatin1String("3-")), qPrintable(read));
    // Skips the "3-" checked above: "3-1700000000" leaves "1700000000".
    const QString seconds = read.mid(2);
    bool isNumber = false;
    const qint64 value = seconds.toLongLong(&isNumber);
    QVERIFY2(isNumber && value > 0, qPrintable(read));
    // fromSecsSinceEpoch gives local time, so the stored seconds must be those of local midnight
    // and not of midnight in UTC.
    const QDateTime stored = QDateTime::fromSecsSinceEpoch(value);
    QCOMPARE(stored.date(), QDate::currentDate());
    QCOMPARE(stored.time(), QTime(0, 0));
    QCOMPARE(PersistentSettingsService::getPrevDate(read), seconds);
    QVERIFY(PersistentSettingsService::isValidUserKey(read));
    // A choice stored today is zero days old, so no reminder is due yet.
    QVERIFY(!PersistentSettingsService::isReminderRequired(seconds));
}

void tst_PersistentSettings::readsHostWrittenValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("read");

    QTest::newRow("spaces around 1") << QVariant(QStringLiteral(" 1 ")) << "1";
    QTest::newRow("a number, not a text") << QVariant(2) << "2";
    QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << "";
}

// Each value goes in through storeRaw and comes out through getUserChoice, which trims it and
// gives it as text: " 1 " becomes "1" and the number 2 becomes "2".
void tst_PersistentSettings::readsHostWrittenValue()
{
    QFETCH(QVariant, value);
    QFETCH(QString, read);

    storeRaw(value);
    QString choice;
    QVERIFY(PersistentSettingsService::getUserChoice(choice));
    QCOMPARE(choice, read);
    if (read == QLatin1String("1")) {
        // What the crash workflow decides on.
        QVERIFY(PersistentSettingsService::isValidUserKey(choice));
        QCOMPARE(choice.toInt(), 1);
    }
}

void tst_PersistentSettings::isValidUserKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    const QString today = PersistentSettingsService::getStringFromDate(QDate::currentDate());
    QTest::newRow("empty") << "" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("12") << "12" << false;
    QTest::newRow("21") << "21" << false;
    QTest::newRow("4") << "4" << false;
    QTest::newRow("x") << "x" << false;
    QTest::newRow("3 with today") << QStringLiteral("3-") + today << true;
    // Age plays no part in validity: a date of 0 seconds is decades old and still valid. Whether
    // it is time to ask again is for isReminderRequired alone.
    QTest::newRow("3 with the epoch") << "3-0" << true;
    QTest::newRow("3 with spaces around the date") << QStringLiteral("3- ") + today + QStringLiteral(" ") << true;
    // A choice 3 must carry a readable date of storing.
    QTest::newRow("3 alone") << "3" << false;
    QTest::newRow("3 with an empty date") << "3-" << false;
    QTest::newRow("3 with letters") << "3-abc" << false;
    // getPrevDate finds no date in this text either; the two have to agree on what a readable date
    // is.
    QTest::newRow("3 with two hyphens") << "3-1-2" << false;
}

void tst_PersistentSettings::isValidUserKey()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(PersistentSettingsService::isValidUserKey(text), valid);
}

void tst_PersistentSettings::getPrevDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("date");

    QTest::newRow("no hyphen") << "3" << true << "";
    QTest::newRow("nothing after the hyphen") << "3-" << false << "";
    QTest::newRow("two hyphens") << "3-1-2" << true << "";
    QTest::newRow("date") << "3-1700000000" << false << "1700000000";
    QTest::newRow("date trimmed") << "3-  1700000000 " << false << "1700000000";
}

void tst_PersistentSettings::getPrevDate()
{
    QFETCH(QString, text);
    QFETCH(bool, isNull);
    QFETCH(QString, date);

    const QString result = PersistentSettingsService::getPrevDate(text);
    // Checked apart from the text because QString compares null and empty as equal: "3" has to
    // give null, while "3-" gives an empty text that is not null.
    QCOMPARE(result.isNull(), isNull);
    QCOMPARE(result, date);
}

void tst_PersistentSettings::isReminderRequired_data()
{
    QTest::addColumn<int>("daysBack");
    QTest::addColumn<bool>("required");

    QTest::newRow("today") << 0 << false;
    QTest::newRow("14 days back") << 14 << false;
    // The limit lies between this row and the one before: 14 days pass without a reminder, 15
    // bring one.
    QTest::newRow("15 days back") << 15 << true;
    // Minus 3 days back is three days ahead, as after a clock was set back; such a date is not
    // due.
    QTest::newRow("in the future") << -3 << false;
}

void tst_PersistentSettings::isReminderRequired()
{
    QFETCH(int, daysBack);
    QFETCH(bool, required);

    const QDate day = PersistentSettingsService::getCurrentDate().addDays(-daysBack);
    const QString text = PersistentSettingsService::getStringFromDate(day);
    // Checked first, since a date that came back as another day would make the next comparison
    // test a different age than the row names.
    QCOMPARE(PersistentSettingsService::getDateFromString(text), day);
    QCOMPARE(PersistentSettingsService::isReminderRequired(text), required);
}

QTEST_GUILESS_MAIN(tst_PersistentSettings)
#include "tst_persistentsettings.moc"
