// Finding the candidate instances: the registry values from the system settings store, the
// site's configuration file, the computer's name and the installed ODBC driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>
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
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of TDataCheck. With it a failed comparison shows entries such as SRV\MAIN (current) instead of
// raw bytes.
void PrintTo(const TDataCheck& c, std::ostream* os) {
    *os << c.Server << "\\" << c.Instance << (c.IsCurrent ? " (current)" : "");
}
}  // namespace datacheck

namespace {

using namespace datacheck;

// A row keeps an absent value apart from an empty one: nullopt writes nothing to the store, while
// "" writes an empty value and so still creates the key.
struct DiscoveryCase {
    const char* name;
    std::optional<std::string> own;         // OwnDatabaseInstance; nullopt: no installation key
    // Written only when own is set as well; a row with a path but no own would silently lose the
    // path.
    std::optional<std::string> path;        // Path, relative to the temporary folder
    // The file goes to site/bin whatever path says, so a row that wants it found must have "site"
    // or "site/" as its path.
    std::optional<std::string> configured;  // FullDBInstanceName in <Path>/bin/kvwin.cfg
    // Entries are separated by a backslash and the digit 0, two ordinary characters, not by a zero
    // byte: "B\\0A" in C++ is the four-character text B\0A.
    std::optional<std::string> instances;   // InstalledInstances
    // Compared element by element, so a row fixes the order and the current mark as well as the
    // names.
    TDataCheckList expected;
};

// The test names the machine "srv", hence the SRV in front of instances given without a server. In
// the override row "  other\x  " is trimmed and upper-cased to OTHER\X and comes first as current;
// the installed MAIN follows as SRV\MAIN, no longer current. In the row listed once, SRV\a, srv\A
// and a all come down to the single entry SRV\A.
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

// Each row gets a temporary folder of its own, so values written for one row cannot reach the
// next.
TEST_P(Discovery, ListsTheCandidates) {
    const auto& c = GetParam();
    test::TempFolder temp;
    // The store is rooted in the temporary folder and the machine name comes from a function,
    // which keeps the expected lists independent of the computer the test runs on.
    DiscoverySources sources{platform::SettingsStore(platform::SettingsScope::System, temp.path()),
                             {},
                             [] { return std::string("srv"); }};
    if (c.own) {
        sources.registry.writeString(kInstallationKey, kOwnDatabaseInstanceValue, *c.own);
        // Joining paths keeps a trailing slash, so "site/" and "site" reach the code under test in
        // their two different forms and both must lead to the same bin folder.
        if (c.path)
            sources.registry.writeString(kInstallationKey, kPathValue,
                                         (temp.path() / *c.path).string());
    }
    if (c.configured) {
        std::filesystem::create_directories(temp.path() / "site" / "bin");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before FindDatabases reads it.
        std::ofstream(temp.path() / "site" / "bin" / "kvwin.cfg")
            << "[TDataGateBase]\nFullDBInstanceName=" << *c.configured << "\n";
    }
    if (c.instances)
        sources.registry.writeString(kSqlServerKey, kInstalledInstancesValue, *c.instances);

    // The list starts with an entry that no row expects: FindDatabases must replace what the
    // caller passes in, not append to it.
    TDataCheckList list{{"stale", "entry", false}};
    TDataCheckUtils::FindDatabases(list, sources);
    EXPECT_EQ(list, c.expected);
}

// GoogleTest takes only letters, digits and underscores in these names, and they must be unique.
// "own instance is the local one" becomes own_instance_is_the_local_one, so two row names that
// differ only in punctuation would collide.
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
    // This text is both searched for in the README and used as input below, so an edit to one
    // needs the same edit to the other.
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
    // If the file cannot be opened the text stays empty, and each search below then fails instead
    // of passing unnoticed.
    std::ifstream readmeFile(KORVAN_README);
    std::stringstream readme;
    readme << readmeFile.rdbuf();
    // The search includes the opening and closing fence, so a line added to or removed from the
    // README's block fails too, not just a changed one.
    for (const auto& block : {systemIni, kvwinCfg, datagateIni})
        EXPECT_NE(readme.str().find("```ini\n" + block + "```\n"), std::string::npos)
            << "README no longer shows\n"
            << block;
    // A key counts as explained only where a list item begins with it, in the form "- `Port`: "; a
    // mention within a sentence is not enough.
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
    // 11 is the length of "/opt/korvan". The replacement changes only the folder, leaving the rest
    // of the example as printed.
    moved.replace(moved.find("/opt/korvan"), 11, installation.string());
    // The text goes straight into the store's own file rather than through writeString, so the
    // syntax shown in the README is what gets parsed.
    std::ofstream(sources.registry.file()) << moved;

