#pragma once

// The GOAL live-video control as the adapter uses it: a control that shows one source of a
// GOAL server, records it on request, and keeps its settings in a file. The user-interface
// layer registers the real one; without it no live control can be made.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "korvan/video/frame_panel.h"
#include "platform/export.h"

namespace korvan {

// Where a live control sits: a frame's panel, a host control that keeps it running unseen,
// or nowhere.
using TkvsGOALControlParent = std::variant<std::monostate, TkvsFramePanel*, TkvsHostControl*>;

class TkvsGOALLiveControl {
  public:
    virtual ~TkvsGOALLiveControl() = default;

    // The address of this computer, given to the control before it opens anything.
    virtual void SetLocalAddress(const std::string& Address) = 0;
    // Opens a source by its moniker with the server's address in it (FixupMonikerForActiveX).
    // Throws std::exception when the moniker names no source.
    virtual void Open(const std::string& Moniker) = 0;
    // Opens what a configuration file written by SaveConfig names. Throws when it cannot.
    virtual void OpenFromConfig(const std::string& FileName) = 0;
    virtual void SaveConfig(const std::string& FileName) = 0;
    virtual void Close() = 0;
    // Recording: True starts, False stops.
    virtual void SetRecord_(bool Value) = 0;
    virtual bool Record_() const = 0;
    virtual void SetParent(TkvsGOALControlParent Parent) = 0;
    // Position and size within the parent.
    virtual void SetBounds(const TkvsRect& Bounds) = 0;
};

using TkvsGOALLiveControlFactory = std::function<std::unique_ptr<TkvsGOALLiveControl>()>;

// The factory new GOAL adapters start with (empty: back to none).
KV_EXPORT void SetGOALLiveControlFactory(TkvsGOALLiveControlFactory Factory);
KV_EXPORT TkvsGOALLiveControlFactory GOALLiveControlFactory();

}  // namespace korvan
