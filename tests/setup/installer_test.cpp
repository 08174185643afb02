// Paths, the setup-state file and the script installer, each on a throwaway home.
#include "setup/abletonosc_installer.h"
#include "setup_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>

#include <sys/resource.h>

using namespace setup_test;
using nlohmann::ordered_json;

namespace {

const std::regex ISO_UTC(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");

class SetupStateTest : public TempHome {};
class InstallerTest : public TempHome {};

} // namespace

TEST_F(SetupStateTest, FileIsWrittenByteForByte) {
    SetupState state;
    state["setup_completed"] = true;
    state["abletonosc_path"] = "/Users/José/Music/Ableton/User Library/Remote Scripts/AbletonOSC";
    state["count"] = 3;
    state["nested"] = {{"b", 1}, {"a", ordered_json::array({1, "dos"})}};
    state["empty"] = ordered_json::object();
    state["abletonosc_verified"] = false;
    write_setup_state(state);

    EXPECT_EQ(read_file(state_file()),
              "{\n"
              "  \"setup_completed\": true,\n"
              "  \"abletonosc_path\": \"/Users/José/Music/Ableton/User Library/Remote "
              "Scripts/AbletonOSC\",\n"
              "  \"count\": 3,\n"
              "  \"nested\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": [\n"
              "      1,\n"
              "      \"dos\"\n"
              "    ]\n"
              "  },\n"
              "  \"empty\": {},\n"
              "  \"abletonosc_verified\": false\n"
              "}");
    // An empty object serializes to just "{}", with no newline inside, the same as the "empty"
    // member above.
    EXPECT_EQ(serialize_setup_state(SetupState::object()), "{}");
}

// ordered_json keeps members in file order, so a read-modify-write cycle leaves unrelated keys
// where they were and appends new ones at the end: zeta, setup_completed, alpha, then new_key.
TEST_F(SetupStateTest, ReadingKeepsMemberOrderAndUnknownKeys) {
    write_file(state_file(), "{\"zeta\": 1, \"setup_completed\": false, \"alpha\": {\"x\": [1, 2]}}");
    SetupState state = read_setup_state();
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"zeta", "setup_completed", "alpha"}));
    state["setup_completed"] = true;
    state["new_key"] = "é";
    write_setup_state(state);
    EXPECT_EQ(keys_of(read_setup_state()),
              (std::vector<std::string>{"zeta", "setup_completed", "alpha", "new_key"}));
    // Searching for the raw text only succeeds if the writer keeps the non-ASCII value unescaped.
    EXPECT_NE(read_file(state_file()).find("\"new_key\": \"é\""), std::string::npos);
}

// Each unreadable or non-object content gives an empty object instead of an exception, so a bad
// file reads like a first run. This includes a second document after the first ("{} {}"), which a
// strict parser rejects.
TEST_F(SetupStateTest, AnythingButAnObjectReadsAsEmpty) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"missing file", std::nullopt},
        {"empty file", ""},
        {"broken JSON", "{\"setup_completed\": tr"},
        {"array", "[1, 2, 3]"},
        {"number", "42"},
        {"string", "\"setup_completed\""},
        {"null", "null"},
        {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}"},
        {"two objects", "{} {}"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        std::error_code ec;
        // Clears whatever the previous case left, using an error_code so an absent path does not
        // throw; the nullopt case then really has no file.
        fs::remove_all(state_file(), ec);
        if (content)
            write_file(state_file(), *content);
        const SetupState state = read_setup_state();
        EXPECT_TRUE(state.is_object());
        EXPECT_TRUE(state.empty());
    }
    // A folder where the file should be reads as empty too.
    fs::remove_all(state_file());
    fs::create_directories(state_file());
    EXPECT_TRUE(read_setup_state().empty());
}

