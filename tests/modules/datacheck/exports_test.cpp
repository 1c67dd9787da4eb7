// The plug-in module as the host sees it: its exports through dlopen, its names in the host's
// language from the dictionary beside it, and the name buffer's bounds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "ksh/lang.h"
#include "ksh/plugin_api.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Language settings are kept in a temporary folder that the environment variable names, so a test
// neither reads nor changes the user's own.
class ModuleExports : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(settings());
        ::setenv("KORVAN_USER_SETTINGS_DIR", settings().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KORVAN_USER_SETTINGS_DIR"); }

    fs::path settings() const { return temp.path() / "settings"; }
    // Tests call this between two calls into a module that is already loaded, so the module has to
    // look the language up anew each time and not just once at loading.
    void useLanguage(const std::string& name) {
        platform::SettingsStore store(platform::SettingsScope::User, settings());
        ASSERT_TRUE(ksh::WriteLanguage(store, name));
    }
    // A copy of the module in a Modules folder of its own, with the given dictionary text.
    void* loadCopy(const std::string& name, const std::string& dictionary) {
        // A separate file for each name matters: dlopen returns the existing handle for a file it
        // has already loaded, and the copy would then share state and dictionary with the earlier
        // one.
        const auto folder = temp.path() / name / "Modules";
        fs::create_directories(folder);
        fs::copy_file(KORVAN_DATACHECK_MODULE, folder / "DataCheck.so");
        // An empty text makes no file at all, which is the case of a module without a dictionary.
        if (!dictionary.empty()) std::ofstream(folder / "DataCheck.mld") << dictionary;
        void* handle = ::dlopen((folder / "DataCheck.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        return handle;
    }
    // The buffer handed to the module and the reader use the same limit. A symbol that is not
    // exported gives "<missing>", so a comparison fails readably instead of calling through a null
    // pointer.
    static std::string Call(void* module, const char* symbol, std::int32_t maxLen = 255) {
        auto fn = reinterpret_cast<TGetModuleName>(::dlsym(module, symbol));
        if (!fn) return "<missing>";
        std::array<unsigned char, KSH_NAME_BUFFER_SIZE> buffer{};
        fn(buffer.data(), maxLen);
        return ksh::ReadModuleString(buffer.data(), maxLen);
    }

    test::TempFolder temp;
};

TEST_F(ModuleExports, TheBuiltModuleExportsWhatTheHostCalls) {
    void* module = ::dlopen(KORVAN_DATACHECK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    for (const char* symbol :
         {"GetModuleName", "GetModuleDesc", "Execute", "LargeImage", "SmallImage"})
        EXPECT_NE(::dlsym(module, symbol), nullptr) << symbol;
    // Neither symbol may be exported, so adding one to the module means changing this test as
    // well.
    EXPECT_EQ(::dlsym(module, "Configure"), nullptr);
    EXPECT_EQ(::dlsym(module, "ExecutePackage"), nullptr);
    // LargeImage is exported data, so dlsym gives the address of the structure itself and there is
    // nothing to call.
    const auto* large = static_cast<const KshImage*>(::dlsym(module, "LargeImage"));
    ASSERT_NE(large, nullptr);
    EXPECT_GT(large->size, 54u);
    EXPECT_EQ(large->data[0], 'B');

    EXPECT_EQ(Call(module, "GetModuleName"), "Database Information");
    EXPECT_EQ(Call(module, "GetModuleDesc"), "Gets database information");
    useLanguage("German");
    EXPECT_EQ(Call(module, "GetModuleName"), "Datenbankinformationen");
    useLanguage("Russian");
    EXPECT_EQ(Call(module, "GetModuleDesc"), "Собирает сведения о базе данных");
}

TEST_F(ModuleExports, ALanguageThatCannotBeShownFallsBackToTheFirst) {
    // The entry holds the English key, then one column for each further language. Old is declared
    // as KOI8-R and cannot be shown, so the result is "Datenbank" from the first of those columns,
    // neither "OLD" nor the English key.
    void* module = loadCopy("fallback",
                            "KVDICT\t1\nlanguage\t0\tEnglish\tEnglish\tUTF-8\n"
                            "language\t1\tGerman\tDeutsch\tUTF-8\n"
                            "language\t2\tOld\tOld\tKOI8-R\n"
                            "entry\tDatabase Information\tDatenbank\tOLD\n");
    useLanguage("Old");
    EXPECT_EQ(Call(module, "GetModuleName"), "Datenbank");
    // Without a dictionary the texts stay English.
    void* bare = loadCopy("bare", "");
    useLanguage("German");
    EXPECT_EQ(Call(bare, "GetModuleName"), "Database Information");
}

TEST_F(ModuleExports, TheNameNeverLeavesTheHostsBuffer) {
    void* module = ::dlopen(KORVAN_DATACHECK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto name = reinterpret_cast<TGetModuleName>(::dlsym(module, "GetModuleName"));
    ASSERT_NE(name, nullptr);
    // The 16 bytes past the agreed size act as a guard: filled with 0xAA, they reveal any write
    // beyond the buffer.
    std::array<unsigned char, KSH_NAME_BUFFER_SIZE + 16> buffer;
    buffer.fill(0xAA);
    // The limit claimed here is far larger than the real buffer, so the module has to keep to the
    // fixed size by itself.
    name(buffer.data(), 100000);
    // The first byte holds the length: "Database Information" has 20 characters.
    EXPECT_EQ(buffer[0], 20);
    for (std::size_t i = KSH_NAME_BUFFER_SIZE; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA);
    // With a limit of 8 the text is cut after exactly "Database"; the limit counts characters and
    // leaves out the length byte.
    name(buffer.data(), 8);
    EXPECT_EQ(ksh::ReadModuleString(buffer.data(), 8), "Database");
    name(nullptr, 255);  // nothing to write to: nothing happens
}

}  // namespace
