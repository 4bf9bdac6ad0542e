// SPDX-License-Identifier: MIT
#include "JxDashboardPages.h"

#include "JxReportKind.h"
#include "JxCrashSignature.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace JxDashboardPages {

// Declared ahead because stackRow() calls it while the definition stands further down, after
// escaped().
QString sourceText(const JxCrashFrame &frame, const QString &version, const SourceLinks &links);

// Values from reports go in through one multi-argument arg() each: a chained
// arg() would read a "%1" inside a stranger's text as a place to fill.
namespace {

// Goes whole into the head of the document that page() builds. Its selectors are tied to class
// names spelled out in the markup below, so renaming a class means changing both. The text is read
// as Latin-1, which keeps it to plain characters.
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
                       "dt{font-weight:bold}dd{margin:0}"
                       ".triage form{display:inline-block;margin:4px 12px 4px 0}"
                       ".charts{display:flex;gap:24px}.legend{font-size:12px}"
                       ".state.regressed{color:#c0392b;font-weight:bold}.state.resolved{color:#27ae60}";

// Gives an empty string for a moment that is not set, so a table cell or list item built from it
// stays blank instead of showing the epoch.
QString time(qint64 ms)
{
    if (ms <= 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
        QStringLiteral(" UTC");
}

// A query value for an href, escaped for the URL and then for HTML.
QString q(const QString &value)
{
    // Percent-encoding comes first and turns "a&b c" into "a%26b%20c", so a value cannot end its
    // parameter or start another one. The HTML step then makes the result fit an attribute.
    return escaped(QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// Returns HTML, not text: the placeholder for an empty signature carries a tag. A caller puts the
// result in as it is, since escaping it again would show the markup to the reader.
QString signatureText(const QString &signature)
{
    return signature.isEmpty() ? QStringLiteral("<span class=\"muted\">(no frames)</span>") : escaped(signature);
}

// The title comes in as plain text and is escaped here; the body must be finished HTML, with its
// values escaped by whoever built it. The bytes are UTF-8, which the charset in the head declares.
QByteArray page(const QString &title, const QString &body)
{
    // Joined with plus and not with arg(), because the body may hold a percent sign followed by
    // digits, from an encoded link or a report's text, and arg() would take that for a place to
    // fill.
    return (QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width\"><title>")
            + escaped(title) + QStringLiteral(" \u2013 crash reports</title><style>") + QLatin1String(s_style)
            + QStringLiteral("</style></head><body><header><a href=\"/\">Crash reports</a><!--signout--></header><main>") + body
            + QStringLiteral("</main></body></html>\n"))
        .toUtf8();
}

// The entry equal to the current choice is marked. When no entry matches, for instance a version
// that is not in the list, nothing is marked and a browser falls back to the first entry, which
// the filter form makes "any".
QString option(const QString &value, const QString &label, const QString &selected)
{
    return QStringLiteral("<option value=\"%1\"%2>%3</option>")
        .arg(escaped(value), value == selected ? QStringLiteral(" selected") : QString(), escaped(label));
}

// One row of a stack: frames numbered as the crash log counts them, the
// entries inlined at a frame's address marked, without a number of their own.
// A row of a stack; with links, a frame's file is a link to the team's
// repository at that version.
QString stackRow(const JxCrashFrames &frames, int i, bool dimmed, const SourceLinks *links = nullptr,
                 const QString &version = QString())
{
    const JxCrashFrame &frame = frames.at(i);
    // The number is found by counting the earlier rows that are not inlined, so for a plain frame,
    // an inlined one and another plain one the column reads 0, [inlined], 1. It depends on the
    // list passed in: a slice starts at 0 again.
    int number = 0;
    for (int j = 0; j < i; ++j)
        number += frames.at(j).inlined ? 0 : 1;
    // Both branches yield escaped HTML, so the result goes into the row unchanged. Without links
    // the file stands as plain text, and its line is added only when it is above zero.
    const QString source = links ? sourceText(frame, version, *links)
        : frame.file.isEmpty()
        ? QString()
        : escaped(frame.file) + (frame.line > 0 ? QStringLiteral(":%1").arg(frame.line) : QString());
    const QString name = escaped(JxCrashSignature::frameName(frame));
    // The fifth place sits right after the class name, so its value needs the leading space: a
    // dimmed row gets the class "frame muted", the others just "frame".
    return QStringLiteral("<tr class=\"frame%5\"><td class=\"n\">%1</td><td><code>%2</code></td>"
                          "<td><code>%3</code></td><td><code>%4</code></td></tr>")
        .arg(frame.inlined ? QStringLiteral("<span class=\"muted\">[inlined]</span>") : QString::number(number),
             name, source, escaped(frame.module), dimmed ? QStringLiteral(" muted") : QString());
}

// A crashing thread's frames from the fault down, numbered from it; an
// older client's handler frames above it folded away. The frames that lead
// to the signature's first one are dimmed.
QString crashingThread(const JxCrashFrames &frames, quint64 interruptedPc, const SourceLinks *links = nullptr,
                       const QString &version = QString())
{
    // Splits the list in two: the entries before this index belong to the crash handler, the entry
    // at it and those after it are the stack proper. At zero there is nothing to fold away and
    // only the main table is written.
    const qsizetype fault = JxCrashSignature::faultFrame(frames, interruptedPc);
    QString html;
    if (fault > 0) {
        const JxCrashFrames handler = frames.mid(0, fault);
        html += QStringLiteral("<details class=\"handler\"><summary class=\"muted\">%1 frames of the crash handler above "
                               "the fault</summary><table class=\"stack\"><tbody>")
                    .arg(fault);
        // Handler rows are all dimmed and get no source links, even when the caller passed some.
        // They count from 0 in their own table.
        for (int i = 0; i < handler.size(); ++i)
            html += stackRow(handler, i, true);
        html += QStringLiteral("</tbody></table></details>");
    }
    // Cutting the list, instead of starting the loop at the fault, makes index 0 the faulting
    // frame. Both the numbers from stackRow() and the index from firstFrame() then refer to this
    // shorter list.
    const JxCrashFrames fromFault = frames.mid(fault);
    html += QStringLiteral("<table class=\"stack\"><thead><tr><th>#</th><th>Function</th><th>Source</th>"
                           "<th>Module</th></tr></thead><tbody>");
    // Rows with a smaller index than this are dimmed: with 2, rows 0 and 1 turn grey and row 2 is
    // the first in full colour. With 0 no row is dimmed.
    const qsizetype first = JxCrashSignature::firstFrame(fromFault);
    for (int i = 0; i < fromFault.size(); ++i)
        html += stackRow(fromFault, i, i < first, links, version);
    return html + QStringLiteral("</tbody></table>");
}

// In each pair the path comes first and the build ID second. An empty list yields an empty string,
// so the report page shows no heading over an empty table.
QString missingSection(const QList<QPair<QString, QString>> &missing)
{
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
    // With nothing missing the page ends here with a sentence, so the upload advice and the table
    // below are written only when there is at least one row.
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

// Makes text fit both element content and quoted attribute values, as both kinds of quote are
// replaced. Each character is looked at once, so the ampersands it writes are not escaped again
// within a call, but a second call on the result would turn "&lt;" into "&amp;lt;". Escape a value
// once, where it enters the markup.
QString escaped(const QString &text)
{
    QString out;
    // Reserves an eighth more than the input, so that text with few special characters is usually
    // copied without growing the buffer. It is no limit: the string still grows when needed.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        // A null character is dropped, since it has no valid form in HTML, not even as a character
        // reference.
        case 0: break;
        default: out += c;
        }
    }
    return out;
}

// Returns HTML in every case: nothing for a frame without a file, the escaped file and line when
// no address template is set, and otherwise a link around that same text.
QString sourceText(const JxCrashFrame &frame, const QString &version, const SourceLinks &links)
{
    if (frame.file.isEmpty())
        return QString();
    // The visible text keeps the path exactly as the report gave it; the shortening below affects
    // only the address.
    const QString text = escaped(frame.file) + (frame.line > 0 ? QStringLiteral(":%1").arg(frame.line) : QString());
    if (links.urlTemplate.isEmpty())
        return text;
    QString file = frame.file;
    // The prefix is taken off only where the path begins with it. With the prefix "/build/src",
    // the path "/build/src/lib/a.cpp" first becomes "/lib/a.cpp".
    if (!links.prefix.isEmpty() && file.startsWith(links.prefix))
        file = file.mid(links.prefix.size());
    // Leading slashes go as well, so "/lib/a.cpp" becomes "lib/a.cpp" and the template itself
    // decides which slash stands before the path. The result is the same whether or not the prefix
    // ends in a slash.
    while (file.startsWith(QLatin1Char('/')))
        file.remove(0, 1);
    // Encoded each, so that a stranger's path cannot change the address.
    QString url = links.urlTemplate;
    // Slashes in the path stay, as they separate folders in the address, but in the version they
    // are encoded. Braces are encoded too, so a path holding the text "{line}" is not filled in by
    // the next replacement. An unknown or negative line becomes 0.
    url.replace(QLatin1String("{file}"), QString::fromLatin1(QUrl::toPercentEncoding(file, "/")))
        .replace(QLatin1String("{line}"), QString::number(qMax(0, frame.line)))
        .replace(QLatin1String("{version}"), QString::fromLatin1(QUrl::toPercentEncoding(version)));
    // The address is full of percent codes and the text comes from the report, so both must go in
    // through the same arg() call.
    return QStringLiteral("<a class=\"source\" href=\"%1\">%2</a>").arg(escaped(url), text);
}

// Each chart is scaled to its own busiest day, so the bars show the course of one group over time;
// their heights cannot be compared between two rows of the table.
QString barChart(const QList<int> &perDay)
{
    const int barWidth = 4;
    const int height = 24;
    // The empty case is handled apart because max_element() then returns the end iterator, which
    // must not be read.
    const int most = perDay.isEmpty() ? 0 : *std::max_element(perDay.cbegin(), perDay.cend());
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" role=\"img\">"
                                 "<title>reports per day, last %3 days</title>"
                                 "<rect width=\"%1\" height=\"%2\" fill=\"#f0f0f0\"/>")
                      .arg(perDay.size() * barWidth)
                      .arg(height)
                      .arg(perDay.size());
    for (int i = 0; i < perDay.size(); ++i) {
        // A day without reports draws nothing, which keeps it distinct from a quiet day, whose bar
        // is at least one pixel high.
        if (perDay.at(i) == 0)
            continue;
        // Integer division would round a small day down to nothing. With a maximum of 50, a day of
        // 25 gives 25 * 24 / 50 = 12 pixels, while a day of 1 gives 0 and is lifted to 1.
        const int h = qMax(1, perDay.at(i) * height / qMax(1, most));
        // SVG counts y from the top, so a bar starts at the height minus its own length to stand
        // on the bottom edge. One pixel less than the step leaves a gap between neighbouring days.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#c0392b\"/>")
                   .arg(i * barWidth)
                   .arg(height - h)
                   .arg(barWidth - 1)
                   .arg(h);
    }
    return svg + QStringLiteral("</svg>");
}

// The calendar day in UTC, moved back by the given number of days, in the form a date input
// expects. A moment that is not set gives an empty string, which leaves the input and the link
// parameter empty.
static QString isoDay(qint64 ms, int minusDays)
{
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date().addDays(-minusDays).toString(Qt::ISODate)
                  : QString();
}

// The filters: plain GET forms, no script.
static QString groupsFilters(const GroupsView &view)
{
    QString body;
    QStringList names;
    QStringList versions;
    // The list holds pairs of application and version, so a name comes up once for each of its
    // versions. Names and versions are each collected without repeats, in the order they first
    // appear.
    for (const auto &pair : view.applications) {
        if (!names.contains(pair.first))
            names << pair.first;
        // Versions are narrowed to the chosen application. With the pairs (A, 1), (A, 2) and (B,
        // 3), choosing A offers 1 and 2; with no application chosen all three are offered.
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
    body += QStringLiteral("</select></label> <label>State <select name=\"state\">")
        + option(QString(), QStringLiteral("any"), view.filter.state);
    // These words are the submitted value and the label at once, and are compared with the filter
    // as they are. The triage forms post three of them, and the style sheet colours two.
    for (const char *state : {"open", "regressed", "resolved", "ignored"})
        body += option(QLatin1String(state), QLatin1String(state), view.filter.state);
    body += QStringLiteral("</select></label> <label>Kind <select name=\"kind\">")
        + option(QString(), QStringLiteral("any"), view.filter.kind);
    for (const QString &kind : {JxReportKind::crash(), JxReportKind::hang(), JxReportKind::endedUnexpectedly()})
        body += option(kind, kind, view.filter.kind);
    // Submitting a GET form replaces the whole query, so the sort order travels in a hidden field
    // or it would be lost. No page number is sent along. The upper date is shown one day back: a
    // limit at midnight UTC appears as the day that ends there.
    body += QStringLiteral("</select></label> <label>Seen from <input type=\"date\" name=\"from\" value=\"%1\"></label>"
                           " <label>to <input type=\"date\" name=\"to\" value=\"%2\"></label>"
                           " <label>Search <input type=\"search\" name=\"q\" value=\"%3\""
                           " placeholder=\"function, module, file, description or GUID\" size=\"40\"></label>"
                           " <input type=\"hidden\" name=\"sort\" value=\"%4\">"
                           " <button type=\"submit\">Filter</button></form>")
                .arg(isoDay(view.filter.from, 0), isoDay(view.filter.to, 1), escaped(view.filter.search),
                     view.order == JxReportQueries::Order::Count ? QStringLiteral("count") : QStringLiteral("last"));
    return body;
}

// The filters again, for the links that sort and turn pages.
static QString groupsQuery(const GroupsView &view)
{
    // Uses the same parameter names as the form in groupsFilters(), so a new filter has to be
    // added in both places or it is lost when turning a page. Sort and page are left out because
    // each link adds its own. The separators are already written as entities, ready for an href.
    return QStringLiteral("app=%1&amp;version=%2&amp;state=%3&amp;from=%4&amp;to=%5&amp;q=%6&amp;kind=%7")
        .arg(q(view.filter.application), q(view.filter.version), q(view.filter.state), q(isoDay(view.filter.from, 0)),
             q(isoDay(view.filter.to, 1)), q(view.filter.search), q(view.filter.kind));
}

static QString groupsTable(const GroupsView &view, const QString &filterQuery, bool byCount)
{
    // The column in use is plain text with an arrow, the other one a link that switches to it. The
    // link keeps the filters but names no page, since a position in one order means nothing in the
    // other.
    auto sortHeader = [&](const char *label, const char *key, bool active) {
        return active ? QStringLiteral("<th>%1 \u25BE</th>").arg(QLatin1String(label))
                      : QStringLiteral("<th><a href=\"/?%1&amp;sort=%2\">%3</a></th>")
                            .arg(filterQuery, QLatin1String(key), QLatin1String(label));
    };
    // This is the number of groups over all pages, not of the rows below.
    QString body = QStringLiteral("<p>%1 groups</p>").arg(view.total);
    // The arg() at the end belongs to the last literal only. The sort links joined in before it
    // hold percent codes from the filters, which it therefore does not touch.
    body += QStringLiteral("<table><thead><tr><th>Signature</th>") + sortHeader("Reports", "count", byCount)
        + QStringLiteral("<th>First seen</th>") + sortHeader("Last seen", "last", !byCount)
        + QStringLiteral("<th>Versions</th><th>Last %1 days</th><th>State</th></tr></thead><tbody>")
              .arg(JxReportQueries::Days);
    for (const JxReportQueries::Group &group : view.groups) {
        QStringList versionTexts;
        // Each version is followed by its number of reports, and an empty version is shown as a
        // question mark. The escaping happens here, so the joined text goes into the row as HTML.
        for (auto it = group.versions.cbegin(); it != group.versions.cend(); ++it)
            versionTexts << escaped(it.key().isEmpty() ? QStringLiteral("?") : it.key())
                    + QStringLiteral(" <span class=\"muted\">(%1)</span>").arg(it.value());
        // The eighth place is used twice: the state is the visible text and also a class name,
        // through which the style sheet colours regressed and resolved groups.
        body += QStringLiteral("<tr class=\"group\"><td class=\"sig\"><a href=\"/group?id=%1\">%2</a></td>"
                               "<td class=\"n count\">%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td>"
                               "<td class=\"state %8\">%8</td></tr>")
                    .arg(QString::number(group.id), signatureText(group.signature), QString::number(group.count),
                         time(group.firstSeen), time(group.lastSeen), versionTexts.join(QLatin1String(", ")),
                         barChart(group.perDay), escaped(group.state));
    }
    body += QStringLiteral("</tbody></table>");
    return body;
}

// Pages of results, each a constant amount of work.
static QString groupsPages(const GroupsView &view, const QString &filterQuery, bool byCount)
{
    QString body;
    // A limit of zero or less counts as one, which keeps the divisions below from dividing by
    // zero.
    const int pageSize = qMax(1, view.filter.limit);
    // Pages are counted from 1 here: with 50 groups to a page, offset 0 is page 1 and offset 100
    // is page 3.
    const int pageNumber = view.filter.offset / pageSize + 1;
    // Rounds up, so a last page that is only partly filled counts too: 101 groups at 50 to a page
    // give 150 / 50 = 3, and exactly 100 give 149 / 50 = 2.
    const qint64 pages = (view.total + pageSize - 1) / pageSize;
    // A single page gets no navigation at all. Past this point the paragraph is opened, and it is
    // closed after both links have been considered.
    if (pages > 1) {
        body += QStringLiteral("<p class=\"pages\">Page %1 of %2").arg(pageNumber).arg(pages);
        const QString sort = byCount ? QStringLiteral("count") : QStringLiteral("last");
        if (pageNumber > 1)
            body += QStringLiteral(" <a rel=\"prev\" href=\"/?%1&amp;sort=%2&amp;page=%3\">Newer</a>")
                        .arg(filterQuery, sort, QString::number(pageNumber - 1));
        // The filter text goes in together with the sort and the page in one arg() call. Added on
        // its own first, a code such as "%20" in it could be taken for a place by the next call.
        if (pageNumber < pages)
            body += QStringLiteral(" <a rel=\"next\" href=\"/?%1&amp;sort=%2&amp;page=%3\">Next page</a>")
                        .arg(filterQuery, sort, QString::number(pageNumber + 1));
        body += QStringLiteral("</p>");
    }
    return body;
}

// The filter form comes first and is written even when nothing matches, so the reader can loosen
// the filters from the empty page. The filter query is built once and shared by the sort headers
// and the page links, which keeps them in step.
QByteArray groups(const GroupsView &view)
{
    QString body = QStringLiteral("<h1>Crash groups</h1>") + groupsFilters(view);
    // Only a search that has text but too little of it brings up this notice; blanks alone count
    // as no search. The rest of the page is still written.
    if (!view.filter.search.trimmed().isEmpty() && view.filter.search.trimmed().size() < JxReportQueries::MinSearchLength)
        body += QStringLiteral("<p class=\"muted\">A search needs %1 characters at least.</p>")
                    .arg(JxReportQueries::MinSearchLength);
    if (view.beingIndexed > 0)
        body += QStringLiteral("<p class=\"muted\">%1 reports being indexed.</p>").arg(view.beingIndexed);
    if (view.groups.isEmpty()) {
        body += QStringLiteral("<p class=\"muted\">No reports.</p>");
        return page(QStringLiteral("Crash groups"), body);
    }
    const bool byCount = view.order == JxReportQueries::Order::Count;
    const QString filterQuery = groupsQuery(view);
    body += groupsTable(view, filterQuery, byCount) + groupsPages(view, filterQuery, byCount);
    return page(QStringLiteral("Crash groups"), body);
}

// Draws all series on one common scale, in both directions, so that the lines can be compared with
// each other. Returns the drawing followed by its legend, which stands outside the SVG as ordinary
// HTML.
QString seriesChart(const QMap<QString, QList<int>> &series, const QString &title)
{
    static const char *const colours[] = {"#c0392b", "#2980b9", "#27ae60", "#8e44ad", "#d35400", "#16a085",
                                          "#2c3e50", "#f39c12"};
    const int width = 300;
    const int height = 80;
    // Starts at 1 and not 0, so that dividing by it stays valid when there are no series or every
    // value is zero.
    int most = 1;
    int days = 0;
    for (const QList<int> &values : series) {
        days = qMax(days, int(values.size()));
        for (const int v : values)
            most = qMax(most, v);
    }
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" role=\"img\">"
                                 "<title>%3</title><rect width=\"%1\" height=\"%2\" fill=\"#f8f8f8\"/>")
                      .arg(width)
                      .arg(height)
                      .arg(escaped(title));
    QString legend;
    int index = 0;
    // Stops when the colours run out: later series get neither a line nor a legend entry, though
    // they have already counted towards the scale. The map is walked in key order, so a colour
    // belongs to a position in that order and can pass to another version when a new key sorts
    // before it.
    for (auto it = series.cbegin(); it != series.cend() && index < int(std::size(colours)); ++it, ++index) {
        QStringList points;
        // The longest series spans the full width: with 90 days, day 0 is at x = 0 and day 89 at
        // 89 * 299 / 89 = 299. A single day is placed at 0, as the division would be by zero.
        // Vertically a value of 0 lies at 79 and the largest at 79 - 78 = 1, just inside the
        // frame. A shorter series starts at the left edge.
        for (int d = 0; d < it.value().size(); ++d)
            points << QStringLiteral("%1,%2")
                          .arg(days > 1 ? d * (width - 1) / (days - 1) : 0)
                          .arg(height - 1 - it.value().at(d) * (height - 2) / most);
        svg += QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" points=\"%2\"/>")
                   .arg(QLatin1String(colours[index]), points.join(QLatin1Char(' ')));
        legend += QStringLiteral("<span style=\"color:%1\">\u25A0</span> %2 ")
                      .arg(QLatin1String(colours[index]), escaped(it.key().isEmpty() ? QStringLiteral("?") : it.key()));
    }
    return svg + QStringLiteral("</svg><div class=\"legend\">") + legend + QStringLiteral("</div>");
}

