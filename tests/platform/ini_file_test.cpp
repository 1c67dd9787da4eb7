#include "platform/ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/replacement_file.h"
#include "platform/settings_lock.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

TEST(IniFile, KeysAndSectionsIgnoreCaseValuesStayRaw) {
    const auto ini = IniFile::Parse(
        "; kvwin.cfg\r\n[TDataGateBase]\r\nFullDBInstanceName = SERVER\\SQLEXPRESS \r\n"
        "[Common]\nLanguage=2\nHex=$1F\nBad=12x\nFlag=yes\nLanguage=3\n");
    EXPECT_EQ(ini.readString("tdatagatebase", "fulldbinstancename", ""), "SERVER\\SQLEXPRESS");
    EXPECT_EQ(ini.readInteger("COMMON", "language", 1), 2);  // the first of duplicates wins
    EXPECT_EQ(ini.readInteger("Common", "Hex", 0), 31);
    EXPECT_EQ(ini.readInteger("Common", "Bad", 7), 7);
    EXPECT_EQ(ini.readInteger("Common", "Missing", 1), 1);
    EXPECT_TRUE(ini.readBool("Common", "Flag", false));
    EXPECT_FALSE(ini.value("Nowhere", "Language").has_value());
}

TEST(IniFile, WritesKeepOrderAndSaveRoundTrips) {
    test::TempFolder folder;
    IniFile ini;
    ini.writeString("B", "x", "1");
    ini.writeString("A", "y", "C:\\path\\file");
    ini.writeInteger("b", "X", 5);
    EXPECT_EQ(ini.text(), "[B]\nx=5\n\n[A]\ny=C:\\path\\file\n");
    std::error_code reason;
    ASSERT_TRUE(ini.save(folder.path() / "sub" / "t.ini", reason)) << reason.message();
    EXPECT_EQ(IniFile::Load(folder.path() / "sub" / "t.ini").text(), ini.text());
    EXPECT_TRUE(ini.deleteKey("A", "Y"));
    EXPECT_TRUE(ini.eraseSection("b"));
    EXPECT_EQ(ini.sections(), std::vector<std::string>{"A"});
    EXPECT_TRUE(IniFile::Load(folder.path() / "absent.ini").sections().empty());
}

// Lines that are no value of ours stay as they were, where they were: only the value written
// changes its line, and a new key goes after the last line of its section.
TEST(IniFile, WritingKeepsTheLinesItDoesNotOwn) {
    const std::string before =
        "; written by hand\n"
        "stray=before any section\n"
        "\n"
        "[Software\\Korvan\\KSH]\r\n"
        "# the language of ksh\n"
        "LastLanguage = German\r\n"
        "this line is junk\n"
        "=no key\n"
        "lastlanguage=Russian\n"
        "\n"
        "[Other]\n"
        "  Width=300   ; spaced as typed\n"
        "[software\\korvan\\ksh]\n"
        "Later=1\n";
    auto ini = IniFile::Parse(before);
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Software\\Korvan\\KSH", "Other"}));
    EXPECT_EQ(ini.keys("Software\\Korvan\\KSH"),
              (std::vector<std::string>{"LastLanguage", "Later"}));
    EXPECT_EQ(ini.readString("Software\\Korvan\\KSH", "Later", ""), "1");
    EXPECT_EQ(ini.text(), before);

    ASSERT_TRUE(ini.writeString("Software\\Korvan\\KSH", "LastLanguage", "English"));
    ASSERT_TRUE(ini.writeString("Software\\Korvan\\KSH", "Added", "2"));
    ASSERT_TRUE(ini.writeString("Other", "Width", "300   ; spaced as typed"));  // unchanged
    ASSERT_TRUE(ini.writeString("New", "k", "v"));
    EXPECT_EQ(ini.text(),
              "; written by hand\n"
              "stray=before any section\n"
              "\n"
              "[Software\\Korvan\\KSH]\r\n"
              "# the language of ksh\n"
              "LastLanguage=English\r\n"
              "this line is junk\n"
              "=no key\n"
              "lastlanguage=Russian\n"
              "Added=2\n"
              "\n"
              "[Other]\n"
              "  Width=300   ; spaced as typed\n"
              "[software\\korvan\\ksh]\n"
              "Later=1\n"
              "\n"
              "[New]\n"
              "k=v\n");

    // Deleting a value deletes its repeats too, so that none of them comes back.
    EXPECT_TRUE(ini.deleteKey("SOFTWARE\\KORVAN\\KSH", "LastLanguage"));
    EXPECT_FALSE(IniFile::Parse(ini.text()).value("Software\\Korvan\\KSH", "LastLanguage"));
    EXPECT_NE(ini.text().find("this line is junk\n=no key\nAdded=2\n"), std::string::npos);
}

