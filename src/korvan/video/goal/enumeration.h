#pragma once

// Reading a GOAL server's enumeration document (UTF-8 XML). Only the well-formedness of the
// document is checked; what does not have the expected shape is simply not found, and an entry
// whose text refers to character 0 (which would cut it short) is left out. References are
// decoded in parsed text only: a CDATA section is taken as written.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvan::goal {

// A document that is not well-formed XML: the parser's reason and where it stopped.
class EnumerationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The class of the device that carries a source, as far as the adapter tells them apart.
enum class SourceClass : std::uint8_t { Camera, Archive, Other };

// A live video source of the enumeration, with the class of the device that carries it.
struct EnumeratedSource {
    SourceClass sourceClass = SourceClass::Other;
    std::string moniker;
    std::string description;
};

// The live video sources whose device names a class, in document order. Time and memory are
// linear in the document: each device's class is read once, however many sources it carries.
// The document is parsed in place: hand the answer over rather than copy it.
std::vector<EnumeratedSource> ReadVideoSources(std::string xml);

// The moniker of the last archive source, if there is one.
std::optional<std::string> ReadArchiveMoniker(std::string xml);

}  // namespace korvan::goal
