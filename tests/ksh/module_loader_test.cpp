/*
 * Runs ksh::ModuleLoader against real shared objects that HostFolder copies into a temporary
 * Modules folder, and checks the entries it returns. An entry carries texts and pictures plus a
 * pointer to a record, so several tests scan one folder repeatedly with the same loader and
 * compare what stays. Calls into a plug-in are seen through the marker file named in
 * KSH_TEST_MARKER, and its language through the settings folder that HostFolder puts in the
 * environment. The host must therefore be built before the first scan.
 */
#include "ksh/module_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ksh/lang.h"
#include "ksh/module_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ModuleLoader, ListsEveryModuleInNameOrderWithFallbacksAndGoesOnPastFailures) {
    test::HostFolder host;
    host.addModule("ksh_test_nosmall", "0_nosmall.so");
    host.addModule("ksh_test_images", "A_Images.so");
    host.addModule("ksh_test_full", "b_full.so");
    host.addFile("Modules/broken.so", "this is not a shared object\n");
    host.addModule("ksh_test_long", "c_long.so");
    host.addModule("ksh_test_configure", "d_conf.so");
    host.addFile("Modules/readme.txt", "not a module\n");

    ksh::ModuleLoader loader;
    const auto entries = loader.ReadModules(host.modules());

    struct Expected {
        const char* file;
        std::string caption;
        const char* description;
        bool loaded, large, small, execute, configure;
    };
    // Where a module supplies no name, the caption is its file name in lower case, so A_Images.so
    // becomes a_images.so. The 300-character name of ksh_test_long is cut to 255: the L and 254 x.
    const Expected expected[] = {
        {"0_nosmall.so", "No small picture", "", true, true, false, true, false},
        {"A_Images.so", "a_images.so", "", true, true, true, false, false},
        {"b_full.so", "Test module", "Writes a marker", true, true, true, true, true},
        {"broken.so", "broken.so", "", false, false, false, false, false},
        {"c_long.so", "L" + std::string(254, 'x'), "", true, true, true, true, false},
        {"d_conf.so", "d_conf.so", "", true, true, true, false, true},
    };
    // Seven files went in and six entries come out, as readme.txt is not listed. The assertion
    // stops a longer list from indexing past expected below.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& x = expected[i];
        SCOPED_TRACE(x.file);
        ASSERT_NE(e.module, nullptr);
        EXPECT_EQ(e.module->FileName, x.file);
        EXPECT_EQ(e.module->Path, host.modules() / x.file);
        EXPECT_EQ(e.caption, x.caption);
        EXPECT_EQ(e.description, x.description);
        EXPECT_EQ(e.module->Handle != nullptr, x.loaded) << e.module->LoadError;
        EXPECT_EQ(e.largeImage.has_value(), x.large);
        EXPECT_EQ(e.smallImage.has_value(), x.small);
        EXPECT_EQ(ksh::ModuleLoader::Exports(*e.module, "Execute"), x.execute);
        EXPECT_EQ(ksh::ModuleLoader::Exports(*e.module, "Configure"), x.configure);
    }
    EXPECT_FALSE(entries[3].module->LoadError.empty());
    // The picture export carries the BMP file as built.
    EXPECT_EQ(entries[2].largeImage->substr(0, 2), "BM");
    // A 32-pixel row takes 96 bytes, already a multiple of four, so no padding enters the sum: 54
    // + 3072 = 3126.
    EXPECT_EQ(entries[2].largeImage->size(), 54u + 32 * 32 * 3);
}

TEST(ModuleLoader, RescanKeepsOneRecordPerModuleAndNeverUnloads) {
    test::HostFolder host;
    host.addModule("ksh_test_full", "full.so");
    host.addModule("ksh_test_images", "images.so");
    ksh::ModuleLoader loader;
    const auto first = loader.ReadModules(host.modules());
    const auto second = loader.ReadModules(host.modules());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(loader.recordCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Equal pointers show that the second scan reused the record of the first.
        EXPECT_EQ(first[i].module, second[i].module);
        EXPECT_NE(second[i].module->Handle, nullptr);
    }
}

TEST(ModuleLoader, ExecuteAndConfigureReachTheModuleWithTheWindowHandle) {
    test::HostFolder host;
    // Execute and Configure look the variable up when they are called, so it has to be set before
    // the calls and stay set until the last one.
    const auto marker = host.root() / "marker.txt";
    ::setenv("KSH_TEST_MARKER", marker.c_str(), 1);
    host.addModule("ksh_test_full", "full.so");
    host.addModule("ksh_test_images", "images.so");
    host.addFile("Modules/broken.so", "junk");
    ksh::ModuleLoader loader;
    const auto entries = loader.ReadModules(host.modules());
    ASSERT_EQ(entries.size(), 3u);

    // Only the address matters: the plug-in prints the handle with %p and never reads through it.
    int window = 0;
    EXPECT_FALSE(ksh::ModuleLoader::CallExecute(*entries[0].module, &window));  // broken
    EXPECT_TRUE(ksh::ModuleLoader::CallExecute(*entries[1].module, &window));
    EXPECT_TRUE(ksh::ModuleLoader::CallConfigure(*entries[1].module, &window));
    EXPECT_FALSE(ksh::ModuleLoader::CallExecute(*entries[2].module, &window));  // no exports
    EXPECT_FALSE(ksh::ModuleLoader::CallConfigure(*entries[2].module, &window));
    ::unsetenv("KSH_TEST_MARKER");
    // Two lines, in call order, show that the calls returning false wrote nothing. The word after
    // the export is the stem of the copied file, full, not the target name ksh_test_full.
    EXPECT_EQ(test::ReadText(marker), "Execute full " + test::Pointer(&window) +
                                          "\nConfigure full " + test::Pointer(&window) + "\n");
}

