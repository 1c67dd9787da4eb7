/*
 * Maps a system kind to a creator function and builds adapters from it on request. Registrars run
 * during static initialization and go through Default(), whose factory is constructed on first
 * use, so the initialization order of units does not matter.
 */
#include "korvan/video/subsystem_factory.h"

#include <utility>

#include "korvan/video/subsystem.h"

namespace korvan {

TkvsSubsystemFactory& TkvsSubsystemFactory::Default() {
    static TkvsSubsystemFactory factory;
    return factory;
}

void TkvsSubsystemFactory::Register(TkvsSystemKind Kind, TkvsSubsystemCreator Creator) {
    std::lock_guard lock(lock_);
    creators_[Kind] = std::move(Creator);
}

bool TkvsSubsystemFactory::IsRegistered(TkvsSystemKind Kind) const {
    std::lock_guard lock(lock_);
    const auto it = creators_.find(Kind);
    return it != creators_.end() && it->second;
}

std::unique_ptr<TkvsCustomSubSystem> TkvsSubsystemFactory::Create(
    TkvsSystemKind Kind, TkvsVideoSystem& VideoSystem) const {
    TkvsSubsystemCreator creator;
    {
        std::lock_guard lock(lock_);
        const auto it = creators_.find(Kind);
        if (it == creators_.end()) return nullptr;
        // Copied so that the creator runs without the lock: lock_ is not recursive, and a creator
        // may call this factory.
        creator = it->second;
    }
    return creator ? creator(VideoSystem) : nullptr;
}

TkvsSubsystemRegistrar::TkvsSubsystemRegistrar(TkvsSystemKind Kind, TkvsSubsystemCreator Creator) {
    TkvsSubsystemFactory::Default().Register(Kind, std::move(Creator));
}

}  // namespace korvan
