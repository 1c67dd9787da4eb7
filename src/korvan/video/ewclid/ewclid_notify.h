#pragma once

#include <memory>
#include <thread>

#include "korvan/video/ewclid/server_interfaces.h"

namespace korvan {

class TkvsEwclidCamera;

// The sink through which the Ewclid server reports a camera's record state. The server may call
// from any thread; the camera is changed on the user-interface thread only (the thread that
// made the sink), so calls from elsewhere are queued to the application's event loop. The
// camera detaches itself before it is freed, and a late report then finds nothing.
class TkvsVideoNotify : public ewclid::IEVideoArchiveNotifySink,
                        public std::enable_shared_from_this<TkvsVideoNotify> {
  public:
    explicit TkvsVideoNotify(TkvsEwclidCamera* Camera);

    ewclid::HResult OnRecordStateChange(bool Recording) override;
    // User-interface thread.
    void Detach() { camera_ = nullptr; }

  private:
    void Deliver(bool Recording);

    TkvsEwclidCamera* camera_;
    std::thread::id uiThread_;
};

}  // namespace korvan