// Each pair holds how long a freeze lasted in milliseconds and whether it ended. Those that did
// not end get a row of their own and stay out of the ranges, the median and the longest, since
// their length is not final.
QString freezeDistribution(const QList<QPair<qint64, bool>> &freezes)
{
    struct Range
    {
        const char *label;
        qint64 below; // ms
        int count;
    };
    // Must stay in rising order: a freeze is counted in the first range whose limit it lies below,
    // so the lower bound of a range is simply the limit of the one before. The last limit is the
    // largest number there is and catches the rest.
    Range ranges[] = {{"under 2 s", 2000, 0},           {"2 to 5 s", 5000, 0},
                      {"5 to 10 s", 10000, 0},          {"10 to 30 s", 30000, 0},
                      {"30 s to 1 min", 60000, 0},      {"1 min or more", std::numeric_limits<qint64>::max(), 0}};
    int unended = 0;
    QList<qint64> ended;
    for (const auto &freeze : freezes) {
        if (!freeze.second) {
            ++unended;
            continue;
        }
        ended.append(freeze.first);
        // The limit itself belongs to the next range: 5000 ms is not below 5000 and so lands in "5
        // to 10 s". Leaving the loop at the first match keeps a freeze from being counted in the
        // later ranges too.
        for (Range &range : ranges)
            if (freeze.first < range.below) {
                ++range.count;
                break;
            }
    }
    // The freezes that never ended take part in the maximum, so their bar is drawn on the same
    // scale as the others.
    int most = unended;
    for (const Range &range : ranges)
        most = qMax(most, range.count);
    // The largest count gets a bar of 200 pixels and the others their share: 2 out of a largest 8
    // gives 50. A very small share can round down to no bar, but the number beside it is still
    // shown. The lower bound of 1 covers a list without freezes.
    auto row = [most](const QString &label, int count) {
        return QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td><span class=\"bar\" style=\"display:inline-block;"
                              "background:#c0392b;height:0.8em;width:%3px\"></span></td></tr>")
            .arg(label, QString::number(count), QString::number(count * 200 / qMax(1, most)));
    };
    QString html = QStringLiteral("<table class=\"freezes\"><thead><tr><th>Lasted</th><th>Freezes</th><th></th></tr>"
                                  "</thead><tbody>");
    for (const Range &range : ranges)
        html += row(QLatin1String(range.label), range.count);
    html += row(QStringLiteral("never ended (killed, or frozen still)"), unended);
    html += QStringLiteral("</tbody></table>");
    if (!ended.isEmpty()) {
        // Both figures below read positions in the sorted list: the middle entry and the last. For
        // an even count the upper of the two middle ones is taken, so 1000, 3000, 4000 and 9000 ms
        // give a median of 4.0 s.
        std::sort(ended.begin(), ended.end());
        html += QStringLiteral("<p>Median %1 s, longest %2 s, of the %3 that ended.</p>")
                    .arg(QString::number(ended.at(ended.size() / 2) / 1000.0, 'f', 1),
                         QString::number(ended.constLast() / 1000.0, 'f', 1), QString::number(ended.size()));
    }
    return html;
}

