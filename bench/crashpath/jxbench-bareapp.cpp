// SPDX-License-Identifier: MIT
// A bare QApplication that starts, turns its event loop once and exits: the
// reference the crash path's fault to exit is measured against.
#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