    TDataCheckList list;
    TDataCheckUtils::FindDatabases(list, sources);
    // DBHOST\SITE comes from kvwin.cfg and takes the current mark away from the registry's
    // SRV\MAIN. MAIN and REPORTS are still listed as instances of this machine.
    EXPECT_EQ(list,
              (TDataCheckList{
                  {"DBHOST", "SITE", true}, {"SRV", "MAIN", false}, {"SRV", "REPORTS", false}}));

    const auto settingsFile = temp.path() / "datagate.ini";
    std::ofstream(settingsFile) << datagateIni;
    using std::filesystem::perms;
    // Replacing the permissions gives exactly read and write for the owner, whatever the process's
    // umask left; with more than that the passwords would not be loaded.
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
    // One extra bit, read for the group, is the only change before the second load, so the loss of
    // the passwords can come from nothing else.
    std::filesystem::permissions(settingsFile, perms::group_read,
                                 std::filesystem::perm_options::add);
    // The same warning string is passed again; it was empty after the first load, so any text in
    // it now belongs to this one.
    settings = datagate::InstallationSettings::Load(settingsFile, &warning);
    EXPECT_TRUE(settings.loginPassword.empty());
    EXPECT_TRUE(settings.appRolePassword.empty());
    EXPECT_NE(warning.find("its passwords are ignored"), std::string::npos) << warning;
}

TEST(DiscoveryParts, InstallationInfoAndLocalInstances) {
    test::TempFolder temp;
    platform::SettingsStore registry(platform::SettingsScope::System, temp.path());
    // The fields start filled to show that the call clears them even when it finds no installation
    // and returns false.
    TKorvanInstallationInfo info{"left", "over"};
    EXPECT_FALSE(TDataCheckUtils::IsKorvan25Installed(info, registry));
    EXPECT_EQ(info.OwnDatabaseInstance, "");
    EXPECT_EQ(info.Path, "");
    EXPECT_TRUE(TDataCheckUtils::GetLocalInstances(registry).empty());

    // Only the path is written: one value under the key is enough to count as installed, and the
    // own instance stays empty. The path comes back with a slash appended, so callers can add a
    // file name directly.
    registry.writeString(kInstallationKey, kPathValue, "/opt/site");
    // The text ends with a separator, which must not yield a third, empty instance. "b" also keeps
    // its lower case here; upper case appears only in the lists that FindDatabases builds.
    registry.writeString(kSqlServerKey, kInstalledInstancesValue, "SQLEXPRESS\\0b\\0");
    EXPECT_TRUE(TDataCheckUtils::IsKorvan25Installed(info, registry));
    EXPECT_EQ(info.OwnDatabaseInstance, "");
    EXPECT_EQ(info.Path, "/opt/site/");
    EXPECT_EQ(TDataCheckUtils::GetLocalInstances(registry),
              (std::vector<std::string>{"SQLEXPRESS", "b"}));

    // An unreadable store is a store without values.
    std::filesystem::permissions(registry.file(), std::filesystem::perms::none);
    // Root may read a file without any permission bits, so the check would fail for root and is
    // left out.
    if (::geteuid() != 0) {
        EXPECT_TRUE(TDataCheckUtils::GetLocalInstances(registry).empty());
    }
}

