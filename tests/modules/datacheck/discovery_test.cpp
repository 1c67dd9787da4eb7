// Finding the candidate instances: the registry values from the system settings store, the
// site's configuration file, the computer's name and the installed ODBC driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "datagate/provider_environment.h"
#include "modules/datacheck/odbc_drivers.h"
#include "modules/datacheck/utils.h"
#include "support/temp_folder.h"

namespace datacheck {
void PrintTo(const TDataCheck& c, std::ostream* os) {
    *os << c.Server << "\\" << c.Instance << (c.IsCurrent ? " (current)" : "");
}
}  // namespace datacheck

namespace {

using namespace datacheck;

struct DiscoveryCase {
    const char* name;
    std::optional<std::string> own;         // OwnDatabaseInstance; nullopt: no installation key
    std::optional<std::string> path;        // Path, relative to the temporary folder
    std::optional<std::string> configured;  // FullDBInstanceName in <Path>/bin/kvwin.cfg
    std::optional<std::string> instances;   // InstalledInstances
    TDataCheckList expected;
};

const DiscoveryCase kCases[] = {
    {"nothing installed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
    {"own instance is the local one",
     "srv\\main",
     std::nullopt,
     std::nullopt,
     "MAIN",
     {{"SRV", "MAIN", true}}},
    {"configuration file overrides the registry",
     "srv\\main",
     "site/",
     "  other\\x  ",
     "MAIN",
     {{"OTHER", "X", true}, {"SRV", "MAIN", false}}},
    {"path without separator",
     "srv\\main",
     "site",
     "other\\x",
     std::nullopt,
     {{"OTHER", "X", true}}},
    {"missing configuration file keeps the registry's",
     "srv\\main",
     "nowhere",
     std::nullopt,
     std::nullopt,
     {{"SRV", "MAIN", true}}},
    {"empty configured value keeps the registry's",
     "srv\\main",
     "site",
     "   ",
     std::nullopt,
     {{"SRV", "MAIN", true}}},
    {"instances are ordered",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "B\\0A",
     {{"SRV", "A", false}, {"SRV", "B", false}}},
    {"one instance listed once", "SRV\\a", "site", "srv\\A", "a\\0A", {{"SRV", "A", true}}},
    {"bare own instance is normalised before it is compared",
     "main",
     std::nullopt,
     std::nullopt,
     "Main",
     {{"SRV", "MAIN", true}}},
    {"list ends at an empty entry",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     "B\\0\\0A",
     {{"SRV", "B", false}}},
    {"list that starts empty is empty", std::nullopt, std::nullopt, std::nullopt, "\\0A", {}},
    {"installation key without values", "", std::nullopt, std::nullopt, "X", {{"SRV", "X", false}}},
    // Entries that name no instance once trimmed: a tab, a blank, a lone backslash.
    {"entries without a name are dropped",
     "\\",
     std::nullopt,
     std::nullopt,
     "A\\0\t\\0 \\0\\\\0 \t \\0B",
     {{"SRV", "A", false}, {"SRV", "B", false}}},
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, ListsTheCandidates) {
    const auto& c = GetParam();
    test::TempFolder temp;
    DiscoverySources sources{platform::SettingsStore(platform::SettingsScope::System, temp.path()),
                             {},
                             [] { return std::string("srv"); }};
    if (c.own) {
        sources.registry.writeString(kInstallationKey, kOwnDatabaseInstanceValue, *c.own);
        if (c.path)
            sources.registry.writeString(kInstallationKey, kPathValue,
                                         (temp.path() / *c.path).string());
    }
    if (c.configured) {
        std::filesystem::create_directories(temp.path() / "site" / "bin");
        std::ofstream(temp.path() / "site" / "bin" / "kvwin.cfg")
            << "[TDataGateBase]\nFullDBInstanceName=" << *c.configured << "\n";
    }
    if (c.instances)
        sources.registry.writeString(kSqlServerKey, kInstalledInstancesValue, *c.instances);

    TDataCheckList list{{"stale", "entry", false}};
    TDataCheckUtils::FindDatabases(list, sources);
    EXPECT_EQ(list, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Discovery, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// The README's worked example, word for word; only the installation folder is moved into the
// test's own folder. Its datagate.ini is read as it stands: every key the README explains
// takes the value shown, and its passwords only while no one else may read the file.
TEST(DiscoveryParts, TheReadmeExample) {
    const std::string systemIni =
        "[SOFTWARE\\Maltrow\\KorvanNet 2.5]\n"
        "OwnDatabaseInstance=SRV\\MAIN\n"
        "Path=/opt/korvan\n"
        "\n"
        "[SOFTWARE\\Microsoft\\Microsoft SQL Server]\n"
        "InstalledInstances=MAIN\\0REPORTS\n";
    const std::string kvwinCfg =
        "[TDataGateBase]\n"
        "FullDBInstanceName=DBHOST\\SITE\n";
    const std::string datagateIni =
        "[Software\\Korvan\\DataGate]\n"
        "Dialect=SqlServer\n"
        "Driver=FreeTDS\n"
        "Port=1433\n"
        "TdsVersion=7.4\n"
        "Login=blpzvg_qzxnz\n"
        "LoginPassword=the site login's password\n"
        "AppRole=ljicby_hzk_ahhw\n"
        "AppRolePassword=the application role's password, 32 characters\n";
    std::ifstream readmeFile(KORVAN_README);
    std::stringstream readme;
    readme << readmeFile.rdbuf();
    for (const auto& block : {systemIni, kvwinCfg, datagateIni})
        EXPECT_NE(readme.str().find("```ini\n" + block + "```\n"), std::string::npos)
            << "README no longer shows\n"
            << block;
    for (const char* key : {"Dialect", "Driver", "Port", "TdsVersion", "Login", "LoginPassword",
                            "AppRole", "AppRolePassword"})
        EXPECT_NE(readme.str().find(std::string("\n- `") + key + "`: "), std::string::npos)
            << "README does not explain " << key;

    test::TempFolder temp;
    const auto installation = temp.path() / "opt" / "korvan";
    std::filesystem::create_directories(installation / "bin");
    std::ofstream(installation / "bin" / "kvwin.cfg") << kvwinCfg;
    DiscoverySources sources{platform::SettingsStore(platform::SettingsScope::System, temp.path()),
                             {},
                             [] { return std::string("srv"); }};
    std::string moved = systemIni;
    moved.replace(moved.find("/opt/korvan"), 11, installation.string());
    std::ofstream(sources.registry.file()) << moved;

    TDataCheckList list;
    TDataCheckUtils::FindDatabases(list, sources);
    EXPECT_EQ(list,
              (TDataCheckList{
                  {"DBHOST", "SITE", true}, {"SRV", "MAIN", false}, {"SRV", "REPORTS", false}}));

    const auto settingsFile = temp.path() / "datagate.ini";
    std::ofstream(settingsFile) << datagateIni;
    using std::filesystem::perms;
    std::filesystem::permissions(settingsFile, perms::owner_read | perms::owner_write,
                                 std::filesystem::perm_options::replace);
    std::string warning;
    auto settings = datagate::InstallationSettings::Load(settingsFile, &warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(settings.dialect, "SqlServer");
    EXPECT_EQ(settings.driver, "FreeTDS");
    EXPECT_EQ(settings.port, 1433);
    EXPECT_EQ(settings.tdsVersion, "7.4");
    EXPECT_EQ(settings.login, "blpzvg_qzxnz");
    EXPECT_EQ(settings.loginPassword.reveal(), "the site login's password");
    EXPECT_EQ(settings.appRole, "ljicby_hzk_ahhw");
    EXPECT_EQ(settings.appRolePassword.reveal(), "the application role's password, 32 characters");
    std::filesystem::permissions(settingsFile, perms::group_read,
                                 std::filesystem::perm_options::add);
    settings = datagate::InstallationSettings::Load(settingsFile, &warning);
    EXPECT_TRUE(settings.loginPassword.empty());
    EXPECT_TRUE(settings.appRolePassword.empty());
    EXPECT_NE(warning.find("its passwords are ignored"), std::string::npos) << warning;
}

TEST(DiscoveryParts, InstallationInfoAndLocalInstances) {
    test::TempFolder temp;
    platform::SettingsStore registry(platform::SettingsScope::System, temp.path());
    TKorvanInstallationInfo info{"left", "over"};
    EXPECT_FALSE(TDataCheckUtils::IsKorvan25Installed(info, registry));
    EXPECT_EQ(info.OwnDatabaseInstance, "");
    EXPECT_EQ(info.Path, "");
    EXPECT_TRUE(TDataCheckUtils::GetLocalInstances(registry).empty());

    registry.writeString(kInstallationKey, kPathValue, "/opt/site");
    registry.writeString(kSqlServerKey, kInstalledInstancesValue, "SQLEXPRESS\\0b\\0");
    EXPECT_TRUE(TDataCheckUtils::IsKorvan25Installed(info, registry));
    EXPECT_EQ(info.OwnDatabaseInstance, "");
    EXPECT_EQ(info.Path, "/opt/site/");
    EXPECT_EQ(TDataCheckUtils::GetLocalInstances(registry),
              (std::vector<std::string>{"SQLEXPRESS", "b"}));

    // An unreadable store is a store without values.
    std::filesystem::permissions(registry.file(), std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_TRUE(TDataCheckUtils::GetLocalInstances(registry).empty());
    }
}

TEST(DiscoveryParts, MachineNameIsTheWholeHostNameInUpperCase) {
    char buffer[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    std::string expected(buffer);
    for (auto& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string name = "x";
    TDataCheckUtils::LocalMachineName(name);
    EXPECT_EQ(name, expected);
    EXPECT_EQ(NormaliseInstance(" main ", name), expected + "\\MAIN");
}

TEST(DiscoveryParts, TheInstallationsOdbcDriverStandsForTheNativeClient) {
    test::TempFolder temp;
    const auto settings = temp.path() / "datagate.ini";
    const auto write = [&](const std::string& driver) {
        std::ofstream(settings, std::ios::trunc)
            << "[Software\\Korvan\\DataGate]\nDriver=" << driver << "\n";
        std::filesystem::permissions(
            settings, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace);
    };
    std::string version = "old";
    write("FreeTDS");
    EXPECT_TRUE(TDataCheckUtils::IsNativeClientIntalled(version, settings));
    EXPECT_FALSE(version.empty());
    write("No Such Driver");
    EXPECT_FALSE(TDataCheckUtils::IsNativeClientIntalled(version, settings));
    EXPECT_EQ(version, "");
}

}  // namespace

namespace {

using namespace datacheck;

// A driver file of many sections, each with the spacing and comments unixODBC's own files have.
std::filesystem::path WriteDriverFile(const std::filesystem::path& folder, int sections) {
    const auto file = folder / "odbcinst.ini";
    std::ofstream out(file);
    for (int i = 0; i < sections; ++i)
        out << "# driver " << i << "\n[Driver " << i << "]\nDescription = driver number " << i
            << "\nDriver      = /usr/lib/odbc/libdriver" << i << ".so\nVersion = " << i << ".0\n\n";
    out << "[FreeTDS]\nDescription=TDS driver (Sybase/MS SQL)\nDriver=libtdsodbc.so\n";
    return file;
}

// The wanted driver's own section: the driver manager's list of drivers ends after about 226
// sections, so a driver further down was never found.
TEST(DiscoveryParts, TheDriverIsFoundInItsSectionAmongManyOthers) {
    test::TempFolder temp;
    const auto file = WriteDriverFile(temp.path(), 800);
    struct Lookup {
        const char* name;
        std::optional<DriverInfo> expected;
    };
    const Lookup lookups[] = {
        {"Driver 0", DriverInfo{"driver number 0", "0.0"}},
        {"Driver 226", DriverInfo{"driver number 226", "226.0"}},
        {"driver 799", DriverInfo{"driver number 799", "799.0"}},
        {"FreeTDS", DriverInfo{"TDS driver (Sybase/MS SQL)", ""}},
        {"Driver 800", std::nullopt},
        {"Driver", std::nullopt},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.name);
        const auto found = FindOdbcDriver(l.name, file);
        ASSERT_EQ(found.has_value(), l.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->description, l.expected->description);
        EXPECT_EQ(found->version, l.expected->version);
    }
    EXPECT_FALSE(FindOdbcDriver("FreeTDS", temp.path() / "missing.ini"));
}

// A driver in the user's own file is found as well; the system's section comes first.
TEST(DiscoveryParts, TheUsersDriverFileIsReadAfterTheSystems) {
    test::TempFolder temp;
    const auto system = temp.path() / "odbcinst.ini";
    const auto user = temp.path() / ".odbcinst.ini";
    std::ofstream(system) << "[FreeTDS]\nDescription=system TDS\nVersion=1.3\n";
    std::ofstream(user) << "[freetds]\nDescription=user TDS\n\n[Own Driver]\nDescription=mine\n"
                           "Version=2.0\n";
    struct Lookup {
        const char* name;
        std::filesystem::path user;
        std::optional<std::string> description;
    };
    const Lookup lookups[] = {
        {"FreeTDS", user, "system TDS"},
        {"own driver", user, "mine"},
        {"Own Driver", temp.path() / "missing.ini", std::nullopt},
        {"Other", user, std::nullopt},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.name);
        const auto found = FindOdbcDriver(l.name, system, l.user);
        ASSERT_EQ(found.has_value(), l.description.has_value());
        if (!found) continue;
        EXPECT_EQ(found->description, *l.description);
    }
}

// Every driver that the driver manager lists, and its description, from SQLDrivers.
std::vector<std::pair<std::string, std::string>> DriverManagersDrivers() {
    std::vector<std::pair<std::string, std::string>> drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[256];
    SQLCHAR attributes[4096];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes,
                                  sizeof attributes, &attributesLength));
         direction = SQL_FETCH_NEXT) {
        std::string description;
        // "key=value" pairs, each ended by a zero, the list by a second one.
        for (const char* pair = reinterpret_cast<const char*>(attributes); *pair;
             pair += std::strlen(pair) + 1) {
            const std::string_view text(pair);
            if (text.starts_with("Description=")) description = text.substr(12);
        }
        drivers.emplace_back(reinterpret_cast<const char*>(name), description);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return drivers;
}

// A driver registered only in ~/.odbcinst.ini is listed by the driver manager and found here,
// and so is each other driver it lists, as it lists it. The driver manager reads HOME and
// ODBCSYSINI once per process, so this runs in a fresh one.
TEST(DiscoveryParts, TheDriverFoundIsTheOneTheDriverManagerLists) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        test::TempFolder home;
        test::TempFolder system;
        std::ofstream(system.path() / "odbcinst.ini")
            << "[ODBC]\nTrace=No\n\n[FreeTDS]\nDescription=system TDS\nDriver=libtdsodbc.so\n";
        std::ofstream(home.path() / ".odbcinst.ini")
            << "[Own Driver]\nDescription=the user's own\nDriver=libtdsodbc.so\n\n"
               "[FreeTDS]\nDescription=user TDS\nDriver=libtdsodbc.so\n";
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("ODBCSYSINI", system.path().c_str(), 1);
        ::unsetenv("ODBCINSTINI");
        const auto listed = DriverManagersDrivers();
        bool ownListed = false;
        bool allFound = !listed.empty();
        for (const auto& [name, description] : listed) {
            ownListed = ownListed || name == "Own Driver";
            const auto found = FindOdbcDriver(name);
            if (!found || found->description != description) {
                std::fprintf(stderr, "%s: listed as \"%s\", found as \"%s\"\n", name.c_str(),
                             description.c_str(), found ? found->description.c_str() : "nothing");
                allFound = false;
            }
        }
        if (!ownListed) std::fprintf(stderr, "the user's driver is not listed\n");
        return ownListed && allFound;
    };
    EXPECT_EXIT(std::exit(check() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// The driver manager's file: the one ODBCSYSINI names when it is set (the test services set it).
TEST(DiscoveryParts, TheDriverFileIsTheDriverManagers) {
    const auto file = OdbcInstIni();
    if (const char* folder = std::getenv("ODBCSYSINI")) {
        EXPECT_EQ(file, std::filesystem::path(folder) / "odbcinst.ini");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

}  // namespace
