/*
 * Plays the camera servers and cameras in memory, so the video core can run without hardware. A
 * subsystem copies its script when it is created; its Refresh then either adds servers and cameras
 * to the core directly or hands them out through the enumeration calls. Stub cameras keep the link
 * between camera and frame themselves, setting both ends on show and clearing both on hide. Events
 * are appended as short lines to one journal held by reference, so StubAdapters has to outlive the
 * objects its factory leads to.
 */
#pragma once

// Stand-in adapters for the video core: servers and cameras come from a script the test sets,
// and every call the core makes is written to a journal.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvan/video/frame.h"
#include "korvan/video/subsystem.h"
#include "korvan/video/subsystem_factory.h"
#include "korvan/video/video_system.h"

namespace test {

struct StubCameraEntry {
    int ID = -1;
    std::string Name;
};

struct StubServerEntry {
    std::string Name;
    std::vector<StubCameraEntry> Cameras;
};

// What one adapter kind does.
struct StubScript {
    std::vector<StubServerEntry> Servers;
    bool SetEnabled = true;  // only the Ewclid adapter's flag is looked at
    bool ThrowInCreate = false;
    bool Enumerates = false;  // servers through EnumServer (as Ewclid) instead of AddServer
};

class StubCamera : public korvan::TkvsCamera {
  public:
    explicit StubCamera(std::vector<std::string>& Journal) : journal_(Journal) {}
    ~StubCamera() override {
        // Without this the frame would keep a pointer to a destroyed camera. During destruction
        // the call runs this class's own HideVideo, which still writes to the journal.
        if (Showing) HideVideo(true);
    }

    korvan::TkvsFrame* Frame = nullptr;

    void MakeSnapshot() override { journal_.push_back("snapshot " + Name); }
    void ShowVideo(korvan::TkvsFrame& NewFrame) override {
        // A camera already shown stays in its first frame, and the call leaves no journal line; to
        // move it, hide it first.
        if (Showing) return;
        // Has to come before the new link is made: hiding a stub camera sets its frame's camera to
        // null, which would wipe a link just set.
        if (NewFrame.Camera() != nullptr) NewFrame.HideVideo(true);
        Showing = true;
        Frame = &NewFrame;
        NewFrame.SetCamera(this);
        if (auto* label = NewFrame.NameLabel()) {
            label->SetCaption(Name);
            label->SetVisible(VideoSystem()->Options().ShowNames);
        }
        journal_.push_back("show " + Name);
    }
    void ResizeVideo(korvan::TkvsFrame&) override {}
    void HideVideo(bool HideOverlay) override {
        journal_.push_back("hide " + Name + (HideOverlay ? " overlay" : ""));
        Showing = false;
        if (Frame != nullptr) Frame->SetCamera(nullptr);
        Frame = nullptr;
        PostFrameChanged();
    }
    void StartRecord() override {
        // Read before the base call so that the first of nested starts can be told from the rest;
        // two starts and two stops post one change each way.
        const bool first = RecordCount == 0;
        TkvsCamera::StartRecord();
        if (!first) return;
        Recording = true;
        PostRecordState(true);
    }
    void StopRecord() override {
        TkvsCamera::StopRecord();
        if (RecordCount != 0 || !Recording) return;
        Recording = false;
        PostRecordState(false);
    }

  private:
    std::vector<std::string>& journal_;
};

class StubServer : public korvan::TkvsServer {
  public:
    StubServer(korvan::TkvsVideoSystem& vs, std::vector<std::string>& Journal)
        : TkvsServer(vs), journal_(Journal) {}
    void Open() override {
        journal_.push_back("open " + Name);
        Active = true;
    }

