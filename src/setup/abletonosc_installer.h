#pragma once

// Where things live on disk, the setup-state file, and the installer of the AbletonOSC script folder.
// Everything here runs on the GUI thread (or in the installer's own command-line run).

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr const char* APP_NAME = "Mavrin";

// The setup-state file's object and the installer's result: JSON objects that keep their member order.
using SetupState = nlohmann::ordered_json;
using InstallResult = nlohmann::ordered_json;

// A file-system failure during setup (a folder that cannot be created, a copy that fails, a state file
// that cannot be written). The message says what was attempted and why it failed.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Darwin", "Windows" or "Linux": the system this program was built for. Path functions take the system
// name as an argument (defaulting to this one) so that every system's layout can be checked anywhere.
std::string current_os_name();

// The directory that holds the program's resources (assets, setup_assets, vendor/AbletonOSC).
std::filesystem::path base_dir();
// The same decision for a given executable directory: the directory itself when it holds assets/ (the
// build tree), Contents/Resources of a macOS bundle, <prefix>/share/mavrin of an installed tree.
std::filesystem::path base_dir_for(const std::filesystem::path& executable_dir);

// The user's home: HOME, else USERPROFILE, else the account's home as the system knows it.
std::filesystem::path home_dir();

// Created with all missing parents at every call; throws SetupError when that fails.
std::filesystem::path app_support_dir(std::string_view os = current_os_name());
std::filesystem::path setup_state_path(std::string_view os = current_os_name());
std::filesystem::path ableton_remote_scripts_dir(std::string_view os = current_os_name());
std::filesystem::path source_abletonosc_dir(const std::filesystem::path& base = base_dir());
std::filesystem::path target_abletonosc_dir(std::string_view os = current_os_name());

// The platform's native text of a path, as UTF-8.
std::string path_text(const std::filesystem::path& path);

// UTC in ISO 8601 with microseconds (left out when exactly zero) and "+00:00".
std::string now_iso();
std::string iso_timestamp(std::chrono::system_clock::time_point when);
// Local time as YYYYmmdd_HHMMSS, the suffix of a backup folder's name.
std::string backup_stamp(std::chrono::system_clock::time_point when);

// A missing, unreadable or malformed file, or one that holds no JSON object, reads as an empty object.
// Throws SetupError only when the application support directory cannot be created.
SetupState read_setup_state();
// Replaces the file's content atomically (temporary file beside it, then a rename), so a failed or
// interrupted write leaves the earlier file as it was. Throws SetupError on any failure.
void write_setup_state(const SetupState& data);
// The file's exact text: 2-space indent, non-ASCII as is, no line break after the closing brace.
std::string serialize_setup_state(const SetupState& data);

// Copies the bundled script folder into Live's remote-scripts directory. Returns "installed",
// "already_installed" or "bundled_abletonosc_missing"; throws SetupError when the file system fails, and
// then never leaves a partial folder under the target's name.
InstallResult install_abletonosc(bool force = false, const std::filesystem::path& base = base_dir());

// The command-line form of a result: 2-space indent, non-ASCII as \u escapes, then a line break.
std::string format_install_result(const InstallResult& result);

// A stored value counts as empty when missing, null, false, 0 or "".
bool state_value_empty(const SetupState& state, const std::string& key);