// Reading alone creates the support folder but writes no state file. The expected .mavrin location
// matches the Linux and other-system rows of PathsPerSystem.
TEST_F(SetupStateTest, ReadingOnAFreshAccountCreatesTheSupportFolder) {
    ASSERT_FALSE(fs::exists(home() / ".mavrin"));
    EXPECT_TRUE(read_setup_state().empty());
    EXPECT_TRUE(fs::is_directory(home() / ".mavrin"));
    EXPECT_FALSE(fs::exists(state_file()));
}

// The write is expected to go to a temporary file in the same folder and replace the real file
// only when complete. The size limit makes that temporary write fail, so the old bytes survive and
// no temporary name remains.
TEST_F(SetupStateTest, AFailedWriteLeavesTheEarlierFileIntact) {
    SetupState original;
    original["setup_completed"] = true;
    write_setup_state(original);
    const std::string before = read_file(state_file());

    // A disk that fills up mid-write: the process may not write files past a few bytes.
    SetupState big = original;
    // The 4096 bytes of padding push the serialized state far past the 64-byte limit set below, so
    // the write is sure to hit it.
    big["padding"] = std::string(4096, 'x');
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the write fail with an error instead, which should come back as SetupError.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit drops to 64 bytes and the hard limit is unchanged, so the process can
    // raise it back to the saved value afterward.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    std::string error;
    try {
        write_setup_state(big);
    } catch (const SetupError& e) {
        error = e.what();
    }
    // Restored before any expectation runs, so the checks below and later tests can write files
    // normally whether or not anything was thrown.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    // The message must mention "cannot write"; streaming error shows what was actually thrown, or
    // an empty string if the write did not throw.
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(read_file(state_file()), before);
    // Only the real state file may remain in the support folder, so any leftover temporary name
    // shows up as an extra entry.
    EXPECT_EQ(names_in(home() / ".mavrin"), std::vector<std::string>{"setup_state.json"})
        << "temporary file left";
}

TEST_F(SetupStateTest, WriteFailuresReachTheCaller) {
    // The file's place taken by a folder: the rename cannot replace it.
    fs::create_directories(state_file() / "inside");
    // The folder at the file's path makes the final replacement fail. The exception must surface,
    // and the listing must then hold only the blocking folder's name.
    EXPECT_THROW(write_setup_state(SetupState{{"a", 1}}), SetupError);
    EXPECT_EQ(names_in(home() / ".mavrin"), std::vector<std::string>{"setup_state.json"});

    // The support folder's place taken by a file: neither reading nor writing can create it.
    fs::remove_all(home() / ".mavrin");
    write_file(home() / ".mavrin", "not a folder");
    // With a regular file named .mavrin, the support folder cannot be created. Writing throws, and
    // so does reading, unlike the parse failures above, which read as empty.
    EXPECT_THROW(write_setup_state(SetupState{{"a", 1}}), SetupError);
    EXPECT_THROW(read_setup_state(), SetupError);
}

// iso_timestamp always ends in +00:00 and omits the fraction when the microseconds are zero.
// Otherwise it zero-pads the fraction to six digits, so 7 µs prints as ".000007".
TEST(Timestamps, IsoFormInUtcWithMicroseconds) {
    using namespace std::chrono;
    const sys_days day = sys_days{year{2025} / 3 / 2};
    const struct {
        system_clock::time_point when;
        const char* text;
    } cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
        {day + hours(19) + minutes(4) + seconds(5), "2025-03-02T19:04:05+00:00"},
        {day + seconds(5) + microseconds(123456), "2025-03-02T00:00:05.123456+00:00"},
        {day + microseconds(7), "2025-03-02T00:00:00.000007+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iso_timestamp(c.when), c.text);
    // now_iso changes on every call, so only its shape is checked; it may or may not carry a
    // fraction, and ISO_UTC accepts both.
    EXPECT_TRUE(std::regex_match(now_iso(), ISO_UTC)) << now_iso();
}

// backup_stamp uses local time, not UTC. The expected text is built with localtime_r and strftime
// from the same time point, so the test holds in any time zone, e.g. "20250302_190405".
TEST(Timestamps, BackupStampIsLocalDateAndTime) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%d_%H%M%S", &local);
    EXPECT_EQ(backup_stamp(now), expected);
    EXPECT_TRUE(std::regex_match(backup_stamp(now), std::regex(R"(\d{8}_\d{6})")));
}

