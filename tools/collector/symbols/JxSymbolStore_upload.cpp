// SPDX-License-Identifier: MIT
// POST /symbols as the connection layer hands it over: headers first, then
// the body already streamed to a file.
#include "JxSymbolStore.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Tokens compared by their digests: the same length whatever was sent, and
// every byte of it looked at.
bool sameToken(const QByteArray &a, const QByteArray &b)
{
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Collects the differing bits of all the bytes: once one is set it stays set, and the loop has
    // no early way out.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

JxSymbolUpload::Reply jsonReply(int status, const QJsonObject &object, const QString &log)
{
    JxSymbolUpload::Reply reply;
    reply.status = status;
    reply.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    reply.log = log;
    return reply;
}

// The reason goes both to the client, as the "error" member, and to the log. HTTP asks for a
// WWW-Authenticate header with a 401, so it is added here for every caller.
JxSymbolUpload::Reply errorReply(int status, const QString &reason)
{
    JxSymbolUpload::Reply reply = jsonReply(status, {{QStringLiteral("error"), reason}}, reason);
    if (status == 401)
        reply.headers.append({QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer")});
    return reply;
}

} // namespace

QList<JxSymbolToken> JxSymbolUpload::parseTokens(const QByteArray &text)
{
    QList<JxSymbolToken> tokens;
    for (const QByteArray &raw : text.split('\n')) {
        // Strips the ends, a carriage return included, and turns inner runs of blanks into one
        // space, so "ci   abc" splits into exactly "ci" and "abc". A line of three or more fields
        // adds no token.
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 1)
            tokens.append({QString(), fields[0]});
        else if (fields.size() == 2)
            tokens.append({QString::fromUtf8(fields[0]), fields[1]});
    }
    return tokens;
}

// Sets error only when it returns false. The caller's list is left alone when the file cannot be
// read, but is replaced by an empty one when the file holds no token.
bool JxSymbolUpload::readTokenFile(const QString &path, QList<JxSymbolToken> *tokens, QString *error)
{
    QFile file(path);
    // A token file is a few lines; anything larger is a mistake.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1").arg(path);
        return false;
    }
    *tokens = parseTokens(file.readAll());
    if (tokens->isEmpty()) {
        *error = QStringLiteral("the token file %1 holds no token").arg(path);
        return false;
    }
    return true;
}

int JxSymbolUpload::authorize(const QByteArray &authorization, const QList<JxSymbolToken> &tokens)
{
    const QByteArray value = authorization.trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.left(space).toLower() != "bearer")
        return -1;
    // More than one space after the scheme is accepted, as the rest is trimmed again.
    const QByteArray given = value.mid(space + 1).trimmed();
    if (given.isEmpty())
        return -1;
    int found = -1;
    // sameToken() stands before the test of found so that it runs for each token even after a
    // match; swapped, the && would skip it. If a token is listed twice, the first index wins.
    for (int i = 0; i < tokens.size(); ++i)
        if (sameToken(given, tokens[i].token) && found < 0)
            found = i;
    return found;
}

// The token is checked before the size, so a request failing both gets 401. An undeclared length,
// -1, passes here and is left to respond(), which measures the file.
JxSymbolUpload::Reply JxSymbolUpload::admit(const QByteArray &authorization, qint64 declaredLength,
                                            const QList<JxSymbolToken> &tokens, qint64 maxBytes)
{
    if (authorize(authorization, tokens) < 0)
        return errorReply(401, QStringLiteral("a symbol upload needs a valid bearer token"));
    if (declaredLength > maxBytes)
        return errorReply(413, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    return Reply();
}

JxSymbolUpload::Reply JxSymbolUpload::respond(JxSymbolStore *store, const QByteArray &authorization,
                                              qint64 declaredLength, const QString &bodyFile,
                                              const QList<JxSymbolToken> &tokens, qint64 maxBytes)
{
    Reply reply = admit(authorization, declaredLength, tokens, maxBytes);
    if (reply.status != 0)
        return reply;
    // The index cannot be -1 here: admit() has just accepted the same header against the same
    // list.
    const QString who = tokens[authorize(authorization, tokens)].name;
    const QFileInfo body(bodyFile);
    if (!body.isFile())
        return errorReply(400, QStringLiteral("no file was sent"));
    // The caller's one extra byte is what shows an oversized body: with a limit of 100, a file of
    // 101 bytes is refused and one of 100 goes on.
    if (body.size() > maxBytes)
        return errorReply(413, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    // Catches a body cut short or overlong before the store sees it; skipped when no length was
    // declared.
    if (declaredLength >= 0 && body.size() != declaredLength)
        return errorReply(400, QStringLiteral("%1 bytes where %2 were declared").arg(body.size()).arg(declaredLength));

    const JxSymbolStore::AddResult added = store->adopt(bodyFile);
    const QString by = who.isEmpty() ? QString() : QStringLiteral(" from %1").arg(who);
    switch (added.outcome) {
    case JxSymbolStore::Outcome::Stored:
        // Both values go into one arg() call, so a "%1" inside a token's name is not taken for a
        // placeholder. The next case answers with the same body, and only the status tells the two
        // apart.
        return jsonReply(201, {{QStringLiteral("buildId"), added.buildId}, {QStringLiteral("stored"), true}},
                         QStringLiteral("symbols %1 stored%2").arg(added.buildId, by));
    case JxSymbolStore::Outcome::AlreadyThere:
        return jsonReply(200, {{QStringLiteral("buildId"), added.buildId}, {QStringLiteral("stored"), true}},
                         QStringLiteral("symbols %1 already there%2").arg(added.buildId, by));
    // A store that could not write is the server's failure, hence 500; a refused file is the
    // sender's and gets 400 below.
    case JxSymbolStore::Outcome::Failed:
        return errorReply(500, added.reason);
    case JxSymbolStore::Outcome::Refused:
        break;
    }
    // The client gets the bare reason; the log line also says whose token it was.
    Reply refused = errorReply(400, added.reason);
    refused.log = QStringLiteral("symbols refused%1: %2").arg(by, added.reason);
    return refused;
}