// Plain forms: the anti-forgery token rides in each.
static QString triageForms(const QString &csrf, qint64 id)
{
    // The token and the group number are the same for every form, so they are built once; the
    // single arg() at the end fills each of the four places with them.
    const QString hidden = QStringLiteral("<input type=\"hidden\" name=\"csrf\" value=\"%1\">"
                                          "<input type=\"hidden\" name=\"id\" value=\"%2\">")
                               .arg(escaped(csrf), QString::number(id));
    // The first three forms post to the same address and differ in the hidden state they send;
    // merging has an address of its own. The version, date and count fields are not marked as
    // required, so they can arrive empty.
    return QStringLiteral("<div class=\"triage\">"
                          "<form method=\"post\" action=\"/group/state\" class=\"resolve\">%1"
                          "<input type=\"hidden\" name=\"state\" value=\"resolved\">"
                          "<label>Resolved in version <input name=\"version\" size=\"10\"></label>"
                          " <button type=\"submit\">Resolve</button></form>"
                          "<form method=\"post\" action=\"/group/state\" class=\"ignore\">%1"
                          "<input type=\"hidden\" name=\"state\" value=\"ignored\">"
                          "<label>until <input type=\"date\" name=\"until\"></label>"
                          " <label>or for <input name=\"more\" size=\"5\"> more reports</label>"
                          " <button type=\"submit\">Ignore</button></form>"
                          "<form method=\"post\" action=\"/group/state\" class=\"reopen\">%1"
                          "<input type=\"hidden\" name=\"state\" value=\"open\">"
                          "<button type=\"submit\">Open</button></form>"
                          "<form method=\"post\" action=\"/group/merge\" class=\"merge\">%1"
                          "<label>Merge into group # <input name=\"into\" size=\"6\"></label>"
                          " <button type=\"submit\">Merge</button></form></div>")
        .arg(hidden);
}

