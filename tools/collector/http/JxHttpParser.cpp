// SPDX-License-Identifier: MIT
#include "JxHttpParser.h"

#include <QUrl>

// Splits the byte stream of a connection into steps: a parsed head, body pieces, the end of the
// request, or an error. feed() holds no input itself, so the caller drops the consumed bytes of
// each step and feeds the rest again, together with whatever has arrived since. A request moves
// from Idle through Headers and Body to Ended, and next() must be called before another one is
// parsed. Header names are stored in lower case, which is why a lookup has to pass a lower-case
// name.
QByteArray JxHttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &header : headers) {
        if (header.first == lowerName)
            return header.second;
    }
    return QByteArray();
}

namespace {

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    // Callers rely on an empty method or header name being refused here.
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

// Only SP and HTAB count around a value; any other control character is
// refused before this.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isWhitespace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isWhitespace(text.back()))
        text.chop(1);
    return text;
}

bool equalsLower(QByteArrayView text, QByteArrayView lower)
{
    // The sizes are compared first, so a copy is lowered only when a match is possible; lower must
    // already be in lower case.
    return text.size() == lower.size() && QByteArray(text.data(), text.size()).toLower() == lower;
}

} // namespace

// Failed is final: next() does not leave it, and later feeds return Error without consuming
// anything. The line helpers call this only to record the status and reason; feed() drops the step
// they get and returns its own with the right consumed count.
JxHttpParser::Step JxHttpParser::fail(int status, const QByteArray &why, qsizetype consumed)
{
    m_state = State::Failed;
    m_status = status;
    m_why = why;
    return {Kind::Error, consumed, {}};
}

void JxHttpParser::next()
{
    // Only a request read to its end makes way for the next, so body bytes still due can't be
    // taken for a request line.
    if (m_state != State::Ended)
        return;
    m_state = State::Idle;
    m_request = JxHttpRequest();
    m_headBytes = 0;
}

JxHttpParser::Step JxHttpParser::feed(QByteArrayView data)
{
    switch (m_state) {
    case State::Failed:
        return {Kind::Error, 0, {}};
    case State::Ended:
        // Bytes after the end belong to a later request and stay with the caller until next() is
        // called.
        return {Kind::NeedMore, 0, {}};
    case State::Body: {
        // The end is a step of its own and needs no input: a request of length 0 gives Head, then
        // End on the next feed, even an empty one.
        if (m_bodyLeft == 0) {
            m_state = State::Ended;
            return {Kind::End, 0, {}};
        }
        // With 10 body bytes left and 25 bytes of data, 10 are taken and 15 stay for the next
        // request.
        const qsizetype take = qsizetype(qMin<qint64>(m_bodyLeft, data.size()));
        if (take == 0)
            return {Kind::NeedMore, 0, {}};
        m_bodyLeft -= take;
        // The piece is a view into data, valid only while the caller leaves that buffer alone.
        return {Kind::Body, take, data.first(take)};
    }
    case State::Idle:
    case State::Headers:
        break;
    }

    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype newline = data.indexOf('\n', pos);
        if (newline < 0) {
            // The unfinished line counts towards the bound but is not added to m_headBytes,
            // because it is fed again once more has come and would be counted twice.
            if (m_headBytes + data.size() - pos > maxHeaderBytes)
                return fail(431, "header section over " + QByteArray::number(maxHeaderBytes) + " bytes", pos);
            return {Kind::NeedMore, pos, {}};
        }
        QByteArrayView line = data.sliced(pos, newline - pos);
        // Counted with its line ending, and before empty lines are skipped, so a run of them
        // before a request is bounded too.
        m_headBytes += line.size() + 1;
        pos = newline + 1;
        if (m_headBytes > maxHeaderBytes)
            return fail(431, "header section over " + QByteArray::number(maxHeaderBytes) + " bytes", pos);
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_state == State::Idle) {
            // Empty lines before a request are allowed and ignored.
            if (line.isEmpty())
                continue;
            m_state = State::Headers;
            if (!requestLine(line))
                return {Kind::Error, pos, {}};
            continue;
        }
        if (line.isEmpty()) {
            if (!headDone())
                return {Kind::Error, pos, {}};
            m_state = State::Body;
            m_bodyLeft = m_request.contentLength;
            // Stops at the head even if body bytes follow in data, so the caller can decide what
            // to do with the body first.
            return {Kind::Head, pos, {}};
        }
        if (!headerLine(line))
            return {Kind::Error, pos, {}};
    }
    return {Kind::NeedMore, pos, {}};
}

