#pragma once

#include <filesystem>

class QWidget;

// The start gate: true when the program may start (setup done earlier, or done now in root).
bool run_first_run_setup(QWidget* root);

// The directory that holds the program's resources (assets, setup_assets, vendor/AbletonOSC).
std::filesystem::path base_dir();
