// The pieces both text inspectors are built from: the titled section, the divider, the undo
// gesture of live edits, the menu and segmented pickers, the toggle, the slider row (with its
// keyframe diamond where the property is keyframeable) and the font family button. They hold no
// project data: the inspectors give them values at each refresh and act on their callbacks.
// Main thread only.
#pragma once

#include "design/EffectParameterSlider.h"
#include "design/PlainButton.h"
#include "foundation/Uuid.h"
#include "model/EffectType.h"
#include "model/TextOverlayEnums.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace cutova {

class AppState;
class EffectParameterSlider;
class KeyframeDiamond;
class OptionChip;
class SearchBox;
class TimelineViewModel;

// The font of a family at a pixel size, for showing the family's name; the system font when no
// installed family has that name (Qt would otherwise substitute some other face silently) or when
// the face cannot write its own name (symbol and icon fonts).
QFont fontForFamily(const QString& family, double pixelSize);
// Whether the family's own face has a glyph for every letter of its name and is no symbol font.
bool writesItsOwnName(const QString& family);
bool isInstalledFamily(const QString& family);
// A stored colour (components 0 to 1, clamped when out of range) as the sRGB colour a well shows.
QColor storedColorAsShown(double red, double green, double blue, double alpha = 1);

// A label and a control in one row, 6 px apart.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent);

// "Font", "Color", ...: a title in the label style, then the rows 8 px apart.
class TextInspectorSection : public QWidget {
    Q_OBJECT
  public:
    TextInspectorSection(const QString& title, QWidget* parent = nullptr);
    void addRow(QWidget* row);
    QLabel* title() const { return title_; }

  private:
    QLabel* title_;
    QVBoxLayout* rows_;
};

QWidget* makeTextInspectorDivider(QWidget* parent);

// The search box of the font and preset pickers, with its clear button.
SearchBox* makeTextPickerSearchBox(const QString& name, const QString& placeholder, QWidget* parent);

// Whether an edit of the overlay would be taken: it exists and neither it nor its text track is
// locked.
bool acceptsTextEdits(const AppState& appState, const TimelineViewModel& timelineVM, const Uuid& overlayID);

// One "Edit Text" undo step per gesture of a live control (a slider drag, a colour session): the
// step is recorded just before the gesture's first write that one of its overlays accepts, so a
// gesture on locked overlays, or one that never moves, leaves no step.
class TextEditGesture {
  public:
    TextEditGesture(AppState& appState, TimelineViewModel& timelineVM)
        : appState_(appState), timelineVM_(timelineVM) {}
    void begin() { pending_ = true; }
    // Before each write of the gesture: false when none of the overlays accepts edits (write
    // nothing then). A write outside begin/end is a gesture of its own.
    bool accept(const UuidSet& overlayIDs);
    void end();

  private:
    AppState& appState_;
    TimelineViewModel& timelineVM_;
    bool pending_ = false;
    bool stepTaken_ = false;
};

// A menu picker: the chosen entry's title and a chevron, opening a menu of the entries with a
// check mark at the selected one.
class ChoicePicker : public MenuButton {
    Q_OBJECT
  public:
    struct Entry {
        QString title;
        int value;
    };
    explicit ChoicePicker(const QString& help, QWidget* parent = nullptr);
    // `selected`: the entry to check (none: no check mark); `title`: what the closed picker reads.
    void setState(std::vector<Entry> entries, std::optional<int> selected, const QString& title);
    const std::vector<Entry>& entries() const { return entries_; }
    std::optional<int> selected() const { return selected_; }
    std::function<void(int value)> onChoose;

  private:
    std::vector<Entry> entries_;
    std::optional<int> selected_;
};

// The cases of an enumeration in declaration order with their display names, those `offered`
// lets through (all without it).
template <class E> std::vector<ChoicePicker::Entry> textChoiceEntries(bool (*offered)(E) = nullptr) {
    std::vector<ChoicePicker::Entry> entries;
    for (const auto& entry : allCases<E>())
        if (!offered || offered(entry.value)) entries.push_back({displayName(entry.value), int(entry.value)});
    return entries;
}

// A segmented picker: one chip per entry, the selected one in the accent colour.
class SegmentedPicker : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedPicker(QWidget* parent = nullptr);
    void setState(const std::vector<ChoicePicker::Entry>& entries, std::optional<int> selected);
    std::vector<OptionChip*> segments() const { return chips_; }
    std::function<void(int value)> onChoose;

  private:
    std::vector<OptionChip*> chips_;
    std::vector<int> values_;
};

// A checkbox toggle titled in the caption style; the title turns tertiary while the overlays
// disagree.
class TextToggle : public QCheckBox {
    Q_OBJECT
  public:
    TextToggle(const QString& title, QWidget* parent = nullptr);
    void setState(bool on, bool mixed = false);
    bool isMixed() const { return mixed_; }
    std::function<void(bool on)> onToggle;

  private:
    bool mixed_ = false;
};

// A slider row: the keyframe diamond (for keyframeable properties) beside the kit's parameter
// slider, its readout shaped by `format` ("37", "1.0x", "45°"), or "--" while the overlays
// disagree. One gesture per drag or typed value.
class TextSliderRow : public QWidget {
    Q_OBJECT
  public:
    TextSliderRow(const QString& label, ParameterRange range, std::function<QString(double)> format,
                  bool keyframeable = false, QWidget* parent = nullptr);
    // The shared value, or none: the slider stands at the range's midpoint and reads "--".
    void setValue(std::optional<double> value);
    void setDiamond(bool filled, bool keyframed);
    EffectParameterSlider* slider() const { return slider_; }
    KeyframeDiamond* diamond() const { return diamond_; }
    QString readout() const;

    std::function<void()> onBegin;
    std::function<void(double)> onChange;
    std::function<void()> onEnd;
    std::function<void()> onDiamond;

  private:
    ParameterValueDisplay valueDisplay();

    EffectParameterSlider* slider_ = nullptr;
    KeyframeDiamond* diamond_ = nullptr;
    ParameterRange range_;
    std::function<QString(double)> format_;
    bool mixed_ = false;
};

// The font family control: the family in its own face at 13 px on the surface, a chevron at the
// trailing edge; "Mixed" in italics while the overlays disagree.
class FamilyButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit FamilyButton(QWidget* parent = nullptr);
    void setFamily(const std::optional<QString>& family);
    QString shownText() const { return text(); }
    QFont shownFont() const { return font_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont font_;
};

} // namespace cutova
