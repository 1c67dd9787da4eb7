// One spelling per database object: on a case-sensitive collation "SERVERS" is not the table
// Servers. The product's statements, DataCheck's list of the schema and both schema scripts
// must spell every object as the SQL Server schema creates it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modules/datacheck/object_names.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KORVAN_SOURCE_DIR;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The objects a schema script creates: lower-case name to spelling.
std::map<std::string, std::string> CreatedObjects(const fs::path& script) {
    static const std::regex create(
        R"(\bCREATE\s+(?:OR\s+REPLACE\s+)?(?:TABLE|VIEW|PROCEDURE|FUNCTION|TRIGGER)\s+(?:dbo\.)?(\w+))",
        std::regex::icase);
    std::map<std::string, std::string> out;
    const auto text = ReadText(script);
    for (std::sregex_iterator it(text.begin(), text.end(), create), end; it != end; ++it)
        out.emplace(Lower((*it)[1]), (*it)[1]);
    return out;
}

// The string literals of a C++ source, adjacent ones joined as the compiler joins them.
std::vector<std::string> StringLiterals(const std::string& source) {
    std::vector<std::string> out;
    std::size_t i = 0;
    bool joinNext = false;
    const auto skipQuoted = [&](char quote, std::string* into) {
        for (++i; i < source.size() && source[i] != quote; ++i) {
            if (source[i] == '\\' && i + 1 < source.size()) ++i;
            if (into) into->push_back(source[i]);
        }
        ++i;
    };
    while (i < source.size()) {
        const char c = source[i];
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
        } else if (source.compare(i, 2, "/*") == 0) {
            i = source.find("*/", i);
            if (i != std::string::npos) i += 2;
        } else if (source.compare(i, 2, "R\"") == 0) {
            const auto open = source.find('(', i);
            const auto close = source.find(")" + source.substr(i + 2, open - i - 2) + "\"", open);
            if (!joinNext) out.emplace_back();
            out.back() += source.substr(open + 1, close - open - 1);
            i = close + (open - i - 2) + 2;
            joinNext = true;
            continue;
        } else if (c == '"') {
            if (!joinNext) out.emplace_back();
            skipQuoted('"', &out.back());
            joinNext = true;
            continue;
        } else if (c == '\'') {
            skipQuoted('\'', nullptr);
        } else {
            ++i;
        }
        if (i == std::string::npos) break;
        if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
    }
    return out;
}

// The names a statement uses as objects: after FROM, JOIN, INTO, UPDATE, EXEC and "dbo.", or
// the whole literal when it is a bare name (a table handed to a writer).
std::vector<std::string> ObjectReferences(const std::string& literal) {
    static const std::regex reference(
        R"((?:\b(?:FROM|JOIN|INTO|UPDATE|EXEC|EXECUTE|CALL)\s+|\bdbo\.)\[?(\w+))",
        std::regex::icase);
    static const std::regex bareName(R"((?:dbo\.)?(\w+))");
    std::vector<std::string> out;
    std::smatch whole;
    if (std::regex_match(literal, whole, bareName)) out.push_back(whole[1]);
    for (std::sregex_iterator it(literal.begin(), literal.end(), reference), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The schema's spelling of every object it or DataCheck's list names.
std::map<std::string, std::string> SchemaSpelling() {
    auto known = CreatedObjects(kSource / "db/sqlserver/korvandb.sql");
    for (const auto name : datacheck::kObjectNames)
        known.emplace(Lower(std::string(name)), std::string(name));
    return known;
}

TEST(SchemaNames, ListsAndScriptsSpellEveryObjectAsTheSchemaDoes) {
    const auto known = SchemaSpelling();
    for (const auto name : datacheck::kObjectNames)
        EXPECT_EQ(std::string(name), known.at(Lower(std::string(name)))) << "DataCheck's list";
    for (const auto& [lower, spelling] : CreatedObjects(kSource / "db/postgres/korvandb.sql"))
        if (known.contains(lower)) {
            EXPECT_EQ(spelling, known.at(lower)) << "db/postgres/korvandb.sql";
        }
}

TEST(SchemaNames, ProductStatementsSpellEveryObjectAsTheSchemaDoes) {
    const auto known = SchemaSpelling();
    std::set<std::string> checked;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h") continue;
        for (const auto& literal : StringLiterals(ReadText(entry.path()))) {
            for (const auto& name : ObjectReferences(literal)) {
                const auto it = known.find(Lower(name));
                if (it == known.end()) continue;
                checked.insert(it->second);
                EXPECT_EQ(name, it->second)
                    << fs::relative(entry.path(), kSource).string() << ": \"" << literal << "\"";
            }
        }
    }
    // The scan really reads the statements: the doors, cameras and servers are among them.
    for (const char* name : {"Doors_View", "Cameras", "Servers", "uspGetDbVersion"})
        EXPECT_TRUE(checked.contains(name)) << name << " not found in any statement";
}

}  // namespace
