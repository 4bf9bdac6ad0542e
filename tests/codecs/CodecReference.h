// SPDX-License-Identifier: MIT
#ifndef CODECREFERENCE_H
#define CODECREFERENCE_H

// Plain, byte-at-a-time versions of the codecs, written for clarity and not
// for speed: the differential test holds the real codecs to them.

#include <QByteArray>

namespace Reference {

// Converts line breaks, Base64 and quoted-printable in memory, each struct being a small state
// machine fed chunk by chunk. What a chunk leaves open, such as a CR that an LF may follow, an
// incomplete group or half an escape, stays in the fields for the next call, so chunks must come
// in order. Leftovers are flushed or counted only when finalChunk is true. Not all state is reset
// after that, so a new text needs a fresh object.
inline bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

struct LineEnding
{
    char last = 0;
    QByteArray run(const QByteArray &in, const QByteArray &lineBreak)
    {
        QByteArray out;
        for (char c : in) {
            if (isLineBreak(c)) {
                // Only an LF right after a CR is skipped: CR LF gives one lineBreak, LF CR and CR
                // CR give two.
                if (!(c == '\n' && last == '\r'))
                    out += lineBreak;
            } else {
                out += c;
            }
            last = c;
        }
        return out;
    }
};

struct Base64
{
    bool text;
    explicit Base64(bool textContent) : text(textContent) {}

    static char letter(int v)
    {
        return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[v];
    }

    // Bytes waiting for a full group of three; at most two remain between calls.
    QByteArray group;
    // The last input byte in encode but the last decoded byte in decode, so one object serves one
    // direction.
    char last = 0;
    QByteArray encode(const QByteArray &in, bool finalChunk)
    {
        QByteArray out;
        auto add = [&](unsigned char b) {
            group += char(b);
            if (group.size() == 3) {
                const unsigned char b0 = group[0], b1 = group[1], b2 = group[2];
                out += letter(b0 >> 2);
                out += letter(((b0 & 3) << 4) | (b1 >> 4));
                out += letter(((b1 & 15) << 2) | (b2 >> 6));
                out += letter(b2 & 63);
                group.clear();
            }
        };
        for (char c : in) {
            if (text && isLineBreak(c)) {
                if (!(c == '\n' && last == '\r')) {
                    // The break joins the groups as two ordinary bytes: a LF b becomes four bytes
                    // and encodes as YQ0KYg==.
                    add('\r');
                    add('\n');
                }
            } else {
                add(static_cast<unsigned char>(c));
            }
            if (text)
                last = c;
        }
        if (finalChunk && !group.isEmpty()) {
            // Missing bytes count as zero bits and = fills the group: a alone (0x61) gives the
            // values 24 and 16, so YQ==.
            const unsigned char b0 = group[0];
            const unsigned char b1 = group.size() > 1 ? static_cast<unsigned char>(group[1]) : 0;
            out += letter(b0 >> 2);
            out += letter(((b0 & 3) << 4) | (b1 >> 4));
            out += group.size() > 1 ? letter((b1 & 15) << 2) : '=';
            out += '=';
            group.clear();
        }
        return out;
    }

    QList<int> values;
    int padding = 0;
    int warnings = 0;
    QByteArray decode(const QByteArray &in, bool finalChunk)
    {
        QByteArray out;
        for (char ch : in) {
            int v;
            // Characters outside the alphabet are skipped and do not count towards a group. = is
            // stored as 64, a bit that the shifts and masks below drop in every position.
            if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
            else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
            else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
            else if (ch == '+') v = 62;
            else if (ch == '/') v = 63;
            else if (ch == '=') { v = 64; ++padding; }
            else continue;
            values.append(v);
            if (values.size() < 4)
                continue;
            const int c0 = values[0], c1 = values[1], c2 = values[2], c3 = values[3];
            const unsigned char bytes[3] = {
                static_cast<unsigned char>(((c0 << 2) | ((c1 >> 4) & 3)) & 0xFF),
                static_cast<unsigned char>(((c1 << 4) | ((c2 >> 2) & 15)) & 0xFF),
                static_cast<unsigned char>(((c2 << 6) | (c3 & 63)) & 0xFF),
            };
            // Each = takes one byte off its own group: YQ== gives one byte, while ==== makes the
            // bound -1 and gives none.
            for (int k = 0; k < 3 - padding; ++k) {
                const char b = char(bytes[k]);
                if (text && isLineBreak(b)) {
                    if (!(b == '\n' && last == '\r'))
                        out += '\n';
                } else {
                    out += b;
                }
                // Follows decoded bytes, so a CR and its LF are matched even when they come from
                // different groups.
                last = b;
            }
            values.clear();
            padding = 0;
        }
        // One to three leftover values are dropped undecoded and counted as one warning.
        if (finalChunk && !values.isEmpty()) {
            ++warnings;
            values.clear();
            padding = 0;
        }
        return out;
    }
};

struct QuotedPrintable
{
    bool text;
    bool rfc2047;
    // Columns on a line before a soft break, whose = comes on top of them; a value below 1 gives
    // 74.
    int maximum;
    QuotedPrintable(bool textContent, bool encodedWords, int maximumLineLength)
        : text(textContent), rfc2047(encodedWords), maximum(maximumLineLength < 1 ? 74 : maximumLineLength)
    {
        left = maximum;
    }

