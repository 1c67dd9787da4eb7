#pragma once

#include <string>

namespace test {

// A pseudo-terminal pair standing in for a serial line: the product opens slavePath() as its
// serial device; a simulator talks on master(). The slave side is put in raw mode at once
// (nothing is echoed before the product configures it) and kept open, so that the line stays
// up while the product closes and reopens it.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Ends the master side: the product's reads then fail as on a device that went away.
    void closeMaster();
    // Drops the pair's own hold on the slave side.
    void closeSlave();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace test