  private:
    std::vector<std::string>& journal_;
};

class StubSubsystem : public korvan::TkvsCustomSubSystem {
  public:
    StubSubsystem(korvan::TkvsVideoSystem& vs, std::string Kind, StubScript Script,
                  std::vector<std::string>& Journal)
        : TkvsCustomSubSystem(vs),
          kind_(std::move(Kind)),
          script_(std::move(Script)),
          journal_(Journal) {
        // Throwing here means the destructor does not run, so the journal gets neither a create
        // nor a destroy line.
        if (script_.ThrowInCreate) throw std::runtime_error(kind_ + " failed");
        Enabled = script_.SetEnabled;
        journal_.push_back("create " + kind_);
    }
    ~StubSubsystem() override { journal_.push_back("destroy " + kind_); }

    std::unique_ptr<korvan::TkvsServer> CreateServer(korvan::TkvsVideoSystem& vs) override {
        return std::make_unique<StubServer>(vs, journal_);
    }
    std::unique_ptr<korvan::TkvsCamera> CreateCamera() override {
        return std::make_unique<StubCamera>(journal_);
    }

    void StartEnumServer() override { nextServer_ = 0; }
    std::unique_ptr<korvan::TkvsServer> EnumServer() override {
        if (nextServer_ >= script_.Servers.size()) return nullptr;
        auto server = std::make_unique<StubServer>(*VideoSystem, journal_);
        server->Name = script_.Servers[nextServer_++].Name;
        server->Subsystem = this;
        return server;
    }
    void StartEnumCameras(korvan::TkvsServer& Server) override {
        // An unknown server name leaves the list empty; if two entries share a name, the later one
        // wins.
        enumerated_.clear();
        for (const auto& s : script_.Servers)
            if (s.Name == Server.Name) enumerated_ = s.Cameras;
        nextCamera_ = 0;
    }
    std::unique_ptr<korvan::TkvsCamera> EnumCamera() override {
        if (nextCamera_ >= enumerated_.size()) return nullptr;
        auto camera = std::make_unique<StubCamera>(journal_);
        camera->ID = enumerated_[nextCamera_].ID;
        camera->Name = enumerated_[nextCamera_++].Name;
        return camera;
    }

    void Refresh() override {
        journal_.push_back("refresh " + kind_);
        if (script_.Enumerates) {
            StartEnumServer();
            while (auto server = EnumServer()) {
                // Must precede the move, which leaves the local pointer empty.
                server->Refresh();
                VideoSystem->GetServers().Add(std::move(server));
            }
            return;
        }
        for (const auto& entry : script_.Servers) {
            auto& server = VideoSystem->AddServer(*this);
            server.Name = entry.Name;
            // Open journals the name, so the name is set first.
            server.Open();
            for (const auto& c : entry.Cameras) {
                auto& camera = server.AddCamera();
                camera.ID = c.ID;
                camera.Name = c.Name;
            }
        }
    }

    // The subsystem's own copy: changes here reach a live adapter, while changes to the scripts in
    // StubAdapters reach those created later.
    StubScript& Script() { return script_; }

  private:
    std::string kind_;
    StubScript script_;
    std::vector<std::string>& journal_;
    std::size_t nextServer_ = 0;
    std::size_t nextCamera_ = 0;
    std::vector<StubCameraEntry> enumerated_;
};

// A factory of stub adapters, one script per kind.
struct StubAdapters {
    StubScript Vrx, Ewclid, GOAL;
    std::vector<std::string> Journal;
    korvan::TkvsSubsystemFactory Factory;

    StubAdapters() {
        Ewclid.Enumerates = true;
        Add(korvan::TkvsSystemKind::Vrx, "Vrx", Vrx);
        Add(korvan::TkvsSystemKind::Ewclid, "Ewclid", Ewclid);
        Add(korvan::TkvsSystemKind::GOAL, "GOAL", GOAL);
    }

  private:
    void Add(korvan::TkvsSystemKind kind, std::string name, StubScript& script) {
        // The script is captured by reference and copied when the core asks for the subsystem, so
        // a test may fill it after construction. Capturing this ties the factory to this object's
        // address: do not copy or move it.
        Factory.Register(kind, [this, name, &script](korvan::TkvsVideoSystem& vs) {
            return std::make_unique<StubSubsystem>(vs, name, script, Journal);
        });
    }
};

}  // namespace test
