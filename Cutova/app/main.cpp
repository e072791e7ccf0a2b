#include "FileDialogPanelProvider.h"
#include "MainWindow.h"
#include "playback/MediaFileImporter.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    cutova::applyDarkPalette(app);
    cutova::FileDialogPanelProvider panels;
    cutova::MediaFileImporter::shared().setPanelProvider(&panels);
    cutova::MainWindow window;
    window.show();
    return app.exec();
}