// The most common stack among the latest reports.
static QString commonStack(const GroupView &view)
{
    QString body;
    QHash<QString, int> stackCounts;
    const JxReportQueries::Report *common = nullptr;
    int best = 0;
    for (const JxReportQueries::Report &sample : view.samples) {
        // Two stacks count as the same when function name, file and line agree in every frame and
        // in the same order. The module is not part of the key.
        QStringList key;
        for (const JxCrashFrame &frame : sample.frames)
            key << JxCrashSignature::frameName(frame) + QLatin1Char('@') + frame.file + QString::number(frame.line);
        // A key seen for the first time is inserted with 0, so the increment yields 1.
        const int n = ++stackCounts[key.join(QLatin1Char('\n'))];
        // Only a larger count takes over, so of two equally common stacks the one that reached the
        // count first is kept: in the order A, B, B, A it is B. The pointer refers into the
        // samples of the view, which outlive this function.
        if (n > best) {
            best = n;
            common = &sample;
        }
    }
    // Without samples there is no common stack, and the section is left out together with its
    // heading.
    if (common) {
        body += QStringLiteral("<h2>Most common stack</h2><p class=\"muted\">%1 of the latest %2 reports</p>"
                               "<table class=\"stack\"><thead><tr><th>#</th><th>Function</th><th>Source</th>"
                               "<th>Module</th></tr></thead><tbody>")
                    .arg(best)
                    .arg(view.samples.size());
        const qsizetype first = JxCrashSignature::firstFrame(common->frames);
        for (int i = 0; i < common->frames.size(); ++i) {
            const JxCrashFrame &frame = common->frames.at(i);
            // Links use the version of the report the stack was taken from, so that line numbers
            // are looked up in the matching source.
            const QString source = sourceText(frame, common->appVersion, view.links);
            body += QStringLiteral("<tr class=\"frame%5\"><td class=\"n\">%1</td><td><code>%2</code></td>"
                                   "<td><code>%3</code></td><td><code>%4</code></td></tr>")
                        .arg(QString::number(i), escaped(JxCrashSignature::frameName(frame)), source,
                             escaped(frame.module), i < first ? QStringLiteral(" muted") : QString());
        }
        body += QStringLiteral("</tbody></table>");
    }

    return body;
}

