// What the inspector of one text overlay and that of several share: the frame (a header row with
// a title and buttons, a divider, the sections in a scroll area with dividers between them), the
// Font, Color, Transform, Style and Animation sections and the alignment picker, how those show
// the overlays' values (a mixed state where the overlays disagree) and how their live controls
// write: a slider drag or colour session is one "Edit Text" step at its first accepted write.
// Each inspector says which overlays a write reaches and how a keyframeable property is shown.
// Main thread only.
#pragma once

#include "model/TextOverlay.h"
#include "text/TextInspectorControls.h"

#include <QWidget>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace cutova {

class AppState;
class ColorWell;
class PlainButton;
class TimelineViewModel;
class UserDefaults;

// The value every overlay holds at a field, compared exactly; none when the list is empty or two
// overlays differ.
template <class Get>
auto commonTextValue(const std::vector<TextOverlay>& overlays, Get get)
    -> std::optional<std::decay_t<decltype(get(overlays.front()))>> {
    if (overlays.empty()) return std::nullopt;
    const auto first = get(overlays.front());
    for (const TextOverlay& overlay : overlays)
        if (!(get(overlay) == first)) return std::nullopt;
    return first;
}

// The controls of the shared sections.
struct TextStyleControls {
    FamilyButton* family = nullptr;
    TextSliderRow* size = nullptr;
    ChoicePicker* weight = nullptr;
    TextToggle* italic = nullptr;
    TextToggle* underline = nullptr;
    ChoicePicker* transform = nullptr;
    TextSliderRow* kern = nullptr;
    TextSliderRow* line = nullptr;
    ColorWell* textColor = nullptr;
    TextSliderRow* opacity = nullptr;
    TextSliderRow* scale = nullptr;
    TextSliderRow* rotation = nullptr;
    ChoicePicker* background = nullptr;
    ColorWell* backgroundColor = nullptr;
    TextToggle* stroke = nullptr;
    TextSliderRow* strokeWidth = nullptr;
    ColorWell* strokeColor = nullptr;
    TextToggle* shadow = nullptr;
    TextSliderRow* shadowRadius = nullptr;
    ChoicePicker* enter = nullptr;
    TextSliderRow* enterDuration = nullptr;
    ChoicePicker* exit = nullptr;
    TextSliderRow* exitDuration = nullptr;
    SegmentedPicker* alignment = nullptr;
};

class TextStyleInspector : public QWidget {
    Q_OBJECT
  public:
    virtual void openFontBrowser() = 0;

  protected:
    using Change = std::function<void(TextOverlay&)>;
    using NumberWrite = std::function<void(TextOverlay&, double)>;
    using ColorWrite = std::function<void(TextOverlay&, const std::array<double, 4>&)>;
    using Format = std::function<QString(double)>;

    // Builds the header row: a title in the headline style, then room for the header buttons.
    TextStyleInspector(AppState& appState, TimelineViewModel& timelineVM, UserDefaults& defaults,
                       const QString& objectName, QWidget* parent);

    virtual TextStyleControls& styleControls() = 0;
    // An undoable choice (a picker, a toggle, a button): one "Edit Text" step when taken.
    virtual void applyChoice(const Change& change) = 0;
    // A write within a live gesture, after `gesture_` accepted it.
    virtual void applyLive(const Change& change) = 0;
    // The row of a property the single inspector keyframes under `key`; `write` sets it outright.
    virtual TextSliderRow* makeAnimatableRow(const QString& label, const QString& key, ParameterRange range,
                                             Format format, NumberWrite write, QWidget* parent) = 0;

    QLabel* headerTitle() const { return headerTitle_; }
    // A symbol button at the header's trailing edge, in the order added.
    PlainButton* addHeaderButton(const QString& symbol);
    // Adds the divider below the header and the sections, each made by its builder on the list.
    template <class View>
    QScrollArea* addSections(std::initializer_list<QWidget* (View::*)(QWidget*)> builders) {
        std::vector<std::function<QWidget*(QWidget*)>> calls;
        for (auto build : builders)
            calls.push_back([this, build](QWidget* list) { return (static_cast<View*>(this)->*build)(list); });
        return addSectionList(calls);
    }

    TextSliderRow* makeLiveRow(const QString& label, ParameterRange range, Format format, NumberWrite write,
                               QWidget* parent);
    ColorWell* makeColorWell(const QString& title, bool showsAlpha, ColorWrite write, QWidget* parent);

    QWidget* buildFontSection(QWidget* parent);
    QWidget* buildColorSection(QWidget* parent);
    QWidget* buildTransformSection(QWidget* parent);
    QWidget* buildStyleSection(QWidget* parent);
    QWidget* buildAnimationSection(QWidget* parent);
    // The alignment picker in its labelled row.
    QWidget* buildAlignmentRow(QWidget* parent);

    // Shows the shared controls for the overlays: what they share, or the mixed state.
    void refreshStyle(const std::vector<TextOverlay>& overlays);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    UserDefaults& defaults_;
    TextEditGesture gesture_;

  private:
    QScrollArea* addSectionList(const std::vector<std::function<QWidget*(QWidget*)>>& builders);

    QVBoxLayout* column_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    QLabel* headerTitle_ = nullptr;
};

} // namespace cutova
