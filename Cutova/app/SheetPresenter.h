// Presents a window-modal sheet while an `AppState` flag is true: setting the flag opens a fresh
// sheet made by the factory, closing the sheet (by its own buttons, Escape or the window
// manager) sets the flag back to false, and clearing the flag closes the sheet. Each
// presentation starts from a new dialog, so a sheet's local state never outlives it. A sheet
// carries the actions of the host's window itself (QWidget::actions(), not its menus' ones), so
// their keys work over it. Owned by
// the window that hosts the sheet; main thread only.
#pragma once

#include "foundation/Published.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

namespace cutova {

class SheetPresenter : public QObject {
    Q_OBJECT
  public:
    using Factory = std::function<QDialog*(QWidget* host)>;

    // Starts observing; a flag already true presents at once.
    SheetPresenter(Published<bool>& flag, QWidget* host, Factory factory);
    ~SheetPresenter() override;

    // The sheet while it is shown, else null.
    QDialog* sheet() const { return sheet_; }
    // False while presenting is switched off (the host is not the visible screen); a flag set
    // meanwhile presents when it is switched on again.
    void setActive(bool active);

  private:
    void sync();

    Published<bool>& flag_;
    QWidget* host_;
    Factory factory_;
    QPointer<QDialog> sheet_;
    Subscription subscription_;
    bool active_ = true;
};

} // namespace cutova
