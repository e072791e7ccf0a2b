// The history tab of the left sidebar: the project's redo history (dimmed, the next redo on top),
// a "Current" divider, the present state, then the undo history newest first, each row with a
// symbol picked from its action name. A click on a row jumps the project to that snapshot in one
// step. The panel holds no state: it redraws from the undo manager whenever a stack changes.
// Main thread only.
#pragma once

#include "state/UndoRedoManager.h"

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace cutova {

class AppState;

// The symbol of an action name: the first matching rule of a fixed keyword table, "pencil" when
// none matches.
QString historyIconName(const QString& actionName);

class SidebarHistoryPanel : public QWidget {
    Q_OBJECT
  public:
    explicit SidebarHistoryPanel(AppState& appState, QWidget* parent = nullptr);

    // The rows shown now, top to bottom (the present-state markers are not rows).
    const std::vector<HistoryEntry>& rows() const { return rows_; }
    // The clickable widget of row `index` of rows().
    QWidget* rowWidget(int index) const { return rowWidgets_.at(size_t(index)); }
    QLabel* countLabel() const { return count_; }
    QWidget* emptyState() const { return empty_; }
    // Rebuilds from the current histories (also done on every change, on the next turn).
    void rebuild();

  private:
    void scheduleRebuild();

    AppState& appState_;
    QLabel* count_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    std::vector<HistoryEntry> rows_;
    std::vector<QWidget*> rowWidgets_;
    bool rebuildPending_ = false;
};

} // namespace cutova