// The system name is passed in, so every platform's rules run on this machine. APPDATA matters
// only for "Windows", which falls back to the home folder itself without it. Linux ignores
// APPDATA, and other names such as FreeBSD get the .mavrin default.
TEST_F(SetupStateTest, PathsPerSystem) {
    const fs::path appdata = scratch() / "Roaming";
    const struct {
        const char* os;
        std::optional<fs::path> appdata;
        fs::path support;
        fs::path scripts;
    } cases[] = {
        {"Darwin", std::nullopt, home() / "Library" / "Application Support" / "Mavrin",
         home() / "Music" / "Ableton" / "User Library" / "Remote Scripts"},
        {"Windows", appdata, appdata / "Mavrin",
         home() / "Documents" / "Ableton" / "User Library" / "Remote Scripts"},
        {"Windows", std::nullopt, home() / "Mavrin",
         home() / "Documents" / "Ableton" / "User Library" / "Remote Scripts"},
        {"Linux", appdata, home() / ".mavrin",
         home() / "Music" / "Ableton" / "User Library" / "Remote Scripts"},
        {"FreeBSD", std::nullopt, home() / ".mavrin",
         home() / "Music" / "Ableton" / "User Library" / "Remote Scripts"},
    };
    for (const auto& c : cases) {
        // Labels the failing row, since "Windows" appears twice and the two rows differ only in
        // APPDATA.
        SCOPED_TRACE(std::string(c.os) + (c.appdata ? " with APPDATA" : ""));
        if (c.appdata)
            setenv("APPDATA", c.appdata->c_str(), 1);
        else
            unsetenv("APPDATA");
        EXPECT_EQ(app_support_dir(c.os), c.support);
        EXPECT_TRUE(fs::is_directory(c.support)) << "created at every call";
        EXPECT_EQ(setup_state_path(c.os), c.support / "setup_state.json");
        EXPECT_EQ(ableton_remote_scripts_dir(c.os), c.scripts);
        EXPECT_FALSE(fs::exists(c.scripts)) << "only the installer creates it";
        EXPECT_EQ(target_abletonosc_dir(c.os), c.scripts / "AbletonOSC");
    }
    // The bundled source is base/vendor/AbletonOSC, and the path is built whether or not it
    // exists.
    EXPECT_EQ(source_abletonosc_dir("/opt/mavrin"), fs::path("/opt/mavrin/vendor/AbletonOSC"));
}

// HOME wins. Without it USERPROFILE is used, and without both the final check only requires that
// some non-empty path comes back.
TEST_F(SetupStateTest, HomeComesFromTheEnvironment) {
    EXPECT_EQ(home_dir(), home());
    unsetenv("HOME");
    setenv("USERPROFILE", (scratch() / "profile").c_str(), 1);
    EXPECT_EQ(home_dir(), scratch() / "profile");
    unsetenv("USERPROFILE");
    EXPECT_FALSE(home_dir().empty()) << "the account's home from the system";
}

