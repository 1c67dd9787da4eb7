#include "korvan/video/vrx/save_to_file.h"

#include <system_error>

#include "korvan/log/package_log.h"
#include "korvan/video/vrx/archive_picture.h"
#include "korvan/video/vrx/archive_session.h"

namespace korvan {
namespace {

// The clip's end as the host passes it has been through a FILETIME: a picture this close to it
// is the clip's last one.
constexpr double kEndSlack = 0.001 / 86400;
// Results of a read.
constexpr std::int32_t kPicture = 1;
constexpr std::int32_t kNoPicture = 0;
// No picture has this time: the client writes a read's time only when the server sent a
// picture, also one that did not decode.
constexpr double kNoTime = -1;

void LogFailure(const std::string& why) { LogError(0, "Exception in TSaveToFile.Execute:" + why); }

}  // namespace

TSaveToFile::TSaveToFile(std::shared_ptr<vrx::TkvsVrxLibrary> Library, int CameraNumber,
                         double From, double To, std::filesystem::path File)
    : Camera(CameraNumber),
      FromTime(From),
      ToTime(To),
      FileName(std::move(File)),
      library_(std::move(Library)) {}

bool TSaveToFile::WriteFrames(TkvsArchivePicture& Picture, media::AviWriter& Writer) {
    library_->VrxClient_Arch_FindData(vrx::kArchiveSession, FromTime, true);
    double last = FromTime;  // the time of the last picture the server sent
    for (;;) {
        std::int32_t camera = -1;
        std::int32_t width = 0;
        std::int32_t height = 0;
        double time = kNoTime;
        const auto read = library_->VrxClient_Window_Arch_ReadNextRGB(
            vrx::kReadEveryPicture, &camera, Picture.Buffer(), &width, &height, &time);
        const bool sent = time != kNoTime;
        if (sent) last = time;
        // The archive has no more pictures: the clip ends as it stands. A failed read (the
        // connection lost, a picture too large for the buffer) cuts it short, unless the clip
        // had already reached its end.
        if (read == kNoPicture && !sent) return true;
        if (read != kPicture && read != kNoPicture) {
            if (last >= ToTime - kEndSlack) return true;
            LogFailure("the archive read failed (" + std::to_string(read) + ") before the end");
            return false;
        }
        // The clip ends before the first picture past its end.
        if (last > ToTime) return true;
        // A picture that did not decode is skipped, as playback skips it.
        if (read == kNoPicture || camera != Camera ||
            !Picture.Take(width, height, "TSaveToFile.Execute: PrepareBitmap failed;"))
            continue;
        if (auto s = Writer.AddFrame(Picture.View()); !s.ok()) {
            LogFailure(s.error);
            return false;
        }
        ++frames_;
    }
}

void TSaveToFile::Execute() {
    try {
        std::unique_ptr<TkvsArchivePicture> picture;
        try {
            picture = std::make_unique<TkvsArchivePicture>();
        } catch (const std::system_error& e) {
            LogError(e.code().value(), "GetlastError after CreateFileMapping");
            return;
        }
        media::AviWriter writer;
        if (auto s = writer.Open(FileName, kVrxClipSize, kVrxClipFrameTime); !s.ok()) {
            LogFailure(s.error);
            return;
        }
        if (!WriteFrames(*picture, writer)) return;
        if (auto s = writer.Finish(); !s.ok()) {
            LogFailure(s.error);
            return;
        }
        failed_ = false;
    } catch (const std::exception& e) {
        LogFailure(e.what());
    }
}

}  // namespace korvan