TEST(ModuleLoader, NamesFollowTheStoredLanguage) {
    test::HostFolder host;
    host.addModule("ksh_test_full", "full.so");
    host.addFile("Modules/full.mld", test::kTestModuleDictionary);
    ksh::ModuleLoader loader;
    EXPECT_EQ(loader.ReadModules(host.modules())[0].caption, "Test module");
    ASSERT_TRUE(ksh::WriteLanguage("German"));
    // The same loader takes the texts afresh on this scan; a caption kept from the first one would
    // still be English.
    const auto entries = loader.ReadModules(host.modules());
    EXPECT_EQ(entries[0].caption, "Testmodul");
    EXPECT_EQ(entries[0].description, "Schreibt eine Marke");
}

TEST(ModuleLoader, RefusesFilesOthersCanChangeAndRetriesOnceFixed) {
    test::HostFolder host;
    const auto writable = host.addModule("ksh_test_full", "Writable.so");
    fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
    // The link points to a regular file, but the link itself is judged, which is why the reason
    // below is its kind and not the write permission of its target.
    fs::create_symlink(host.modules() / "Writable.so", host.modules() / "link.so");

    ksh::ModuleLoader loader;
    auto entries = loader.ReadModules(host.modules());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].module->FileName, "Writable.so");
    EXPECT_EQ(entries[0].module->Handle, nullptr);
    EXPECT_EQ(entries[0].caption, "writable.so");  // its code never ran
    EXPECT_EQ(entries[0].module->LoadError, "the file is writable by others");
    EXPECT_EQ(entries[1].module->LoadError, "not a regular file");

    fs::permissions(writable, fs::perms::others_write, fs::perm_options::remove);
    // The file is acceptable now, so this refusal can only come from the folder: whoever may write
    // there could replace the file.
    fs::permissions(host.modules(), fs::perms::others_write, fs::perm_options::add);
    entries = loader.ReadModules(host.modules());
    EXPECT_EQ(entries[0].module->Handle, nullptr);
    EXPECT_EQ(entries[0].module->LoadError, "the folder is writable by others");

    fs::permissions(host.modules(), fs::perms::others_write, fs::perm_options::remove);
    // A refusal is not final: the file is checked again, loads this time, and the count of records
    // stays at 2.
    entries = loader.ReadModules(host.modules());
    EXPECT_NE(entries[0].module->Handle, nullptr);
    EXPECT_EQ(entries[0].caption, "Test module");
    EXPECT_EQ(loader.recordCount(), 2u);

    // Only a privileged process can give a file away, so the check on foreign owners runs just for
    // root.
    if (::geteuid() == 0) {
        const auto foreign = host.addModule("ksh_test_full", "foreign.so");
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
        entries = loader.ReadModules(host.modules());
        ASSERT_EQ(entries.size(), 3u);
        ASSERT_EQ(entries[1].module->FileName, "foreign.so");  // sorted after "Writable.so"
        EXPECT_EQ(entries[1].module->LoadError, "the file belongs to another user");
    }
}

TEST(ModuleLoader, RefusalRules) {
    using ksh::FileFacts;
    const uid_t me = 1000;
    const FileFacts folder{false, S_IFDIR | 0755, me};
    const FileFacts file{true, S_IFREG | 0755, me};
    struct Case {
        FileFacts folder, file;
        const char* reason;
    };
    // In 0757 the last digit gives others the write bit; in 0775 only the owner and group have it.
    // The sticky bit of 01777 does not excuse an open folder. The link carries 0777 yet is refused
    // for its kind, so that check comes before the permissions.
    const Case cases[] = {
        {folder, file, ""},
        {{false, S_IFDIR | 0755, 0}, {true, S_IFREG | 0644, 0}, ""},  // installed by root
        {folder, {true, S_IFREG | 0775, me}, ""},  // group-writable is the owner's choice
        {{false, S_IFDIR | 0757, me}, file, "the folder is writable by others"},
        {{false, S_IFDIR | 01777, 0}, file, "the folder is writable by others"},
        {{false, S_IFDIR | 0755, 1001}, file, "the folder belongs to another user"},
        {folder, {true, S_IFREG | 0757, me}, "the file is writable by others"},
        {folder, {true, S_IFREG | 0755, 1001}, "the file belongs to another user"},
        {folder, {false, S_IFLNK | 0777, me}, "not a regular file"},
    };
    for (const auto& c : cases) EXPECT_EQ(ksh::RefusalReason(c.folder, c.file, me), c.reason);
}

// An absent folder counts like an empty one: the scan returns an empty list.
TEST(ModuleLoader, MissingOrEmptyFolderListsNothing) {
    test::HostFolder host;
    ksh::ModuleLoader loader;
    EXPECT_TRUE(loader.ReadModules(host.modules()).empty());
    EXPECT_TRUE(loader.ReadModules(host.root() / "none").empty());
    const auto paths = ksh::StartUpActions(host.root());
    EXPECT_EQ(paths.exePath, host.root());
    EXPECT_EQ(paths.modulesPath, host.root() / "Modules");
}

}  // namespace