// base_dir_for canonicalizes the executable's folder and then matches a layout. An installed bin
// folder maps to <prefix>/share/mavrin and a bundle's Contents/MacOS to Contents/Resources. A
// build folder, or a folder matching no layout, maps to itself.
TEST_F(SetupStateTest, BaseDirectoryPerLayout) {
    const fs::path root = scratch() / "layouts";
    // Build tree: the executable's folder holds assets/.
    fs::create_directories(root / "build" / "bin" / "assets");
    // Installed tree: <prefix>/bin beside <prefix>/share/mavrin.
    fs::create_directories(root / "usr" / "bin");
    fs::create_directories(root / "usr" / "share" / "mavrin" / "assets");
    // macOS bundle: Contents/MacOS beside Contents/Resources.
    fs::create_directories(root / "Mavrin.app" / "Contents" / "MacOS");
    fs::create_directories(root / "Mavrin.app" / "Contents" / "Resources" / "assets");
    // A link to the build tree's folder resolves to the real folder.
    fs::create_directory_symlink(root / "build" / "bin", root / "linked-bin");
    fs::create_directories(root / "bare");

    EXPECT_EQ(base_dir_for(root / "build" / "bin"), fs::canonical(root / "build" / "bin"));
    EXPECT_EQ(base_dir_for(root / "usr" / "bin"), fs::canonical(root / "usr" / "share" / "mavrin"));
    EXPECT_EQ(base_dir_for(root / "Mavrin.app" / "Contents" / "MacOS"),
              fs::canonical(root / "Mavrin.app" / "Contents" / "Resources"));
    // The link is resolved before the layout is matched, so the result is the real build folder,
    // not root/linked-bin.
    EXPECT_EQ(base_dir_for(root / "linked-bin"), fs::canonical(root / "build" / "bin"));
    EXPECT_EQ(base_dir_for(root / "bare"), fs::canonical(root / "bare"));
}

// A first install follows links and keeps permission bits and modification times. The result has
// five keys in a fixed order, with backup_path null because nothing was moved aside.
TEST_F(InstallerTest, FirstInstallCopiesTheFolderAndRecordsIt) {
    const fs::path base = make_base();
    const fs::path src = source_abletonosc_dir(base);
    // A link inside the source is followed: what it points to is copied.
    write_file(scratch() / "elsewhere" / "shared.py", "# shared\n");
    // This link points outside the source tree; the target must receive a regular file holding the
    // linked file's contents.
    fs::create_symlink(scratch() / "elsewhere" / "shared.py", src / "shared.py");
    fs::permissions(src / "surface.py", fs::perms(0640), fs::perm_options::replace);
    // The time is set thirty days back, so a copy that reset times to now would be caught.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(src / "lib" / "osc.py", old_time);

    const InstallResult result = install_abletonosc(false, base);

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "src", "dst", "backup_path"}));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["reason"], "installed");
    EXPECT_EQ(result["src"], src.string());
    EXPECT_EQ(result["dst"], target().string());
    EXPECT_TRUE(result["backup_path"].is_null());

    EXPECT_EQ(names_in(target()),
              (std::vector<std::string>{"__init__.py", "lib", "shared.py", "surface.py"}));
    // Only the finished folder remains, so the staging folder used during the copy is gone.
    EXPECT_EQ(names_in(scripts_dir()), std::vector<std::string>{"AbletonOSC"}) << "no staging folder left";
    EXPECT_FALSE(fs::is_symlink(target() / "shared.py"));
    EXPECT_EQ(read_file(target() / "shared.py"), "# shared\n");
    EXPECT_EQ(fs::status(target() / "surface.py").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(target() / "lib" / "osc.py"), old_time);

    const SetupState state = read_setup_state();
    // Into an empty state, a fresh install writes these four keys in this order, with
    // abletonosc_verified reset to false.
    EXPECT_EQ(keys_of(state), (std::vector<std::string>{"abletonosc_installed", "abletonosc_verified",
                                                        "abletonosc_path", "abletonosc_installed_at"}));
    EXPECT_EQ(state["abletonosc_installed"], true);
    EXPECT_EQ(state["abletonosc_verified"], false);
    EXPECT_EQ(state["abletonosc_path"], target().string());
    EXPECT_TRUE(std::regex_match(state["abletonosc_installed_at"].get<std::string>(), ISO_UTC));
}

