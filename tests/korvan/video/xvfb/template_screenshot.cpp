// A 4 x 4 template on a real X display: sixteen stub cameras with their names and a picture
// each, frame 5 active. Saves the screen to the file named by argv[1] and checks what a person
// would see there: the red border of the active frame and the pictures in their frames.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "korvan/video/layout.h"
#include "korvan/video/qt/frame_panel_widget.h"
#include "korvan/video/qt/template_view.h"
#include "korvan/video/qt/video_window.h"
#include "korvan/video/video_system.h"
#include "offline_provider.h"
#include "platform/paths.h"
#include "stub_adapters.h"
#include "support/temp_folder.h"

namespace {

using namespace korvan;

// In whole numbers the hue steps by 22 or 23 degrees (1 gives 22, 2 gives 45, 15 gives 337), so
// the sixteen colours differ. Saturation 200 and value 230 keep the reddish frame 0 apart from the
// pure red of the border.
QColor CameraColour(int i) { return QColor::fromHsv((i * 360 / 16) % 360, 200, 230).toRgb(); }

// One flat colour looks the same at any scale, so a single pixel of the enlarged picture can be
// compared exactly.
TkvsPicture Picture(const QColor& colour) {
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    return FromQImage(image);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a wrong call, 1 a wrong picture on the screen and 0 a good one.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <png>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    test::TempFolder folder;
    platform::SetDataFolder(folder.path());
    std::string xml = R"(<templates><template name="Quad">)";
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            xml += "<frame l=\"" + std::to_string(col * 25) + "\" t=\"" + std::to_string(row * 25) +
                   "\" w=\"25\" h=\"25\"/>";
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before vs below can read it.
    std::ofstream(folder.path() / "templates.xml") << xml << "</template></templates>";

    test::StubAdapters adapters;
    test::StubServerEntry server{"vrx1", {}};
    for (int i = 0; i < 16; ++i)
        server.Cameras.push_back({100 + i, "Camera " + std::to_string(i + 1)});
    adapters.Vrx.Servers = {server};
    test::OfflineProvider provider;
    UseQtHiddenWindows();
    TkvsVideoSystemW vs({false, true, false, false}, provider, adapters.Factory);
    TkvsVideoOptions options;
    options.ShowNames = true;
    options.FontColor = 0xFFFFFF;
    options.FontSize = 10;
    options.BackColor = 0x202020;
    vs.SetOptions(options);

    TkvsTemplateView view(&vs);
    view.setWindowTitle("Quad");
    view.move(0, 0);
    view.resize(700, 600);
    view.show();
    TkvsTemplate& quad = *vs.Templates()->GetTemplateBy("Quad");
    quad.SetHostControl(&view);
    vs.SetCurrentTemplate(&quad);
    for (int i = 0; i < 16; ++i) {
        TkvsFrame& frame = *quad.Frames.GetItem(i);
        vs.GetCameras().GetItems(i)->ShowVideo(frame);
        frame.Panel()->PictureSink()->PostPicture(Picture(CameraColour(i)));
    }
    quad.Frames.GetItem(5)->Click();

    // The screen is grabbed until it shows what is expected, or a patient deadline passes.
    int rc = 1;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint origin = view.mapToGlobal(QPoint(0, 0));
        // Reads the pixel dx, dy inside a frame's panel. The panel's geometry is relative to its
        // parent, so adding the view's screen origin is right only while the panel is a direct
        // child of the view.
        const auto at = [&](int frame, int dx, int dy) {
            const auto* panel = static_cast<TFramePanel*>(quad.Frames.GetItem(frame)->Panel());
            return screen
                .pixelColor(origin + panel->Widget()->geometry().topLeft() + QPoint(dx, dy))
                .rgb();
        };
        std::string faults;
        // One pixel in from the left edge lies on the border. The 80, 75 used below is near the
        // middle of a panel of about 175 by 150, a quarter of the view each way.
        if (at(5, 1, 60) != QColor(Qt::red).rgb()) faults += "no red border on the active frame\n";
        for (int i = 0; i < 16; ++i)
            if (at(i, 80, 75) != CameraColour(i).rgb())
                faults += "frame " + std::to_string(i) + " does not show its picture\n";
        // After 20 seconds the last grab is saved and judged with whatever faults it still has.
        const bool late = waited.elapsed() > 20000;
        if (!faults.empty() && !late) return;
        screen.save(QString::fromLocal8Bit(argv[1]));
        std::fputs(faults.c_str(), stderr);
        rc = faults.empty() ? 0 : 1;
        app.quit();
    });
    poll.start(50);
    app.exec();
    return rc;
}