// The latest descriptions, the group's history and its reports.
static QString groupReports(const GroupView &view)
{
    QString body;
    body += QStringLiteral("<h2>Latest descriptions</h2><ul class=\"descriptions\">");
    int descriptions = 0;
    for (const JxReportQueries::Report &report : view.reports) {
        // Blank descriptions are passed over and do not use up one of the ten places, so the list
        // can reach further down the reports than the first ten.
        if (report.description.trimmed().isEmpty() || descriptions >= 10)
            continue;
        ++descriptions;
        QString description = report.description;
        // Shortened before it is escaped. The other way round, the cut could fall inside an entity
        // such as "&amp;" and leave a broken piece behind, and the length would count markup
        // instead of the writer's characters.
        if (description.size() > view.descriptionLength)
            description = description.left(view.descriptionLength) + QStringLiteral("\u2026");
        body += QStringLiteral("<li><a href=\"/report?guid=%1\">%2</a> %3</li>")
                    .arg(q(report.guid), time(report.received), escaped(description));
    }
    body += QStringLiteral("</ul>");

    body += QStringLiteral("<h2>History</h2><ul class=\"history\">");
    for (const JxReportQueries::HistoryRow &row : view.detail.history)
        body += QStringLiteral("<li>%1 <strong>%2</strong> %3 <span class=\"muted\">by %4</span></li>")
                    .arg(time(row.at), escaped(row.action), escaped(row.detail), escaped(row.who));
    if (view.detail.history.isEmpty())
        body += QStringLiteral("<li class=\"muted\">No changes yet.</li>");
    body += QStringLiteral("</ul>");

    body += QStringLiteral("<h2>Reports</h2><table><thead><tr><th>Received</th><th>Reason</th><th>Version</th>"
                           "<th>Operating system</th><th>Description</th></tr></thead><tbody>");
    // Unlike the list of descriptions above, this table has a row for every report on the page,
    // including those without a description.
    for (const JxReportQueries::Report &report : view.reports) {
        QString description = report.description;
        if (description.size() > view.descriptionLength)
            description = description.left(view.descriptionLength) + QStringLiteral("\u2026");
        body += QStringLiteral("<tr class=\"report\"><td><a href=\"/report?guid=%1\">%2</a></td><td>%3</td>"
                               "<td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(q(report.guid), time(report.received), escaped(report.reason), escaped(report.appVersion),
                         escaped(report.operatingSystem), escaped(description));
    }
    body += QStringLiteral("</tbody></table>");
    // The link appears only while reports remain after this page. With 120 in all and 50 to a
    // page, offset 50 ends at 100 and links to offset 100; there the last 20 reach 120 and the
    // link is gone.
    if (view.offset + view.reports.size() < view.total)
        body += QStringLiteral("<p><a href=\"/group?id=%1&amp;offset=%2\">Older reports</a></p>")
                    .arg(QString::number(view.detail.group.id), QString::number(view.offset + view.limit));
    return body;
}