// The target's existence alone makes the install count as done, and nothing is copied. Unrelated
// keys stay, while abletonosc_installed and abletonosc_path are set. installed_at is kept only if
// it is a non-empty string; empty, null, false, zero and absent values get the current time.
TEST_F(InstallerTest, AlreadyInstalledCopiesNothingAndKeepsTheFirstTimestamp) {
    const fs::path base = make_base();
    const struct {
        const char* name;
        std::optional<ordered_json> stored; // "abletonosc_installed_at" before the call; none: key absent
        bool kept;
    } cases[] = {
        {"earlier timestamp", ordered_json("2024-01-02T03:04:05+00:00"), true},
        {"empty string", ordered_json(""), false},
        {"null", ordered_json(nullptr), false},
        {"false", ordered_json(false), false},
        {"zero", ordered_json(0), false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole home resets both the target and the state file between cases.
        fs::remove_all(home());
        // Anything under the target's name counts as installed, even an incomplete earlier copy.
        write_file(target() / "partial.py", "# half of an old copy\n");
        SetupState before;
        before["abletonosc_verified"] = true;
        before["backup_path"] = "/old/backup";
        if (c.stored)
            before["abletonosc_installed_at"] = *c.stored;
        write_setup_state(before);

        const InstallResult result = install_abletonosc(false, base);

        // The already-installed result has no backup_path key at all, whereas an install result
        // carries it even when it is null.
        EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "src", "dst"}));
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["reason"], "already_installed");
        EXPECT_EQ(names_in(target()), std::vector<std::string>{"partial.py"});
        const SetupState state = read_setup_state();
        EXPECT_EQ(state["abletonosc_verified"], true) << "untouched";
        EXPECT_EQ(state["backup_path"], "/old/backup") << "untouched";
        EXPECT_EQ(state["abletonosc_installed"], true);
        EXPECT_EQ(state["abletonosc_path"], target().string());
        const std::string installed_at = state["abletonosc_installed_at"].get<std::string>();
        if (c.kept)
            EXPECT_EQ(installed_at, c.stored->get<std::string>());
        else
            EXPECT_TRUE(std::regex_match(installed_at, ISO_UTC)) << installed_at;
    }
}

// The already-installed path writes three keys into an empty state and never adds
// abletonosc_verified, unlike a fresh install.
TEST_F(InstallerTest, AlreadyInstalledIntoAnEmptyStateWritesItsKeysInOrder) {
    write_file(target() / "__init__.py", "");
    install_abletonosc(false, make_base());
    EXPECT_EQ(
        keys_of(read_setup_state()),
        (std::vector<std::string>{"abletonosc_installed", "abletonosc_path", "abletonosc_installed_at"}));
}

// With force set, the existing target is renamed beside itself with a local timestamp and a fresh
// copy takes its place. The state records the backup, resets verified and gets a new installed_at.
// Existing keys keep their positions and backup_path is appended.
TEST_F(InstallerTest, ForcedReinstallMovesTheOldFolderAsideWithADatedName) {
    const fs::path base = make_base();
    write_file(target() / "old.py", "# the old copy\n");
    SetupState before;
    before["abletonosc_installed"] = true;
    before["abletonosc_verified"] = true;
    before["abletonosc_installed_at"] = "2024-01-02T03:04:05+00:00";
    write_setup_state(before);

    const InstallResult result = install_abletonosc(true, base);

    EXPECT_EQ(result["reason"], "installed");
    const std::string backup = result["backup_path"].get<std::string>();
    // The name is the target path plus ".backup_" and backup_stamp's eight digits, underscore and
    // six digits, e.g. AbletonOSC.backup_20250302_190405.
    const std::regex dated(".*/Remote Scripts/AbletonOSC\\.backup_\\d{8}_\\d{6}");
    EXPECT_TRUE(std::regex_match(backup, dated)) << backup;
    EXPECT_EQ(read_file(fs::path(backup) / "old.py"), "# the old copy\n");
    EXPECT_EQ(names_in(target()), (std::vector<std::string>{"__init__.py", "lib", "surface.py"}));

    const SetupState state = read_setup_state();
    EXPECT_EQ(state["backup_path"], backup);
    EXPECT_EQ(state["abletonosc_verified"], false);
    EXPECT_NE(state["abletonosc_installed_at"], "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(keys_of(state),
              (std::vector<std::string>{"abletonosc_installed", "abletonosc_verified",
                                        "abletonosc_installed_at", "abletonosc_path", "backup_path"}));
}