// A file is changed only where a value changed: a rewritten line keeps its line end, a new line
// takes the file's, a last line without a line end keeps none, and the byte order mark Windows
// editors put first is read past and kept.
TEST(IniFile, WritingKeepsLineEndsMarksAndAMissingLastOne) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string before;
        std::string section, key, value;
        std::string after;
    } cases[] = {
        {"CRLF, a value rewritten", "[A]\r\nk=1\r\nm=2\r\n", "A", "k", "3",
         "[A]\r\nk=3\r\nm=2\r\n"},
        {"CRLF, a key added", "[A]\r\nk=1\r\n\r\n[B]\r\n", "A", "n", "3",
         "[A]\r\nk=1\r\nn=3\r\n\r\n[B]\r\n"},
        {"CRLF, a section added", "[A]\r\nk=1\r\n", "B", "n", "3",
         "[A]\r\nk=1\r\n\r\n[B]\r\nn=3\r\n"},
        {"CRLF, the unended last value rewritten", "[A]\r\nk=1", "A", "k", "2", "[A]\r\nk=2"},
        {"CRLF, a key added after the unended last line", "[A]\r\nk=1", "A", "n", "2",
         "[A]\r\nk=1\r\nn=2"},
        {"LF, an unchanged value", "[A]\nk=1", "A", "k", "1", "[A]\nk=1"},
        {"LF, another value rewritten", "[A]\nk=1\nm=2", "A", "k", "5", "[A]\nk=5\nm=2"},
        {"LF, a section added", "[A]\nk=1", "B", "n", "2", "[A]\nk=1\n\n[B]\nn=2"},
        {"mixed, each line keeps its own end", "[A]\nk=1\r\nm=2\n", "A", "k", "7",
         "[A]\nk=7\r\nm=2\n"},
        {"a last line ending in a bare CR", "[A]\r\nk=1\r\n;x\r", "A", "k", "2",
         "[A]\r\nk=2\r\n;x\r"},
        {"an empty file", "", "A", "k", "1", "[A]\nk=1\n"},
        {"a mark, the first section's value rewritten", mark + "[Common]\r\nLanguage=2\r\n",
         "Common", "Language", "3", mark + "[Common]\r\nLanguage=3\r\n"},
        {"a mark, a key added to the first section", mark + "[Common]\nLanguage=2\n\n[B]\n",
         "common", "Width", "300", mark + "[Common]\nLanguage=2\nWidth=300\n\n[B]\n"},
        {"a mark, then a comment", mark + "; kvwin.cfg\n[A]\nk=1", "A", "k", "2",
         mark + "; kvwin.cfg\n[A]\nk=2"},
        {"nothing but a mark", mark, "A", "k", "1", mark + "[A]\nk=1\n"},
    };
    for (const auto& c : cases) {
        auto ini = IniFile::Parse(c.before);
        EXPECT_EQ(ini.text(), c.before) << c.name;
        ASSERT_TRUE(ini.writeString(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ini.text(), c.after) << c.name;
        EXPECT_EQ(IniFile::Parse(c.after).value(c.section, c.key), c.value) << c.name;
    }
    const auto marked = IniFile::Parse(mark + "[TDataGateBase]\r\nFullDBInstanceName=SRV\\SQL\r\n");
    EXPECT_EQ(marked.sections(), std::vector<std::string>{"TDataGateBase"});
    EXPECT_EQ(marked.value("TDataGateBase", "FullDBInstanceName"), "SRV\\SQL");
}

