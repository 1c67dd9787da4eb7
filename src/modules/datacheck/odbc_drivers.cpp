#include "modules/datacheck/odbc_drivers.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <memory>

namespace datacheck {
namespace {

// "key=value" pairs separated by zero bytes, as SQLDrivers delivers them.
std::string Attribute(const char* attributes, std::size_t length, std::string_view key) {
    std::string_view all(attributes, length);
    while (!all.empty()) {
        const auto end = all.find('\0');
        const auto pair = all.substr(0, end);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::optional<DriverInfo> FindOdbcDriver(std::string_view name) {
    SQLHENV raw = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw))) return std::nullopt;
    std::unique_ptr<void, void (*)(void*)> env(raw,
                                               [](void* h) { SQLFreeHandle(SQL_HANDLE_ENV, h); });
    SQLSetEnvAttr(raw, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    std::array<SQLCHAR, 512> description{};
    std::array<SQLCHAR, 4096> attributes{};
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (true) {
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDrivers(
            raw, direction, description.data(), static_cast<SQLSMALLINT>(description.size()),
            &descriptionLength, attributes.data(), static_cast<SQLSMALLINT>(attributes.size()),
            &attributesLength);
        if (!SQL_SUCCEEDED(rc)) return std::nullopt;
        direction = SQL_FETCH_NEXT;
        const auto* text = reinterpret_cast<const char*>(description.data());
        if (std::string_view(text) != name) continue;
        const auto* attrs = reinterpret_cast<const char*>(attributes.data());
        // The list ends with two zero bytes; a cut list still ends with one.
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(attributesLength, 0)),
            attributes.size() - 1);
        return DriverInfo{Attribute(attrs, length, "Description"),
                          Attribute(attrs, length, "Version")};
    }
}

}  // namespace datacheck
