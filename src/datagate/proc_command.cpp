/*
 * Turns the text of a procedure command into a name and typed arguments, and those into bound
 * parameters. ParseProcCommand cuts one argument at a time off the right end until the name is
 * left, so the arguments are gathered backwards and turned round at the end. ProcArguments then
 * converts each pair, reading numbers with the same ReadNumber as the parser. Text that does not
 * fit ends in Refuse, which throws EProcCommandError.
 */
#include "datagate/proc_command.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "datagate/sql_text.h"

namespace datagate {
namespace {

[[noreturn]] void Refuse(const std::string& why) {
    throw EProcCommandError("Invalid procedure command: " + why);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A SQL Server regular identifier, optionally qualified: [server.]schema.name at most.
bool IsProcedureName(std::string_view name) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        const auto part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // An empty part is refused here, so "dbo..p", ".p" and "p." all fail. A digit, @ or $ may
        // follow the first character but not be it.
        if (part.empty() || !(IsLetter(part[0]) || part[0] == '_' || part[0] == '#')) return false;
        for (char c : part)
            if (!(IsLetter(c) || IsDigit(c) || c == '_' || c == '#' || c == '@' || c == '$'))
                return false;
        if (++parts > 3) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::optional<std::int64_t> ReadNumber(std::string_view token) {
    // from_chars accepts a minus sign but no plus, so one leading plus is taken off first.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty() || token.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be used up: "12a" stops early and a number beyond 64 bits reports an
    // error, and both give nullopt.
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::string Unescape(std::string_view quoted) {
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        out += quoted[i];
        if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'') ++i;
    }
    return out;
}

}  // namespace

ProcCommand ParseProcCommand(std::string_view command) {
    std::string_view rest = TrimBlanks(command);
    if (rest.empty()) Refuse("it is empty");
    std::vector<TPair> reversed;
    std::string_view name;
    while (!rest.empty()) {
        std::size_t p = std::string_view::npos;
        // Finds the last blank or quote. The token starts at that character, so a closing quote at
        // the end of the text yields a token of just one quote.
        for (std::size_t i = rest.size(); i-- > 0;) {
            if (IsBlank(rest[i]) || rest[i] == '\'') {
                p = i;
                break;
            }
        }
        if (p == std::string_view::npos) {
            name = rest;
            break;
        }
        const auto token = TrimBlanks(rest.substr(p));
        const auto before = TrimBlanks(rest.substr(0, p));
        if (token == "'") {
            // Leftwards to the opening quote; a pair of quotes is one quote inside the text.
            std::optional<std::size_t> open;
            // For p 'a''b' the scan from the closing quote meets the doubled quote, steps over
            // both characters and stops at the quote before a. The text between is a''b, which
            // Unescape turns into a'b.
            for (std::size_t i = p; i-- > 0;) {
                if (rest[i] != '\'') continue;
                if (i > 0 && rest[i - 1] == '\'') {
                    --i;
                    continue;
                }
                open = i;
                break;
            }
            if (!open) Refuse("a quoted argument has no opening quote");
            reversed.push_back(
                {odbc::DataType::Text, Unescape(rest.substr(*open + 1, p - *open - 1))});
            rest = TrimBlanks(rest.substr(0, *open));
            if (rest.empty()) Refuse("it does not begin with a procedure name");
            continue;
        }
        // A quote at the very front, as in 'abc, leads here; the name check below then refuses it.
        if (before.empty()) {
            name = token;
            break;
        }
        const auto number = ReadNumber(token);
        if (!number) Refuse("an argument is neither a number nor a text in single quotes");
        const bool wide = *number > std::numeric_limits<std::int32_t>::max() ||
                          *number < std::numeric_limits<std::int32_t>::min();
        // The number is written back in plain form, so "+007" is kept as "7".
        reversed.push_back(
            {wide ? odbc::DataType::Int64 : odbc::DataType::Int32, std::to_string(*number)});
        rest = before;
    }
    if (!IsProcedureName(name)) Refuse("the procedure name is not an identifier");
    ProcCommand out;
    out.Name = std::string(name);
    out.Arguments.assign(reversed.rbegin(), reversed.rend());
    return out;
}

std::vector<odbc::Parameter> ProcArguments(const std::vector<TPair>& arguments) {
    std::vector<odbc::Parameter> out;
    out.reserve(arguments.size());
    for (const auto& a : arguments) {
        if (a.DataType == odbc::DataType::Text) {
            out.push_back(
                odbc::Parameter::In(odbc::DataType::Text, a.Text, a.Text.empty() ? 255 : 0));
        } else {
            // The pairs may also come from a caller who built them by hand, so the number is
            // checked again.
            const auto number = ReadNumber(a.Text);
            if (!number) Refuse("an argument is neither a number nor a text in single quotes");
            out.push_back(odbc::Parameter::In(a.DataType, odbc::Value(*number)));
        }
    }
    return out;
}

}  // namespace datagate
