// SPDX-License-Identifier: MIT
// Saves what the X display shows as a PNG: the picture of the real demo's
// dialog, taken from outside the demo.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: jxgrabscreen FILE.png\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a window manager the screen is black but for the windows:
    // keep the box that holds them.
    const QImage shot = screen->grabWindow(0).toImage();
    QRect box;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) != 0)
                box |= QRect(x, y, 1, 1);
    return shot.copy(box.isValid() ? box : shot.rect()).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
