// The transitions tab of the left sidebar: a search field, the four category chips and a grid of
// tiles of the selected category's transitions, narrowed by the search (lower-cased, not
// trimmed, never across categories). A click applies the tile's transition (0.5 s) to the clip
// waiting for a transition choice, else to the one selected clip, when that clip can take one;
// dragging a tile carries its raw value as plain text for the track lanes. The category and the
// search live only as long as the panel. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Transition.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QMimeData;

namespace cutova {

class AppState;
class OptionChip;
class PlainButton;
class TimelineViewModel;


class SidebarTransitionsPanel : public QWidget {
    Q_OBJECT
  public:
    SidebarTransitionsPanel(AppState& appState, TimelineViewModel& timelineVM, QWidget* parent = nullptr);

    // The tiles shown for a category and search text.
    static std::vector<TransitionType> filteredTransitions(TransitionCategory category, const QString& searchText);
    // The plain-text payload of a dragged tile.
    static QMimeData* dragPayload(TransitionType type);

    TransitionCategory selectedCategory() const { return category_; }
    void setSelectedCategory(TransitionCategory category);
    QString searchText() const;
    // The clip a click applies to.
    std::optional<Uuid> transitionTargetClipID() const;
    // What a click on a tile does.
    void applyTransition(TransitionType type);

    QLineEdit* searchField() const { return search_; }
    QWidget* clearButton() const;
    const std::vector<OptionChip*>& categoryChips() const { return chips_; }
    // The tiles shown now, in order.
    std::vector<QWidget*> tiles() const { return tiles_; }
    QLabel* emptyLabel() const { return empty_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuildTiles();
    void layoutTiles();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    TransitionCategory category_ = TransitionCategory::dissolve;
    QLineEdit* search_ = nullptr;
    PlainButton* clear_ = nullptr;
    std::vector<OptionChip*> chips_;
    QWidget* tileHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QWidget*> tiles_;
    QLabel* empty_ = nullptr;
    int columns_ = 0;
};

} // namespace cutova
