// Runs the start gate in a window of its own and prints whether the program could start.
#include "setup/first_run_setup.h"

#include <QApplication>
#include <QWidget>

#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* root = new QWidget;
    const bool ok = run_first_run_setup(root);
    std::cout << "setup_ok: " << (ok ? "true" : "false") << std::endl;
    delete root;
    return ok ? 0 : 1;
}
