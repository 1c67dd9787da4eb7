#pragma once

// Rows of the controller and test lists: one plain-port address with its identification, the
// identification probe of a converter address, and one tested controller's result.

#include <cstdint>
#include <string>

#include "modules/linkscout/lnk_state.h"
#include "modules/linkscout/run_link.h"
#include "modules/linkscout/run_window.h"

namespace linkscout {

// "COM1:Address 5 (05h)".
std::string AddressCaption(const std::string& portName, std::int32_t address, const RunLink& link);
// "COM2:Line 3 (03h) Address 17 (11h)".
std::string LineAddressCaption(const std::string& portName, std::int32_t line, std::int32_t address,
                               const RunLink& link);
// The value of a plain-port row by its model code ("Unknown" for codes without a name).
std::string ModelText(std::uint8_t contrType, std::uint8_t contrVer, const RunLink& link);

// Asks the controller at NS on ComPort for its model and version (after a valid status
// answer); the record's Line is -1.
TCntAddress IdentifyController(RunLink& link, std::int32_t ComPort, std::int32_t NS);

// Adds the row of address NS of a plain port: Answer = its status answer passed the check,
// fFails = anything came back. Line does not change the row.
void lvOut(RunLink& link, RunWindow& window, bool Answer, bool fFails, std::int32_t ComPort,
           std::int32_t NS, std::int32_t Line);

// Talks to one address behind the converter so that its identification answers come back
// through the dispatcher; writes nothing itself.
void CheckNAControllers(RunLink& link, std::int32_t Line, std::int32_t Addr, std::int32_t com);

// The nearest integer to ok x 100 / count, a half going to the even neighbour.
std::int32_t TestPercent(std::int32_t ok, std::int32_t count);
// Adds the result of the tested row (caption given) from CountOkGet and Count_of_Test.
void CntStatOut(RunLink& link, RunWindow& window, const std::string& caption);

}  // namespace linkscout