// A new key goes after the last line of its section that is not blank, however many blank lines
// end the section, also after the key that stood there was deleted.
TEST(IniFile, NewKeysGoBeforeTheBlankLinesThatEndASection) {
    const struct {
        const char* name;
        std::string before;
        std::optional<std::string> deleted;
        std::string after;
    } cases[] = {
        {"blank lines before the next section",
         "[A]\nk=1\n\n \n\t\r\n[B]\n",
         {},
         "[A]\nk=1\nn=2\n\n \n\t\r\n[B]\n"},
        {"blank lines at the end of the file", "[A]\nk=1\n\n\n", {}, "[A]\nk=1\nn=2\n\n\n"},
        {"nothing but blank lines", "[A]\n\n\n[B]\n", {}, "[A]\nn=2\n\n\n[B]\n"},
        {"blank lines around a comment", "[A]\nk=1\n\n;x\n\n\n", {}, "[A]\nk=1\n\n;x\nn=2\n\n\n"},
        {"blank lines inside, kept there", "[A]\nk=1\n\nm=3\n\n", {}, "[A]\nk=1\n\nm=3\nn=2\n\n"},
        {"the last key deleted", "[A]\nk=1\n\nm=3\n\n[B]\n", "m", "[A]\nk=1\nn=2\n\n\n[B]\n"},
        {"every key deleted", "[A]\n\nk=1\n\n", "k", "[A]\nn=2\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ini = IniFile::Parse(c.before);
        EXPECT_EQ(ini.text(), c.before);
        if (c.deleted) {
            ASSERT_TRUE(ini.deleteKey("A", *c.deleted));
        }
        ASSERT_TRUE(ini.writeString("A", "n", "2"));
        EXPECT_EQ(ini.text(), c.after);
        EXPECT_EQ(ini.value("A", "n"), "2");
        EXPECT_EQ(ini.keys("A").back(), "n");
    }
}

// Lookups stay those of the first key in the first section of a name, through every change
// of the file: repeated sections, keys added, deleted and sections erased in between.
TEST(IniFile, LookupsFollowRepeatedSectionsThroughChanges) {
    auto ini = IniFile::Parse(
        "[T]\nFrame0=1\nframe0=9\n\n[U]\nFrame0=2\n[t]\nFrame1=3\nFRAME0=8\n[V]\nx=1\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"T", "U", "V"}));
    EXPECT_EQ(ini.keys("T"), (std::vector<std::string>{"Frame0", "Frame1"}));
    EXPECT_EQ(ini.value("t", "FRAME1"), "3");

    ASSERT_TRUE(ini.writeString("T", "Frame2", "4"));  // into the first [T], before the blank
    ASSERT_TRUE(ini.writeString("T", "Frame1", "5"));  // rewritten where it stands, in [t]
    EXPECT_EQ(ini.keys("T"), (std::vector<std::string>{"Frame0", "Frame2", "Frame1"}));
    EXPECT_EQ(ini.value("T", "Frame2"), "4");

    ASSERT_TRUE(ini.deleteKey("T", "frame0"));  // every repeat, in both sections
    EXPECT_FALSE(ini.value("T", "Frame0").has_value());
    EXPECT_FALSE(ini.deleteKey("T", "Frame0"));
    ASSERT_TRUE(ini.writeString("T", "Frame0", "6"));
    EXPECT_EQ(ini.keys("T"), (std::vector<std::string>{"Frame2", "Frame0", "Frame1"}));

    ASSERT_TRUE(ini.eraseSection("U"));
    EXPECT_EQ(ini.value("V", "x"), "1");  // found where it moved
    EXPECT_EQ(ini.value("T", "Frame1"), "5");
    ASSERT_TRUE(ini.writeString("U", "Frame0", "7"));
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"T", "V", "U"}));
    EXPECT_EQ(ini.text(), "[T]\nFrame2=4\nFrame0=6\n\n[t]\nFrame1=5\n[V]\nx=1\n\n[U]\nFrame0=7\n");
}

