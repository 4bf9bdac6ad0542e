// SPDX-License-Identifier: MIT
#ifndef JXMODALWATCH_H
#define JXMODALWATCH_H

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Calls action once, when a modal dialog with the given object name is open and
// active: the dialogs under test run their own event loops with exec().
// Gives up after a few seconds and rejects whatever is open, so that a
// dialog that never appears cannot hang the test.
class JxModalWatch : public QObject
{
public:
    JxModalWatch(const QString &objectName, std::function<void(QWidget *)> action)
        : m_objectName(objectName), m_action(std::move(action))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    bool called() const { return m_called; }
    bool timedOut() const { return m_timedOut; }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == m_objectName && modal->isActiveWindow()) {
            m_timer.stop();
            m_called = true;
            m_action(modal);
        } else if (++m_ticks > 500) {
            m_timer.stop();
            m_timedOut = true;
            if (modal)
                modal->close();
        }
    }

    QString m_objectName;
    std::function<void(QWidget *)> m_action;
    QTimer m_timer;
    bool m_called = false;
    int m_ticks = 0;
    bool m_timedOut = false;
};

#endif
