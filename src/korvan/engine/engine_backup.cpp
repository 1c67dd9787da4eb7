/*
 * Loads messages saved for a later replay from an XML file and keeps those that may be sent again.
 * ReadBackupFile works in two stages: a fault of the file as a whole rejects it with a reason,
 * while a fault in one item is logged, counted in Skipped and leaves the other items usable. An
 * item's attributes pass through reference decoding, then conversion from UTF-8 to raw bytes, and
 * finally CheckBackupItem, which judges address, size and kind.
 */
#include "korvan/engine/engine_backup.h"

#include <arpa/inet.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <pugixml.hpp>
#include <system_error>

#include "korvan/engine/engine_wire.h"
#include "korvan/log/package_log.h"
#include "platform/paths.h"
#include "platform/xml_reference.h"

namespace korvan {
namespace {

using namespace engine;

// Attributes are taken as written: no whitespace folding (bytes 9, 10 and 13 are message bytes)
// and no DOCTYPE skipping, so that a document declaring one can be refused. References are
// decoded by DecodeXmlReferences, which refuses a value holding character 0.
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_doctype) &
                                   ~pugi::parse_wconv_attribute & ~pugi::parse_eol &
                                   ~pugi::parse_escapes;

// The shortest message of each kind a workstation sends with a message; 0: not such a kind.
std::size_t MinLength(std::uint8_t kind) {
    switch (kind) {
        case engine::kind::kCommand:
            return remote::kMinCommand;
        case engine::kind::kTransaction:
            return remote::kMinTransaction;
        case engine::kind::kStatus:
            return remote::kMinStatus;
        case engine::kind::kCommunicate:
        case engine::kind::kCheckStatus:
            // Nothing but an empty message is too short for these two kinds.
            return 1;
        default:
            return 0;
    }
}

// UTF-8 text whose characters are all below U+0100, as the bytes they stand for.
std::optional<ByteString> TextToBytes(std::string_view text) {
    // Bytes from 0x80 up are stored as two UTF-8 bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9, one
    // message byte.
    ByteString out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // At the end of the text next is 0, which fails the continuation test below, so a cut-off
        // sequence is refused without reading past the end.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && (next & 0xC0) == 0x80) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
            // C0 80 would give 0 and is overlong; C4 80 gives 0x100, which no longer fits a byte.
            if (cp < 0x80 || cp > 0xFF) return std::nullopt;  // overlong, or not a byte
            out += static_cast<char>(cp);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool HostAddress(const std::string& ip) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
    // Host byte order puts the first part of the address in the top bits, so the shift by 28 below
    // finds 224 to 239 as multicast.
    const std::uint32_t v = ntohl(a.s_addr);
    const bool unspecified = v == 0;
    const bool broadcast = v == 0xFFFFFFFFu;
    const bool multicast = (v >> 28) == 0xE;
    return !unspecified && !broadcast && !multicast;
}

std::string Printable(const std::string& s) {
    std::string out;
    // Text from the file goes into the log, so it is cut to 40 bytes and control or non-ASCII
    // bytes become '?', which keeps the entry on one line.
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

void LogSkipped(std::size_t index, const std::string& why) {
    LogError(kEFail, "backup.dat: item " + std::to_string(index + 1) + " skipped: " + why);
}

}  // namespace

std::filesystem::path BackupFilePath() { return platform::DataFolder() / kBackupFileName; }

// Returns an empty string for an acceptable item, otherwise the reason for the log. The size limit
// applies to the message as stored, including the inner kind byte of a broadcast request.
std::string CheckBackupItem(const TzemBackupData& item) {
    if (!HostAddress(item.IP)) return "\"" + Printable(item.IP) + "\" is no host's IPv4 address";
    if (item.Msg.size() > udp::kMaxPayload)
        return "message of " + std::to_string(item.Msg.size()) + " bytes is too long";
    std::uint8_t kind = item.Code;
    std::string_view msg = item.Msg;
    if (kind == engine::kind::kBroadcast) {
        // Only messages that the server passes on as it should: no disconnections or connection
        // replies in another's name.
        if (msg.empty()) return "empty broadcast request";
        // A broadcast request carries the real kind in its first byte. From here on kind and msg
        // describe the inner message, so the length check below does not count that byte.
        kind = static_cast<std::uint8_t>(msg[0]);
        msg.remove_prefix(1);
        if (kind == engine::kind::kBroadcast) return "nested broadcast request";
    }
    const std::size_t min = MinLength(kind);
    if (min == 0) return "kind " + std::to_string(kind) + " is not sent from a backup";
    if (msg.size() < min)
        return "message of kind " + std::to_string(kind) + " shorter than " + std::to_string(min) +
               " bytes";
    return {};
}

BackupFile ReadBackupFile(const std::filesystem::path& file) {
    BackupFile result;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    // A missing file is not a rejection: the result goes back in its initial state, with no reason
    // set.
    if (ec || status.type() == std::filesystem::file_type::not_found) return result;
    const auto reject = [&](std::string why) {
        result.state = BackupFile::State::Rejected;
        result.Reason = std::move(why);
        result.Items.clear();
        return result;
    };
    // A link could lead the replay to any file of the system.
    if (status.type() != std::filesystem::file_type::regular) return reject("not a regular file");
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return reject("size unknown: " + ec.message());
    if (size > kMaxBackupFileSize)
        return reject(std::to_string(size) + " bytes, more than " +
                      std::to_string(kMaxBackupFileSize));

    std::ifstream in(file, std::ios::binary);
    if (!in) return reject("cannot be opened");
    std::string text;
    // The size checked above may be out of date by now, so one byte more than the limit is
    // requested. A file of exactly the limit still passes, and a longer one fills the extra byte
    // and is refused.
    text.resize(kMaxBackupFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A read shorter than the buffer is the normal case and sets the stream's fail bit, so the
    // byte count is used instead of the stream state.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBackupFileSize) return reject("grew beyond the size limit");

    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed) return reject(std::string("not well-formed XML: ") + parsed.description());
    for (const auto& node : doc.children())
        if (node.type() == pugi::node_doctype) return reject("declares a DTD");
    const pugi::xml_node root = doc.document_element();
    if (!root) return reject("no root element");

    // From here on the file counts as read, even if it holds no items or all of them are skipped.
    result.state = BackupFile::State::Read;
    std::size_t index = 0;
    for (const pugi::xml_node& node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        // Only elements are counted, so comments and text between them do not shift the item
        // numbers in the log.
        const std::size_t at = index++;
        const auto ip = node.attribute("IP");
        const auto msg = node.attribute("Msg");
        const auto code = node.attribute("Code");
        // This tests for presence only; an attribute that is there but empty goes on to the checks
        // below.
        if (!ip || !msg || !code) {
            LogSkipped(at, "IP, Msg or Code missing");
            ++result.Skipped;
            continue;
        }
        // The parser was told to leave references alone, so they must be decoded before
        // TextToBytes, which would otherwise take "&#233;" for six separate characters instead of
        // the byte 0xE9.
        const auto ipText = platform::DecodeXmlReferences(ip.value());
        const auto msgText = platform::DecodeXmlReferences(msg.value());
        const auto codeText = platform::DecodeXmlReferences(code.value());
        if (!ipText || !msgText || !codeText) {
            // Read on, the value would be cut at the character and replayed shortened.
            LogSkipped(at, "IP, Msg or Code holds a reference to character 0");
            ++result.Skipped;
            continue;
        }
        const auto msgBytes = TextToBytes(*msgText);
        const auto codeBytes = TextToBytes(*codeText);
        // Code is the kind itself written as one character, not as a decimal number: "A" means
        // kind 65, while "65" has two characters and is skipped.
        if (!msgBytes || !codeBytes || codeBytes->size() != 1) {
            LogSkipped(at, "Msg or Code holds a character that is no byte, or Code is not one");
            ++result.Skipped;
            continue;
        }
        TzemBackupData item;
        item.IP = *ipText;
        item.Msg = *msgBytes;
        item.Code = static_cast<std::uint8_t>((*codeBytes)[0]);
        // This check comes last because it needs the decoded bytes; what reaches Items has passed
        // it, and Items keeps the order of the file.
        if (const std::string why = CheckBackupItem(item); !why.empty()) {
            LogSkipped(at, why);
            ++result.Skipped;
            continue;
        }
        result.Items.push_back(std::move(item));
    }
    return result;
}

}  // namespace korvan
