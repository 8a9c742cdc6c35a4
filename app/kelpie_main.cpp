// The desktop window. Arguments are accepted and not used.
#include "ui/Form1.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelpie");
    kelpie::ui::Form1 window;
    window.show();
    return QApplication::exec();
}
