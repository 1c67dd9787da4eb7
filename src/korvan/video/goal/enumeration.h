#pragma once

// Reading a GOAL server's enumeration document (UTF-8 XML). Only the well-formedness of the
// document is checked; what does not have the expected shape is simply not found, and an entry
// whose text refers to character 0 (which would cut it short) is left out.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::goal {

// A document that is not well-formed XML: the parser's reason and where it stopped.
class EnumerationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A live video source of the enumeration, with the class of the device that carries it.
struct EnumeratedSource {
    std::string clsid;
    std::string moniker;
    std::string description;
};

// The live video sources whose device names a class, in document order.
std::vector<EnumeratedSource> ReadVideoSources(std::string_view xml);

// The moniker of the last archive source, if there is one.
std::optional<std::string> ReadArchiveMoniker(std::string_view xml);

}  // namespace korvan::goal
