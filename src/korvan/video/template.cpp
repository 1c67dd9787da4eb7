#include "korvan/video/template.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>

#include "korvan/log/package_log.h"
#include "korvan/video/layout.h"
#include "korvan/video/video_system.h"
#include "korvan/video/video_wire.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/xml_reference.h"

namespace korvan {

namespace {

constexpr int kNoCameraID = -1;

std::string FrameKey(int Index) { return "Frame" + std::to_string(Index); }

// Whether another template of the list writes its cameras to the section named Section.
bool AnotherTemplatesSection(const TkvsTemplate& Template, const std::string& Section) {
    const TkvsTemplateList* list = Template.TemplateList;
    if (list == nullptr) return false;
    for (int i = 0; i < list->Count(); ++i) {
        const TkvsTemplate* other = list->GetItem(i);
        if (other != &Template &&
            platform::EqualsIgnoreCase(TemplateIniSection(other->Name), Section))
            return true;
    }
    return false;
}

// The section a template's cameras are read from: its own, or, in a file written before names
// were escaped, the one of its name as it stands, unless that is another template's own.
std::string SectionToRead(const platform::IniFile& Ini, const TkvsTemplate& Template) {
    std::string section = TemplateIniSection(Template.Name);
    if (!Ini.hasSection(section) && Ini.hasSection(Template.Name) &&
        !AnotherTemplatesSection(Template, Template.Name))
        return Template.Name;
    return section;
}

// A decimal integer with an optional sign; blanks around it are allowed.
std::optional<int> ParseInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// References are left as written by the parser and decoded here, so that one naming character
// 0, which would cut a value short, is seen and refused.
constexpr unsigned kParseOptions = pugi::parse_default & ~pugi::parse_escapes;

// The n-th attribute's value, references decoded; nullopt when missing or holding character 0.
std::optional<std::string> Attribute(const pugi::xml_node& node, int n) {
    pugi::xml_attribute attribute = node.first_attribute();
    for (int i = 0; i < n && attribute; ++i) attribute = attribute.next_attribute();
    if (!attribute) return std::nullopt;
    return platform::DecodeXmlReferences(attribute.value());
}

// The n-th attribute as a percentage of the layout area; nullopt when missing, not a number,
// or outside 0..100 (the layout arithmetic holds percentages only).
std::optional<int> PercentAttribute(const pugi::xml_node& node, int n) {
    const auto text = Attribute(node, n);
    const auto value = text ? ParseInteger(*text) : std::nullopt;
    if (!value || *value < 0 || *value > 100) return std::nullopt;
    return value;
}

std::string Quoted(const std::filesystem::path& file) { return " \"" + file.string() + "\""; }

}  // namespace

std::filesystem::path TemplatesXmlFile() { return platform::DataFolder() / "templates.xml"; }
std::filesystem::path TemplatesIniFile() { return platform::DataFolder() / "templates.ini"; }

std::string TemplateIniSection(std::string_view Name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto hexDigit = [&](std::size_t i) {
        return i < Name.size() && std::isxdigit(static_cast<unsigned char>(Name[i])) != 0;
    };
    std::string section;
    for (std::size_t i = 0; i < Name.size(); ++i) {
        const auto c = static_cast<unsigned char>(Name[i]);
        const bool edgeBlank = (c == ' ' || c == '\t') && (i == 0 || i + 1 == Name.size());
        // A '%' stays itself unless it would read as an escape.
        const bool readsAsEscape = c == '%' && hexDigit(i + 1) && hexDigit(i + 2);
        if (c < 0x20 || c == 0x7F || c == ']' || edgeBlank || readsAsEscape) {
            section += '%';
            section += kHex[c >> 4];
            section += kHex[c & 0x0F];
        } else {
            section += static_cast<char>(c);
        }
    }
    return section;
}

// --- TkvsTemplate ---------------------------------------------------------------------------

TkvsTemplate::TkvsTemplate(std::string Name, TkvsTemplateList* TemplateList)
    : Name(std::move(Name)), TemplateList(TemplateList) {}

TkvsTemplate::~TkvsTemplate() = default;

TkvsVideoSystem* TkvsTemplate::VideoSystem() const {
    return TemplateList != nullptr ? TemplateList->VideoSystem : nullptr;
}

void TkvsTemplate::Show() {
    if (host_ == nullptr) return;
    SetTemplateParams();
    shown_ = true;
    for (const auto& frame : Frames) frame->Show();
    // A template without frames shows an empty area.
    if (Frames.Count() > 0) Frames.GetItem(0)->SetActive(true);
    ReadIniFile();
}

void TkvsTemplate::Hide(bool HideOverlay) {
    if (!shown_) return;
    WriteIniFile();
    for (const auto& frame : Frames)
        if (frame->Camera() != nullptr) frame->Camera()->AskToStopVideo();
    for (const auto& frame : Frames) frame->Hide(HideOverlay);
    shown_ = false;
}

void TkvsTemplate::Resize() {
    SetTemplateParams();
    Move();
}

void TkvsTemplate::Move() {
    for (const auto& frame : Frames) frame->Resize();
}

void TkvsTemplate::SetTemplateParams() {
    if (host_ == nullptr) return;
    const TkvsRect area = TemplateLayoutArea(host_->ClientWidth(), host_->ClientHeight());
    AreaHeight = area.Height;
    AreaLeft = area.Left;
    AreaWidth = area.Width;
    AreaTop = area.Top;
}

void TkvsTemplate::ReadIniFile() {
    const auto file = TemplatesIniFile();
    TkvsVideoSystem* vs = VideoSystem();
    if (vs == nullptr || !std::filesystem::exists(file)) return;
    const auto ini = platform::IniFile::Load(file);
    const std::string section = SectionToRead(ini, *this);
    for (int i = 0; i < Frames.Count(); ++i) {
        const long long id = ini.readInteger(section, FrameKey(i), kNoCameraID);
        if (id == kNoCameraID || id < INT32_MIN || id > INT32_MAX) continue;
        if (TkvsCamera* camera = vs->GetCameras().GetCameraBy(static_cast<int>(id)))
            camera->ShowVideo(*Frames.GetItem(i));
    }
}

bool TkvsTemplate::WriteIniFile() const {
    if (Name == kDefaultTemplateName) return true;
    const std::string section = TemplateIniSection(Name);
    const auto file = TemplatesIniFile();
    std::error_code reason;
    const bool saved = platform::IniFile::Update(
        file,
        [&](platform::IniFile& ini) {
            for (int i = 0; i < Frames.Count(); ++i) {
                const TkvsCamera* camera = Frames.GetItem(i)->Camera();
                ini.writeInteger(section, FrameKey(i),
                                 camera != nullptr ? camera->ID : kNoCameraID);
            }
            return true;
        },
        reason);
    // The frames then come back as they were saved last; nothing else is lost.
    if (!saved)
        LogError(kLogTemplatesNotSaved, "Error write ini file with name" + Quoted(file) + ": " +
                                            (reason ? reason.message() : "refused"));
    return saved;
}

bool TkvsTemplate::TemplateNeedOverlay() const {
    const auto file = TemplatesIniFile();
    TkvsVideoSystem* vs = VideoSystem();
    if (vs == nullptr || !std::filesystem::exists(file)) return false;
    const auto ini = platform::IniFile::Load(file);
    const std::string section = SectionToRead(ini, *this);
    for (int i = 0; i < Frames.Count(); ++i) {
        const long long id = ini.readInteger(section, FrameKey(i), kNoCameraID);
        if (id == kNoCameraID || id < INT32_MIN || id > INT32_MAX) continue;  // an empty frame
        const TkvsCamera* camera = vs->GetCameras().GetCameraBy(static_cast<int>(id));
        if (camera != nullptr && vs->IsEwclidCamera(*camera)) return true;
    }
    return false;
}

// --- TkvsTemplateList -----------------------------------------------------------------------

TkvsTemplateList::TkvsTemplateList(TkvsVideoSystem& VideoSystem) : VideoSystem(&VideoSystem) {
    Refresh();
}

void TkvsTemplateList::CreateDefaultTemplate() {
    auto fullView = std::make_unique<TkvsTemplate>(kDefaultTemplateName, this);
    auto& frame = fullView->Frames.Emplace(0, 0, 100, 100);
    frame.SetParentTemplate(fullView.get());
    Add(std::move(fullView));
}

TkvsTemplate* TkvsTemplateList::GetActiveTemplate() const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Shown()) return it->get();
    return nullptr;
}

