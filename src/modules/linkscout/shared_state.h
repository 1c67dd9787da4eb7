#pragma once

// Everything the inspector's windows and workers share, in one object: the settings, the
// host's folder and language, the port list, the counters of the running test, and the run
// flags, dispatch switches and converter state of TLNKState.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "modules/linkscout/lnk_state.h"
#include "modules/linkscout/port.h"
#include "modules/linkscout/settings.h"

namespace linkscout {

struct TLinkScoutState : TLNKState {
    std::filesystem::path ExePath;
    std::string LastLanguage;

    // Settings, read by every run (GetFromIni).
    std::int32_t Nubmer_of_Cnt = kDefaultNumberOfCnt;
    std::int32_t Count_of_Test = kDefaultCountOfTest;
    bool Cnt_Fails_Screen = true;

    // Correct answers counted in the current response test.
    std::atomic<std::int32_t> CountOkGet{0};

    PortList gPortList;
};

}  // namespace linkscout
