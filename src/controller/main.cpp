// The program: one window, the start gate, then the controller until the window closes.
#include "controller/controller.h"
#include "setup/first_run_setup.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Mavrin");

    auto* root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose, false);

    if (!run_first_run_setup(root)) {
        delete root;
        std::cout.flush();
        std::_Exit(1);
    }

    ControllerConfig config;
    config.base_dir = base_dir();
    APP_INSTANCE = new AbletonLANController(root, config);
    root->show();
    const int status = app.exec();

    // The window is gone. Like daemon threads, the HTTP workers and their keep-alive connections must not
    // hold the process open: end it here rather than wait for them to drain.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
