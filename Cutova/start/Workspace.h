// The seam to the desktop's file manager, so the start screen can show a project's file without
// tests opening windows. The desktop implementation asks the file manager to show the folder;
// tests record the calls. Main thread only.
#pragma once

#include <QString>

namespace cutova {

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Shows the file in its folder (a file manager that cannot select it shows the folder).
    virtual void revealFile(const QString& path) = 0;
    // Shows the folder itself.
    virtual void openFolder(const QString& path) = 0;
};

// Opens folders through the desktop's default handler for folder URLs (xdg-open and the like).
class DesktopWorkspace : public Workspace {
  public:
    void revealFile(const QString& path) override;
    void openFolder(const QString& path) override;
};

} // namespace cutova
