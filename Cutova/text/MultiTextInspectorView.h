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
#include "text/TextStyleInspector.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace cutova {

class MultiTextInspectorView : public TextStyleInspector {
    Q_OBJECT
  public:
    MultiTextInspectorView(AppState& appState, TimelineViewModel& timelineVM, UserDefaults& defaults,
                           QWidget* parent = nullptr);

    void refresh();
    std::vector<TextOverlay> selectedOverlays() const;

    struct Controls : TextStyleControls {
        QLabel* count = nullptr;
        PlainButton* deleteAll = nullptr;
        QScrollArea* sections = nullptr;
    };
    const Controls& controls() const { return c_; }
    MultiFontBrowserAdapter* fontBrowser() const { return fontBrowser_; }
    void openFontBrowser() override;

  private:
    TextStyleControls& styleControls() override { return c_; }
    void applyChoice(const Change& change) override;
    void applyLive(const Change& change) override;
    TextSliderRow* makeAnimatableRow(const QString& label, const QString& key, ParameterRange range,
                                     Format format, NumberWrite write, QWidget* parent) override;
    QWidget* buildAlignmentSection(QWidget* parent);

    Controls c_;
    QPointer<MultiFontBrowserAdapter> fontBrowser_;
};

} // namespace cutova
