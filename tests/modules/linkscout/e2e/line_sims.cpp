// The lines of the end-to-end run, in a process of their own beside ksh: a line interface with
// a controller at address 1 and a line converter with a controller on line 1, address 1, each
// on a pseudo-terminal. It talks to the driving script through two FIFOs in <folder>:
// - first it writes the two device paths, joined by ":", to <folder>/reply;
// - for each line "quiet" read from <folder>/command it waits until a request has come and the
//   product has then fallen silent on both lines (a run has ended), and writes "quiet" (or
//   "timeout") to <folder>/reply.
// It runs until it is terminated.
// linkscout_line_sims <folder>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "converter_line.h"
#include "lines/direct_line_sim.h"
#include "lines/line_peer.h"
#include "lines/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any pause of a run: the read time-out of an address that does not answer.
constexpr auto kQuiet = std::chrono::milliseconds(600);
constexpr auto kRunStartLimit = std::chrono::seconds(30);
constexpr auto kLook = std::chrono::milliseconds(20);

struct Lines {
    test::PtyPair directPty;
    test::DirectLineSim direct;
    test::LinePeer directPeer{directPty.master(), direct.Responder()};
    test::ConverterLine converter;

    Lines() {
        direct.AddController(1);
        converter.SetVersions(200, 1);  // 32 addresses a line
        converter.sim.SetPresencePoll(true);
        converter.sim.AddController(1, 1);
    }

    std::size_t Requests() { return direct.Requests().size() + converter.sim.RequestCount(); }

    // A request after baseline, then kQuiet without one.
    bool WaitQuiet(std::size_t baseline) {
        const auto limit = Clock::now() + kRunStartLimit;
        while (Requests() == baseline) {
            if (Clock::now() > limit) return false;
            std::this_thread::sleep_for(kLook);
        }
        auto seen = Requests();
        auto since = Clock::now();
        while (Clock::now() - since < kQuiet) {
            std::this_thread::sleep_for(kLook);
            if (const auto now = Requests(); now != seen) {
                seen = now;
                since = Clock::now();
            }
        }
        return true;
    }
};

void Reply(const std::string& folder, const std::string& text) {
    std::ofstream(folder + "/reply") << text << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: linkscout_line_sims <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    Lines lines;
    Reply(folder, lines.converter.path() + ":" + lines.directPty.slavePath());
    for (;;) {
        std::ifstream commands(folder + "/command");
        std::string command;
        while (std::getline(commands, command)) {
            const auto baseline = lines.Requests();
            if (command == "quiet") Reply(folder, lines.WaitQuiet(baseline) ? "quiet" : "timeout");
        }
    }
}