    static QByteArray escape(unsigned char c)
    {
        return QByteArray("=") + "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15];
    }

    int left;
    char lastIn = 0;
    // White space that ends a chunk waits for the next one, which tells
    // whether a line break follows it.
    QByteArray held;
    static bool isWhite(char c) { return c == ' ' || c == '\t'; }
    QByteArray encode(const QByteArray &chunk, bool finalChunk)
    {
        QByteArray in = held + chunk;
        held.clear();
        // Holding one character is enough, because white space before it is followed by white
        // space, not by a break. A final call must come, even with an empty chunk, to write the
        // held one.
        if (!finalChunk && !rfc2047 && !in.isEmpty() && isWhite(in.back())) {
            held = in.right(1);
            in.chop(1);
        }
        QByteArray out;
        for (int i = 0; i < in.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(in[i]);
            if (text && isLineBreak(char(c))) {
                if (!(c == '\n' && lastIn == '\r'))
                    out += "\r\n";
                left = maximum;
                lastIn = char(c);
                continue;
            }
            bool literal = !(c > 126 || c == '=' || (c < 32 && c != 9 && c != 12));
            if (rfc2047) {
                // A space passes here and is written as _ below; a real _ is not in the set, so it
                // becomes =5F.
                literal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArray("!*+-/ ").contains(char(c));
            }
            const bool whiteLiteral = literal && isWhite(char(c));
            // Decoders delete white space at the end of a line.
            const bool endsLine = !rfc2047 && isWhite(char(c))
                    && (i + 1 < in.size() ? text && isLineBreak(in[i + 1]) : finalChunk);
            // With exactly three columns left, a space becomes =20 and fills the line. With fewer,
            // the soft break comes first and the space turns literal again on the new line, unless
            // it ends that line.
            if (endsLine || (whiteLiteral && left <= 3))
                literal = false;
            int width = literal ? 1 : 3;
            if (width > left) {
                out += "=\n";
                left = maximum;
                if (!endsLine && (c == ' ' || (c == '\t' && !rfc2047))) {
                    literal = true;
                    width = 1;
                }
            }
            if (!literal)
                out += escape(c);
            else if (rfc2047 && c == ' ')
                out += '_';
            else
                out += char(c);
            left -= width;
            // A full line is broken at once, except after the text's last character, where nothing
            // follows. With a maximum of 4, abcde gives abcd, a soft break and e.
            if (left == 0 && !(finalChunk && i == in.size() - 1)) {
                out += "=\n";
                left = maximum;
            }
            lastIn = char(c);
        }
        return out;
    }

    // Any other character counts as 0, so a malformed escape still yields a byte: =G1 decodes to
    // 0x01.
    static int hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return 0;
    }

    // The decoder as a machine fed one character at a time; what it needs
    // to remember is the same whether or not a chunk boundary falls between.
    enum State { Normal, AfterEquals, AfterDigit, AfterSoftBreakCr };
    State state = Normal;
    int digit = 0;
    // Tracks input characters, but not an escape's second digit: after =0D it holds 0, so a plain
    // LF that follows is not swallowed.
    char lastOut = 0;
    int warnings = 0;
    QByteArray decode(const QByteArray &in, bool finalChunk)
    {
        QByteArray out;
        for (char c : in) {
            // Binary content has no CR LF folding below, so the LF of a soft break is dropped
            // here; any other character is decoded normally.
            if (state == AfterSoftBreakCr) {
                state = Normal;
                if (c == '\n') {
                    lastOut = c;
                    continue;
                }
            }
            switch (state) {
            case AfterEquals:
                lastOut = c;
                if (isLineBreak(c)) {
                    // In text content the CR kept in lastOut makes the line break branch below
                    // skip the LF.
                    state = (!text && c == '\r') ? AfterSoftBreakCr : Normal;
                } else {
                    digit = hex(c);
                    state = AfterDigit;
                }
                continue;
            case AfterDigit:
                // Escaped bytes bypass line break conversion, so =0D stays a CR even in text
                // content.
                out += char(digit * 16 + hex(c));
                state = Normal;
                continue;
            default:
                break;
            }
            if (c == '=') {
                state = AfterEquals;
                lastOut = c;
            } else if (text && isLineBreak(c)) {
                if (!(c == '\n' && lastOut == '\r'))
                    out += '\n';
                lastOut = c;
            } else if (rfc2047 && c == '_') {
                out += ' ';
                lastOut = c;
            } else {
                out += c;
                lastOut = c;
            }
        }
        // An escape cut off by the end writes nothing and counts as a warning; = CR is already a
        // complete soft break.
        if (finalChunk && (state == AfterEquals || state == AfterDigit))
            ++warnings;
        return out;
    }
};

} // namespace Reference

#endif