bool JxHttpParser::requestLine(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    // Two separate spaces with something between them are needed: "GET /" has first and last both
    // at 3 and is refused, while "GET / HTTP/1.1" has 3 and 5.
    if (first <= 0 || last <= first + 1) {
        fail(400, "malformed request line", 0);
        return false;
    }
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    // The split is at the outermost spaces, so any extra space ends up in the target and is caught
    // here.
    for (char c : target) {
        if (c <= ' ' || c == 0x7f) {
            fail(400, "malformed request line", 0);
            return false;
        }
    }
    if (!isToken(method)) {
        fail(400, "malformed request line", 0);
        return false;
    }
    // HTTP/1.x of a later minor version is understood as 1.1.
    const bool wellFormed = version.size() == 8 && version.startsWith("HTTP/") && version.at(6) == '.'
        && version.at(5) >= '0' && version.at(5) <= '9' && version.at(7) >= '0' && version.at(7) <= '9';
    if (!wellFormed) {
        fail(400, "malformed request line", 0);
        return false;
    }
    if (version.at(5) != '1') {
        fail(505, "unsupported protocol version", 0);
        return false;
    }
    m_request.minorVersion = version.at(7) == '0' ? 0 : 1;
    // HTTP/1.0 closes after each answer unless asked to keep the connection.
    m_request.keepAlive = m_request.minorVersion == 1;
    m_request.method = method.toByteArray();
    m_request.target = target.toByteArray();
    const QUrl url = QUrl::fromEncoded(m_request.target, QUrl::StrictMode);
    const bool originForm = m_request.target.startsWith('/');
    // A target is either a path starting with a slash or a full URL with a scheme; a bare "*" is
    // neither and is refused.
    if (!url.isValid() || (!originForm && url.scheme().isEmpty())) {
        fail(400, "malformed request target", 0);
        return false;
    }
    m_request.path = url.path();
    m_request.query = url.query(QUrl::FullyEncoded).toLatin1();
    return true;
}

bool JxHttpParser::headerLine(QByteArrayView line)
{
    // Tested before the append, so exactly maxHeaders are accepted.
    if (m_request.headers.size() >= maxHeaders) {
        fail(431, "more than " + QByteArray::number(maxHeaders) + " headers", 0);
        return false;
    }
    // A folded line or a space before the colon is how requests are smuggled
    // past a proxy; neither is valid.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon))) {
        fail(400, "malformed header line", 0);
        return false;
    }
    const QByteArrayView value = line.sliced(colon + 1);
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so bytes from 0x80 up pass. A carriage return inside the line is
        // refused here, as feed() strips only the one at its end.
        if ((byte < ' ' && c != '\t') || byte == 0x7f) {
            fail(400, "a control character in a header value", 0);
            return false;
        }
    }
    m_request.headers.append({line.first(colon).toByteArray().toLower(), trimmed(value).toByteArray()});
    return true;
}

bool JxHttpParser::headDone()
{
    bool haveLength = false;
    int hosts = 0;
    for (const auto &header : std::as_const(m_request.headers)) {
        const QByteArray &name = header.first;
        const QByteArray &value = header.second;
        if (name == "transfer-encoding") {
            fail(411, "a body needs a Content-Length", 0);
            return false;
        }
        if (name == "host") {
            ++hosts;
        } else if (name == "content-length") {
            // Eighteen digits always fit in a qint64, and the digit check keeps out signs, spaces
            // and lists such as "5, 5".
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? value.toLongLong(&ok) : -1;
            // A repeated length is accepted only if it has the same value; two that differ would
            // leave the end of the body in doubt.
            if (!ok || (haveLength && length != m_request.contentLength)) {
                fail(400, "malformed Content-Length", 0);
                return false;
            }
            m_request.contentLength = length;
            haveLength = true;
        } else if (name == "connection") {
            for (const QByteArray &option : value.split(',')) {
                const QByteArrayView token = trimmed(option);
                if (equalsLower(token, "close"))
                    m_request.keepAlive = false;
                else if (equalsLower(token, "keep-alive"))
                    m_request.keepAlive = true;
            }
        } else if (name == "expect" && m_request.minorVersion == 1) {
            // HTTP/1.0 knows no Expect; there it is ignored.
            if (!equalsLower(value, "100-continue")) {
                fail(417, "unsupported Expect", 0);
                return false;
            }
            m_request.expectContinue = true;
        }
    }
    if (hosts > 1 || (hosts == 0 && m_request.minorVersion == 1)) {
        fail(400, hosts ? "more than one Host" : "no Host", 0);
        return false;
    }
    // A close asked for on a request that says keep-alive too means close.
    for (const auto &header : std::as_const(m_request.headers)) {
        // A second pass makes the order irrelevant: for "close, keep-alive" the loop above ends
        // with keepAlive true, and this one sets it back to false.
        if (header.first == "connection") {
            for (const QByteArray &option : header.second.split(',')) {
                if (equalsLower(trimmed(option), "close"))
                    m_request.keepAlive = false;
            }
        }
    }
    return true;
}