TEST(DiscoveryParts, MachineNameIsTheWholeHostNameInUpperCase) {
    char buffer[HOST_NAME_MAX + 1] = {};
    // gethostname need not end a truncated name with a zero. Passing one byte less than the zeroed
    // buffer holds keeps the last byte as terminator.
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    std::string expected(buffer);
    for (auto& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string name = "x";
    TDataCheckUtils::LocalMachineName(name);
    EXPECT_EQ(name, expected);
    // A bare instance is trimmed, upper-cased and put behind the machine name: on a host called
    // pc, " main " gives PC\MAIN.
    EXPECT_EQ(NormaliseInstance(" main ", name), expected + "\\MAIN");
}

// The driver files are not set up here, so FreeTDS has to be registered with the driver manager of
// the machine that runs the test.
TEST(DiscoveryParts, TheInstallationsOdbcDriverStandsForTheNativeClient) {
    test::TempFolder temp;
    const auto settings = temp.path() / "datagate.ini";
    // Each call rewrites the whole file and sets the owner-only permissions again, so the two
    // checks differ in the driver name alone.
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
    // A failed lookup must also clear the version, or the caller would go on showing the one from
    // the earlier success.
    write("No Such Driver");
    EXPECT_FALSE(TDataCheckUtils::IsNativeClientIntalled(version, settings));
    EXPECT_EQ(version, "");
}

}  // namespace

namespace {

using namespace datacheck;

// Every driver that the driver manager lists with SQLDrivers, and its Description and Version.
struct ListedDriver {
    std::string name;
    std::string description;
    std::string version;
};
// Serves as the reference that FindOdbcDriver is measured against. When no environment can be
// allocated the result is empty, which a row with a minimum count turns into a failure.
std::vector<ListedDriver> DriverManagersDrivers() {
    std::vector<ListedDriver> drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
    // ODBC requires the version to be declared before the environment is used further; without it
    // SQLDrivers returns a sequence error and nothing is listed.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[256];
    SQLCHAR attributes[4096];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    // The first call starts the enumeration and the later ones continue it. SQL_NO_DATA after the
    // last driver does not count as success and ends the loop.
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes,
                                  sizeof attributes, &attributesLength));
         direction = SQL_FETCH_NEXT) {
        // The name is copied into a string because the next fetch overwrites the buffer.
        ListedDriver driver{reinterpret_cast<const char*>(name), "", ""};
        // "key=value" pairs, each ended by a zero, the list by a second one.
        for (const char* pair = reinterpret_cast<const char*>(attributes); *pair;
             pair += std::strlen(pair) + 1) {
            // The view is cut behind the equals sign, after 12 characters for "Description=" and 8
            // for "Version=": "Version=1.3" leaves 1.3. A driver without the attribute keeps the
            // empty string.
            const std::string_view text(pair);
            if (text.starts_with("Description=")) driver.description = text.substr(12);
            if (text.starts_with("Version=")) driver.version = text.substr(8);
        }
        drivers.push_back(std::move(driver));
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return drivers;
}

// The sizes are compared first, so strncasecmp stays within both views, which need no terminating
// zero, and a mere prefix such as "Own" does not match "Own Driver".
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One set-up of the driver files, as a user may have it.
struct DriverConfiguration {
    const char* name;
    std::string system;  // <system>/odbcinst.ini; the file is not made when empty
    std::string user;    // the user's .odbcinst.ini; not made when empty
    // Empty sets HOME to an empty string; it does not remove the variable.
    enum class Home { Folder, Empty } home = Home::Folder;
    // Gone points ODBCSYSINI at a folder that is never made. InstIniAbsolute does the same but
    // also gives the full path of the existing file in ODBCINSTINI.
    enum class SystemFolder { Named, Gone, InstIniAbsolute } systemFolder = SystemFolder::Named;
    bool systemUnreadable = false;
    std::size_t listedAtLeast = 0;  // so that no row passes by listing nothing by chance
};

// The sections are chosen for the awkward cases: [ODBC] is the manager's own and no driver,
// [Twice] and [twice] differ only in case yet carry different attributes, and [FreeTDS] appears
// again in the user's file.
const std::string kSystemDrivers =
    "[ODBC]\nTrace=No\n\n[FreeTDS]\nDescription=system TDS\nVersion=1.3\nDriver=libtdsodbc.so\n\n"
    "[Twice]\nDescription=the first\n\n[twice]\nDescription=the second\n"
    "Version=2\n";
