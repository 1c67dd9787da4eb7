#include "korvan/model/video_system_link.h"

namespace korvan {

int FindCameraByID(const TkvsVideoSystemIntf& VideoSystem, int ID) {
    for (int i = VideoSystem.GetCameraCount() - 1; i >= 0; --i)
        if (VideoSystem.GetCamera(i).ID == ID) return i;
    return -1;
}

}  // namespace korvan
