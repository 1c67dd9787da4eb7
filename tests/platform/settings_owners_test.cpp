// Saves of a settings file by users other than its owner, as operators sharing a system.ini and
// an installer run under sudo make them: afterwards everyone who could read the file still reads
// every value, and a refused save says why and loses nothing. Each user is a forked child that
// takes the user's ids (no accounts are made), so the test needs root, as CI runs it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace platform
