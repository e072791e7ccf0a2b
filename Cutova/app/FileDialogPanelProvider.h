// The open panels of the editor on Qt: a free-standing, non-native QFileDialog per request, shown
// without blocking; its answer reaches the completion when the dialog closes. Non-native so the
// dialog looks and behaves the same on every desktop and the panel's message can be shown in it.
// Main thread only.
#pragma once

#include "state/PanelProvider.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QFileDialog;

namespace cutova {

class FileDialogPanelProvider : public QObject, public PanelProvider {
    Q_OBJECT
  public:
    explicit FileDialogPanelProvider(QObject* parent = nullptr) : QObject(parent) {}

    // Panels are shown window-modal over `window` when it exists, else as top-level dialogs.
    void setWindow(QWidget* window) { window_ = window; }

    void presentOpenPanel(const OpenPanelRequest& request,
                          std::function<void(std::optional<QUrl>)> completion) override;
    void presentOpenPanelForURLs(const OpenPanelRequest& request,
                                 std::function<void(std::optional<std::vector<QUrl>>)> completion) override;

    // The dialog a request shows, configured but not yet open (tests look at it).
    static QFileDialog* makeDialog(const OpenPanelRequest& request, QWidget* window = nullptr);

  private:
    QPointer<QWidget> window_;
};

} // namespace cutova
