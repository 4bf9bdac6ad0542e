// SPDX-License-Identifier: MIT
#ifndef JXSQLEXEC_H
#define JXSQLEXEC_H

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

namespace JxSql {

// Prepares statement on query, binds values in order and runs it, reading
// forward only; false with the database's words in why when it fails.
inline bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values, QString *why)
{
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        *why = query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *why = query.lastError().text();
        return false;
    }
    return true;
}

} // namespace JxSql

#endif
