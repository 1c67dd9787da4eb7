#include "korvan/video/goal/enumeration.h"

#include <pugixml.hpp>

#include "korvan/video/goal/goal_protocol.h"
#include "platform/xml_reference.h"

namespace korvan::goal {
namespace {

// pugixml resolves no DTD and no external entity; the document type is skipped. References are
// left as written and decoded per text (Decode), so that one naming character 0 is seen.
pugi::xml_document Load(std::string_view xml) {
    pugi::xml_document doc;
    constexpr unsigned kOptions = pugi::parse_default & ~pugi::parse_doctype & ~pugi::parse_escapes;
    const auto result = doc.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
    if (!result)
        throw EnumerationError(std::string("XML: ") + result.description() + " at offset " +
                               std::to_string(result.offset));
    if (!doc.document_element()) throw EnumerationError("XML: no document element");
    return doc;
}

// The text of the element that path leads to from node as written, if there is one.
std::optional<std::string> TextAt(const pugi::xml_node& node, const char* path) {
    const auto found = node.select_node(path);
    if (!found.node()) return std::nullopt;
    return std::string(found.node().text().get());
}

// Decodes the references of texts in place; false when one names character 0: the text would
// be cut short there, so its entry is refused rather than read shortened.
bool Decode(std::initializer_list<std::string*> texts) {
    for (std::string* text : texts) {
        auto decoded = platform::DecodeXmlReferences(*text);
        if (!decoded) return false;
        *text = std::move(*decoded);
    }
    return true;
}

}  // namespace

std::vector<EnumeratedSource> ReadVideoSources(std::string_view xml) {
    const auto doc = Load(xml);
    std::vector<EnumeratedSource> sources;
    for (const auto& signal : doc.select_nodes(kVideoSignalPath)) {
        const auto clsid = TextAt(signal.node(), kSignalClassPath);
        if (!clsid) continue;
        EnumeratedSource source{*clsid, TextAt(signal.node(), kSignalMonikerPath).value_or(""),
                                TextAt(signal.node(), kSignalDescriptionPath).value_or("")};
        if (!Decode({&source.clsid, &source.moniker, &source.description})) continue;
        sources.push_back(std::move(source));
    }
    return sources;
}

std::optional<std::string> ReadArchiveMoniker(std::string_view xml) {
    const auto doc = Load(xml);
    std::optional<std::string> moniker;
    for (const auto& entry : doc.select_nodes(kArchiveEntryPath)) {
        auto clsid = TextAt(entry.node(), kArchiveClassPath).value_or("");
        auto text = TextAt(entry.node(), kArchiveMonikerPath).value_or("");
        if (!Decode({&clsid, &text}) || clsid != kArchiveSourceClass) continue;
        moniker = std::move(text);
    }
    return moniker;
}

}  // namespace korvan::goal