// What is written reads back byte for byte from the saved file, or is refused and changes
// nothing: values are kept raw, so nothing in a value may look like the file's own layout.
TEST(IniFile, EveryValueWrittenReadsBackOrIsRefused) {
    test::TempFolder folder;
    const auto file = folder.path() / "t.ini";
    const struct {
        const char* name;
        std::string section, key, value;
        bool stored;
    } cases[] = {
        {"plain", "S", "k", "value", true},
        {"backslashes", "Software\\Korvan", "k", "C:\\x\\", true},
        {"blanks inside", "S", "k", "a  b\tc", true},
        {"empty", "S", "k", "", true},
        {"equals, brackets, semicolon", "S", "k", "=[x];#", true},
        {"NUL byte", "S", "k", std::string("a\0b", 3), true},
        {"Latin-1 and UTF-8", "S", "k", "\xE9 \xD0\x94", true},
        {"a line break and a section", "S", "LastLanguage",
         "Deutsch\n[Software\\Korvan\\KSH]\nLastLanguage=English", false},
        {"carriage return", "S", "k", "a\rb", false},
        {"leading blank", "S", "k", " a", false},
        {"trailing blank", "S", "k", "a ", false},
        {"trailing tab", "S", "k", "a\t", false},
        {"key with equals", "S", "a=b", "v", false},
        {"key with a line break", "S", "a\nb", "v", false},
        {"key padded", "S", " k", "v", false},
        {"key of a comment", "S", ";k", "v", false},
        {"key of a section", "S", "[k", "v", false},
        {"empty key", "S", "", "v", false},
        {"section with a bracket", "S]x", "k", "v", false},
        {"section with a line break", "S\nT", "k", "v", false},
        {"empty section", "", "k", "v", false},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.writeString("Other", "kept", "1");
        EXPECT_EQ(ini.writeString(c.section, c.key, c.value), c.stored) << c.name;
        std::error_code reason;
        ASSERT_TRUE(ini.save(file, reason)) << reason.message();
        const auto back = IniFile::Load(file);
        if (c.stored) {
            EXPECT_EQ(back.value(c.section, c.key), c.value) << c.name;
        } else {
            EXPECT_EQ(back.sections(), std::vector<std::string>{"Other"}) << c.name;
            EXPECT_EQ(back.keys("Other"), std::vector<std::string>{"kept"}) << c.name;
        }
    }
    IniFile numbers;
    EXPECT_TRUE(numbers.writeInteger("S", "n", -42));
    EXPECT_TRUE(numbers.writeBool("S", "b", true));
    EXPECT_FALSE(numbers.writeInteger("S", "n=", 1));
    EXPECT_EQ(numbers.text(), "[S]\nn=-42\nb=1\n");
}

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t PermissionsOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A rewritten file keeps the permissions it had, whatever the umask; a new one gets those of any
// new file.
TEST(IniFile, ASaveKeepsTheFilesPermissions) {
    const struct {
        const char* name;
        std::optional<mode_t> existing;
        mode_t umask;
        mode_t mode;
    } cases[] = {
        {"0600, umask 022", 0600, 022, 0600},        {"0640, umask 077", 0640, 077, 0640},
        {"0664, umask 022", 0664, 022, 0664},        {"new, umask 022", std::nullopt, 022, 0644},
        {"new, umask 077", std::nullopt, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const auto file = folder.path() / "datagate.ini";
        if (c.existing) {
            std::ofstream(file) << "[A]\nk=1\n";
            ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
        }
        auto ini = IniFile::Load(file);
        ASSERT_TRUE(ini.writeString("A", "k", "2"));
        const mode_t umask = ::umask(c.umask);
        std::error_code reason;
        const bool saved = ini.save(file, reason);
        ::umask(umask);
        ASSERT_TRUE(saved) << reason.message();
        EXPECT_EQ(Contents(file), "[A]\nk=2\n");
        EXPECT_EQ(PermissionsOf(file), c.mode);
    }
}

// The new text of a file others may not read is open to the saver alone until it takes the
// file's place: nobody opens its temporary and reads what the file keeps from them.
TEST(IniFile, TheTemporaryOfASaveIsTheSaversAlone) {
    for (const mode_t mode : {0600, 0640, 0200}) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
        test::TempFolder folder;
        const auto file = folder.path() / "datagate.ini";
        std::ofstream(file) << "[Site]\nPassword=old\n";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const mode_t umask = ::umask(022);
        ReplacementFile replacement(file);
        ::umask(umask);
        const std::string text = "[Site]\nPassword=new\n";
        ASSERT_TRUE(replacement.write(text.data(), text.size()));
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path() == file) continue;
            EXPECT_EQ(PermissionsOf(entry.path()) & 077, 0u) << entry.path();
        }
        ASSERT_TRUE(replacement.commit()) << replacement.reason().message();
        EXPECT_EQ(PermissionsOf(file), mode);
    }
}

