#include "korvan/video/goal/enumeration.h"

#include <cstring>
#include <pugixml.hpp>
#include <span>
#include <unordered_map>

#include "korvan/video/goal/goal_protocol.h"
#include "platform/xml_reference.h"

namespace korvan::goal {
namespace {

// pugixml resolves no DTD and no external entity; the document type is skipped. References are
// left as written and decoded per text (TextOf), so that one naming character 0 is seen. The
// document is parsed in the answer's own bytes, and an element's leading text is kept in the
// element itself: no copy of the answer and a node less for every text.
pugi::xml_document Load(std::string& xml) {
    // Parsed in place, the document ends at its first NUL: the rest would go unread as if the
    // answer ended there.
    if (const void* nul = std::memchr(xml.data(), '\0', xml.size()))
        throw EnumerationError("XML: character 0 at offset " +
                               std::to_string(static_cast<const char*>(nul) - xml.data()));
    pugi::xml_document doc;
    constexpr unsigned kOptions = (pugi::parse_default | pugi::parse_embed_pcdata) &
                                  ~pugi::parse_doctype & ~pugi::parse_escapes;
    const auto result =
        doc.load_buffer_inplace(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
    if (!result)
        throw EnumerationError(std::string("XML: ") + result.description() + " at offset " +
                               std::to_string(result.offset));
    if (!doc.document_element()) throw EnumerationError("XML: no document element");
    return doc;
}

// The nodes above an element, the document first and the element's parent last.
using Lineage = std::span<const pugi::xml_node>;

pugi::xml_node Above(Lineage above, std::size_t levels) {
    return levels <= above.size() ? above[above.size() - levels] : pugi::xml_node();
}

// Every element of the document with the nodes above it, in document order. pugixml walks the
// tree without recursion (how deep elements nest is the server's choice); the nodes above are
// the last ones met on each level up.
template <typename Visit>
class ElementWalker final : public pugi::xml_tree_walker {
  public:
    ElementWalker(const pugi::xml_document& doc, Visit& visit) : visit_(visit), path_{doc} {}

    bool for_each(pugi::xml_node& node) override {
        const auto level = static_cast<std::size_t>(depth()) + 1;  // the document is level 0
        if (path_.size() <= level) path_.resize(level + 1);
        path_[level] = node;
        if (node.type() == pugi::node_element) visit_(node, Lineage(path_.data(), level));
        return true;
    }

  private:
    Visit& visit_;
    std::vector<pugi::xml_node> path_;
};

template <typename Visit>
void ForEachElement(pugi::xml_document& doc, Visit&& visit) {
    ElementWalker<Visit> walker(doc, visit);
    doc.traverse(walker);
}

bool Named(const pugi::xml_node& node, const char* name) {
    return std::strcmp(node.name(), name) == 0;
}

// The text of an element (its first text) as the server meant it: parsed text with its
// references decoded, a CDATA section word for word. Empty without one; nullopt when parsed text
// refers to character 0: the text would be cut short there, so it is refused rather than read
// shortened. Parsed text is the element's own value or a text child.
std::optional<std::string> TextOf(const pugi::xml_node& element) {
    const pugi::xml_node text = element.text().data();
    if (!text) return std::string();
    if (text.type() == pugi::node_cdata) return std::string(text.value());
    return platform::DecodeXmlReferences(text.value());
}

// Whether a live signal says "true"; its text is seldom anything but plain.
bool IsOn(const pugi::xml_node& signal) {
    const char* raw = signal.text().get();
    if (std::strcmp(raw, kVideoSignalOn) == 0) return true;
    return std::strchr(raw, '&') && TextOf(signal) == kVideoSignalOn;
}

// The class that each device names, read once per device however many sources it carries.
class DeviceClasses {
  public:
    // nullopt when the device names no class or one that refers to character 0.
    std::optional<SourceClass> Of(const pugi::xml_node& device) {
        // Sources of one device mostly follow each other.
        if (device != last_) {
            const auto [at, added] = known_.try_emplace(device.internal_object());
            if (added) at->second = Read(device);
            last_ = device;
            lastClass_ = at->second;
        }
        return lastClass_;
    }

  private:
    static std::optional<SourceClass> Read(const pugi::xml_node& device) {
        const auto clsid = device.child(kClassElement);
        if (!clsid) return std::nullopt;
        const auto text = TextOf(clsid);
        if (!text) return std::nullopt;
        if (*text == kCameraSourceClass) return SourceClass::Camera;
        if (*text == kArchiveSourceClass) return SourceClass::Archive;
        return SourceClass::Other;
    }

    std::unordered_map<const pugi::xml_node_struct*, std::optional<SourceClass>> known_;
    pugi::xml_node last_;
    std::optional<SourceClass> lastClass_;
};

}  // namespace

std::vector<EnumeratedSource> ReadVideoSources(std::string xml) {
    auto doc = Load(xml);
    DeviceClasses classes;
    // The source last decided on each level: a source whose element holds several live signals is
    // still one source, and once the walk has left it, it never comes back.
    std::vector<const pugi::xml_node_struct*> takenOnLevel;
    std::vector<EnumeratedSource> sources;
    ForEachElement(doc, [&](const pugi::xml_node& signal, Lineage above) {
        const auto source = above.back();
        if (!Named(signal, kVideoSignalElement) || !Named(source, kSourceElement) || !IsOn(signal))
            return;
        const std::size_t level = above.size() - 1;
        if (takenOnLevel.size() <= level) takenOnLevel.resize(level + 1);
        if (takenOnLevel[level] == source.internal_object()) return;
        // Decided once, taken or refused: its further signals would only read the same texts.
        takenOnLevel[level] = source.internal_object();
        const auto kind = classes.Of(Above(above, kSignalClassLevels));
        if (!kind) return;
        auto moniker = TextOf(source.child(kMonikerElement));
        auto description = TextOf(source.child(kDescriptionElement));
        if (!moniker || !description) return;
        sources.push_back({*kind, std::move(*moniker), std::move(*description)});
    });
    return sources;
}

std::optional<std::string> ReadArchiveMoniker(std::string xml) {
    auto doc = Load(xml);
    DeviceClasses classes;
    std::vector<pugi::xml_node> entries;
    ForEachElement(doc, [&](const pugi::xml_node& entry, Lineage above) {
        if (Named(above.back(), kArchiveListElement) &&
            classes.Of(Above(above, kArchiveClassLevels)) == SourceClass::Archive)
            entries.push_back(entry);
    });
    // The last entry wins; one refused falls back to the one before.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (auto moniker = TextOf(entry->child(kMonikerElement))) return moniker;
    return std::nullopt;
}

}  // namespace korvan::goal
