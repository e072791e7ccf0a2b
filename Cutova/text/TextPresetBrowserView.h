// The text preset popover: the built-in text looks of one category at a time (chips), narrowed by
// a name search, as tiles that show each preset's name drawn by the text renderer in its style. A tile copies
// its preset's style onto the overlay as one "Edit Text" step and closes the panel; "Done" closes
// it unchanged. Reads the registry afresh at every refresh; keeps nothing across openings. Main
// thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/TextStylePreset.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace cutova {

class AppState;
class OptionChip;
class PlainButton;
class TimelineViewModel;

// The presets of the category, in registry order, whose lower-cased name contains the lower-cased
// search (all of them for an empty search).
std::vector<TextStylePreset> filterTextPresets(TextPresetCategory category, const QString& search);

// One preset's tile.
class TextPresetTile : public QAbstractButton {
    Q_OBJECT
  public:
    TextPresetTile(TextStylePreset preset, QWidget* parent = nullptr);
    const TextStylePreset& preset() const { return preset_; }
    // The preset's name drawn by the text renderer in the preset's style, `size` points at
    // `ratio` device pixels each; null when nothing would show.
    QImage namePicture(QSize size, qreal ratio) const;
    // The fill: the preset's background colour at half opacity, or the surface without one.
    QColor fillColor() const;
    QSize sizeHint() const override { return {160, 62}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TextStylePreset preset_;
    QImage namePicture_;
    QSize nameSize_;
    qreal nameRatio_ = 0;
};

class TextPresetBrowserView : public QWidget {
    Q_OBJECT
  public:
    TextPresetBrowserView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& overlayID,
                          QWidget* parent = nullptr);

    TextPresetCategory selectedCategory() const { return category_; }
    void selectCategory(TextPresetCategory category);
    std::vector<TextStylePreset> filteredPresets() const;
    void applyPreset(const TextStylePreset& preset);
    // Closes the popover holding the panel (or the panel itself when it stands alone).
    void dismiss();

    QLineEdit* searchField() const { return search_; }
    PlainButton* clearButton() const { return clear_; }
    PlainButton* doneButton() const { return done_; }
    const std::vector<OptionChip*>& chips() const { return chips_; }
    std::vector<TextPresetTile*> tiles() const;
    QLabel* emptyLabel() const { return empty_; }

  signals:
    void dismissed();

  private:
    void refresh();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid overlayID_;
    TextPresetCategory category_ = TextPresetCategory::titles;
    QLineEdit* search_ = nullptr;
    PlainButton* clear_ = nullptr;
    PlainButton* done_ = nullptr;
    std::vector<OptionChip*> chips_;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    QLabel* empty_ = nullptr;
};

} // namespace cutova
