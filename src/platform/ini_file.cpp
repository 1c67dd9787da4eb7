/*
 * Parses INI text into an ordered list of lines that can be looked up, edited and written back,
 * and moves that text to and from disk. Parse keeps the raw line beside the key and value read
 * from it, and text() joins the raw lines again, so an edit touches only the lines it concerns.
 * Lookups go through index_, which holds positions into sections_ and their entries: appending
 * extends it, while deleting shifts positions, so the index is rebuilt before the deleting method
 * returns. Load settles for a shared lock or repeated reads; Update holds the exclusive lock from
 * the read to the end of the save.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <iterator>
#include <limits>
#include <optional>

#include "platform/number_text.h"
#include "platform/replacement_file.h"
#include "platform/settings_lock.h"

namespace platform {
namespace {

// Windows editors start a UTF-8 file with it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the caller's text, so it lasts only as long as that text does and must
// be copied before the text is moved or changed.
std::string_view Trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The text of file, or "" with the reason why a file that exists could not be read.
std::string ReadOnce(const std::filesystem::path& file, struct stat& before, struct stat& after,
                     std::error_code& reason) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error: it gives "" with reason untouched, and before and after stay
        // as the caller zeroed them, so they compare as the same version.
        if (errno != ENOENT) reason.assign(errno, std::generic_category());
        return {};
    }
    ::fstat(fd, &before);
    auto text = ReadAll(fd);
    // Taken before fstat and close, which may overwrite errno.
    if (!text) reason.assign(errno, std::generic_category());
    ::fstat(fd, &after);
    ::close(fd);
    return text ? std::move(*text) : std::string();
}

// The size and mtime alone would miss a write of equal length whose mtime was set back afterwards;
// the ctime moves with that too.
bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A whole text of file: the journal of a rewrite in place that is not finished, or the file
// itself. A reader holding the lock reads it once; one who may not take the lock reads until
// the file stayed as it was during a read and two reads agree (within kSettingsLockWait).
std::string ReadWhole(const std::filesystem::path& file, bool locked, std::error_code& reason) {
    const auto deadline = std::chrono::steady_clock::now() + kSettingsLockWait;
    std::optional<std::string> previous;
    for (;;) {
        struct stat before {}, after {};
        auto text = ReadOnce(file, before, after, reason);
        // Looked for after the read, so that a rewrite which began during the read is noticed as
        // well. The journal's text wins over what was read, and over a failure to read the file,
        // hence the cleared reason.
        if (auto journal = JournalText(file)) {
            reason.clear();
            return std::move(*journal);
        }
        // Without the lock the first pass can't end here by agreement, since previous is still
        // unset: if the reads give "a", "b", "b", the third one returns. With the lock one
        // undisturbed read is enough. At the deadline the latest text is returned even if no two
        // reads agreed.
        if (reason || (SameVersion(before, after) && (locked || previous == text)) ||
            std::chrono::steady_clock::now() >= deadline)
            return text;
        previous = std::move(text);
    }
}

// A line as it is stored: the text, with the "\r" of its line end in a CRLF line.
std::string LineOf(std::string text, bool crlf) {
    if (crlf) text += '\r';
    return text;
}

}  // namespace

// Must fold case exactly as EqualsIgnoreCase does: names that compare equal have to hash equal, or
// a lookup of "Name" would miss a stored "name".
std::size_t IgnoreCaseHash::operator()(std::string_view s) const noexcept {
    std::size_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : s) {
        // The inner cast keeps bytes above 0x7F, as in UTF-8 names, from reaching tolower as
        // negative values, for which it is undefined.
        h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        h *= 1099511628211ull;
    }
    return h;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

IniFile IniFile::Load(const std::filesystem::path& file) {
    std::error_code unreadable;
    return Load(file, unreadable);
}

IniFile IniFile::Load(const std::filesystem::path& file, std::error_code& reason) {
    reason.clear();
    // Links are resolved first, so that the lock and the journal belong to the real file whichever
    // name it was opened by.
    const auto target = FollowLinks(file, reason);
    if (reason) return {};
    // Failing to get the lock does not fail the load; it only makes ReadWhole use its repeated
    // reads.
    std::error_code notHeld;
    const SettingsLock lock(target, SettingsLock::Kind::Shared, notHeld);
    const auto text = ReadWhole(target, lock.held(), reason);
    return reason ? IniFile{} : Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    ini.byteOrderMark_ = text.starts_with(kByteOrderMark);
    // Left in place, the mark would stand before the "[" of a first-line header, which would then
    // not be seen as a section.
    if (ini.byteOrderMark_) text.remove_prefix(kByteOrderMark.size());
    const auto firstBreak = text.find('\n');
    ini.crlf_ =
        firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    Section* current = nullptr;
    NameIndex* currentIndex = nullptr;
    // Stores a line that holds no usable key: in the section being read, or in the preamble while
    // there is none.
    const auto keep = [&](std::string raw) {
        if (current)
            current->add({{}, {}, std::move(raw)});
        else
            ini.preamble_.push_back(std::move(raw));
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string raw(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end == std::string_view::npos) {
            // The last line has no line end: read it as if it had the file's, and drop that
            // again when writing, so that an unchanged end stays as it was.
            const bool endsInCr = raw.ends_with('\r');
            // For "[a]\r\nx=1" the last line is kept as "x=1\r" and "\r\n" is noted, so text()
            // drops two characters. If the last line already ends in "\r", that belongs to the
            // file and only "\n" is noted.
            ini.addedLineEnd_ = endsInCr || !ini.crlf_ ? "\n" : "\r\n";
            if (!endsInCr && ini.crlf_) raw += '\r';
        }
        const auto line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            keep(std::move(raw));
            continue;
        }
        if (line.front() == '[') {
            // A header without "]" takes the rest of the line as its name, so "[abc" names the
            // section abc; text after a "]" is ignored but stays in the raw line.
            const auto close = line.find(']');
            const auto name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // The name is a view into raw. Braced initializers run left to right, so it is copied
            // before raw is moved; the same order matters where a key line is added below.
            ini.appendSection({std::string(name), std::move(raw), {}});
            // Appending may move the vector's elements, so this pointer is taken anew for each
            // section. The index pointer below would survive, as an unordered_map does not move
            // its elements when it grows.
            current = &ini.sections_.back();
            currentIndex = &ini.index_[current->name];
            continue;
        }
        const auto eq = line.find('=');
        // Without "=" the key comes out empty, so the line is kept as plain text. Only the first
        // "=" splits: "a = b=c" gives key "a" and value "b=c".
        const auto key = Trim(line.substr(0, eq == std::string_view::npos ? 0 : eq));
        if (!current || key.empty()) {
            keep(std::move(raw));  // a key outside a section, or no key
            continue;
        }
        current->add({std::string(key), std::string(Trim(line.substr(eq + 1))), std::move(raw)});
        // try_emplace leaves an existing position alone, so the first of repeated keys wins, also
        // across sections: with x=1 in [A] and x=2 in a later [a], a lookup finds 1. The position
        // is computed after add, which may have put held-back blank lines before the key.
        currentIndex->keys.try_emplace(
            current->entries.back().key,
            Position{ini.sections_.size() - 1, current->entries.size() - 1});
    }
    return ini;
}

bool IniFile::Entry::blank() const { return key.empty() && Trim(line).empty(); }

void IniFile::Section::add(Entry entry) {
    // A blank line waits in the tail until it is known whether more follows. With "a=1", blank,
    // "b=2" it moves into the entries when "b=2" arrives; if nothing follows, it stays in the
    // tail.
    if (entry.blank()) {
        blankTail.push_back(std::move(entry.line));
        return;
    }
    for (auto& line : blankTail) entries.push_back({{}, {}, std::move(line)});
    blankTail.clear();
    entries.push_back(std::move(entry));
}

// Example: the entries are "a=1", blank, "b=2" and the tail holds one blank. Once b is deleted,
// the entries end at "a=1" and the tail holds two blanks, so a key written next lands directly
// below a.
void IniFile::Section::keepBlankEndInTail() {
    auto blankEnd = entries.end();
    while (blankEnd != entries.begin() && std::prev(blankEnd)->blank()) --blankEnd;
    if (blankEnd == entries.end()) return;
    std::vector<std::string> tail;
    tail.reserve(static_cast<std::size_t>(entries.end() - blankEnd) + blankTail.size());
    for (auto e = blankEnd; e != entries.end(); ++e) tail.push_back(std::move(e->line));
    // The old tail goes last, since its lines followed the entries in the file.
    std::move(blankTail.begin(), blankTail.end(), std::back_inserter(tail));
    blankTail = std::move(tail);
    entries.erase(blankEnd, entries.end());
}

void IniFile::appendSection(Section section) {
    // Done before the push: the size is then the position the new section will get, and its name
    // has not been moved away yet.
    index_[section.name].sections.push_back(sections_.size());
    sections_.push_back(std::move(section));
}

void IniFile::indexEntry(std::size_t section, std::size_t entry) {
    const auto& s = sections_[section];
    index_[s.name].keys.try_emplace(s.entries[entry].key, Position{section, entry});
}

// Enough after deleting keys, because sections keep their places and only entries within sections
// of this one name have shifted. The sections are walked in file order, so the first occurrence of
// a key is the one indexed.
void IniFile::reindex(NameIndex& names) {
    names.keys.clear();
    for (const auto section : names.sections) {
        const auto& entries = sections_[section].entries;
        for (std::size_t entry = 0; entry < entries.size(); ++entry)
            if (!entries[entry].key.empty())
                names.keys.try_emplace(entries[entry].key, Position{section, entry});
    }
}

// Needed once a section is gone, as the positions of those behind it shift, whatever their names.
// The section lists are filled first because reindex reads them.
void IniFile::reindexAll() {
    index_.clear();
    for (std::size_t section = 0; section < sections_.size(); ++section)
        index_[sections_[section].name].sections.push_back(section);
    for (auto& [name, names] : index_) reindex(names);
}

// Gives the first section of that name. The pointer leads into sections_, so adding or erasing a
// section may invalidate it.
IniFile::Section* IniFile::find(std::string_view section) {
    const auto it = index_.find(section);
    return it == index_.end() || it->second.sections.empty()
               ? nullptr
               : &sections_[it->second.sections.front()];
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    return const_cast<IniFile*>(this)->find(section);
}

IniFile::Entry* IniFile::findEntry(std::string_view section, std::string_view key) {
    const auto names = index_.find(section);
    if (names == index_.end()) return nullptr;
    const auto it = names->second.keys.find(key);
    if (it == names->second.keys.end()) return nullptr;
    return &sections_[it->second.section].entries[it->second.entry];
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
    // The bound lets the magnitude be cast and negated without overflow; a larger number counts as
    // unusable and gives def.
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
    // Parse trims names and values, so " x" would come back as "x". An empty text is not padded,
    // which is why an empty value may be stored.
    const auto padded = [](std::string_view t) { return !t.empty() && Trim(t).size() != t.size(); };
    if (breaks(section) || section.find(']') != section.npos || padded(section) ||
        Trim(section).empty())
        return false;
    // A key "a=b" would read back as key "a", and one starting with "[", ";" or "#" as a header or
    // comment. The test for an empty key comes before key.front(), which needs at least one
    // character.
    if (breaks(key) || key.find('=') != key.npos || padded(key) || Trim(key).empty() ||
        key.front() == '[' || key.front() == ';' || key.front() == '#')
        return false;
    return !breaks(value) && !padded(value);
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    if (!Storable(section, key, value)) return false;
    if (auto* e = findEntry(section, key)) {
        // An equal value leaves the line untouched, with any spacing around "=". A changed one
        // rebuilds it: "Key = 1" set to 2 becomes "Key=2", with the key spelled as in the file.
        if (e->value != value) {
            e->line = LineOf(e->key + '=' + std::string(value), e->line.ends_with('\r'));
            e->value = value;
        }
        return true;
    }
    auto* s = find(section);
    if (!s) {
        appendSection({std::string(section), {}, {}});
        s = &sections_.back();
    }
    // Pushed straight into the entries rather than through add, which would first move the blank
    // tail in and put the new key after it.
    s->entries.push_back({std::string(key), std::string(value),
                          LineOf(std::string(key) + '=' + std::string(value), crlf_)});
    indexEntry(static_cast<std::size_t>(s - sections_.data()), s->entries.size() - 1);
    return true;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, long long value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    const auto names = index_.find(section);
    if (names == index_.end() || !names->second.keys.contains(key)) return false;
    const auto isKey = [&](const Entry& e) {
        return !e.key.empty() && EqualsIgnoreCase(e.key, key);
    };
    // The key is removed from every section of this name, repeats included; otherwise an earlier
    // overridden line would surface as the new value.
    for (const auto s : names->second.sections) {
        std::erase_if(sections_[s].entries, isKey);
        sections_[s].keepBlankEndInTail();
    }
    reindex(names->second);
    return true;
}

bool IniFile::eraseSection(std::string_view section) {
    if (!std::erase_if(sections_,
                       [&](const Section& s) { return EqualsIgnoreCase(s.name, section); }))
        return false;
    // The index still holds the old positions at this point, so no lookup may come before this.
    reindexAll();
    return true;
}

bool IniFile::hasSection(std::string_view section) const { return find(section) != nullptr; }

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> out;
    for (std::size_t s = 0; s < sections_.size(); ++s)
        if (index_.find(sections_[s].name)->second.sections.front() == s)
            out.push_back(sections_[s].name);
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> out;
    const auto names = index_.find(section);
    if (names == index_.end()) return out;
    for (const auto s : names->second.sections) {
        const auto& entries = sections_[s].entries;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].key.empty()) continue;
            // Only the line a lookup would find is listed, so a repeated key appears once, in the
            // spelling of its first line. The find can't miss, as every key in these sections is
            // indexed.
            const auto first = names->second.keys.find(entries[e].key)->second;
            if (first.section == s && first.entry == e) out.push_back(entries[e].key);
        }
    }
    return out;
}

std::string IniFile::text() const {
    std::string out(byteOrderMark_ ? kByteOrderMark : std::string_view{});
    // Starts as true so that a new section at the very top gets no blank line before it.
    bool lastLineBlank = true;
    const auto add = [&](const std::string& line) {
        out += line;
        out += '\n';
        lastLineBlank = Trim(line).empty();
    };
    for (const auto& line : preamble_) add(line);
    for (const auto& s : sections_) {
        if (!s.header.empty()) {
            add(s.header);
        } else {
            // Only sections made by writeString have no header line; they are set apart from the
            // text before them by one blank line, unless one is already there.
            if (!lastLineBlank) add(LineOf({}, crlf_));
            add(LineOf('[' + s.name + ']', crlf_));
        }
        for (const auto& e : s.entries) add(e.line);
        for (const auto& line : s.blankTail) add(line);
    }
    // Applies to whatever line is now last, so a file without a final line end still has none
    // after keys were added at its end.
    if (!addedLineEnd_.empty() && out.ends_with(addedLineEnd_))
        out.resize(out.size() - addedLineEnd_.size());
    return out;
}

bool IniFile::save(const std::filesystem::path& file, std::error_code& reason) const {
    MakeFoldersFor(file);
    const auto content = text();
    ReplacementFile replacement(file, ReplacementFile::InPlace::Journalled);
    // commit runs only if the whole content was written.
    const bool saved = replacement.write(content.data(), content.size()) && replacement.commit();
    reason = replacement.reason();
    return saved;
}

bool IniFile::Update(const std::filesystem::path& file, const std::function<bool(IniFile&)>& change,
                     std::error_code& reason) {
    reason.clear();
    MakeFoldersFor(file);
    const auto target = FollowLinks(file, reason);
    if (reason) return false;
    // Before the lock, so that who may not change the file does not make its lock either.
    if (::faccessat(AT_FDCWD, target.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        reason.assign(errno, std::generic_category());
        return false;
    }
    const SettingsLock lock(target, SettingsLock::Kind::Exclusive, reason);
    // A cut rewrite is finished under the exclusive lock and before the read, so that the edit
    // starts from the completed text.
    if (reason || !FinishCutRewrite(target, reason)) return false;
    auto ini = Parse(ReadWhole(target, true, reason));
    if (reason) return false;  // never saved over: it is not empty
    const auto before = ini.text();
    // The edits exist only in ini, so a refusal drops them and nothing reaches the disk.
    if (!change(ini)) return false;
    // Equal text counts as success without a write. save takes no lock of its own, so it can run
    // while this one is held.
    return ini.text() == before || ini.save(target, reason);
}

}  // namespace platform
