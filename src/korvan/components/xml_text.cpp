/*
 * Converts the texts behind the XML forms: attribute names that start with a digit, dates, line
 * lists and caseless comparison. ProtectNumericAttributeNames rewrites a text before the parser
 * sees it, and AttributeKey gives the matching name for lookups afterwards. FormatDateTime writes
 * an ISO form, while ParseDateTime tries three notations, each read through a Cursor. JoinLines
 * and SplitLines are counterparts. CompareText decodes UTF-8 and folds case one code point at a
 * time. No state is kept between calls.
 */
#include "korvan/components/xml_text.h"

#include <cctype>
#include <cstdio>

namespace korvan::xml_text {
namespace {

// Turns a name such as 0 into _kvnum_0, which XML allows. ProtectNumericAttributeNames and
// AttributeKey must use the same prefix, or lookups find nothing.
constexpr std::string_view kNumericPrefix = "_kvnum_";

// substr shortens itself at the end of the text, so a tail that is too short compares unequal. A
// pos beyond the size would throw.
bool StartsAt(std::string_view s, std::size_t pos, std::string_view what) {
    return s.substr(pos, what.size()) == what;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// End (one past) of the construct that starts at pos and is closed by `close`.
std::size_t SkipTo(std::string_view s, std::size_t pos, std::string_view close) {
    const auto end = s.find(close, pos);
    // An unclosed construct extends to the end of the text, which also ends the caller's loop.
    return end == std::string_view::npos ? s.size() : end + close.size();
}

// A declaration such as <!DOCTYPE ...> may hold an internal subset in brackets.
std::size_t SkipDeclaration(std::string_view s, std::size_t pos) {
    // A '>' inside the brackets ends an inner declaration, not this one: in <!DOCTYPE a [<!ELEMENT
    // a ANY>]> only the last '>' is met at depth 0.
    int depth = 0;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '[') ++depth;
        if (s[i] == ']' && depth > 0) --depth;
        if (s[i] == '>' && depth == 0) return i + 1;
    }
    return s.size();
}

// Reads a date text from left to right. Char and Word move only on a match, but Digits keeps what
// it consumed even when it returns false, so the parsers give up at that point instead of trying
// again. pos_ never passes the end of the text.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}

    // Leaves digits beyond maxCount unread: Digits(2, 2) on "123" gives 12 and stops before the 3.
    // The callers ask for six digits at most, which keeps value within int.
    bool Digits(int minCount, int maxCount, int& value) {
        int n = 0;
        value = 0;
        while (n < maxCount && pos_ < s_.size() && IsDigit(s_[pos_])) {
            value = value * 10 + (s_[pos_] - '0');
            ++pos_;
            ++n;
        }
        return n >= minCount;
    }
    bool Char(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Blanks() {
        const auto start = pos_;
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
        return pos_ > start;
    }
    // w must be in capitals, because only the text's letters are raised. The cast is needed since
    // toupper is undefined for negative char values.
    bool Word(std::string_view w) {
        if (s_.size() - pos_ < w.size()) return false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != w[i]) return false;
        }
        pos_ += w.size();
        return true;
    }
    bool AtEnd() const { return pos_ == s_.size(); }
    std::size_t Pos() const { return pos_; }
    void Seek(std::size_t pos) { pos_ = pos; }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: February has 29 days in 2000 but 28 in
    // 1900. month must be 1 to 12, as it indexes the table.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<platform::TDateTime> Encode(platform::LocalDateTime d) {
    // The month is tested before DaysInMonth uses it as an index. The time needs only upper
    // limits, because Cursor reads no minus sign.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > DaysInMonth(d.year, d.month) || d.hour > 23 || d.minute > 59 || d.second > 59) {
        return std::nullopt;
    }
    return platform::EncodeDateTime(d);
}

