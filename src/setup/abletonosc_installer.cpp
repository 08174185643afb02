/*
 * Finds the program's resources and the user's folders, keeps a small JSON state file under the
 * application support directory, and copies the bundled AbletonOSC folder into Live's Remote
 * Scripts directory. The path helpers take a system name, so each system's layout can be computed
 * on any host. app_support_dir creates its folder on every call, so reading or writing the state
 * can throw SetupError. install_abletonosc copies into a hidden staging folder, moves any existing
 * copy aside to a timestamped backup, renames the staging folder into place, and only then records
 * the install in the state file. The state file is replaced through a temporary file and a rename,
 * never rewritten in place.
 */
#include "abletonosc_installer.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Name prefix of staging folders; remove_stale_staging deletes any entry that starts with it, so
// no other folder in Remote Scripts should use it.
constexpr const char* STAGING_PREFIX = ".AbletonOSC.installing-";

// Returns the variable only when it is set and non-empty, so an empty HOME falls through to the
// next source in home_dir. On Windows the name is widened byte by byte, which suits only ASCII
// names like the ones passed here.
std::optional<fs::path> env_path(const char* name) {
#ifdef _WIN32
    std::wstring wide(name, name + std::strlen(name));
    if (const wchar_t* value = _wgetenv(wide.c_str()); value && *value)
        return fs::path(value);
#else
    if (const char* value = std::getenv(name); value && *value)
        return fs::path(value);
#endif
    return std::nullopt;
}

// Builds the message for a failed copy: the system's error text, then the one or two paths
// involved, e.g. "No such file or directory: /a/x -> /b/x".
std::string describe(const fs::filesystem_error& error) {
    std::string text = error.code().message();
    if (!error.path1().empty())
        text += ": " + path_text(error.path1());
    if (!error.path2().empty())
        text += " -> " + path_text(error.path2());
    return text;
}

// The is_directory check after creation catches a path that exists but is not a folder, and gives
// that case its own message.
void ensure_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw SetupError("cannot create folder " + path_text(dir) + ": " + ec.message());
    if (!fs::is_directory(dir, ec))
        throw SetupError("cannot create folder " + path_text(dir) + ": a file of that name is in the way");
}

// Hex digits from two draws of the random device, plus the process id on systems other than
// Windows, so that a clash between the names of separate runs is unlikely.
std::string unique_suffix() {
    std::random_device device;
    std::ostringstream out;
    out << std::hex << device() << device();
#ifndef _WIN32
    out << '-' << std::dec << ::getpid();
#endif
    return out.str();
}

// Copies a folder tree, following symbolic links to what they point at, and keeps the permission bits and
// modification times of files and folders. Throws filesystem_error on the first failure.
void copy_tree(const fs::path& from, const fs::path& to) {
    // Throws on failure, so the copy never goes on into a folder that could not be made.
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path source = entry.path();
        const fs::path target = to / source.filename();
        // fs::status follows links, so a link to a folder is copied as a folder and a link to a
        // file is copied as that file's content.
        const fs::file_status status = fs::status(source);
        if (fs::is_directory(status)) {
            copy_tree(source, target);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(source, target);
            // The source's permission bits replace the new file's, and its modification time is
            // copied, so the installed files match the bundle.
            fs::permissions(target, status.permissions(), fs::perm_options::replace);
            fs::last_write_time(target, fs::last_write_time(source));
        } else if (status.type() == fs::file_type::not_found) {
            throw fs::filesystem_error("broken link", source,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        } else {
            throw fs::filesystem_error("not a regular file", source,
                                       std::make_error_code(std::errc::invalid_argument));
        }
    }
    // The folder's own permissions and time are set last, after its entries are written. Adding
    // entries would change its modification time, and a read-only mode could block the writes.
    fs::permissions(to, fs::status(from).permissions(), fs::perm_options::replace);
    fs::last_write_time(to, fs::last_write_time(from));
}

// Staging folders left behind by an install that was interrupted (the process killed mid-copy).
void remove_stale_staging(const fs::path& dir) {
    // Listing errors end the scan and removal failures are ignored, so a cleanup problem never
    // stops the install itself.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // rfind at position 0 works as a starts-with test.
        if (name.rfind(STAGING_PREFIX, 0) == 0) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Python-like truthiness: null, false, 0, 0.0, "", [], {} and empty binary count as false, and so
// does discarded, the marker of a failed parse.
bool json_truthy(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
        return false;
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
        return !value.empty();
    case nlohmann::ordered_json::value_t::binary:
        return !value.get_binary().empty();
    }
    // Reached only if the type holds a value not listed above.
    return false;
}

