#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace platform {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Hash and equality of names that match without regard to case, for unordered containers;
// transparent, so that a lookup by string_view copies nothing.
struct IgnoreCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};
struct IgnoreCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return EqualsIgnoreCase(a, b);
    }
};

// An INI document: sections and keys match without regard to case, values are kept raw
// (no unescaping, backslashes stay). Saving writes back every line that was not changed as it
// was read: comments, blank lines, lines that are no key, repeated keys and sections, line
// ends (CRLF or LF) and a missing line end after the last line. A changed value keeps the
// line end of its line; a new line takes the file's (the first line's). A UTF-8 byte order
// mark at the start is read past and written back.
class IniFile {
  public:
    IniFile() = default;

    // Reads a file; a missing or unreadable file gives an empty document. The text read is
    // whole, never part of one save and part of another: the reader takes the file's lock shared
    // where it may (SettingsLock), else reads again while the file changed during a read, and
    // reads the journal of a rewrite in place that is not finished (ReplacementFile).
    static IniFile Load(const std::filesystem::path& file);
    // As Load, with the reason why a file that exists could not be read (none for a missing one).
    static IniFile Load(const std::filesystem::path& file, std::error_code& reason);
    static IniFile Parse(std::string_view text);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal or "$"/"0x" hexadecimal; def when absent or no number.
    long long readInteger(std::string_view section, std::string_view key, long long def) const;
    // "1"/"0", "true"/"false", "yes"/"no"; def otherwise.
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    // Every value written reads back byte for byte, or is refused (false, nothing changed):
    // the file keeps values raw, so a line break, or a blank or tab at either end, cannot be
    // stored; nor a section name holding "]" or a line break, nor a key holding "=" or a line
    // break, starting with "[", ";" or "#", or with a blank or tab at either end.
    static bool Storable(std::string_view section, std::string_view key, std::string_view value);
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, long long value);
    bool writeBool(std::string_view section, std::string_view key, bool value);
    bool deleteKey(std::string_view section, std::string_view key);
    bool eraseSection(std::string_view section);

    bool hasSection(std::string_view section) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    std::string text() const;
    // Writes to a temporary file beside the target and renames it, so readers never see half
    // a file; the file keeps its owner, group, permissions, ACL and hard links, a symbolic link
    // stays one, and a rewrite in place is journalled (ReplacementFile). Missing folders are
    // made (MakeFoldersFor). False with the reason, the file as it was and no temporary left,
    // when the folder or the disk refuses the new file. Takes no lock: a file that others may
    // write too is changed through Update.
    bool save(const std::filesystem::path& file, std::error_code& reason) const;

    // Reads the file, lets change edit it and saves it when its text changed, under the file's
    // exclusive lock (SettingsLock), so that writers in other threads and processes lose
    // nothing; a rewrite in place that a save before it left cut is finished first. A file that
    // exists but that the caller may not read and write is left as it is, lock and all. False
    // with the reason when the file cannot be read or written, the lock cannot be had within
    // kSettingsLockWait ("another program is saving the settings") or opened (named as the
    // lock's), or the save fails; false without one when change refuses (returns false), which
    // leaves the file as it was.
    static bool Update(const std::filesystem::path& file,
                       const std::function<bool(IniFile&)>& change, std::error_code& reason);

  private:
    // A line of a section, as written back (a CRLF line keeps its "\r"; the "\n" is added).
    // Without a key it is no value of ours (a comment, a blank line, junk).
    struct Entry {
        std::string key;
        std::string value;
        std::string line;

        bool blank() const;  // no key and nothing but blanks
    };
    struct Section {
        std::string name;
        std::string header;          // the line it was read from; empty for a new section
        std::vector<Entry> entries;  // never ending in a blank line: those are the tail's
        // The blank lines that end the section: new keys go before them, so that blank lines
        // between sections stay between them.
        std::vector<std::string> blankTail;

        // Adds a line read after the section's last.
        void add(Entry entry);
        // After lines were removed: the blank lines now ending the entries go to the tail.
        void keepBlankEndInTail();
    };
    struct Position {
        std::size_t section;
        std::size_t entry;
    };
    // Every section of one name in file order, and the value line a lookup of each of their
    // keys finds: the first of its key in the first of those sections that holds it, as the
    // system's INI reader finds it. New keys only go at the end of a section's entries, so
    // the positions of keys stay valid until a key or section is deleted.
    struct NameIndex {
        std::vector<std::size_t> sections;
        std::unordered_map<std::string, Position, IgnoreCaseHash, IgnoreCaseEqual> keys;
    };

    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    Entry* findEntry(std::string_view section, std::string_view key);
    const Entry* findEntry(std::string_view section, std::string_view key) const;
    void appendSection(Section section);
    void indexEntry(std::size_t section, std::size_t entry);
    void reindex(NameIndex& names);
    void reindexAll();

    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<Section> sections_;
    std::unordered_map<std::string, NameIndex, IgnoreCaseHash, IgnoreCaseEqual> index_;
    bool byteOrderMark_ = false;  // the text began with a UTF-8 one: so does text()
    bool crlf_ = false;           // the first line ends in CRLF: so do new lines
    std::string addedLineEnd_;    // what Parse added to end the last line; text() drops it
};

}  // namespace platform