// Forcing with no existing target installs normally. The result's backup_path is null, and the
// older backup_path in the state is left alone, not cleared.
TEST_F(InstallerTest, ForcedReinstallWithoutATargetMakesNoBackup) {
    SetupState before;
    before["backup_path"] = "/an/older/backup";
    write_setup_state(before);

    const InstallResult result = install_abletonosc(true, make_base());

    EXPECT_EQ(result["reason"], "installed");
    EXPECT_TRUE(result["backup_path"].is_null());
    EXPECT_EQ(read_setup_state()["backup_path"], "/an/older/backup");
    EXPECT_EQ(names_in(scripts_dir()), std::vector<std::string>{"AbletonOSC"});
}

// The missing vendor folder is detected before anything is created: neither the scripts folder nor
// the support folder appears. The result still reports both paths, and it has no backup_path key.
TEST_F(InstallerTest, MissingBundledFolderChangesNothing) {
    const fs::path base = scratch() / "empty-base";
    fs::create_directories(base);

    const InstallResult result = install_abletonosc(false, base);

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "src", "dst"}));
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["reason"], "bundled_abletonosc_missing");
    EXPECT_EQ(result["src"], (base / "vendor" / "AbletonOSC").string());
    EXPECT_EQ(result["dst"], target().string());
    EXPECT_FALSE(fs::exists(home() / "Music"));
    EXPECT_FALSE(fs::exists(home() / ".mavrin"));
}

TEST_F(InstallerTest, NonAsciiHomeIsWrittenAsIsAndPrintedEscaped) {
    set_home(scratch() / "Música de José");
    const InstallResult result = install_abletonosc(false, make_base());
    ASSERT_EQ(result["reason"], "installed");

    const std::string file = read_file(state_file());
    EXPECT_NE(file.find("Música de José/Music/Ableton"), std::string::npos) << file;
    EXPECT_EQ(file.find("\\u"), std::string::npos);

    const std::string printed = format_install_result(result);
    EXPECT_NE(printed.find("M\\u00fasica de Jos\\u00e9"), std::string::npos) << printed;
    // Every byte must have its high bit clear, so any raw UTF-8 byte in the printed text fails the
    // check.
    EXPECT_TRUE(std::all_of(printed.begin(), printed.end(), [](char c) { return (c & 0x80) == 0; }));
    // The first sixteen characters are the brace, a newline, two spaces and the ok member, so
    // printing starts with ok and indents by two.
    EXPECT_EQ(printed.substr(0, 16), "{\n  \"ok\": true,\n");
    EXPECT_EQ(printed.back(), '\n');
}

