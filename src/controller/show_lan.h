#pragma once

#include <atomic>
#include <filesystem>

// Fixed settings of the program: there is no configuration file and no command-line option.
inline constexpr const char* ABLETON_HOST = "127.0.0.1";
inline constexpr int ABLETON_PORT = 11000;
inline constexpr const char* LISTEN_HOST = "127.0.0.1";
inline constexpr int LISTEN_PORT = 11001;
inline constexpr const char* WEB_HOST = "0.0.0.0";
inline constexpr int WEB_PORT = 8765;

class AbletonLANController;

// The one controller, published once it is fully constructed. HTTP handlers read it and answer
// "not ready" while it is empty.
extern std::atomic<AbletonLANController*> APP_INSTANCE;

// Resource paths relative to the base directory.
std::filesystem::path logo_path(const std::filesystem::path& base_dir);
std::filesystem::path icon_path(const std::filesystem::path& base_dir);
