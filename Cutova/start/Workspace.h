// The seam to the desktop's file manager, so the start screen and the export sheets can show a
// file without tests opening windows. The desktop implementation asks the file manager to select
// the file (the freedesktop FileManager1 "ShowItems" call on the session bus) and opens the
// folder that holds it when no file manager answers; tests record the calls. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace cutova {

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Shows the file in its folder (a file manager that cannot select it shows the folder).
    virtual void revealFile(const QString& path) = 0;
    // Shows the folder itself.
    virtual void openFolder(const QString& path) = 0;
};

class DesktopWorkspace : public Workspace {
  public:
    // `bus`: where the file manager listens (the user's session bus when none is given);
    // `openUrl`: opens a folder URL (the desktop's default handler, xdg-open and the like, when
    // none is given).
    explicit DesktopWorkspace(std::optional<QDBusConnection> bus = std::nullopt,
                              std::function<void(const QUrl&)> openUrl = {});

    void revealFile(const QString& path) override;
    void openFolder(const QString& path) override;

  private:
    std::optional<QDBusConnection> bus_;
    std::function<void(const QUrl&)> openUrl_;
};

} // namespace cutova
