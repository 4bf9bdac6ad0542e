// SPDX-License-Identifier: MIT
#include "JxDashboardPages.h"

#include "JxCrashSignature.h"

#include <QDateTime>
#include <QUrl>
#include <algorithm>

namespace JxDashboardPages {

// Values from reports go in through one multi-argument arg() each: a chained
// arg() would read a "%1" inside a stranger's text as a place to fill.
namespace {

// Turns view structs that the caller has already filled into complete HTML pages, returned as
// UTF-8 bytes. Each page function builds a body fragment and hands it to page(), which wraps it in
// the document head, this style sheet and the header link. Report text is escaped at the point
// where it enters the markup, so what helpers such as stackRow(), signatureText() and barChart()
// return is finished HTML and must not be escaped a second time. Nothing is kept between calls.
const char s_style[] = "body{font:14px/1.4 sans-serif;margin:0;color:#222;background:#fafafa}"
                       "header{background:#2d3e50;color:#fff;padding:8px 16px}"
                       "header a{color:#fff;text-decoration:none;font-weight:bold}"
                       "main{padding:8px 16px}"
                       "table{border-collapse:collapse;width:100%;background:#fff}"
                       "th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #ddd;vertical-align:top}"
                       "th{background:#eef1f4}"
                       "td.n{text-align:right}"
                       "code,pre{font:12px/1.4 monospace}"
                       "pre{background:#fff;border:1px solid #ddd;padding:8px;white-space:pre-wrap;"
                       "overflow-wrap:anywhere}"
                       ".sig{font-family:monospace;overflow-wrap:anywhere}"
                       ".muted{color:#777}"
                       "form{margin:8px 0}"
                       "dl{display:grid;grid-template-columns:max-content auto;gap:2px 16px}"
                       "dt{font-weight:bold}dd{margin:0}";

QString time(qint64 ms)
{
    // Zero or a negative time counts as unset and leaves the cell empty instead of showing a date
    // around 1970. A value of 86400000 gives "1970-01-02 00:00 UTC".
    if (ms <= 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
        QStringLiteral(" UTC");
}

// A query value for an href, escaped for the URL and then for HTML.
QString q(const QString &value)
{
    // Percent-encoding yields plain ASCII, so fromLatin1() loses nothing. "a&b c" becomes
    // "a%26b%20c", which keeps an ampersand inside a value from starting another parameter. The
    // result holds percent signs followed by digits, so it must not pass through a later arg() as
    // part of the format string.
    return escaped(QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QString signatureText(const QString &signature)
{
    // Returns HTML, not text: callers insert it as it is. An empty signature still needs visible
    // words, because it is used as the text of a link.
    return signature.isEmpty() ? QStringLiteral("<span class=\"muted\">(no frames)</span>") : escaped(signature);
}

QByteArray page(const QString &title, const QString &body)
{
    // The title is escaped here, so callers pass it raw, while the body is taken as finished HTML.
    // The parts are joined with + instead of arg(), since a body may hold percent signs from
    // encoded links or report text that would be read as places to fill. The encoding has to agree
    // with the charset named in the head.
    return (QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width\"><title>")
            + escaped(title) + QStringLiteral(" \u2013 crash reports</title><style>") + QLatin1String(s_style)
            + QStringLiteral("</style></head><body><header><a href=\"/\">Crash reports</a></header><main>") + body
            + QStringLiteral("</main></body></html>\n"))
        .toUtf8();
}

QString option(const QString &value, const QString &label, const QString &selected)
{
    // The comparison uses the raw values, before escaping, so a name such as "A&B" is still
    // recognised as the selected one. The "any" entry has an empty value and is selected when the
    // filter is empty.
    return QStringLiteral("<option value=\"%1\"%2>%3</option>")
        .arg(escaped(value), value == selected ? QStringLiteral(" selected") : QString(), escaped(label));
}

// One row of a stack: frames numbered as the crash log counts them, the
// entries inlined at a frame's address marked, without a number of their own.
QString stackRow(const JxCrashFrames &frames, int i, bool dimmed)
{
    const JxCrashFrame &frame = frames.at(i);
    // Only the frames before this one that are not inlined are counted. For a normal frame, an
    // inlined one and another normal one, the rows read 0, [inlined] and 1. The count starts at
    // zero for each list of frames.
    int number = 0;
    for (int j = 0; j < i; ++j)
        number += frames.at(j).inlined ? 0 : 1;
    const QString source = frame.file.isEmpty()
        ? QString()
        : escaped(frame.file) + (frame.line > 0 ? QStringLiteral(":%1").arg(frame.line) : QString());
    const QString name = escaped(JxCrashSignature::frameName(frame));
    return QStringLiteral("<tr class=\"frame%5\"><td class=\"n\">%1</td><td><code>%2</code></td>"
                          "<td><code>%3</code></td><td><code>%4</code></td></tr>")
        .arg(frame.inlined ? QStringLiteral("<span class=\"muted\">[inlined]</span>") : QString::number(number),
             name, source, escaped(frame.module), dimmed ? QStringLiteral(" muted") : QString());
}

QString missingSection(const QList<QPair<QString, QString>> &missing)
{
    // With nothing missing the whole section disappears, heading and link included, so report()
    // can append the result without a check of its own.
    if (missing.isEmpty())
        return QString();
    QString body = QStringLiteral("<h2>Modules without symbols</h2><table class=\"missing\"><thead><tr><th>Path</th>"
                                  "<th>Build ID</th></tr></thead><tbody>");
    for (const auto &module : missing)
        body += QStringLiteral("<tr><td><code>%1</code></td><td><code>%2</code></td></tr>")
                    .arg(escaped(module.first), escaped(module.second));
    return body + QStringLiteral("</tbody></table><p class=\"muted\"><a href=\"/symbols\">All missing symbols</a></p>");
}

} // namespace

QByteArray missingSymbols(const MissingSymbolsView &view)
{
    QString body = QStringLiteral("<h1>Missing symbols</h1>");
    // An empty list gets a sentence of its own and returns early, which avoids a table with a head
    // and no rows.
    if (view.ids.isEmpty())
        return page(QStringLiteral("Missing symbols"),
                    body + QStringLiteral("<p class=\"muted\">Every report had its symbols.</p>"));
    body += QStringLiteral("<p>Upload these debug files to name the frames of the reports they affect.</p>"
                           "<table class=\"missing\"><thead><tr><th>Build ID</th><th>Module</th><th>Reports</th>"
                           "<th>Last seen</th></tr></thead><tbody>");
    for (const JxMissingSymbols::BuildId &id : view.ids)
        body += QStringLiteral("<tr><td><code>%1</code></td><td><code>%2</code></td><td class=\"n\">%3</td>"
                               "<td>%4</td></tr>")
                    .arg(escaped(id.buildId), escaped(id.path), QString::number(id.reports), time(id.lastSeen));
    return page(QStringLiteral("Missing symbols"), body + QStringLiteral("</tbody></table>"));
}

QString escaped(const QString &text)
{
    QString out;
    // Reserves an eighth more than the input as a guess at the growth from entities; text with
    // many special characters still works and merely reallocates.
    out.reserve(text.size() + text.size() / 8);
    // One pass over the UTF-16 units means that the ampersands written here are never escaped
    // again, as they could be with a chain of replacements. Calling the function twice does double
    // them: "<" becomes "&lt;" and then "&amp;lt;". Both kinds of quote are covered, so the result
    // fits attribute values as well as text. Null characters are dropped, and surrogate pairs pass
    // through unchanged.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case 0: break;
        default: out += c;
        }
    }
    return out;
}

QString barChart(const QList<int> &perDay)
{
    const int barWidth = 4;
    const int height = 24;
    // The check for an empty list has to come first, because max_element() would return the end
    // iterator, which must not be dereferenced.
    const int most = perDay.isEmpty() ? 0 : *std::max_element(perDay.cbegin(), perDay.cend());
    // The first arg() fills both places marked %1, and the second both marked %2, so the
    // background always has the size of the image. Chaining is fine here because only integers go
    // in. Thirty days give a width of 120.
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" role=\"img\">"
                                 "<title>reports per day, last %3 days</title>"
                                 "<rect width=\"%1\" height=\"%2\" fill=\"#f0f0f0\"/>")
                      .arg(perDay.size() * barWidth)
                      .arg(height)
                      .arg(perDay.size());
    for (int i = 0; i < perDay.size(); ++i) {
        // A day without reports gets no bar at all, which keeps it distinct from a day with very
        // few, whose bar is at least one pixel high.
        if (perDay.at(i) == 0)
            continue;
        // Heights are scaled to the busiest day in integer arithmetic. With a maximum of 10, a day
        // of 3 reports gives 3 * 24 / 10 = 7. With a maximum of 100, a single report would round
        // down to 0 and is raised to 1.
        const int h = qMax(1, perDay.at(i) * height / qMax(1, most));
        // SVG counts y from the top, so a bar of height 7 starts at 17 to stand on the bottom
        // edge. The bar is one pixel narrower than its slot, which leaves a gap before the next
        // day.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#c0392b\"/>")
                   .arg(i * barWidth)
                   .arg(height - h)
                   .arg(barWidth - 1)
                   .arg(h);
    }
    return svg + QStringLiteral("</svg>");
}

