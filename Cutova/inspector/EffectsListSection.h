// The effects tab's list of a clip's effects: a header with the count of listed effects and the
// copy, paste and add buttons, the banner of the preset the effects came from, and one effect row
// per effect except the transform kinds and shape masks (their own sections show those). Rows are
// kept by effect id, so a row keeps its expanded state and a drag in progress while the project
// changes. Follows the open project and the playhead; main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Clip.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace cutova {

class AppState;
class EffectRowView;
class PlainButton;
class TimelineViewModel;

// The effects the list shows, in stored order.
std::vector<const Effect*> listedEffects(const Clip& clip);

class EffectsListSection : public QWidget {
    Q_OBJECT
  public:
    EffectsListSection(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                       std::function<void()> onShowEffects, QWidget* parent = nullptr);

    void refresh();

    QLabel* countLabel() const { return count_; }
    PlainButton* copyButton() const { return copy_; }
    PlainButton* pasteButton() const { return paste_; }
    PlainButton* addButton() const { return add_; }
    QWidget* banner() const { return banner_; }
    QLabel* bannerName() const { return bannerName_; }
    PlainButton* bannerRemove() const { return bannerRemove_; }
    QLabel* emptyLabel() const { return empty_; }
    std::vector<EffectRowView*> rows() const;

  private:
    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    std::function<void()> onShowEffects_;
    QLabel* count_ = nullptr;
    PlainButton* copy_ = nullptr;
    PlainButton* paste_ = nullptr;
    PlainButton* add_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerIcon_ = nullptr;
    QLabel* bannerName_ = nullptr;
    PlainButton* bannerRemove_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<Uuid, EffectRowView*> rowsByID_;
};

// The clip inspector's panel while its tabs are not built: the effects list of the selected
// clip in a scrolling column on the inspector's background.
QWidget* makeClipEffectsInspector(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                  std::function<void()> onShowEffects);

} // namespace cutova
