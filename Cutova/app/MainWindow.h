// The editor's one top-level window. Owned by main(); main thread only.
#pragma once

#include <QMainWindow>

class QApplication;

namespace cutova {

void applyDarkPalette(QApplication& app);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace cutova
