#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// Translation dictionary in place of the compiled .mld files, under the same file names.
// UTF-8 text, one record per line, fields separated by tabs, "\t", "\n" and "\\" escaped:
//
//   KVDICT	1
//   language	0	English	English	UTF-8
//   language	1	Deutsch	Deutsch (Deutschland)	UTF-8
//   entry	Error opening comm port	Fehler beim Öffnen des Ports
//
// Language 0 is the original (English) text; an entry holds the English text followed by one
// translation per further language in index order. An empty or missing translation falls back
// to the English text. Lines starting with "#" are comments.
struct DictionaryLanguage {
    int index = 0;
    std::string name;         // what LastLanguage stores
    std::string displayName;  // what menus show
    std::string codeset;      // only UTF-8 languages can be shown
};

class Dictionary {
public:
    // nullopt when the file is missing or not a dictionary.
    static std::optional<Dictionary> Open(const std::filesystem::path& file);
    static std::optional<Dictionary> Parse(std::string_view text);

    const std::vector<DictionaryLanguage>& languages() const { return languages_; }
    int languageCount() const { return static_cast<int>(languages_.size()); }
    // The code-page check: a language is accepted when its codeset is UTF-8.
    bool codePageSupported(int index) const;
    // -1 when no language of that name (exact, case-sensitive).
    int findLanguage(std::string_view name) const;

    // The language in effect; -1 selects none (texts stay English).
    int language() const { return language_; }
    void setLanguage(int index) { language_ = index; }

    // The text in the language in effect, or the text itself when there is no translation.
    std::string translate(std::string_view english) const;

private:
    std::vector<DictionaryLanguage> languages_;
    std::unordered_map<std::string, std::vector<std::string>> entries_;
    int language_ = 0;
};

}  // namespace platform
