// The inspector of two or more selected text overlays: a header with their count and a delete-all
// button, then Font, Color, Transform, Style, Animation and Alignment sections whose controls show
// the value every selected overlay shares or a mixed state ("Mixed", "--", a toggle off with a
// quiet title) and write a change to all of them. Undo as in the single inspector: a choice or a
// click is one "Edit Text" step, a slider drag or colour session one step at its first accepted
// write; overlays locked by themselves or by their text track take no edit. Reads the selection
// afresh at every refresh and at every write. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/TextOverlay.h"
#include "text/FontBrowserView.h"
#include "text/TextInspectorControls.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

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

class MultiTextInspectorView : public QWidget {
    Q_OBJECT
  public:
    MultiTextInspectorView(AppState& appState, TimelineViewModel& timelineVM, UserDefaults& defaults,
                           QWidget* parent = nullptr);

    void refresh();
    std::vector<TextOverlay> selectedOverlays() const;

    struct Controls {
        QLabel* count = nullptr;
        PlainButton* deleteAll = nullptr;
        QScrollArea* sections = nullptr;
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
    const Controls& controls() const { return c_; }
    MultiFontBrowserAdapter* fontBrowser() const { return fontBrowser_; }
    void openFontBrowser();

  private:
    QWidget* buildFontSection(QWidget* parent);
    QWidget* buildColorSection(QWidget* parent);
    QWidget* buildTransformSection(QWidget* parent);
    QWidget* buildStyleSection(QWidget* parent);
    QWidget* buildAnimationSection(QWidget* parent);
    QWidget* buildAlignmentSection(QWidget* parent);

    void applyToSelection(const std::function<void(TextOverlay&)>& change);
    void applyToSelectionLive(const std::function<void(TextOverlay&)>& change);
    TextSliderRow* makeRow(const QString& label, ParameterRange range, std::function<QString(double)> format,
                           std::function<void(TextOverlay&, double)> write, QWidget* parent);
    ColorWell* makeColorWell(const QString& title, bool showsAlpha,
                             std::function<void(TextOverlay&, const std::array<double, 4>&)> write,
                             QWidget* parent);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    UserDefaults& defaults_;
    TextEditGesture gesture_;
    Controls c_;
    QPointer<MultiFontBrowserAdapter> fontBrowser_;
};

} // namespace cutova
