/*
 * Each stub turns the calls it gets into lines of a shared ControlJournal, so a test can check
 * which control was called and in what order. The journal also steers the stubs: its flags make
 * Open throw or keep recording off. Stubs hold it by reference and write to it even when
 * destroyed, so it must outlive them.
 */
#pragma once

// A live control that writes down every call, in place of the real one.

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvan/video/goal/live_control.h"

namespace goal::test {

// Every call of every stub control, in order: "<control number> <call>".
struct ControlJournal {
    std::vector<std::string> calls;
    int made = 0;
    int alive = 0;
    bool failOpen = false;
    bool cannotRecord = false;  // a control without a recorder: Record_ stays False
    void add(int id, const std::string& call) { calls.push_back(std::to_string(id) + " " + call); }
    std::string text() const {
        std::string out;
        for (const auto& c : calls) out += c + "\n";
        return out;
    }
};

class StubLiveControl : public korvan::TkvsGOALLiveControl {
  public:
    // The first control of a journal is number 1; destruction lowers alive but not made, so a
    // later control gets a new number.
    explicit StubLiveControl(ControlJournal& journal) : journal_(journal), id_(++journal.made) {
        ++journal_.alive;
    }
    ~StubLiveControl() override {
        --journal_.alive;
        journal_.add(id_, "free");
    }
    void SetLocalAddress(const std::string& Address) override {
        journal_.add(id_, "address " + Address);
    }
    void Open(const std::string& Moniker) override {
        journal_.add(id_, "open " + Moniker);
        // Thrown after the call is written down, so a failed open still shows in the journal.
        if (journal_.failOpen) throw std::runtime_error("no such source");
    }
    void OpenFromConfig(const std::string& FileName) override {
        journal_.add(id_, "open config " + FileName);
    }
    // Writes the file, as the real control does.
    void SaveConfig(const std::string& FileName) override {
        journal_.add(id_, "save config " + FileName);
        std::ofstream(FileName) << "saved";
    }
    void Close() override { journal_.add(id_, "close"); }
    void SetRecord_(bool Value) override {
        // With cannotRecord set, asking for True still writes "record on": the journal holds the
        // request, Record_ the outcome.
        record_ = Value && !journal_.cannotRecord;
        journal_.add(id_, std::string("record ") + (Value ? "on" : "off"));
    }
    bool Record_() const override { return record_; }
    void SetParent(korvan::TkvsGOALControlParent Parent) override {
        // The type held decides, not the pointer: a null TkvsFramePanel pointer is still written
        // as "panel".
        const char* where = std::holds_alternative<korvan::TkvsFramePanel*>(Parent)    ? "panel"
                            : std::holds_alternative<korvan::TkvsHostControl*>(Parent) ? "host"
                                                                                       : "none";
        journal_.add(id_, std::string("parent ") + where);
    }
    void SetBounds(const korvan::TkvsRect& b) override {
        // On control 2, Left 5, Top 6, Width 30 and Height 40 give "2 bounds 5,6 30x40".
        journal_.add(id_, "bounds " + std::to_string(b.Left) + "," + std::to_string(b.Top) + " " +
                              std::to_string(b.Width) + "x" + std::to_string(b.Height));
    }

  private:
    ControlJournal& journal_;
    int id_;
    bool record_ = false;
};

}  // namespace goal::test
