// Asks Live once (for up to 5 s) whether the AbletonOSC script answers, and prints the result on one line.
#include "setup/abletonosc_check.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const ProbeResult result = check_abletonosc(5.0);
    std::cout << format_probe_result(result) << std::endl;
    return result.value("ok", false) ? 0 : 1;
}
