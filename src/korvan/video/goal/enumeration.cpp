#include "korvan/video/goal/enumeration.h"

#include <pugixml.hpp>

#include "korvan/video/goal/goal_protocol.h"

namespace korvan::goal {
namespace {

// pugixml resolves no DTD and no external entity; the document type is skipped, only the
// predefined and numeric references are expanded.
pugi::xml_document Load(std::string_view xml) {
    pugi::xml_document doc;
    constexpr unsigned kOptions = pugi::parse_default & ~pugi::parse_doctype;
    const auto result = doc.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
    if (!result)
        throw EnumerationError(std::string("XML: ") + result.description() + " at offset " +
                               std::to_string(result.offset));
    if (!doc.document_element()) throw EnumerationError("XML: no document element");
    return doc;
}

// The text of the element that path leads to from node, if there is one.
std::optional<std::string> TextAt(const pugi::xml_node& node, const char* path) {
    const auto found = node.select_node(path);
    if (!found.node()) return std::nullopt;
    return std::string(found.node().text().get());
}

}  // namespace

std::vector<EnumeratedSource> ReadVideoSources(std::string_view xml) {
    const auto doc = Load(xml);
    std::vector<EnumeratedSource> sources;
    for (const auto& signal : doc.select_nodes(kVideoSignalPath)) {
        const auto clsid = TextAt(signal.node(), kSignalClassPath);
        if (!clsid) continue;
        sources.push_back(
            EnumeratedSource{*clsid, TextAt(signal.node(), kSignalMonikerPath).value_or(""),
                             TextAt(signal.node(), kSignalDescriptionPath).value_or("")});
    }
    return sources;
}

std::optional<std::string> ReadArchiveMoniker(std::string_view xml) {
    const auto doc = Load(xml);
    std::optional<std::string> moniker;
    for (const auto& entry : doc.select_nodes(kArchiveEntryPath)) {
        if (TextAt(entry.node(), kArchiveClassPath) != kArchiveSourceClass) continue;
        moniker = TextAt(entry.node(), kArchiveMonikerPath).value_or("");
    }
    return moniker;
}

}  // namespace korvan::goal