QByteArray groups(const GroupsView &view)
{
    QString body = QStringLiteral("<h1>Crash groups</h1>");
    // The filters: plain GET forms, no script.
    QStringList names;
    QStringList versions;
    // All application names are offered whatever the filter, so that the reader can switch to
    // another one. Versions are narrowed to the chosen application. With (A, 1), (A, 2) and (B,
    // 1), no filter offers versions 1 and 2, and filtering by B offers only 1. The contains()
    // checks drop duplicates and keep the order of the input.
    for (const auto &pair : view.applications) {
        if (!names.contains(pair.first))
            names << pair.first;
        if ((view.filter.application.isEmpty() || pair.first == view.filter.application)
            && !versions.contains(pair.second))
            versions << pair.second;
    }
    body += QStringLiteral("<form method=\"get\" action=\"/\"><label>Application <select name=\"app\">")
        + option(QString(), QStringLiteral("any"), view.filter.application);
    for (const QString &name : names)
        body += option(name, name, view.filter.application);
    body += QStringLiteral("</select></label> <label>Version <select name=\"version\">")
        + option(QString(), QStringLiteral("any"), view.filter.version);
    for (const QString &version : versions)
        body += option(version, version, view.filter.version);
    // Any order other than Count is treated as sorting by last seen. The hidden field carries the
    // present order through the form, since submitting a GET form replaces the query of the
    // address and would lose it otherwise.
    const bool byCount = view.order == JxReportQueries::Order::Count;
    body += QStringLiteral("</select></label> <input type=\"hidden\" name=\"sort\" value=\"%1\">"
                           " <button type=\"submit\">Filter</button></form>")
                .arg(byCount ? QStringLiteral("count") : QStringLiteral("last"));

    // Both values are already encoded and the separator is written as an entity, so the string can
    // go straight into an href. The sort links reuse it to keep the filter when the order changes.
    const QString filterQuery =
        QStringLiteral("app=%1&amp;version=%2").arg(q(view.filter.application), q(view.filter.version));
    // The active column is plain text with an arrow, the other one a link that switches to it. The
    // multi-argument arg() matters here: filterQuery may contain sequences such as "%20", which a
    // second, chained arg() could take for a place to fill.
    auto sortHeader = [&](const char *label, const char *key, bool active) {
        return active ? QStringLiteral("<th>%1 \u25BE</th>").arg(QLatin1String(label))
                      : QStringLiteral("<th><a href=\"/?%1&amp;sort=%2\">%3</a></th>")
                            .arg(filterQuery, QLatin1String(key), QLatin1String(label));
    };
    // Returns only after the forms have been added, so a filter that matches nothing can still be
    // changed from the same page.
    if (view.groups.isEmpty()) {
        body += QStringLiteral("<p class=\"muted\">No reports.</p>");
        return page(QStringLiteral("Crash groups"), body);
    }
    body += QStringLiteral("<table><thead><tr><th>Signature</th>") + sortHeader("Reports", "count", byCount)
        + QStringLiteral("<th>First seen</th>") + sortHeader("Last seen", "last", !byCount)
        + QStringLiteral("<th>Versions</th><th>Last %1 days</th></tr></thead><tbody>").arg(JxReportQueries::Days);
    for (const JxReportQueries::Group &group : view.groups) {
        QStringList versionTexts;
        // Each version is followed by its count, and an empty version is shown as "?". The arg()
        // applies to the literal after the plus sign only, so a percent sign in a version is not
        // interpreted.
        for (auto it = group.versions.cbegin(); it != group.versions.cend(); ++it)
            versionTexts << escaped(it.key().isEmpty() ? QStringLiteral("?") : it.key())
                    + QStringLiteral(" <span class=\"muted\">(%1)</span>").arg(it.value());
        body += QStringLiteral("<tr class=\"group\"><td class=\"sig\"><a href=\"/group?sig=%1\">%2</a></td>"
                               "<td class=\"n count\">%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
                    .arg(q(group.signature), signatureText(group.signature), QString::number(group.count),
                         time(group.firstSeen), time(group.lastSeen), versionTexts.join(QLatin1String(", ")),
                         barChart(group.perDay));
    }
    body += QStringLiteral("</tbody></table>");
    // Reaching the limit is the only sign that the list may have been cut, so the note also
    // appears when there are exactly MaxGroups groups.
    if (view.groups.size() >= JxReportQueries::MaxGroups)
        body += QStringLiteral("<p class=\"muted\">The first %1 groups.</p>").arg(JxReportQueries::MaxGroups);
    return page(QStringLiteral("Crash groups"), body);
}

QByteArray group(const GroupView &view)
{
    QString body = QStringLiteral("<h1>Crash group</h1><p class=\"sig\">%1</p><p>%2 reports</p>")
                       .arg(signatureText(view.signature), QString::number(view.total));
    body += QStringLiteral("<table><thead><tr><th>Received</th><th>Reason</th><th>Version</th>"
                           "<th>Operating system</th><th>Description</th></tr></thead><tbody>");
    for (const JxReportQueries::Report &report : view.reports) {
        QString description = report.description;
        // The text is cut before it is escaped; the other way round, the cut could fall inside an
        // entity such as "&amp;" and leave a broken piece. The ellipsis is added to shortened text
        // only.
        if (description.size() > view.descriptionLength)
            description = description.left(view.descriptionLength) + QStringLiteral("\u2026");
        body += QStringLiteral("<tr class=\"report\"><td><a href=\"/report?guid=%1\">%2</a></td><td>%3</td>"
                               "<td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(q(report.guid), time(report.received), escaped(report.reason), escaped(report.appVersion),
                         escaped(report.operatingSystem), escaped(description));
    }
    body += QStringLiteral("</tbody></table>");
    // The link appears while reports remain beyond this page. With offset 0, a limit of 1000 and
    // 2500 in total it leads to offset 1000, and a page that ends at 2500 has none. The step is
    // the limit, not the number of rows shown.
    if (view.offset + view.reports.size() < view.total)
        body += QStringLiteral("<p><a href=\"/group?sig=%1&amp;offset=%2\">Older reports</a></p>")
                    .arg(q(view.signature), QString::number(view.offset + view.limit));
    return page(QStringLiteral("Crash group"), body);
}

// The fatal message or exception, the registers and the other threads,
// the last two folded away.
static QString crashDetails(const JxReportContent &c)
{
    QString html;
    // The kind decides whether there is a message at all: without one, text and type are not shown
    // even if they are set. Each of the three parts is left out when empty, so the result may be
    // an empty string.
    if (!c.message.kind.isEmpty()) {
        html += QStringLiteral("<h2>Message</h2><dl class=\"message\"><dt>Kind</dt><dd>%1</dd><dt>Text</dt><dd><pre>%2</pre></dd>")
                    .arg(escaped(c.message.kind), escaped(c.message.text));
        if (!c.message.type.isEmpty())
            html += QStringLiteral("<dt>Type</dt><dd><code>%1</code></dd>").arg(escaped(c.message.type));
        html += QStringLiteral("</dl>");
    }
    if (!c.registers.isEmpty()) {
        html += QStringLiteral("<details class=\"registers\"><summary>Registers</summary><table><tbody>");
        for (const auto &r : c.registers)
            html += QStringLiteral("<tr><td>%1</td><td><code>%2</code></td></tr>").arg(escaped(r.first), escaped(r.second));
        html += QStringLiteral("</tbody></table></details>");
    }
    if (!c.threads.isEmpty()) {
        html += QStringLiteral("<details class=\"threads\"><summary>Threads (%1%2)</summary>")
                    .arg(c.threads.size())
                    .arg(c.threadsCut ? QStringLiteral(", cut") : QString());
        for (const JxReportContent::Thread &t : c.threads) {
            // An unnamed thread is shown as "?" beside its id. A thread may have a problem text,
            // frames, both or neither, and each is tested by itself. No frame is dimmed here,
            // unlike in the main stack of report().
            html += QStringLiteral("<details class=\"thread\"><summary>%1 <span class=\"muted\">%2</span>%3</summary>")
                        .arg(escaped(t.name.isEmpty() ? QStringLiteral("?") : t.name), escaped(t.id),
                             t.crashed ? QStringLiteral(" <strong>crashed</strong>") : QString());
            if (!t.problem.isEmpty())
                html += QStringLiteral("<p class=\"muted\">%1</p>").arg(escaped(t.problem));
            if (!t.frames.isEmpty()) {
                html += QStringLiteral("<table class=\"stack\"><tbody>");
                for (int i = 0; i < t.frames.size(); ++i)
                    html += stackRow(t.frames, i, false);
                html += QStringLiteral("</tbody></table>");
            }
            html += QStringLiteral("</details>");
        }
        html += QStringLiteral("</details>");
    }
    return html;
}

QByteArray report(const ReportView &view)
{
    const JxReportQueries::Report &r = view.report;
    const JxReportContent &c = view.content;
    QString body = QStringLiteral("<h1>Crash report</h1><dl>");
    // The label must be a fixed Latin-1 literal and the value finished HTML, because item()
    // escapes neither. Callers therefore wrap report values in escaped(). It appends to body, so
    // it may only be called while a dl element is open.
    auto item = [&body](const char *label, const QString &html) {
        body += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(QLatin1String(label), html);
    };
    item("GUID", QStringLiteral("<code>%1</code>").arg(escaped(r.guid)));
    item("Received", time(r.received));
    item("Application", escaped(r.appName));
    item("Version", escaped(r.appVersion));
    item("Reason", escaped(r.reason));
    item("Signature", QStringLiteral("<a class=\"sig\" href=\"/group?sig=%1\">%2</a>")
                          .arg(q(r.signature), signatureText(r.signature)));
    item("Archive", QStringLiteral("<a href=\"/archive?guid=%1\">%2.zip</a> (%3 bytes, MD5 <code>%4</code>)")
                        .arg(q(r.guid), escaped(r.guid), QString::number(r.archiveSize), escaped(r.md5)));
    if (!r.readable)
        item("Unreadable", escaped(r.why));
    body += QStringLiteral("</dl><h2>Description</h2>");
    // The flag is tested, not the text, so a description that was given but is empty shows as an
    // empty box and not as "None given."
    body += r.hasDescription ? QStringLiteral("<pre class=\"description\">%1</pre>").arg(escaped(r.description))
                             : QStringLiteral("<p class=\"muted\">None given.</p>");

    body += QStringLiteral("<h2>Stack</h2>");
    if (r.frames.isEmpty()) {
        body += QStringLiteral("<p class=\"muted\">No frames.</p>");
    } else {
        body += QStringLiteral("<table class=\"stack\"><thead><tr><th>#</th><th>Function</th><th>Source</th>"
                               "<th>Module</th></tr></thead><tbody>");
        // The crash handling's own frames are shown, but dimmed.
        const qsizetype first = JxCrashSignature::firstFrame(r.frames);
        // Dimming depends only on the position: if first is 2, rows 0 and 1 are dimmed. The
        // numbering still starts with the first row, so it does not shift when the dimmed part
        // grows.
        for (int i = 0; i < r.frames.size(); ++i)
            body += stackRow(r.frames, i, i < first);
        body += QStringLiteral("</tbody></table>");
    }
    body += crashDetails(c);
    body += missingSection(view.missingSymbols);

    body += QStringLiteral("<h2>System</h2><dl>");
    item("Operating system", escaped(r.operatingSystem));
    item("Executable", escaped(c.imageName));
    item("Time (UTC, by the client)", escaped(c.systemTime));
    item("Time (local, by the client)", escaped(c.crashTime));
    // These labels come from the report, so item() cannot be used: it takes literals and leaves
    // the label unescaped.
    for (const auto &info : c.systemInfo)
        body += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(escaped(info.first), escaped(info.second));
    body += QStringLiteral("</dl>");
    if (!c.modules.isEmpty()) {
        body += QStringLiteral("<h2>Modules</h2><table class=\"modules\"><thead><tr><th>Path</th><th>Build ID</th>"
                               "<th>Base</th><th>Size</th></tr></thead><tbody>");
        for (const JxReportContent::Module &module : c.modules)
            body += QStringLiteral("<tr><td><code>%1</code></td><td><code>%2</code></td><td><code>%3</code></td>"
                                   "<td class=\"n\">%4</td></tr>")
                        .arg(escaped(module.path), escaped(module.buildId), escaped(module.base), escaped(module.size));
        body += QStringLiteral("</tbody></table>");
    }
    body += QStringLiteral("<h2>Files</h2><ul>");
    // The name of an entry is needed in two forms, encoded by q() for the link and escaped for the
    // visible text.
    for (const auto &entry : c.files)
        body += QStringLiteral("<li><a href=\"/file?guid=%1&amp;name=%2\">%3</a> <span class=\"muted\">%4 bytes</span></li>")
                    .arg(q(r.guid), q(entry.first), escaped(entry.first), QString::number(entry.second));
    body += QStringLiteral("</ul>");
    return page(QStringLiteral("Crash report"), body);
}

QByteArray file(const QString &guid, const QString &name, const QByteArray &data, qint64 offset, int pageNumber,
                bool more)
{
    const QString link = QStringLiteral("/file?guid=%1&amp;name=%2&amp;page=").arg(q(guid), q(name));
    QString body = QStringLiteral("<h1>%1</h1><p><a href=\"/report?guid=%2\">Back to the report</a> \u00b7 "
                                  "<a href=\"/download?guid=%2&amp;name=%3\">Download</a></p>")
                       .arg(escaped(name), q(guid), q(name));
    // A file that fits on one page gets no navigation line. The second number is the end of the
    // range and not part of it: 100 bytes from offset 262144 read "Bytes 262144 to 262244."
    if (pageNumber > 0 || more) {
        QString nav = QStringLiteral("<p class=\"muted\">Bytes %1 to %2.").arg(offset).arg(offset + data.size());
        if (pageNumber > 0)
            nav += QStringLiteral(" <a href=\"%1%2\">Previous</a>").arg(link).arg(pageNumber - 1);
        if (more)
            nav += QStringLiteral(" <a href=\"%1%2\">Next</a>").arg(link).arg(pageNumber + 1);
        body += nav + QStringLiteral("</p>");
    }
    // Bytes that are not valid UTF-8 become replacement characters, so a binary file still gives a
    // well-formed page, though not its exact content.
    body += QStringLiteral("<pre class=\"file\">%1</pre>").arg(escaped(QString::fromUtf8(data)));
    return page(name, body);
}

QByteArray message(const QString &title, const QString &text)
{
    // The title goes to page() raw, since it is escaped there, but the heading needs its own
    // escaping.
    return page(title, QStringLiteral("<h1>%1</h1><p>%2</p>").arg(escaped(title), escaped(text)));
}

} // namespace JxDashboardPages