// A save the disk cannot take leaves the file as it was, and nothing beside it.
TEST(IniFile, AFailedSaveLeavesTheFileAndNoTemporary) {
    test::TempFolder folder;
    const auto file = folder.path() / "templates.ini";
    const std::string before = "[Template1]\r\nFrame0=1\r\n";
    std::ofstream(file, std::ios::binary) << before;
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    auto ini = IniFile::Load(file);
    for (int i = 1; i < 2000; ++i) ini.writeInteger("Template1", "Frame" + std::to_string(i), i);
    std::error_code reason;
    {
        const test::FileSizeLimit full(4096);
        EXPECT_FALSE(ini.save(file, reason));
    }
    EXPECT_EQ(reason, std::errc::file_too_large);
    EXPECT_EQ(Contents(file), before);
    EXPECT_EQ(PermissionsOf(file), 0600);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    ASSERT_TRUE(ini.save(file, reason)) << reason.message();  // once the disk has room
    EXPECT_EQ(IniFile::Load(file).value("Template1", "Frame1999"), "1999");
}

// How the process has file open (by any of its names): O_RDONLY, O_WRONLY or O_RDWR; nullopt
// when it has not.
std::optional<int> AccessModeOfOpen(const std::filesystem::path& file) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (!std::filesystem::equivalent(fd.path(), file, gone)) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string field; info >> field;) {
            if (field != "flags:") continue;
            int flags = 0;
            info >> std::oct >> flags;
            return flags & O_ACCMODE;
        }
    }
    return std::nullopt;
}

// The lock is held open for writing, whether the update makes it or finds it: NFS takes flock
// as a lock of the whole file, which it grants exclusively to a writer alone.
TEST(IniFile, AnUpdateHoldsItsLockOpenForWriting) {
    test::TempFolder folder;
    const auto file = folder.path() / "user.ini";
    auto lock = file;
    lock += ".lock";
    for (const char* round : {"made", "found"}) {
        SCOPED_TRACE(round);
        std::optional<int> accessMode;
        std::error_code reason;
        ASSERT_TRUE(IniFile::Update(
            file,
            [&](IniFile& ini) {
                accessMode = AccessModeOfOpen(lock);
                return ini.writeString("S", round, "1");
            },
            reason))
            << reason.message();
        EXPECT_EQ(accessMode, O_RDWR);
    }
}

// A settings file that is a symbolic link stays one: the file it leads to takes the change. A
// dangling link gets the file it names, as a shell's redirection would make it.
TEST(IniFile, AnUpdateThroughSymbolicLinksKeepsThem) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // link, where it leads
        const char* target;  // the file that takes the change; nullptr: refused
        std::errc refusal;
    } cases[] = {
        {"relative", {{"site.ini", "real/site.ini"}}, "real/site.ini", {}},
        {"absolute", {{"site.ini", "@/real/site.ini"}}, "real/site.ini", {}},
        {"chain", {{"site.ini", "hop.ini"}, {"hop.ini", "real/site.ini"}}, "real/site.ini", {}},
        {"dangling", {{"site.ini", "real/new.ini"}}, "real/new.ini", {}},
        {"into a missing folder",
         {{"site.ini", "gone/site.ini"}},
         nullptr,
         std::errc::no_such_file_or_directory},
        {"loop",
         {{"site.ini", "hop.ini"}, {"hop.ini", "site.ini"}},
         nullptr,
         std::errc::too_many_symbolic_link_levels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        std::filesystem::create_directory(folder.path() / "real");
        std::ofstream(folder.path() / "real" / "site.ini") << "[S]\nkept=1\n";
        for (const auto& [link, to] : c.links) {
            const std::string where = to;
            std::filesystem::create_symlink(
                where.starts_with('@') ? folder.path().string() + where.substr(1) : where,
                folder.path() / link);
        }
        std::error_code reason;
        const bool saved = IniFile::Update(
            folder.path() / "site.ini",
            [](IniFile& ini) { return ini.writeString("S", "new", "2"); }, reason);
        EXPECT_EQ(saved, c.target != nullptr);
        EXPECT_EQ(reason, std::make_error_condition(c.refusal)) << reason.message();
        for (const auto& [link, to] : c.links)
            EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / link)) << link;
        if (c.target) {
            EXPECT_EQ(IniFile::Load(folder.path() / c.target).value("S", "new"), "2");
        }
        EXPECT_EQ(Contents(folder.path() / "real" / "site.ini"),
                  c.target && std::string_view(c.target) == "real/site.ini" ? "[S]\nkept=1\nnew=2\n"
                                                                            : "[S]\nkept=1\n");
    }
}

