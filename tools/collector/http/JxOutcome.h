// SPDX-License-Identifier: MIT
#ifndef JXOUTCOME_H
#define JXOUTCOME_H

#include <QByteArray>

// What the store or triage made of a request, in their own words. Only the
// rooms that answer HTTP turn it into a status (httpStatus below); the
// others never see one.
struct JxOutcome
{
    enum class Kind {
        Stored,      // done as asked
        Duplicate,   // the same was done before: nothing changed
        Conflict,    // something else holds the name
        Unavailable, // not now: the disk or the database; again later
        Invalid,     // the request makes no sense
        Missing,     // no such thing
    };
    Kind kind = Kind::Unavailable;
    QByteArray reason; // for the log and the page

    static JxOutcome of(Kind kind, const QByteArray &reason = {}) { return {kind, reason}; }
    bool done() const { return kind == Kind::Stored || kind == Kind::Duplicate; }
};

inline int httpStatus(JxOutcome::Kind kind)
{
    switch (kind) {
    case JxOutcome::Kind::Stored:
    case JxOutcome::Kind::Duplicate:
        return 200;
    case JxOutcome::Kind::Conflict:
        return 409;
    case JxOutcome::Kind::Invalid:
        return 400;
    case JxOutcome::Kind::Missing:
        return 404;
    case JxOutcome::Kind::Unavailable:
        break;
    }
    return 503;
}

#endif
