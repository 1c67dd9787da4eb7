#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace korvan {

// The key of the protected card sector that MX-V21 readers open. A secret: it has no stream
// operator and no text form, so it cannot reach a log line by accident, and its bytes are
// cleared when it goes. There is no built-in key.
class KV_EXPORT TSectorKey {
  public:
    static constexpr std::size_t kSize = 6;
    using Bytes = std::array<std::uint8_t, kSize>;

    explicit TSectorKey(const Bytes& bytes) : bytes_(bytes) {}
    TSectorKey(const TSectorKey&) = default;
    TSectorKey& operator=(const TSectorKey&) = default;
    ~TSectorKey();

    // Twelve hex digits (either case); nullopt for anything else.
    static std::optional<TSectorKey> FromHex(std::string_view digits);

    // Only for the request that opens the sector.
    const Bytes& Reveal() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Where the installation keeps the reader key: a file of its own, because it holds a secret,
// that only its owner may read (with group or other access the key is ignored). Section
// [Software\Korvan\Readers], value SectorKey: twelve hex digits.
inline constexpr const char* kReaderKeySection = "Software\\Korvan\\Readers";
inline constexpr const char* kSectorKeyValue = "SectorKey";

// <system settings folder>/readers.ini (KORVAN_SYSTEM_SETTINGS_DIR, else /etc/korvan).
KV_EXPORT std::filesystem::path DefaultReaderKeyFile();

// The key of file; nullopt when the file is missing, can be read by others than its owner, or
// holds no valid key. warning (when given) then receives a sentence for the log that never
// contains the key.
KV_EXPORT std::optional<TSectorKey> LoadSectorKey(const std::filesystem::path& file,
                                                  std::string* warning = nullptr);

}  // namespace korvan