QByteArray group(const GroupView &view)
{
    const JxReportQueries::Group &g = view.detail.group;
    // Built up as HTML from escaped pieces, so it goes into the heading below without being
    // escaped again.
    QString state = escaped(g.state);
    // The version is shown only while the group is resolved, so a stored version does not appear
    // beside another state.
    if (!g.stateVersion.isEmpty() && g.state == QLatin1String("resolved"))
        state += QStringLiteral(" in version ") + escaped(g.stateVersion);
    // The two limits are independent of each other: a group with both a date and a number of
    // reports shows both, one after the other.
    if (g.ignoreUntil > 0)
        state += QStringLiteral(" until ") + time(g.ignoreUntil);
    if (g.ignoreReports > 0)
        state += QStringLiteral(" until it has %1 reports").arg(g.ignoreReports);
    // The places are numbered by argument and not by position in the text: the group's number
    // comes first on the page but is the third argument.
    QString body = QStringLiteral("<h1>Crash group #%3</h1><p class=\"sig\">%1</p><p>%2 reports \u00b7 state"
                                  " <strong class=\"state\">%4</strong></p>")
                       .arg(signatureText(view.signature), QString::number(view.total), QString::number(g.id), state);
    if (!view.detail.aliases.isEmpty()) {
        QStringList aliases;
        for (const QString &alias : view.detail.aliases)
            aliases << QStringLiteral("<span class=\"sig\">%1</span>").arg(signatureText(alias));
        body += QStringLiteral("<p class=\"aliases\">Also: %1</p>").arg(aliases.join(QLatin1String("; ")));
    }
    // Without a token no triage forms are written, and the page is for reading only.
    if (!view.csrf.isEmpty())
        body += triageForms(view.csrf, g.id);

    // Durations are shown for hangs alone, and the kind is worked out from the signature itself.
    if (JxReportKind::ofSignature(view.signature) == JxReportKind::hang())
        body += QStringLiteral("<h2>How long the freezes lasted</h2>") + freezeDistribution(view.freezes);
    body += QStringLiteral("<h2>Over the last %1 days</h2><div class=\"charts\"><div>By version%2</div>"
                           "<div>By operating system%3</div></div>")
                .arg(QString::number(JxReportQueries::Days),
                     seriesChart(view.detail.daysByVersion, QStringLiteral("reports per day by version")),
                     seriesChart(view.detail.daysBySystem, QStringLiteral("reports per day by operating system")));
    body += QStringLiteral("<h2>Versions</h2><table class=\"versions\"><thead><tr><th>Application</th><th>Version</th>"
                           "<th>Reports</th><th>First seen</th><th>Last seen</th></tr></thead><tbody>");
    for (const JxReportQueries::VersionRow &row : view.detail.versions)
        body += QStringLiteral("<tr><td>%1</td><td>%2</td><td class=\"n\">%3</td><td>%4</td><td>%5</td></tr>")
                    .arg(escaped(row.application), escaped(row.version), QString::number(row.reports),
                         time(row.firstSeen), time(row.lastSeen));
    body += QStringLiteral("</tbody></table>");

    body += commonStack(view);
    body += groupReports(view);
    return page(QStringLiteral("Crash group"), body);
}

