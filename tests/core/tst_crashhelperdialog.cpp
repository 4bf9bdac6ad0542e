// SPDX-License-Identifier: MIT
// On a real display the crash helper asks the user itself: under Xvfb, a
// crash whose process cannot run the dialog (in a static destructor, Qt
// already gone) shows the helper's crash dialog, and the answer the user
// gives there is the one kept.
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <cstring>
#include <xcb/xcb.h>

#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

// The X server of this test, on a display of its own; stopped with it.
class XvfbServer
{
public:
    XvfbServer()
    {
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1024x768x24")});
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
        }
        const QByteArray number = m_process.readLine().trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XvfbServer()
    {
        jxStopProcess(m_process);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// A user at the display: finds the viewable top-level window of that title
// and presses a key in it.
class XUser
{
public:
    explicit XUser(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
    }
    ~XUser() { xcb_disconnect(m_connection); }

    xcb_window_t findWindow(const QByteArray &title) const
    {
        if (xcb_connection_has_error(m_connection))
            return XCB_NONE;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (!tree)
            return XCB_NONE;
        xcb_window_t found = XCB_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            xcb_get_property_reply_t *name = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            if (viewable && name
                && QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                              xcb_get_property_value_length(name))
                       == title)
                found = children[i];
            free(name);
        }
        free(tree);
        return found;
    }

    void pressKey(xcb_window_t window, xcb_keycode_t key) const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event;
            std::memset(&event, 0, sizeof event);
            event.response_type = type;
            event.detail = key;
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = window;
            event.child = XCB_NONE;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char *>(&event));
        }
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection;
};

// Escape in the X server's standard keymap.
const xcb_keycode_t s_escape = 9;

} // namespace

class tst_CrashHelperDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void userAnswersTheHelpersDialog();
};

void tst_CrashHelperDialog::userAnswersTheHelpersDialog()
{
    XvfbServer server;
    QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
    XUser user(server.display());

    JxCrashRun run;
    run.setEnv(QStringLiteral("DISPLAY"), server.display());
    run.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.setEnv(QStringLiteral("JXCRASHRPT_STEP_TIMEOUT_MS"), QStringLiteral("1500"));
    bool answered = false;
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--signal"), QStringLiteral("segv"), QStringLiteral("--thread"), QStringLiteral("main"),
         QStringLiteral("--static-destructor"), QStringLiteral("--segv-opt-in"), QStringLiteral("--choice"),
         QStringLiteral("2")},
        30000, [&](qint64) {
            // The user closes the dialog with Escape: the report is not sent.
            for (int i = 0; i < 200 && !answered; ++i) {
                QThread::msleep(50);
                const xcb_window_t dialog = user.findWindow("JX Test Host");
                if (dialog != XCB_NONE) {
                    QThread::msleep(300); // shown and focused
                    user.pressKey(dialog, s_escape);
                    answered = true;
                }
            }
        });
    QVERIFY(answered);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    // Shown by the helper: the host never got to its own dialog.
    QVERIFY(!run.observations().contains(QStringLiteral("dialogShown")));
    const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("crashinfo.xml"));
    QVERIFY(log.wellFormed);
    QVERIFY(log.functions.contains(QStringLiteral("jxTestMainThreadCrash(JxFaults::Kind)")));
    // Exit: nothing sent, nothing kept pending.
    QVERIFY(QDir(run.tmpDir() + QStringLiteral("/Tessaline_crashreports")).entryList({QStringLiteral("*.pending")}).isEmpty());
}

QTEST_GUILESS_MAIN(tst_CrashHelperDialog)
#include "tst_crashhelperdialog.moc"