TkvsTemplate* TkvsTemplateList::GetTemplateBy(std::string_view Name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->Name == Name) return it->get();
    return nullptr;
}

int TkvsTemplateList::Refresh() {
    const auto file = TemplatesXmlFile();
    if (!std::filesystem::exists(file)) {
        LogError(kLogTemplatesMissing,
                 "Error open xml file with name" + Quoted(file) + " because file not found");
        return kLogTemplatesMissing;
    }
    const auto malformed = [&] {
        LogError(kLogTemplatesMalformed, "Error load xml file with name" + Quoted(file));
        return kLogTemplatesMalformed;
    };
    pugi::xml_document document;
    if (!document.load_file(file.c_str(), kParseOptions)) return malformed();

    // Built beside the list and swapped in whole, so that a bad attribute keeps the old list.
    std::vector<std::unique_ptr<TkvsTemplate>> loaded;
    for (pugi::xml_node element : document.document_element().children()) {
        if (element.type() != pugi::node_element) continue;
        // A template without a name has no templates.ini section to keep its cameras in.
        const auto name = Attribute(element, 0);
        if (!name || name->empty()) return malformed();
        auto screen = std::make_unique<TkvsTemplate>(*name, this);
        for (pugi::xml_node frameElement : element.children()) {
            if (frameElement.type() != pugi::node_element) continue;
            const auto left = PercentAttribute(frameElement, 0);
            const auto top = PercentAttribute(frameElement, 1);
            const auto width = PercentAttribute(frameElement, 2);
            const auto height = PercentAttribute(frameElement, 3);
            if (!left || !top || !width || !height) return malformed();
            auto& frame = screen->Frames.Emplace(*left, *top, *width, *height);
            frame.SetParentTemplate(screen.get());
        }
        loaded.push_back(std::move(screen));
    }

    // The old templates go: none may stay on screen or be remembered as current.
    for (const auto& old : items_) old->Hide(true);
    if (VideoSystem != nullptr) VideoSystem->ForgetTemplates(*this);
    Clear();
    CreateDefaultTemplate();
    for (auto& screen : loaded) Add(std::move(screen));
    return 0;
}

}  // namespace korvan
