#include "MainWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    cutova::applyDarkPalette(app);
    cutova::MainWindow window;
    window.show();
    return app.exec();
}
