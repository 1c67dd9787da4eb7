/*
 * Loads a tab-separated translation table and looks texts up in it. Open reads the whole file and
 * hands it to Parse, which fills the language list and a map keyed by the English text. translate
 * then uses the language selected by setLanguage, and each failed lookup step ends in the English
 * text.
 */
#include "platform/dictionary.h"

#include <fstream>
#include <sstream>

#include "platform/ini_file.h"

namespace platform {
namespace {

std::vector<std::string> SplitFields(std::string_view line) {
    // Starts with one field, so fields[0] exists whatever the line holds.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            // An unknown escape yields the character itself, which also covers the doubled
            // backslash. A lone backslash ending the line is kept.
            fields.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::optional<Dictionary> Dictionary::Open(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

std::optional<Dictionary> Dictionary::Parse(std::string_view text) {
    Dictionary dict;
    bool headerSeen = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        auto fields = SplitFields(line);
        if (!headerSeen) {
            // Comments and blank lines may precede the header, but no other record may. Its
            // version field is not checked.
            if (fields[0] != "KVDICT") return std::nullopt;
            headerSeen = true;
        } else if (fields[0] == "language" && fields.size() >= 5) {
            // The index is the record's position among the languages; the number written in the
            // file is ignored.
            dict.languages_.push_back({static_cast<int>(dict.languages_.size()), fields[2], fields[3], fields[4]});
        } else if (fields[0] == "entry" && fields.size() >= 2) {
            std::vector<std::string> translations(fields.begin() + 2, fields.end());
            // emplace keeps the first entry when an English text occurs twice.
            dict.entries_.emplace(fields[1], std::move(translations));
        }
        // Unknown records are skipped so that newer files still open.
    }
    if (!headerSeen) return std::nullopt;
    return dict;
}

bool Dictionary::codePageSupported(int index) const {
    if (index < 0 || index >= languageCount()) return false;
    const auto& cs = languages_[static_cast<std::size_t>(index)].codeset;
    return EqualsIgnoreCase(cs, "UTF-8") || EqualsIgnoreCase(cs, "UTF8");
}

int Dictionary::findLanguage(std::string_view name) const {
    for (const auto& l : languages_)
        if (l.name == name) return l.index;
    return -1;
}

std::string Dictionary::translate(std::string_view english) const {
    if (language_ <= 0) return std::string(english);
    const auto it = entries_.find(std::string(english));
    if (it == entries_.end()) return std::string(english);
    // Translations start at language 1, so language 2 reads slot 1. setLanguage checks no range,
    // hence the bounds test here.
    const auto slot = static_cast<std::size_t>(language_ - 1);
    if (slot >= it->second.size() || it->second[slot].empty()) return std::string(english);
    return it->second[slot];
}

}  // namespace platform
