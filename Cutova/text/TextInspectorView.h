// The inspector of one text overlay: a header (style presets, show or hide, lock, delete), then
// the Content editor and the Font, Color, Position, Transform, Style, Animation, Timing and Word
// Animation sections. It keeps no project data: every refresh reads the overlay from the open
// project, every control calls one engine operation. Undo: a picker, toggle, preset, font choice
// or Clear Word Timings is one "Edit Text" step; a slider drag or a colour session is one "Edit
// Text" step taken at its first accepted write; typed text is written 0.3 s after the last key (at
// once when the editor loses focus) as one step per write; keyframe diamonds are the engine's own
// steps. Locked overlays (or locked text tracks) take no edit and leave no step. Main thread only.
#pragma once

#include "foundation/Scheduler.h"
#include "foundation/Uuid.h"
#include "model/TextOverlay.h"
#include "text/FontBrowserView.h"
#include "text/TextInspectorControls.h"
#include "text/TextPresetBrowserView.h"
#include "text/TextStyleInspector.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QPlainTextEdit;

namespace cutova {

class TextInspectorView : public TextStyleInspector {
    Q_OBJECT
  public:
    TextInspectorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& overlayID,
                      Scheduler& scheduler, UserDefaults& defaults, QWidget* parent = nullptr);
    // A text still waiting for its write goes to its overlay first.
    ~TextInspectorView() override;

    const Uuid& overlayID() const { return overlayID_; }
    // Shows another overlay; the text typed for the previous one is written to it first.
    void setOverlayID(const Uuid& overlayID);
    // The overlay on a visible text track with the id, as stored now.
    std::optional<TextOverlay> overlay() const;
    void refresh();
    // Writes a pending text at once (to the overlay it was typed for).
    void flushPendingText();

    struct Controls : TextStyleControls {
        PlainButton* presets = nullptr;
        PlainButton* visibility = nullptr;
        PlainButton* lock = nullptr;
        PlainButton* remove = nullptr;
        QScrollArea* sections = nullptr;
        QPlainTextEdit* content = nullptr;
        TextSliderRow* x = nullptr;
        TextSliderRow* y = nullptr;
        QLabel* start = nullptr;
        TextSliderRow* duration = nullptr;
        ChoicePicker* highlight = nullptr;
        ColorWell* highlightColor = nullptr;
        QWidget* wordStatistics = nullptr;
        QLabel* wordCount = nullptr;
        QWidget* confidenceDot = nullptr;
        QLabel* confidence = nullptr;
        PlainButton* clearWordTimings = nullptr;
    };
    const Controls& controls() const { return c_; }
    FontBrowserView* fontBrowser() const { return fontBrowser_; }
    TextPresetBrowserView* presetBrowser() const { return presetBrowser_; }
    void openFontBrowser() override;
    void openPresetBrowser();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildHeader();
    QWidget* buildContentSection(QWidget* parent);
    QWidget* buildPositionSection(QWidget* parent);
    QWidget* buildTimingSection(QWidget* parent);
    QWidget* buildWordAnimationSection(QWidget* parent);
    void refreshSections(const TextOverlay& overlay);

    // The three ways a property is written: an undoable choice, a live write within a gesture, and
    // a keyframed property at the playhead.
    TextStyleControls& styleControls() override { return c_; }
    void applyChoice(const Change& change) override;
    void applyLive(const Change& change) override;
    TextSliderRow* makeAnimatableRow(const QString& label, const QString& key, ParameterRange range,
                                     Format format, NumberWrite write, QWidget* parent) override;
    TextSliderRow* makeKeyframedRow(const QString& label, const QString& key, ParameterRange range,
                                    Format format, QWidget* parent);
    void refreshKeyframedRow(TextSliderRow* row, const TextOverlay& overlay, const QString& key);

    void scheduleWriteBack();
    void endTextEditing();

    Uuid overlayID_;
    Scheduler& scheduler_;
    QPointer<AppState> appGuard_;
    QPointer<TimelineViewModel> engineGuard_;
    // The typed text and the overlay it was typed for, until it is written.
    struct PendingText {
        Uuid overlayID;
        QString text;
    };
    std::optional<PendingText> pendingText_;
    ScopedTask writeBackTask_;
    Controls c_;
    QPointer<FontBrowserView> fontBrowser_;
    QPointer<TextPresetBrowserView> presetBrowser_;
    std::vector<std::pair<TextSliderRow*, QString>> keyframedRows_;
};

} // namespace cutova
