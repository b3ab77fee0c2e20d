// kestrin: the operator's download dialog.
#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

#include "main_dialog.h"

int main(int argc, char** argv) {
    // A question for the program, not a second dialog.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrin %s\n", KESTRIN_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    kestrin::DialogOptions options;
    // config.ini, like the kernel's own files, is found in the directory the program was
    // started in.
    options.start_directory = QDir::currentPath();
    kestrin::MainDialog dialog(options);
    dialog.show();
    dialog.exec();
    return 0;
}
