#include "korvan/video/vrx/save_to_file.h"

#include <system_error>

#include "korvan/log/package_log.h"
#include "korvan/video/vrx/archive_picture.h"
#include "korvan/video/vrx/archive_session.h"

namespace korvan {
namespace {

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
    double time = FromTime;
    for (;;) {
        std::int32_t camera = -1;
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (library_->VrxClient_Window_Arch_ReadNextRGB(
                vrx::kReadEveryPicture, &camera, Picture.Buffer(), &width, &height, &time) != 1)
            return true;
        // The clip ends before the first picture past its end.
        if (time > ToTime) return true;
        if (camera != Camera ||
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