std::optional<platform::TDateTime> ParseIso(std::string_view text) {
    Cursor c(text);
    platform::LocalDateTime d;
    if (!c.Digits(4, 4, d.year) || !c.Char('-') || !c.Digits(2, 2, d.month) || !c.Char('-') ||
        !c.Digits(2, 2, d.day)) {
        return std::nullopt;
    }
    // A date alone is enough. Once a T or a blank follows, hours and minutes are required and
    // seconds stay optional.
    if (c.Char('T') || c.Char(' ')) {
        if (!c.Digits(2, 2, d.hour) || !c.Char(':') || !c.Digits(2, 2, d.minute))
            return std::nullopt;
        if (c.Char(':')) {
            if (!c.Digits(2, 2, d.second)) return std::nullopt;
            if (c.Char('.')) {
                const auto start = c.Pos();
                int fraction = 0;
                if (!c.Digits(1, 3, fraction)) return std::nullopt;
                // Scales a short fraction to milliseconds: ".5" is read as 5 from one digit and
                // multiplied twice to 500; ".25" becomes 250.
                for (auto n = c.Pos() - start; n < 3; ++n) fraction *= 10;
                d.millisecond = fraction;
                int ignored = 0;
                c.Digits(0, 6, ignored);  // finer than milliseconds: dropped
            }
        }
    }
    // Any leftover, such as a zone suffix, makes the text invalid rather than being ignored.
    if (!c.AtEnd()) return std::nullopt;
    return Encode(d);
}

// " h:nn[:ss]" after a date; true when there is none or it is well formed.
bool ParseOldTime(Cursor& c, platform::LocalDateTime& d, bool allowAmPm) {
    if (c.AtEnd()) return true;
    if (!c.Blanks() || !c.Digits(1, 2, d.hour) || !c.Char(':') || !c.Digits(2, 2, d.minute)) {
        return false;
    }
    if (c.Char(':') && !c.Digits(2, 2, d.second)) return false;
    if (allowAmPm) {
        const auto before = c.Pos();
        c.Blanks();
        const bool am = c.Word("AM");
        const bool pm = !am && c.Word("PM");
        if (am || pm) {
            if (d.hour < 1 || d.hour > 12) return false;
            // The remainder turns 12 into 0, so 12 AM is hour 0, 12 PM is hour 12 and 3 PM is hour
            // 15.
            d.hour = d.hour % 12 + (pm ? 12 : 0);
        } else {
            // Without a marker the blanks are handed back, so the end test below rejects them.
            c.Seek(before);
        }
    }
    return c.AtEnd();
}

// The day comes first: 05.03.2024 is 5 March. No AM or PM is accepted.
std::optional<platform::TDateTime> ParseDotted(std::string_view text) {
    Cursor c(text);
    platform::LocalDateTime d;
    if (!c.Digits(1, 2, d.day) || !c.Char('.') || !c.Digits(1, 2, d.month) || !c.Char('.') ||
        !c.Digits(4, 4, d.year) || !ParseOldTime(c, d, false)) {
        return std::nullopt;
    }
    return Encode(d);
}

// The month comes first: 05/03/2024 is 3 May. AM or PM may follow the time.
std::optional<platform::TDateTime> ParseSlashed(std::string_view text) {
    Cursor c(text);
    platform::LocalDateTime d;
    if (!c.Digits(1, 2, d.month) || !c.Char('/') || !c.Digits(1, 2, d.day) || !c.Char('/') ||
        !c.Digits(4, 4, d.year) || !ParseOldTime(c, d, true)) {
        return std::nullopt;
    }
    return Encode(d);
}

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for itself.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    auto cont = [&](std::size_t i) {
        return pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t i) { return static_cast<char32_t>(s[pos + i] & 0x3F); };
    // C0 and C1 are excluded because they could only begin overlong forms. The bytes C3 A9 give (3
    // << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
        pos += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        pos += 3;
        return cp;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t cp =
            (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        pos += 4;
        return cp;
    }
    // Only one byte is consumed, so decoding resumes at the very next byte and always moves
    // forward.
    ++pos;
    return 0x110000 + b0;  // beyond Unicode, so that case folding leaves it alone
}

// Maps capitals of the listed Latin, Greek and Cyrillic ranges to small letters. Any other code
// point is returned unchanged and so matches only itself.
char32_t FoldCase(char32_t c) {
    // In these ranges capital and small letters alternate, and parity tells which is the capital:
    // 0x100 becomes 0x101 under the even rule, 0x139 becomes 0x13A under the odd one.
    auto evenUpper = [c] { return (c % 2 == 0) ? c + 1 : c; };
    auto oddUpper = [c] { return (c % 2 == 1) ? c + 1 : c; };
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    // 0xD7 is the multiplication sign amid the letters and must not be folded.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    if (c >= 0x100 && c <= 0x12F) return evenUpper();
    if (c >= 0x132 && c <= 0x137) return evenUpper();
    if (c >= 0x139 && c <= 0x148) return oddUpper();
    if (c >= 0x14A && c <= 0x177) return evenUpper();
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return oddUpper();
    if (c >= 0x391 && c <= 0x3A9) return c == 0x3A2 ? c : c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x460 && c <= 0x481) return evenUpper();
    if (c >= 0x48A && c <= 0x4BF) return evenUpper();
    return c;
}

}  // namespace