// Writes a temporary file beside the target and renames it over the target, so readers see either
// the old content or the whole new content. fail removes the temporary file and throws SetupError
// with the error number's text.
void write_file_atomically(const fs::path& target, const std::string& text) {
    const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp-" + unique_suffix());
    const auto fail = [&](const std::string& what, int error_number) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw SetupError("cannot write " + path_text(target) + ": " + what + ": " +
                         std::generic_category().message(error_number));
    };

#ifdef _WIN32
    // Mode x makes the open fail if the name already exists, so an existing file is never written
    // into.
    std::FILE* file = _wfopen(temp.c_str(), L"wbx");
#else
    std::FILE* file = std::fopen(temp.c_str(), "wbx");
#endif
    if (!file)
        fail("cannot create a temporary file", errno);
    // Empty text skips fwrite and produces an empty file.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        const int error_number = errno;
        std::fclose(file);
        fail("write failed", error_number);
    }
    // The data is flushed and synced before the rename, so the new name never points at data that
    // is still only in memory.
    if (std::fflush(file) != 0) {
        const int error_number = errno;
        std::fclose(file);
        fail("write failed", error_number);
    }
#ifdef _WIN32
    _commit(_fileno(file));
#else
    ::fsync(fileno(file));
#endif
    if (std::fclose(file) != 0)
        fail("write failed", errno);

    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec)
        fail("cannot replace the file", ec.value());
#ifndef _WIN32
    // Make the rename itself durable; a failure here leaves a complete file either way.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

// Prefers Qt's application directory when an application object exists. Otherwise it uses
// /proc/self/exe on Linux, and as a last resort the working directory.
fs::path executable_dir() {
    if (QCoreApplication::instance())
        return fs::path(QCoreApplication::applicationDirPath().toStdString());
#ifdef __linux__
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self.parent_path();
#endif
    return fs::current_path();
}

} // namespace

std::string current_os_name() {
#if defined(__APPLE__)
    return "Darwin";
#elif defined(_WIN32)
    return "Windows";
#else
    return "Linux";
#endif
}

// Resolves links first and falls back to the given path if that fails. Example: /opt/x/bin,
// holding no assets/ and not named MacOS, gives /opt/x/share/mavrin when that folder exists;
// otherwise the folder itself is returned.
fs::path base_dir_for(const fs::path& executable_dir) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(executable_dir, ec);
    const fs::path dir = ec ? executable_dir : resolved;
    if (fs::is_directory(dir / "assets", ec))
        return dir;
    if (dir.filename() == "MacOS" && fs::is_directory(dir.parent_path() / "Resources", ec))
        return dir.parent_path() / "Resources";
    if (const fs::path shared = dir.parent_path() / "share" / "mavrin"; fs::is_directory(shared, ec))
        return shared;
    return dir;
}

fs::path base_dir() {
    return base_dir_for(executable_dir());
}

fs::path home_dir() {
    if (auto home = env_path("HOME"))
        return *home;
    if (auto profile = env_path("USERPROFILE"))
        return *profile;
#ifndef _WIN32
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return fs::path(entry->pw_dir);
#endif
    return fs::path(QDir::homePath().toStdString());
}

// Darwin gives ~/Library/Application Support/Mavrin, Windows gives %APPDATA%\Mavrin (or the home
// folder when APPDATA is unset or empty), and other systems give ~/.mavrin. The folder is created
// before the path is returned.
fs::path app_support_dir(std::string_view os) {
    fs::path dir;
    if (os == "Darwin") {
        dir = home_dir() / "Library" / "Application Support" / APP_NAME;
    } else if (os == "Windows") {
        dir = env_path("APPDATA").value_or(home_dir()) / APP_NAME;
    } else {
        dir = home_dir() / ".mavrin";
    }
    ensure_directory(dir);
    return dir;
}

fs::path setup_state_path(std::string_view os) {
    return app_support_dir(os) / "setup_state.json";
}

fs::path ableton_remote_scripts_dir(std::string_view os) {
    // Live's default user library sits under Documents on Windows and under Music elsewhere.
    const char* library_parent = os == "Windows" ? "Documents" : "Music";
    return home_dir() / library_parent / "Ableton" / "User Library" / "Remote Scripts";
}

fs::path source_abletonosc_dir(const fs::path& base) {
    return base / "vendor" / "AbletonOSC";
}

fs::path target_abletonosc_dir(std::string_view os) {
    return ableton_remote_scripts_dir(os) / "AbletonOSC";
}

// On Windows the wide native path is converted to UTF-8 bytes; elsewhere the native bytes are
// returned as they are.
std::string path_text(const fs::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// Splits the time into whole seconds and the remaining microseconds. Example: 12:00:00.25 UTC
// gives "…T12:00:00.250000+00:00", while exactly 12:00:00 gives "…T12:00:00+00:00".
std::string iso_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto micros = duration_cast<microseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string result = text;
    if (micros != 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        result += fraction;
    }
    return result + "+00:00";
}

