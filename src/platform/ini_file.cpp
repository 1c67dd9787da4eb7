#include "platform/ini_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "platform/number_text.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

IniFile IniFile::Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    const auto keep = [&](std::string_view raw) {
        if (current)
            current->entries.push_back({{}, {}, std::string(raw)});
        else
            ini.preamble_.emplace_back(raw);
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto raw = text.substr(0, end);
        const auto line = Trim(raw);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            keep(raw);
            continue;
        }
        if (line.front() == '[') {
            const auto close = line.find(']');
            const auto name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            ini.sections_.push_back({std::string(name), std::string(raw), {}});
            current = &ini.sections_.back();
            continue;
        }
        const auto eq = line.find('=');
        const auto key = Trim(line.substr(0, eq == std::string_view::npos ? 0 : eq));
        if (!current || key.empty()) {
            keep(raw);  // a key outside a section, or no key
            continue;
        }
        current->entries.push_back(
            {std::string(key), std::string(Trim(line.substr(eq + 1))), std::string(raw)});
    }
    return ini;
}

IniFile::Section* IniFile::find(std::string_view section) {
    auto it = std::find_if(sections_.begin(), sections_.end(),
                           [&](const Section& s) { return EqualsIgnoreCase(s.name, section); });
    return it == sections_.end() ? nullptr : &*it;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    return const_cast<IniFile*>(this)->find(section);
}

IniFile::Entry* IniFile::findEntry(std::string_view section, std::string_view key) {
    for (auto& s : sections_) {
        if (!EqualsIgnoreCase(s.name, section)) continue;
        for (auto& e : s.entries)
            if (!e.key.empty() && EqualsIgnoreCase(e.key, key)) return &e;
    }
    return nullptr;
}

const IniFile::Entry* IniFile::findEntry(std::string_view section, std::string_view key) const {
    return const_cast<IniFile*>(this)->findEntry(section, key);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    const auto* e = findEntry(section, key);
    return e ? std::optional<std::string>(e->value) : std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    auto v = value(section, key);
    return v ? *v : std::string(def);
}

long long IniFile::readInteger(std::string_view section, std::string_view key,
                               long long def) const {
    const auto v = value(section, key);
    const auto number = v ? ParseIntegerText(*v) : std::nullopt;
    if (!number ||
        number->magnitude > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        return def;
    const auto magnitude = static_cast<long long>(number->magnitude);
    return number->negative ? -magnitude : magnitude;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    auto v = value(section, key);
    if (!v) return def;
    const auto s = Trim(*v);
    if (s == "1" || EqualsIgnoreCase(s, "true") || EqualsIgnoreCase(s, "yes")) return true;
    if (s == "0" || EqualsIgnoreCase(s, "false") || EqualsIgnoreCase(s, "no")) return false;
    return def;
}

bool IniFile::Storable(std::string_view section, std::string_view key, std::string_view value) {
    const auto breaks = [](std::string_view t) { return t.find_first_of("\r\n") != t.npos; };
    const auto padded = [](std::string_view t) { return !t.empty() && Trim(t).size() != t.size(); };
    if (breaks(section) || section.find(']') != section.npos || padded(section) ||
        Trim(section).empty())
        return false;
    if (breaks(key) || key.find('=') != key.npos || padded(key) || Trim(key).empty() ||
        key.front() == '[' || key.front() == ';' || key.front() == '#')
        return false;
    return !breaks(value) && !padded(value);
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    if (!Storable(section, key, value)) return false;
    if (auto* e = findEntry(section, key)) {
        if (e->value != value) {
            e->value = value;
            e->line.clear();
        }
        return true;
    }
    auto* s = find(section);
    if (!s) {
        sections_.push_back({std::string(section), {}, {}});
        s = &sections_.back();
    }
    // After the section's last line that is not blank, so that blank lines between sections
    // stay between them.
    auto at = s->entries.end();
    while (at != s->entries.begin() && std::prev(at)->key.empty() &&
           Trim(std::prev(at)->line).empty())
        --at;
    s->entries.insert(at, {std::string(key), std::string(value), {}});
    return true;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, long long value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    const auto isKey = [&](const Entry& e) {
        return !e.key.empty() && EqualsIgnoreCase(e.key, key);
    };
    std::size_t deleted = 0;
    for (auto& s : sections_)
        if (EqualsIgnoreCase(s.name, section)) deleted += std::erase_if(s.entries, isKey);
    return deleted > 0;
}

bool IniFile::eraseSection(std::string_view section) {
    return std::erase_if(sections_,
                         [&](const Section& s) { return EqualsIgnoreCase(s.name, section); }) > 0;
}

bool IniFile::hasSection(std::string_view section) const { return find(section) != nullptr; }

namespace {

void AddUnique(std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (EqualsIgnoreCase(n, name)) return;
    names.push_back(name);
}

}  // namespace

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    for (const auto& s : sections_) AddUnique(out, s.name);
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    for (const auto& s : sections_) {
        if (!EqualsIgnoreCase(s.name, section)) continue;
        for (const auto& e : s.entries)
            if (!e.key.empty()) AddUnique(out, e.key);
    }
    return out;
}

std::string IniFile::text() const {
    std::string out;
    for (const auto& line : preamble_) out += line + '\n';
    for (const auto& s : sections_) {
        if (!s.header.empty()) {
            out += s.header + '\n';
        } else {
            if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
            out += '[' + s.name + "]\n";
        }
        for (const auto& e : s.entries)
            out += (e.key.empty() || !e.line.empty() ? e.line : e.key + '=' + e.value) + '\n';
    }
    return out;
}

bool IniFile::save(const std::filesystem::path& file) const {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    auto temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text();
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, file, ec);
    if (!ec) return true;
    std::filesystem::remove(temp, ec);
    return false;
}

}  // namespace platform
