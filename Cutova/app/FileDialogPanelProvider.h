// The open panel of the desktop: a non-blocking, window-modal file dialog over the main window,
// answering the app state's panel requests. Owned by the application; main thread only.
#pragma once

#include "state/PanelProvider.h"

#include <QPointer>
#include <QWidget>

namespace cutova {

class FileDialogPanelProvider : public PanelProvider {
  public:
    // Panels are shown over `window` when it exists, else as top-level dialogs.
    void setWindow(QWidget* window) { window_ = window; }

    void presentOpenPanel(const OpenPanelRequest& request,
                          std::function<void(std::optional<QUrl>)> completion) override;

  private:
    QPointer<QWidget> window_;
};

} // namespace cutova
