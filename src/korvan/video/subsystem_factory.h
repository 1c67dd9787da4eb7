#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/export.h"

namespace korvan {

class TkvsCustomSubSystem;
class TkvsVideoSystem;

enum class TkvsSystemKind { Vrx, Ewclid, GOAL };

// Makes an adapter for a video system; may throw (the video system's construction then fails).
using TkvsSubsystemCreator =
    std::function<std::unique_ptr<TkvsCustomSubSystem>(TkvsVideoSystem& VideoSystem)>;

// Which adapter class serves which system. Adapters put their creator into Default() when
// libKorvan.so loads (a TkvsSubsystemRegistrar in one of their units); tests make a factory of
// their own with stand-ins.
class KV_EXPORT TkvsSubsystemFactory {
  public:
    static TkvsSubsystemFactory& Default();

    // Replaces an earlier creator of that kind.
    void Register(TkvsSystemKind Kind, TkvsSubsystemCreator Creator);
    bool IsRegistered(TkvsSystemKind Kind) const;
    // nullptr when no adapter of that kind is registered.
    std::unique_ptr<TkvsCustomSubSystem> Create(TkvsSystemKind Kind,
                                                TkvsVideoSystem& VideoSystem) const;

  private:
    mutable std::mutex lock_;
    std::map<TkvsSystemKind, TkvsSubsystemCreator> creators_;
};

// Registers an adapter with the default factory from a static object:
//   const TkvsSubsystemRegistrar registrar(TkvsSystemKind::Vrx,
//       [](TkvsVideoSystem& vs) { return std::make_unique<TkvsVRXSubsystem>(vs); });
struct KV_EXPORT TkvsSubsystemRegistrar {
    TkvsSubsystemRegistrar(TkvsSystemKind Kind, TkvsSubsystemCreator Creator);
};

}  // namespace korvan
