// Saves the X screen as PNG once a colour shows on it and the screen has settled: the
// screenshot of a program started beside it, taken when the program has drawn what the caller
// waits for.
// grab_screen <out.png> <red> <green> <blue> <seconds>
// Exits 0 when the colour was seen (the picture is saved), 1 when the time ran out (the last
// picture is saved all the same), 2 on bad arguments or without a screen.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

bool Shows(const QImage& image, QRgb colour) {
    constexpr int kTolerance = 4;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(qRed(line[x]) - qRed(colour)) <= kTolerance &&
                std::abs(qGreen(line[x]) - qGreen(colour)) <= kTolerance &&
                std::abs(qBlue(line[x]) - qBlue(colour)) <= kTolerance)
                return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 2;
    const QRgb colour = qRgb(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    const qint64 deadlineMs = std::atoll(argv[5]) * 1000;

    QElapsedTimer clock;
    clock.start();
    QImage shot;
    for (;;) {
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        if (Shows(shot, colour)) break;
        if (clock.elapsed() > deadlineMs) {
            std::fprintf(stderr, "grab_screen: the colour did not show within %s s\n", argv[5]);
            shot.save(QString::fromLocal8Bit(argv[1]));
            return 1;
        }
        QThread::msleep(100);  // between two looks at the screen
    }
    // A window that has just opened may still be drawing: keep the picture once two looks
    // agree.
    for (QImage previous; shot != previous && clock.elapsed() <= deadlineMs;) {
        QThread::msleep(100);
        previous = shot;
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 2;
}
