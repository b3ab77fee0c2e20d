// kestrin: the operator's download dialog.
#include <QApplication>
#include <QDir>

#include "main_dialog.h"

int main(int argc, char** argv) {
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
