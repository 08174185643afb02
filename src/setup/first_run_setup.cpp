#include "first_run_setup.h"

#include <QCoreApplication>

// Until the first-run wizard exists, the gate lets every start through.
bool run_first_run_setup(QWidget*) {
    return true;
}

std::filesystem::path base_dir() {
    std::error_code ec;
    const std::filesystem::path dir = QCoreApplication::applicationDirPath().toStdString();
    const auto resolved = std::filesystem::canonical(dir, ec);
    return ec ? dir : resolved;
}
