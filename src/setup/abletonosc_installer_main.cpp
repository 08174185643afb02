// Installs the AbletonOSC script folder into Live's user library and prints the result as JSON.
#include "setup/abletonosc_installer.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const InstallResult result = install_abletonosc(false);
        std::cout << format_install_result(result) << std::flush;
        return result.value("ok", false) ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "abletonosc_installer: " << error.what() << std::endl;
        return 2;
    }
}