std::string now_iso() {
    return iso_timestamp(std::chrono::system_clock::now());
}

// Local time to the second, formatted as fifteen characters: eight digits, an underscore and six
// digits.
std::string backup_stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

bool state_value_empty(const SetupState& state, const std::string& key) {
    const auto it = state.find(key);
    return it == state.end() || !json_truthy(*it);
}

// Each failure returns an empty object: a missing file, an open error, a read error, text that is
// not JSON, or JSON that is not an object. parse with exceptions turned off marks bad text as
// discarded instead of throwing.
SetupState read_setup_state() {
    const fs::path path = setup_state_path();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return SetupState::object();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return SetupState::object();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return SetupState::object();
    SetupState value = SetupState::parse(text.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return SetupState::object();
    return value;
}

std::string serialize_setup_state(const SetupState& data) {
    try {
        // Non-ASCII text stays as UTF-8. Invalid UTF-8 in a string makes dump throw, and that
        // becomes SetupError.
        return data.dump(2, ' ', false);
    } catch (const nlohmann::json::exception& error) {
        throw SetupError(std::string("cannot encode the setup state: ") + error.what());
    }
}

void write_setup_state(const SetupState& data) {
    const std::string text = serialize_setup_state(data);
    write_file_atomically(setup_state_path(), text);
}

// Reads the bundle under base and targets Live's folder for the host system. The result lambda
// builds each returned object with ok, reason, src and dst, in that order.
InstallResult install_abletonosc(bool force, const fs::path& base) {
    const fs::path src = source_abletonosc_dir(base);
    const fs::path dst = target_abletonosc_dir();
    const auto result = [&](bool ok, const char* reason) {
        InstallResult r;
        r["ok"] = ok;
        r["reason"] = reason;
        r["src"] = path_text(src);
        r["dst"] = path_text(dst);
        return r;
    };

    std::error_code ec;
    if (!fs::exists(src, ec))
        return result(false, "bundled_abletonosc_missing");

    const fs::path scripts_dir = dst.parent_path();
    ensure_directory(scripts_dir);

    // An existing target is left untouched unless force is set. Only the state file is updated to
    // say it is installed, and any earlier install time is kept.
    const bool present = fs::exists(dst, ec);
    if (present && !force) {
        SetupState state = read_setup_state();
        state["abletonosc_installed"] = true;
        state["abletonosc_path"] = path_text(dst);
        if (state_value_empty(state, "abletonosc_installed_at"))
            state["abletonosc_installed_at"] = now_iso();
        write_setup_state(state);
        return result(true, "already_installed");
    }

    // The copy goes to a hidden staging folder first and takes the target's name only when complete, so
    // an interrupted or failed copy never leaves a folder that later counts as installed.
    remove_stale_staging(scripts_dir);
    const fs::path staging = scripts_dir / (STAGING_PREFIX + unique_suffix());
    try {
        copy_tree(src, staging);
    } catch (const fs::filesystem_error& error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw SetupError("cannot copy " + path_text(src) + " to " + path_text(dst) + ": " + describe(error));
    }

    // This happens only when a copy is being replaced: the old folder is renamed to
    // AbletonOSC.backup_<local stamp> beside it before the new one takes its name.
    std::optional<fs::path> backup;
    if (present) {
        backup = scripts_dir / ("AbletonOSC.backup_" + backup_stamp(std::chrono::system_clock::now()));
        fs::rename(dst, *backup, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            throw SetupError("cannot move " + path_text(dst) + " aside to " + path_text(*backup) + ": " +
                             ec.message());
        }
    }
    // If moving the new copy in fails, the backup is renamed back so the earlier installation
    // returns, and then the staging folder is removed.
    fs::rename(staging, dst, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::error_code ignored;
        if (backup)
            fs::rename(*backup, dst, ignored);
        fs::remove_all(staging, ignored);
        throw SetupError("cannot move the new copy into " + path_text(dst) + ": " + reason);
    }

    // The state is written only once the new folder is in place. verified goes back to false and
    // stays false until mark_setup_completed sets it after a probe answers.
    SetupState state = read_setup_state();
    state["abletonosc_installed"] = true;
    state["abletonosc_verified"] = false;
    state["abletonosc_path"] = path_text(dst);
    state["abletonosc_installed_at"] = now_iso();
    if (backup)
        state["backup_path"] = path_text(*backup);
    write_setup_state(state);

    InstallResult r = result(true, "installed");
    // backup_path is null when nothing was replaced.
    r["backup_path"] = backup ? nlohmann::ordered_json(path_text(*backup)) : nlohmann::ordered_json(nullptr);
    return r;
}

// Unlike the state file, this output escapes non-ASCII and replaces invalid UTF-8 instead of
// throwing.
std::string format_install_result(const InstallResult& result) {
    return result.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
