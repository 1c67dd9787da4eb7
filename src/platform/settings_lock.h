#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

namespace platform {

// How long a save or a read waits while another program saves the same file: the window
// thread saves and reads settings, and never waits on another user for longer.
inline constexpr std::chrono::milliseconds kSettingsLockWait{2000};

// The lock of a settings file: the file's name + ".lock", beside the file its links lead to.
// Only those who may write the file may open it (its owner, group and mode follow the file's
// write bits): a user who may only read the file cannot hold off its writers.
class SettingsLock {
  public:
    enum class Kind { Exclusive, Shared };

    // Exclusive: for a save; makes the lock where there is none (a missing file's lock has the
    // mode a new file would get, in a folder of another user that folder's owner and group) and
    // gives it the file's owner, group and write bits where the caller may. Shared: for a read;
    // only a lock that exists and that the caller may open. reason is set when an exclusive lock
    // could not be opened or had within kSettingsLockWait (BesideFileCategory, "another program
    // is saving the settings"); a shared one that could not is just not held.
    SettingsLock(const std::filesystem::path& file, Kind kind, std::error_code& reason);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace platform