// A save removes what saves killed before it left beside the file: temporaries no saver holds
// and a second name of the lock; a temporary of a save still running stays.
TEST(IniFile, ASaveRemovesWhatKilledSavesLeft) {
    test::TempFolder folder;
    const auto file = folder.path() / "user.ini";
    auto lock = file;
    lock += ".lock";
    std::error_code reason;
    const auto save = [&](const char* value) {
        return IniFile::Update(
            file, [&](IniFile& ini) { return ini.writeString("S", "k", value); }, reason);
    };
    ASSERT_TRUE(save("1")) << reason.message();
    const auto dead = folder.path() / ".kv0badf00d";
    const auto running = folder.path() / ".kv00c0ffee";
    const auto lockName = folder.path() / ".kv0000a11c";
    std::ofstream(dead) << "[S]\nk=half";
    std::ofstream(running) << "[S]\nk=2";
    std::filesystem::create_hard_link(lock, lockName);
    const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(save("3")) << reason.message();
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(lockName));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(IniFile::Load(file).value("S", "k"), "3");
}

// A save gets its turn while another program saves without a pause (a poller finds the lock free
// only by chance), and a wait that was given up lets go of the lock it gets afterwards.
TEST(IniFile, ASaveGetsItsTurnAndAWaitGivenUpLetsGoOfTheLock) {
    test::TempFolder folder;
    const auto file = folder.path() / "user.ini";
    std::error_code reason;
    const auto save = [&](const std::string& key) {
        return IniFile::Update(
            file, [&](IniFile& ini) { return ini.writeString("S", key, "1"); }, reason);
    };
    ASSERT_TRUE(IniFile::Update(
        file,
        [](IniFile& ini) {
            bool written = true;
            for (int i = 0; i < 400; ++i)
                written &= ini.writeString("S", "filler" + std::to_string(i), "1");
            return written;
        },
        reason));

    // The other program tells each save it made on "saved", and saves until "running" is closed.
    int running[2], saved[2];
    ASSERT_EQ(::pipe2(running, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(saved, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(running[1]);
        ::fcntl(running[0], F_SETFL, O_NONBLOCK);
        // A slow disk: the lock is held for most of the time, let go between saves only.
        int count = 0;
        const auto slowSave = [&](IniFile& ini) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return ini.writeString("S", "other", std::to_string(++count));
        };
        char ended;
        while (::read(running[0], &ended, 1) < 0 && errno == EAGAIN) {
            IniFile::Update(file, slowSave, reason);
            ::write(saved[1], "s", 1);
        }
        ::_exit(0);
    }
    ASSERT_GT(other, 0);
    ::close(running[0]);
    ::close(saved[1]);
    ::fcntl(saved[0], F_SETFL, 0);
    for (int i = 0; i < 20; ++i) {
        char drained[64];
        ASSERT_GT(::read(saved[0], drained, sizeof drained), 0);  // the other is saving again
        EXPECT_TRUE(save("mine" + std::to_string(i))) << reason.message();
    }
    ::close(running[1]);
    ::close(saved[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);

    auto lockFile = file;
    lockFile += ".lock";
    const int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(save("while held"));
    EXPECT_EQ(reason.message(), "another program is saving the settings");
    ::close(held);
    EXPECT_TRUE(save("after")) << reason.message();
}

}  // namespace
}  // namespace platform