// When the remote-scripts folder cannot be created, SetupError reaches the caller with a message
// naming it. No state file is written, so nothing records an install.
TEST_F(InstallerTest, UnwritableTargetIsReportedAndNothingCountsAsInstalled) {
    // Live's remote-scripts folder cannot be created: a file has its name.
    write_file(scripts_dir(), "in the way");
    try {
        install_abletonosc(false, make_base());
        FAIL() << "the failure must reach the caller";
    } catch (const SetupError& error) {
        EXPECT_NE(std::string(error.what()).find("Remote Scripts"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(state_file()));
}

// A dangling link makes the copy fail midway. The staging folder is removed, so no target exists
// for a later run to mistake for an install, and a later run with a whole source installs
// normally.
TEST_F(InstallerTest, CopyFailingHalfWayLeavesNoFolderThatCountsAsInstalled) {
    const fs::path base = make_base();
    const fs::path src = source_abletonosc_dir(base);
    // A link to nothing cannot be followed: the copy fails part-way through.
    fs::create_symlink(scratch() / "gone.py", src / "lib" / "zz_gone.py");

    EXPECT_THROW(install_abletonosc(false, base), SetupError);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(names_in(scripts_dir()).empty()) << "no staging folder left";
    EXPECT_FALSE(fs::exists(state_file()));

    // Once the source is whole again, the next start installs for real.
    fs::remove(src / "lib" / "zz_gone.py");
    EXPECT_EQ(install_abletonosc(false, base)["reason"], "installed");
    EXPECT_TRUE(fs::exists(target() / "lib" / "osc.py"));
}

// When a forced reinstall fails, the old folder is never moved aside. It stays under the target
// name unchanged, and no backup folder appears.
TEST_F(InstallerTest, FailedForcedReinstallKeepsTheOldFolderInPlace) {
    const fs::path base = make_base();
    fs::create_symlink(scratch() / "gone.py", source_abletonosc_dir(base) / "gone.py");
    write_file(target() / "old.py", "# the old copy\n");

    EXPECT_THROW(install_abletonosc(true, base), SetupError);
    EXPECT_EQ(names_in(scripts_dir()), std::vector<std::string>{"AbletonOSC"});
    EXPECT_EQ(read_file(target() / "old.py"), "# the old copy\n");
}

// A leftover staging folder with another suffix is not taken as the target, and the next install
// removes it, leaving only AbletonOSC.
TEST_F(InstallerTest, StagingLeftByAnInterruptedInstallIsClearedAndNeverCounts) {
    write_file(scripts_dir() / ".AbletonOSC.installing-dead" / "__init__.py", "# interrupted\n");
    EXPECT_EQ(install_abletonosc(false, make_base())["reason"], "installed");
    EXPECT_EQ(names_in(scripts_dir()), std::vector<std::string>{"AbletonOSC"});
}

// The copy completes before the state write fails, so the target exists. The next run therefore
// reports already_installed and records the state then.
TEST_F(InstallerTest, UnwritableStateFileIsReported) {
    fs::create_directories(state_file() / "blocked");
    EXPECT_THROW(install_abletonosc(false, make_base()), SetupError);
    // The folder itself is complete; once the state can be written the next start records it.
    fs::remove_all(state_file());
    EXPECT_EQ(install_abletonosc(false, make_base())["reason"], "already_installed");
    EXPECT_EQ(read_setup_state()["abletonosc_installed"], true);
}

// Runs the built installer with HOME set to a non-ASCII home. Its stdout must be the result JSON,
// spanning "{\n" to "}\n", with non-ASCII escaped and src taken from the binary's own folder.
TEST_F(InstallerTest, CommandLineRunPrintsTheResult) {
    set_home(scratch() / "José");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home().string()));
    process.setProcessEnvironment(env);
    process.start(QString(MAVRIN_BIN_DIR) + "/abletonosc_installer");
    // Waits at most 20 seconds, so a hung installer fails the test instead of blocking the suite.
    ASSERT_TRUE(process.waitForFinished(20000));
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const ordered_json printed = ordered_json::parse(out);
    EXPECT_EQ(keys_of(printed), (std::vector<std::string>{"ok", "reason", "src", "dst", "backup_path"}));
    EXPECT_EQ(printed["reason"], "installed");
    // The reported src is a canonical path, so the expected value canonicalizes MAVRIN_BIN_DIR as
    // well.
    EXPECT_EQ(printed["src"], (fs::canonical(MAVRIN_BIN_DIR) / "vendor" / "AbletonOSC").string());
    EXPECT_NE(out.find("Jos\\u00e9"), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, 2), "{\n");
    EXPECT_EQ(out.substr(out.size() - 2), "}\n");
    EXPECT_TRUE(fs::exists(target() / "__init__.py"));
}