std::string ProtectNumericAttributeNames(std::string_view s) {
    std::string out;
    // The spare 64 bytes hold nine 7-character prefixes before the string has to grow.
    out.reserve(s.size() + 64);
    std::size_t i = 0;
    // Copies up to end and moves i there, so a skipped construct passes through unchanged.
    auto copyTo = [&](std::size_t end) {
        out.append(s.substr(i, end - i));
        i = end;
    };
    while (i < s.size()) {
        // Comments and CDATA are tested before the general "<!", which would match them too and
        // end them at the first '>'. Each search starts behind the opener, so its own characters
        // cannot serve as the closer.
        if (StartsAt(s, i, "<!--")) {
            copyTo(SkipTo(s, i + 4, "-->"));
        } else if (StartsAt(s, i, "<![CDATA[")) {
            copyTo(SkipTo(s, i + 9, "]]>"));
        } else if (StartsAt(s, i, "<?")) {
            copyTo(SkipTo(s, i + 2, "?>"));
        } else if (StartsAt(s, i, "<!")) {
            copyTo(SkipDeclaration(s, i + 2));
        } else if (s[i] == '<' && i + 1 < s.size() && s[i + 1] != '/') {
            // A start tag: the element name, then attributes up to '>'.
            out += s[i++];
            while (i < s.size() && !IsBlank(s[i]) && s[i] != '/' && s[i] != '>') out += s[i++];
            while (i < s.size()) {
                const char c = s[i];
                if (c == '>') {
                    out += s[i++];
                    break;
                }
                // A quoted value is copied whole, so neither a '>' nor a blank before a digit, as
                // in Doors="Gate 2", is mistaken for markup. An unclosed quote takes the rest of
                // the text.
                if (c == '"' || c == '\'') {
                    const auto close = s.find(c, i + 1);
                    copyTo(close == std::string_view::npos ? s.size() : close + 1);
                    continue;
                }
                out += s[i++];
                // Outside quotes, a digit right after a blank starts an attribute name: <PARAMS
                // 0="True"/> becomes <PARAMS _kvnum_0="True"/>. The digit itself is copied in the
                // next round.
                if (IsBlank(c) && i < s.size() && IsDigit(s[i])) out += kNumericPrefix;
            }
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Applies the same first-digit rule as ProtectNumericAttributeNames; other names pass unchanged.
std::string AttributeKey(std::string_view name) {
    if (!name.empty() && IsDigit(name.front()))
        return std::string(kNumericPrefix) + std::string(name);
    return std::string(name);
}

std::string FormatDateTime(platform::TDateTime value) {
    const auto d = platform::DecodeDateTime(value);
    char buf[64];
    // Milliseconds are written only when they are not zero; ParseIso reads both forms.
    if (d.millisecond != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second, d.millisecond);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    }
    return buf;
}

std::optional<platform::TDateTime> ParseDateTime(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    // The separators keep the notations apart, so no text fits two of them and the order of
    // attempts does not affect the result. An empty text, as from a missing attribute, fails all
    // three.
    if (auto v = ParseIso(text)) return v;
    if (auto v = ParseDotted(text)) return v;
    return ParseSlashed(text);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF counts as one break: i first steps onto the LF, then the increment below
            // passes it. A lone CR or LF also ends a line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A break at the very end adds no extra line: "a\r\n" gives one line, "a\r\n\r\n" gives "a"
    // and an empty one.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// An entry that itself contains a line break comes back from SplitLines as several.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    // A last empty line needs its break, or SplitLines would not see it.
    if (!lines.empty() && lines.back().empty()) out += "\r\n";
    return out;
}

// Orders by folded code point value, not by the rules of a language. The two indexes advance
// separately because equal letters may differ in byte length.
int CompareText(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = FoldCase(NextCodePoint(a, i));
        const char32_t cb = FoldCase(NextCodePoint(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // All shared code points were equal, so the text with some left over is the greater: "Door"
    // sorts before "door1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace korvan::xml_text
