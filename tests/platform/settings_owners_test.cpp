// Saves of a settings file by users other than its owner, as operators sharing a system.ini and
// an installer run under sudo make them: afterwards everyone who could read the file still reads
// every value, and a refused save says why and loses nothing. Each user is a forked child that
// takes the user's ids (no accounts are made), so the test needs root, as CI runs it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/ini_file.h"
#include "platform/settings_lock.h"
#include "platform/settings_store.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

struct Identity {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;  // the first is the primary group
};

constexpr gid_t kOperators = 61000;
const Identity kOwner{"the owner", 61001, {61001, kOperators}};
const Identity kColleague{"another member of the group", 61002, {61002, kOperators}};
const Identity kRoot{"root", 0, {0}};
const Identity kStranger{"a user who may not read it", 61003, {61003}};
const Identity* const kEveryone[] = {&kOwner, &kColleague, &kRoot, &kStranger};

// A child that runs a function under an identity's ids and sends back what it returns.
struct Child {
    pid_t pid = -1;
    int answer = -1;  // the read end of its pipe
};

Child Start(const Identity& who, const std::function<std::string()>& what) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string answer = "-";
        if (::setgroups(who.groups.size(), who.groups.data()) == 0 &&
            ::setgid(who.groups.front()) == 0 && ::setuid(who.uid) == 0) {
            try {
                answer = "+" + what();
            } catch (const std::exception& e) {
                answer = std::string("+threw ") + e.what();
            }
        }
        const bool sent =
            ::write(pipe[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    if (child < 0) ::close(pipe[0]);
    return child < 0 ? Child{} : Child{child, pipe[0]};
}

// What the child returned; nullopt when it could not take the ids or did not end normally
// (killed).
std::optional<std::string> Finish(const Child& child) {
    if (child.pid < 0) return std::nullopt;
    std::string answer;
    char block[4096];
    for (ssize_t n; (n = ::read(child.answer, block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(block, static_cast<std::size_t>(n));
    }
    ::close(child.answer);
    int status = 0;
    if (::waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !answer.starts_with('+'))
        return std::nullopt;
    return answer.substr(1);
}

// What runs in a child under the identity's ids, or nullopt when the ids could not be taken.
std::optional<std::string> RunAs(const Identity& who, const std::function<std::string()>& what) {
    return Finish(Start(who, what));
}

// The values of [Site] as the user reads them, or why the file could not be read.
std::string ValuesAs(const Identity& who, const std::filesystem::path& file) {
    return RunAs(who,
                 [&] {
                     std::error_code reason;
                     const auto ini = IniFile::Load(file, reason);
                     if (reason) return "unreadable: " + reason.message();
                     std::string values;
                     for (const auto& key : ini.keys("Site"))
                         values += key + "=" + ini.readString("Site", key, "") + ";";
                     return values;
                 })
        .value_or("ids not taken");
}

struct stat StatOf(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st;
}

constexpr const char* kSaved = "saved";
constexpr const char* kDenied = "Permission denied";

// The user's save of [Site] name=value through the settings store of folder: kSaved, or why it
// was refused; nullopt when the ids could not be taken.
std::optional<std::string> SaveAs(const Identity& who, const std::filesystem::path& folder,
                                  const char* name, const char* value) {
    return RunAs(who, [&] {
        std::error_code reason;
        return SettingsStore(SettingsScope::System, folder)
                       .writeString("Site", name, value, &reason)
                   ? std::string(kSaved)
                   : reason.message();
    });
}

TEST(SettingsOwners, ASaveLeavesTheFileToEveryoneWhoCouldReadIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    if (!RunAs(kStranger, [] { return std::string(); }))
        GTEST_SKIP() << "this system does not let root take other users' ids";

    const struct {
        const Identity* saver;
        const char* outcome[4];  // modes 0600, 0640, 0660, 0200
    } savers[] = {
        {&kOwner, {kSaved, kSaved, kSaved, kDenied}},
        // 0640: it may read the file but not write it; it cannot give a new file the owner, so
        // the file is written in place where the group may write it.
        {&kColleague, {kDenied, kDenied, kSaved, kDenied}},
        {&kRoot, {kSaved, kSaved, kSaved, kSaved}},
        {&kStranger, {kDenied, kDenied, kDenied, kDenied}},
    };
    // 0200: a file its owner may write but not read is no empty file.
    const mode_t modes[] = {0600, 0640, 0660, 0200};
    const std::string before = "[Site]\nServer=db1\nPort=1433\n";

    for (const auto& row : savers) {
        for (std::size_t m = 0; m < std::size(modes); ++m) {
            for (const bool link : {false, true}) {
                const mode_t mode = modes[m];
                SCOPED_TRACE(std::string(row.saver->name) + ", mode 0" + std::to_string(mode >> 6) +
                             std::to_string((mode >> 3) & 7) + std::to_string(mode & 7) +
                             (link ? ", through a link" : ""));
                // A folder anyone may write: only the file's own bits decide.
                const test::TempFolder folder("/tmp");
                ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
                const auto file = folder.path() / "system.ini";
                auto real = file;
                if (link) {
                    std::filesystem::create_directory(folder.path() / "shared");
                    ASSERT_EQ(::chmod((folder.path() / "shared").c_str(), 0777), 0);
                    real = folder.path() / "shared" / "system.ini";
                    std::filesystem::create_symlink("shared/system.ini", file);
                }
                std::ofstream(real) << before;
                ASSERT_EQ(::chown(real.c_str(), kOwner.uid, kOperators), 0);
                ASSERT_EQ(::chmod(real.c_str(), mode), 0);
                std::vector<const Identity*> readers;
                for (const auto* who : kEveryone)
                    if (ValuesAs(*who, file) == "Server=db1;Port=1433;") readers.push_back(who);
                ASSERT_EQ(readers.size(), 1u + !!(mode & 0400) + !!(mode & 040))
                    << "root, owner, group";

                const auto outcome = SaveAs(*row.saver, folder.path(), "Timeout", "30");
                EXPECT_EQ(outcome, row.outcome[m]);

                const bool saved = outcome == kSaved;
                for (const auto* who : readers)
                    EXPECT_EQ(ValuesAs(*who, real),
                              saved ? "Server=db1;Port=1433;Timeout=30;" : "Server=db1;Port=1433;")
                        << who->name;
                const auto st = StatOf(real);
                EXPECT_EQ(st.st_uid, kOwner.uid);
                EXPECT_EQ(st.st_gid, kOperators);
                EXPECT_EQ(st.st_mode & 07777, mode);
                if (link) {
                    std::error_code notLink;
                    EXPECT_EQ(std::filesystem::read_symlink(file, notLink), "shared/system.ini");
                }

                // Only whoever may write the file may take its lock; a refused saver made none.
                auto lock = real;
                lock += ".lock";
                EXPECT_EQ(std::filesystem::exists(lock), saved);
                if (!saved || !std::filesystem::exists(lock)) continue;
                const auto lockStat = StatOf(lock);
                EXPECT_EQ(lockStat.st_uid, row.saver == &kColleague ? kColleague.uid : kOwner.uid);
                EXPECT_EQ(lockStat.st_gid, kOperators);
                EXPECT_EQ(lockStat.st_mode & 07777, mode == 0660 ? 0660u : 0600u);
            }
        }
    }
}

// A lock made while the file was its owner's alone (0600), found by a member of the group once
// the file is shared (0660): the member may not open it, and is told that it is the lock; the
// owner's next save opens the lock to the group.
TEST(SettingsOwners, ALockTheSaverMayNotOpenIsNamedUntilItsOwnerSaves) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    const test::TempFolder folder("/tmp");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const auto file = folder.path() / "system.ini";
    auto lock = file;
    lock += ".lock";
    std::ofstream(file) << "[Site]\nServer=db1\n";
    std::ofstream(lock) << "";
    for (const auto& [path, mode] : {std::pair{file, 0660}, std::pair{lock, 0600}}) {
        ASSERT_EQ(::chown(path.c_str(), kOwner.uid, kOperators), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    const auto outcome = SaveAs(kColleague, folder.path(), "Timeout", "30");
    if (!outcome) GTEST_SKIP() << "this system does not let root take other users' ids";
    EXPECT_EQ(*outcome, "its lock file (.lock): Permission denied");
    EXPECT_EQ(ValuesAs(kOwner, file), "Server=db1;");

    EXPECT_EQ(SaveAs(kOwner, folder.path(), "Port", "1433"), kSaved);
    EXPECT_EQ(StatOf(lock).st_mode & 07777, 0660u);
    EXPECT_EQ(SaveAs(kColleague, folder.path(), "Timeout", "30"), kSaved);
    EXPECT_EQ(ValuesAs(kOwner, file), "Server=db1;Port=1433;Timeout=30;");
}

// A member of the group rewrites the file in place: a shorter text leaves nothing of the old
// one behind, and the file stays the same file.
TEST(SettingsOwners, ASaveInPlaceLeavesNothingOfALongerOldText) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    const test::TempFolder folder("/tmp");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const auto file = folder.path() / "system.ini";
    std::ofstream(file) << "[Site]\nServer=db1.example.org\nPort=1433\n";
    ASSERT_EQ(::chown(file.c_str(), kOwner.uid, kOperators), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    const auto before = StatOf(file);

    const auto outcome = SaveAs(kColleague, folder.path(), "Server", "db1");
    if (!outcome) GTEST_SKIP() << "this system does not let root take other users' ids";
    EXPECT_EQ(*outcome, kSaved);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[Site]\nServer=db1\nPort=1433\n");
    const auto after = StatOf(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kOwner.uid);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
}

// The program run once with sudo -E before the user had settings: root's first save makes the
// user's folder and file, which stay the user's, so that the user goes on saving them.
TEST(SettingsOwners, RootsFirstSaveInAUsersFolderLeavesItTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    const test::TempFolder home("/tmp");
    ASSERT_EQ(::chown(home.path().c_str(), kOwner.uid, kOwner.groups.front()), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
    const auto folder = home.path() / ".config" / "korvan";
    std::error_code reason;
    ASSERT_TRUE(SettingsStore(SettingsScope::User, folder)
                    .writeString("Software\\Korvan\\KSH", "Language", "1", &reason))
        << reason.message();
    for (const auto& made : {home.path() / ".config", folder, folder / "user.ini",
                             folder / "user.ini.lock"}) {
        const auto st = StatOf(made);
        EXPECT_EQ(st.st_uid, kOwner.uid) << made;
        EXPECT_EQ(st.st_gid, kOwner.groups.front()) << made;
    }
    const auto saved = RunAs(kOwner, [&] {
        std::error_code why;
        return SettingsStore(SettingsScope::User, folder)
                       .writeString("Software\\Korvan\\KSH", "Placement", "10,10", &why)
                   ? std::string(kSaved)
                   : why.message();
    });
    if (!saved) GTEST_SKIP() << "this system does not let root take other users' ids";
    EXPECT_EQ(*saved, kSaved);
}

// A saver in a folder of another user opens no name that user may have planted beside the file:
// a lock or journal that is a symbolic link is refused, and the file it leads to, the saver's to
// change, keeps its owner, mode and text. Root (sudo -E) would otherwise give it to the user; a
// member of the group, who may not remove the planted journal, would empty it.
TEST(SettingsOwners, ASaverFollowsNoLinkPlantedAsTheLockOrJournal) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    struct Row {
        const Identity* saver;
        const char* beside;
    };
    for (const Row row : {Row{&kRoot, ".lock"}, Row{&kRoot, ".journal"},
                          Row{&kColleague, ".lock"}, Row{&kColleague, ".journal"}}) {
        SCOPED_TRACE(std::string(row.saver->name) + " " + row.beside);
        const test::TempFolder folder("/tmp");
        const test::TempFolder outside("/tmp");
        ASSERT_EQ(::chown(folder.path().c_str(), kOwner.uid, kOwner.groups.front()), 0);
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
        const auto file = folder.path() / "system.ini";
        std::ofstream(file) << "[Site]\nServer=db1\n";
        ASSERT_EQ(::chown(file.c_str(), kOwner.uid, kOperators), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
        const auto victim = outside.path() / "saver-only";
        std::ofstream(victim) << "secret\n";
        ASSERT_EQ(::chown(victim.c_str(), row.saver->uid, row.saver->groups.front()), 0);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        // The owner's save makes the lock, which the colleague needs in a folder it may not write.
        const auto first = SaveAs(kOwner, folder.path(), "Port", "1433");
        if (!first) GTEST_SKIP() << "this system does not let root take other users' ids";
        ASSERT_EQ(*first, kSaved);
        auto planted = file;
        planted += row.beside;
        std::filesystem::remove(planted);
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
        ASSERT_EQ(::lchown(planted.c_str(), kOwner.uid, kOwner.groups.front()), 0);
        SaveAs(*row.saver, folder.path(), "Timeout", "30");
        const auto st = StatOf(victim);
        EXPECT_EQ(st.st_uid, row.saver->uid);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(std::filesystem::file_size(victim), 7u);
    }
}

// A user who may only read the file cannot open its lock, let alone hold it; a writer who holds
// it holds another's save for kSettingsLockWait at most, which then says why it failed.
TEST(SettingsOwners, TheLockIsTheWritersAndItsWaitIsBounded) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    const test::TempFolder folder("/tmp");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    const auto file = folder.path() / "system.ini";
    std::ofstream(file) << "[Site]\nServer=db1\n";
    ASSERT_EQ(::chown(file.c_str(), kOwner.uid, kOperators), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    ASSERT_EQ(SaveAs(kOwner, folder.path(), "Port", "1433"), kSaved);  // makes the lock
    auto lock = file;
    lock += ".lock";
    const auto opened = RunAs(kStranger, [&] {
        return std::to_string(::open(lock.c_str(), O_RDONLY) >= 0) +
               std::to_string(::open(lock.c_str(), O_RDWR) >= 0);
    });
    if (!opened) GTEST_SKIP() << "this system does not let root take other users' ids";
    EXPECT_EQ(*opened, "00");

    int held[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    const auto holder = Start(kColleague, [&] {
        const int fd = ::open(lock.c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        ::write(held[1], "x", 1);
        ::pause();  // until killed
        return std::to_string(locked);
    });
    ::close(held[1]);
    char signal = 0;
    ASSERT_EQ(::read(held[0], &signal, 1), 1);
    ::close(held[0]);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = SaveAs(kOwner, folder.path(), "Timeout", "30");
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(holder.pid, SIGKILL);
    Finish(holder);
    EXPECT_EQ(outcome, "another program is saving the settings");
    EXPECT_GE(waited, kSettingsLockWait);
    EXPECT_LT(waited, kSettingsLockWait + std::chrono::seconds(3));  // wide: busy machines
    EXPECT_EQ(ValuesAs(kOwner, file), "Server=db1;Port=1433;");
}

// Random sequences of saves by every kind of user over every kind of settings file, some of them
// killed, with readers reading throughout. After every step everyone who could read the file
// reads one whole version of it: the last save's, or a killed save's. KORVAN_RANDOM_RUNS sets
// the number of runs on each file system, KORVAN_RANDOM_SEED the first seed.
const Identity kNamed{"a user named in an ACL", 61004, {61004}};
const Identity* const kSavers[] = {&kOwner, &kColleague, &kRoot, &kStranger, &kNamed};

enum class FileKind { Plain, SymbolicLink, HardLink, Acl };
constexpr const char* kKindNames[] = {"plain", "linked", "hard-linked", "with an ACL"};
// Keys of a file: over one block of a copy in place, or many, so that a kill at the file's first
// change finds the copy half-way.
constexpr int kKeyCounts[] = {900, 4000};

// The access ACL, in the kernel's extended-attribute form, of mode with named users added; its
// mask lets them have what is asked.
std::string AclOf(mode_t mode, const std::vector<std::pair<uid_t, int>>& users) {
    ByteWriter acl;
    const auto entry = [&](std::uint16_t tag, int permissions, std::uint32_t id) {
        acl.u16le(tag).u16le(static_cast<std::uint16_t>(permissions)).u32le(id);
    };
    acl.u32le(2);
    entry(0x01, (mode >> 6) & 7, ~0u);
    for (const auto& [uid, permissions] : users) entry(0x02, permissions, uid);
    entry(0x04, (mode >> 3) & 7, ~0u);
    entry(0x10, 7, ~0u);
    entry(0x20, mode & 7, ~0u);
    return acl.take();
}

std::string AclAt(const std::filesystem::path& file) {
    char acl[512];
    const auto n = ::getxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl);
    return n < 0 ? std::string() : std::string(acl, static_cast<std::size_t>(n));
}

// "V<n>" when every key of the text has the value of save n, else what is wrong. The file says
// how many keys it has in "count".
std::string VersionOf(const std::string& text) {
    std::string version;
    int keys = 0, count = -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("count=")) count = std::atoi(line.c_str() + 6);
        if (!line.starts_with('k')) continue;
        const auto value = line.substr(line.find('=') + 1);
        const auto mine = value.substr(0, value.find('-'));
        if (keys++ == 0) version = mine;
        if (mine != version) return "a mix of " + version + " and " + mine;
    }
    return keys == count ? version : "a mix: " + std::to_string(keys) + " keys";
}

std::string VersionAs(const Identity& who, const std::filesystem::path& file) {
    return RunAs(who,
                 [&] {
                     std::error_code reason;
                     const auto ini = IniFile::Load(file, reason);
                     return reason ? "unreadable: " + reason.message() : VersionOf(ini.text());
                 })
        .value_or("ids not taken");
}

bool MayAs(const Identity& who, const std::filesystem::path& file, int access) {
    return RunAs(who, [&] {
               return std::to_string(::faccessat(AT_FDCWD, file.c_str(), access, AT_EACCESS) == 0);
           }) == "1";
}

// Saves version n, of values padded to a length of its own, as who.
Child StartSave(const Identity& who, const std::filesystem::path& file, int n, int padding) {
    return Start(who, [=] {
        const auto start = std::chrono::steady_clock::now();
        std::error_code reason;
        const std::string value = "V" + std::to_string(n) + "-" + std::string(padding, 'x');
        const bool saved = IniFile::Update(
            file,
            [&](IniFile& ini) {
                const auto keys = ini.readInteger("Site", "count", 0);
                for (int k = 0; k < keys; ++k) ini.writeString("Site", "k" + std::to_string(k), value);
                return true;
            },
            reason);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        return std::string(saved ? "saved " : "refused ") + std::to_string(ms) + " " +
               reason.message();
    });
}

// A reader that reads the file until stop is closed and tells how many of its reads were not one
// whole version.
Child StartReader(const Identity& who, const std::filesystem::path& file, const int stop[2]) {
    return Start(who, [=] {
        ::close(stop[1]);
        int reads = 0;
        std::string wrong;
        for (pollfd done{stop[0], POLLIN, 0}; ::poll(&done, 1, 0) == 0; ++reads) {
            std::error_code reason;
            const auto version = VersionOf(IniFile::Load(file, reason).text());
            if (wrong.empty() && (reason || !version.starts_with('V')))
                wrong = reason ? reason.message() : version;
            ::usleep(500);
        }
        return std::to_string(reads) + " reads" + (wrong.empty() ? "" : ", first wrong: " + wrong);
    });
}

enum class Kill { No, AfterADelay, AtTheFilesFirstChange };
constexpr const char* kKillNames[] = {"", ", killed after a delay", ", killed at the file's first change"};

// What the save returned, or nullopt when it was killed as kill says: after delay from now, or
// as soon as file is changed in place (never when it is replaced whole).
std::optional<std::string> SaveKilled(const Child& save, Kill kill, const std::filesystem::path& file,
                                      std::chrono::microseconds delay) {
    if (kill == Kill::AfterADelay) {
        std::this_thread::sleep_for(delay);
        ::kill(save.pid, SIGKILL);
    } else if (kill == Kill::AtTheFilesFirstChange) {
        const int changes = ::inotify_init1(IN_CLOEXEC);
        if (changes >= 0 && ::inotify_add_watch(changes, file.c_str(), IN_MODIFY) >= 0) {
            pollfd either[] = {{changes, POLLIN, 0}, {save.answer, POLLIN, 0}};
            if (::poll(either, 2, 10000) > 0 && (either[0].revents & POLLIN))
                ::kill(save.pid, SIGKILL);
        }
        if (changes >= 0) ::close(changes);
    }
    return Finish(save);
}

bool TemporaryLeft(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if ((name.starts_with(".kv") && name.size() == 11) || name.ends_with(".journal"))
            return true;
    }
    return false;
}

// A file system to run on, mounted for the test where it is not the work disk's.
class Scratch {
  public:
    Scratch(const char* name, const char* prepare) : name_(name) {
        if (!prepare) {
            ok_ = true;
            return;
        }
        std::filesystem::create_directory(folder_.path() / "mnt");
        const auto command = "cd " + folder_.path().string() + " && " + prepare + " >/dev/null 2>&1";
        ok_ = std::system(command.c_str()) == 0;
        mounted_ = ok_;
    }
    ~Scratch() {
        if (mounted_) std::system(("umount " + root().string() + " >/dev/null 2>&1").c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return ok_; }
    // Where the runs' folders go: /tmp, where other users' ids reach, on the work disk.
    std::filesystem::path parent() const { return mounted_ ? root() : "/tmp"; }
    const char* name() const { return name_; }

  private:
    const char* name_;
    test::TempFolder folder_{"/tmp"};
    bool ok_ = false;
    bool mounted_ = false;

    std::filesystem::path root() const { return folder_.path() / "mnt"; }
};

int EnvNumber(const char* name, int otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : otherwise;
}

TEST(SettingsOwners, RandomSavesKeepEveryReaderAndNeverMix) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking other users' ids needs root";
    if (!RunAs(kStranger, [] { return std::string(); }))
        GTEST_SKIP() << "this system does not let root take other users' ids";
    const int runs = EnvNumber("KORVAN_RANDOM_RUNS", 1);
    const unsigned firstSeed = static_cast<unsigned>(EnvNumber("KORVAN_RANDOM_SEED", 6001));
    constexpr int kSteps = 8;
    const mode_t modes[] = {0600, 0640, 0660, 0644};
    const auto margin = std::chrono::milliseconds(kSettingsLockWait).count() + 1500;

    Scratch disks[] = {
        {"the work disk", nullptr},
        {"tmpfs", "mount -t tmpfs -o size=64m tmpfs mnt"},
        {"ext2", "truncate -s 64M image && mkfs.ext2 -q -F image && mount -o loop image mnt"},
    };
    for (auto& disk : disks) {
        if (!disk.ok()) {
            std::cout << "[ SKIPPED  ] " << disk.name() << ": it cannot be mounted here\n";
            continue;
        }
        for (int run = 0; run < runs; ++run) {
            const unsigned seed = firstSeed + static_cast<unsigned>(run);
            std::mt19937 random(seed);
            const mode_t mode = modes[random() % std::size(modes)];
            const auto kind = static_cast<FileKind>(random() % 4);
            const int keys = kKeyCounts[random() % std::size(kKeyCounts)];
            SCOPED_TRACE(testing::Message() << disk.name() << ", seed " << seed << ", mode 0"
                                            << std::oct << mode << ", " << kKindNames[int(kind)]
                                            << std::dec << ", " << keys << " keys");
            const test::TempFolder folder(disk.parent());
            ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
            const auto file = folder.path() / "system.ini";
            auto real = file;
            if (kind == FileKind::SymbolicLink) {
                std::filesystem::create_directory(folder.path() / "shared");
                ASSERT_EQ(::chmod((folder.path() / "shared").c_str(), 0777), 0);
                real = folder.path() / "shared" / "system.ini";
                std::filesystem::create_symlink("shared/system.ini", file);
            }
            {
                std::ofstream out(real);
                out << "; shared by the operators\n[Site]\ncount=" << keys << '\n';
                for (int k = 0; k < keys; ++k) out << 'k' << k << "=V0-" << std::string(40, 'x') << '\n';
            }
            ASSERT_EQ(::chown(real.c_str(), kOwner.uid, kOperators), 0);
            ASSERT_EQ(::chmod(real.c_str(), mode), 0);
            const auto other = folder.path() / "other-name.ini";
            if (kind == FileKind::HardLink) std::filesystem::create_hard_link(real, other);
            if (kind == FileKind::Acl) {
                const auto acl = AclOf(mode, {{kNamed.uid, 6}, {kStranger.uid, 4}});
                if (::setxattr(real.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
                    std::cout << "[ SKIPPED  ] ACLs on " << disk.name() << ": " << std::strerror(errno) << '\n';
                    continue;
                }
            }
            const auto kept = StatOf(real);
            const auto keptAcl = AclAt(real);
            std::vector<const Identity*> readers, writers;
            for (const auto* who : kSavers) {
                if (MayAs(*who, real, R_OK)) readers.push_back(who);
                if (MayAs(*who, real, R_OK | W_OK)) writers.push_back(who);
            }
            int stop[2];
            ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
            std::vector<Child> watchers;
            for (int r = 0; r < 2; ++r)
                watchers.push_back(StartReader(*readers[random() % readers.size()], file, stop));

            std::string version = "V0";
            auto typicalSave = std::chrono::microseconds(10000);  // from its start to its end
            for (int step = 1; step <= kSteps; ++step) {
                const auto* saver = kSavers[random() % std::size(kSavers)];
                const auto kill = static_cast<Kill>(random() % 6 < 4 ? 0 : 1 + random() % 2);
                SCOPED_TRACE(testing::Message() << "step " << step << ": " << saver->name
                                                << kKillNames[int(kill)]);
                const auto started = std::chrono::steady_clock::now();
                const auto outcome =
                    SaveKilled(StartSave(*saver, file, step, static_cast<int>(random() % 80)),
                               kill, real, typicalSave * (random() % 1000) / 1000);
                if (outcome)
                    typicalSave = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started);
                const bool mayWrite = std::find(writers.begin(), writers.end(), saver) != writers.end();
                const auto now = VersionAs(kRoot, file);
                const auto mine = "V" + std::to_string(step);
                if (outcome) {
                    std::istringstream words(*outcome);
                    std::string verdict;
                    long long ms = 0;
                    words >> verdict >> ms;
                    std::string reason;
                    std::getline(words, reason);
                    EXPECT_LT(ms, margin) << *outcome;
                    EXPECT_EQ(verdict, mayWrite ? "saved" : "refused") << *outcome;
                    if (verdict == "refused") {
                        EXPECT_GT(reason.size(), 1u) << "a refusal without a reason";
                    }
                    EXPECT_EQ(now, verdict == "saved" ? mine : version);
                    if (verdict == "saved") {
                        EXPECT_FALSE(TemporaryLeft(real.parent_path()));
                    }
                } else {
                    EXPECT_TRUE(now == version || now == mine) << now;
                }
                version = now;
                for (const auto* who : readers) EXPECT_EQ(VersionAs(*who, file), version) << who->name;
                const auto st = StatOf(real);
                EXPECT_EQ(st.st_uid, kOwner.uid);
                EXPECT_EQ(st.st_gid, kOperators);
                EXPECT_EQ(st.st_mode & 07777, kept.st_mode & 07777);
                EXPECT_EQ(AclAt(real), keptAcl);
                if (kind == FileKind::SymbolicLink) {
                    EXPECT_TRUE(std::filesystem::is_symlink(file));
                }
                if (kind == FileKind::HardLink) {
                    EXPECT_EQ(st.st_nlink, 2u);
                    EXPECT_EQ(StatOf(other).st_ino, st.st_ino);
                }
            }
            // The owner's save at the end removes what any killed save left.
            const auto last = Finish(StartSave(kOwner, file, kSteps + 1, 0));
            ASSERT_TRUE(last);
            if (std::find(writers.begin(), writers.end(), &kOwner) != writers.end()) {
                EXPECT_TRUE(last->starts_with("saved")) << *last;
                EXPECT_FALSE(TemporaryLeft(real.parent_path()));
            }
            ::close(stop[1]);
            ::close(stop[0]);
            for (const auto& watcher : watchers) {
                const auto seen = Finish(watcher);
                ASSERT_TRUE(seen);
                EXPECT_EQ(seen->find("wrong"), std::string::npos) << *seen;
            }
        }
    }
}

}  // namespace
}  // namespace platform