// The fatal message or exception, the registers and the other threads,
// the last two folded away.
static QString crashDetails(const JxReportContent &c)
{
    QString html;
    // The kind decides whether there is a message at all: a text without a kind is not shown. The
    // type is optional and gets its line only when it is set.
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
    // The number is that of the threads listed here; when the list was shortened, the heading says
    // so, as in "Threads (64, cut)".
    if (!c.threads.isEmpty()) {
        html += QStringLiteral("<details class=\"threads\"><summary>Threads (%1%2)</summary>")
                    .arg(c.threads.size())
                    .arg(c.threadsCut ? QStringLiteral(", cut") : QString());
        for (const JxReportContent::Thread &t : c.threads) {
            // The crashed thread is open: from the fault down, as in Stack.
            html += QStringLiteral("<details class=\"thread\"%4><summary>%1 <span class=\"muted\">%2</span>%3</summary>")
                        .arg(escaped(t.name.isEmpty() ? QStringLiteral("?") : t.name), escaped(t.id),
                             t.crashed ? QStringLiteral(" <strong>crashed</strong>") : QString(),
                             t.crashed ? QStringLiteral(" open") : QString());
            // A problem does not replace the stack: a thread can show both the note and whatever
            // frames it has.
            if (!t.problem.isEmpty())
                html += QStringLiteral("<p class=\"muted\">%1</p>").arg(escaped(t.problem));
            // Called without links, so the files in this list are plain text, in the crashed
            // thread as in the others.
            if (t.crashed && !t.frames.isEmpty()) {
                html += crashingThread(t.frames, c.interruptedPc());
            } else if (!t.frames.isEmpty()) {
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
    // The page draws on two sources: the report's own row for its identity, reason, description
    // and main stack, and the archive's content for messages, threads, modules and files.
    const JxReportQueries::Report &r = view.report;
    const JxReportContent &c = view.content;
    QString body = QStringLiteral("<h1>Crash report</h1><dl>");
    // Adds to the body directly, so it may be called only while a definition list is open; it
    // serves both the list at the top and the one under System. The label must be a fixed text and
    // the value finished HTML, as neither is escaped here.
    auto item = [&body](const char *label, const QString &html) {
        body += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(QLatin1String(label), html);
    };
    item("GUID", QStringLiteral("<code>%1</code>").arg(escaped(r.guid)));
    item("Received", time(r.received));
    item("Application", escaped(r.appName));
    item("Version", escaped(r.appVersion));
    item("Reason", escaped(r.reason));
    // Links to the group by signature and not by number, with the value encoded for the address
    // and shown separately as escaped text.
    item("Signature", QStringLiteral("<a class=\"sig\" href=\"/group?sig=%1\">%2</a>")
                          .arg(q(r.signature), signatureText(r.signature)));
    item("Archive", QStringLiteral("<a href=\"/archive?guid=%1\">%2.zip</a> (%3 bytes, MD5 <code>%4</code>)")
                        .arg(q(r.guid), escaped(r.guid), QString::number(r.archiveSize), escaped(r.md5)));
    if (!r.readable)
        item("Unreadable", escaped(r.why));
    body += QStringLiteral("</dl><h2>Description</h2>");
    // Whether a description exists is a flag of its own, so one that is present but empty still
    // gets its box instead of "None given".
    body += r.hasDescription ? QStringLiteral("<pre class=\"description\">%1</pre>").arg(escaped(r.description))
                             : QStringLiteral("<p class=\"muted\">None given.</p>");

    body += QStringLiteral("<h2>Stack</h2>");
    if (r.frames.isEmpty()) {
        body += QStringLiteral("<p class=\"muted\">No frames.</p>");
    } else {
        // Gets the links and the version, so here the files lead to the source. Frames above the
        // fault are folded away using the interrupted address from the content.
        body += crashingThread(r.frames, c.interruptedPc(), &view.links, r.appVersion);
    }
    body += crashDetails(c);
    body += missingSection(view.missingSymbols);

    body += QStringLiteral("<h2>System</h2><dl>");
    item("Operating system", escaped(r.operatingSystem));
    item("Executable", escaped(c.imageName));
    item("Time (UTC, by the client)", escaped(c.systemTime));
    item("Time (local, by the client)", escaped(c.crashTime));
    // These labels come from the report itself, so they are escaped and written out here rather
    // than passed to item(), which takes only fixed labels.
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
    // Each entry holds a name and a size. The name appears twice in different forms:
    // percent-encoded in the link and escaped for HTML in the visible text.
    for (const auto &entry : c.files)
        body += QStringLiteral("<li><a href=\"/file?guid=%1&amp;name=%2\">%3</a> <span class=\"muted\">%4 bytes</span></li>")
                    .arg(q(r.guid), q(entry.first), escaped(entry.first), QString::number(entry.second));
    body += QStringLiteral("</ul>");
    if (c.detailsCut)
        body += QStringLiteral("<p class=\"muted cut\">Some lists of this report are cut here; the archive holds "
                               "them whole.</p>");
    return page(QStringLiteral("Crash report"), body);
}

// Shows one piece of a file: the data holds only this page, and the offset says where in the file
// it begins. Pages count from 0 here, unlike those of the group list.
QByteArray file(const QString &guid, const QString &name, const QByteArray &data, qint64 offset, int pageNumber,
                bool more)
{
    const QString link = QStringLiteral("/file?guid=%1&amp;name=%2&amp;page=").arg(q(guid), q(name));
    QString body = QStringLiteral("<h1>%1</h1><p><a href=\"/report?guid=%2\">Back to the report</a> \u00b7 "
                                  "<a href=\"/download?guid=%2&amp;name=%3\">Download</a></p>")
                       .arg(escaped(name), q(guid), q(name));
    // A file that fits on one page gets no byte range. Otherwise the range runs from the offset up
    // to, but not including, the second number: 100 bytes at offset 0 read as "0 to 100".
    if (pageNumber > 0 || more) {
        QString nav = QStringLiteral("<p class=\"muted\">Bytes %1 to %2.").arg(offset).arg(offset + data.size());
        if (pageNumber > 0)
            nav += QStringLiteral(" <a href=\"%1%2\">Previous</a>").arg(link).arg(pageNumber - 1);
        if (more)
            nav += QStringLiteral(" <a href=\"%1%2\">Next</a>").arg(link).arg(pageNumber + 1);
        body += nav + QStringLiteral("</p>");
    }
    // Read as UTF-8 whatever the file holds: invalid bytes come out as replacement characters, and
    // null characters are dropped by escaped(). What is shown can therefore differ from the file's
    // bytes.
    body += QStringLiteral("<pre class=\"file\">%1</pre>").arg(escaped(QString::fromUtf8(data)));
    return page(name, body);
}

// Both arguments are plain text. The title is escaped here for the heading but handed to page() as
// it came, because page() escapes it for the title element itself.
QByteArray message(const QString &title, const QString &text)
{
    return page(title, QStringLiteral("<h1>%1</h1><p>%2</p>").arg(escaped(title), escaped(text)));
}

} // namespace JxDashboardPages