// This [FreeTDS] has another description and no version, so a lookup that takes the wrong file, or
// mixes the two, differs from the listing.
const std::string kUserDrivers =
    "[Own Driver]\nDescription=the user's own\nVersion=9\n\n[FreeTDS]\nDescription=user TDS\n";
// Placed in front of a file's first section header, where a parser that does not expect it may
// miss that section.
const std::string kBom = "\xEF\xBB\xBF";

// An empty {} for an enum gives its first enumerator, the same as the member's default; reordering
// the enumerators would change these rows. Rows without a count demand no minimum and check only
// that both sides agree.
const DriverConfiguration kDriverConfigurations[] = {
    {"system and user files", kSystemDrivers, kUserDrivers, {}, {}, false, 4},
    {"a byte order mark in the system file", kBom + kSystemDrivers, kUserDrivers},
    {"a byte order mark in the user's file", kSystemDrivers, kBom + kUserDrivers, {}, {}, false, 3},
    {"ODBCSYSINI names a folder that is gone",
     kSystemDrivers,
     kUserDrivers,
     {},
     DriverConfiguration::SystemFolder::Gone},
    {"an unreadable system file", kSystemDrivers, kUserDrivers, {}, {}, true},
    {"an absolute ODBCINSTINI",
     kSystemDrivers,
     kUserDrivers,
     {},
     DriverConfiguration::SystemFolder::InstIniAbsolute},
    {"HOME empty, a user's file in the working folder",
     kSystemDrivers,
     kUserDrivers,
     DriverConfiguration::Home::Empty,
     {},
     false,
     3},
    {"no user's file", kSystemDrivers, "", {}, {}, false, 3},
};

// The fixed mode lets other users read the file, which matters once the process has given up root.
void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    std::filesystem::permissions(file, std::filesystem::perms(0644));
}

// In a process of its own (the driver manager reads its environment once): the drivers found
// here are exactly those SQLDrivers lists, with the attributes it lists. Differences go to
// stderr.
bool FoundIsListed(const DriverConfiguration& c) {
    // The folder is removed when this function returns. The caller exits only after that, since
    // std::exit would not destroy a local object.
    test::TempFolder temp;
    const auto home = temp.path() / "home";
    const auto system = temp.path() / "system";
    const auto work = temp.path() / "work";
    for (const auto& folder : {home, system, work}) std::filesystem::create_directory(folder);
    // The process may go on as another user, who must still be able to enter this folder.
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    if (!c.system.empty()) Write(system / "odbcinst.ini", c.system);
    // The file is put in both places so that the row with an empty HOME can show whether the copy
    // in the working folder is picked up.
    if (!c.user.empty()) {
        Write(home / ".odbcinst.ini", c.user);
        Write(work / ".odbcinst.ini", c.user);
    }
    ::setenv("HOME", c.home == DriverConfiguration::Home::Empty ? "" : home.c_str(), 1);
    ::unsetenv("ODBCINSTINI");
    switch (c.systemFolder) {
        case DriverConfiguration::SystemFolder::Named:
            ::setenv("ODBCSYSINI", system.c_str(), 1);
            break;
        case DriverConfiguration::SystemFolder::Gone:
            ::setenv("ODBCSYSINI", (temp.path() / "gone").c_str(), 1);
            break;
        case DriverConfiguration::SystemFolder::InstIniAbsolute:
            ::setenv("ODBCSYSINI", (temp.path() / "gone").c_str(), 1);
            ::setenv("ODBCINSTINI", (system / "odbcinst.ini").c_str(), 1);
            break;
    }
    if (::chdir(work.c_str()) != 0) return false;
    // Root reads every file: the driver manager is asked under another user then, keeping root
    // as saved user to remove the folder afterwards.
    const bool root = ::geteuid() == 0;
    // The group is changed before the user, because without root's user id the process could no
    // longer change it. Mode 0600 then shuts the new user out; a process that was never root owns
    // the file, so it has to remove its own permission too.
    if (c.systemUnreadable) {
        std::filesystem::permissions(system / "odbcinst.ini", std::filesystem::perms(0600));
        if (root && (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0))
            return false;
        if (!root)
            std::filesystem::permissions(system / "odbcinst.ini", std::filesystem::perms::none);
    }

    // Asked only after environment, working folder and user are in place, since all of them decide
    // which files the manager sees.
    const auto listed = DriverManagersDrivers();
    bool same = listed.size() >= c.listedAtLeast;
    if (!same) std::fprintf(stderr, "%zu drivers listed\n", listed.size());
    // listed ⊆ found
    for (const auto& driver : listed) {
        const auto found = FindOdbcDriver(driver.name);
        if (!found || found->description != driver.description ||
            found->version != driver.version) {
            std::fprintf(stderr, "%s: listed as \"%s\" %s, found as \"%s\" %s\n",
                         driver.name.c_str(), driver.description.c_str(), driver.version.c_str(),
                         found ? found->description.c_str() : "nothing",
                         found ? found->version.c_str() : "");
            same = false;
        }
    }
    // found ⊆ listed: every name of the files, in other cases too, and the manager's own section.
    for (const char* name : {"FreeTDS", "freetds", "Twice", "TWICE", "twice", "Own Driver",
                             "own driver", "ODBC", "odbc", "Other"}) {
        // Not being found is fine here, as the first loop already covers the listed names. Only a
        // hit the manager does not list is a difference, for instance "ODBC" taken for a driver.
        const auto found = FindOdbcDriver(name);
        if (!found) continue;
        bool isListed = false;
        for (const auto& driver : listed) isListed = isListed || SameName(driver.name, name);
        if (!isListed) {
            std::fprintf(stderr, "%s: found as \"%s\", not listed\n", name,
                         found->description.c_str());
            same = false;
        }
    }
    // The saved user id permits the return to root, which must come before the temporary folder is
    // destroyed on leaving.
    if (root && c.systemUnreadable) same = same && ::setresuid(0, 0, 0) == 0;
    return same;
}

// The drivers found are the ones the driver manager lists, in every set-up of its files: both
// ways, for each set-up.
TEST(DiscoveryParts, TheDriversFoundAreThoseTheDriverManagerLists) {
    // In this style the child process runs the test program afresh instead of continuing a fork,
    // so a driver manager already initialised in the parent cannot affect it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : kDriverConfigurations) {
        SCOPED_TRACE(c.name);
        // The comparison runs in the child and reports through its exit code, so environment,
        // working folder and user of the parent stay as they were. The empty pattern accepts any
        // output on stderr.
        EXPECT_EXIT(std::exit(FoundIsListed(c) ? 0 : 1), testing::ExitedWithCode(0), "");
    }
}

// A driver far down a long file: SQLDrivers stops after about a hundred sections, but the
// driver manager connects to the rest as well.
TEST(DiscoveryParts, TheDriverIsFoundInItsSectionAmongManyOthers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        test::TempFolder temp;
        std::ofstream out(temp.path() / "odbcinst.ini");
        // Comment lines and blanks around the equals sign are part of the check: the values must
        // come back trimmed, "7.0" for driver 7.
        for (int i = 0; i < 800; ++i)
            out << "# driver " << i << "\n[Driver " << i << "]\nDescription = driver number " << i
                << "\nDriver      = /usr/lib/odbc/libdriver" << i << ".so\nVersion = " << i
                << ".0\n\n";
        // The stream lives until the end of the lambda, so without this the last sections might
        // still be in its buffer during the lookups.
        out.close();
        ::setenv("ODBCSYSINI", temp.path().c_str(), 1);
        ::setenv("HOME", temp.path().c_str(), 1);
        ::unsetenv("ODBCINSTINI");
        bool ok = true;
        // The first section, one beyond the point where SQLDrivers stops, and the last. They are
        // asked for as "driver 226" while the file says "Driver 226", so case must not matter.
        for (const int i : {0, 226, 799}) {
            const auto found = FindOdbcDriver("driver " + std::to_string(i));
            ok = ok && found && found->description == "driver number " + std::to_string(i) &&
                 found->version == std::to_string(i) + ".0";
        }
        // The sections end at 799, so 800 must not be found; "Driver" is the beginning of every
        // section name and must not match any of them.
        return ok && !FindOdbcDriver("Driver 800") && !FindOdbcDriver("Driver");
    };
    EXPECT_EXIT(std::exit(check() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
