// The inspector of one clip: the title, a tab bar chosen by the clip's media kind (video, audio,
// colour, effects) and the selected tab's sections in a scrolling column. The clip is looked up
// by id at every refresh, so the panel always shows the project as it is now; every section
// edits through the engine's named operations. The view state that outlives one clip (the tab,
// the analyses under way, the ducking settings) is a `ClipInspectorState` the editor keeps while
// the selection moves from clip to clip. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Clip.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace cutova {

class AppState;
class PlainButton;
class TimelineViewModel;

enum class InspectorTab { video, audio, color, effects };

QString rawValue(InspectorTab tab);
std::optional<InspectorTab> inspectorTabFromRaw(const QString& raw);
QString tabTooltip(InspectorTab tab);
QString tabSymbol(InspectorTab tab);

// The tabs offered for a clip (none: the tabs of no clip), in bar order.
std::vector<InspectorTab> availableTabs(const Clip* clip);
// The tab to show for a clip: `current` while the clip offers it, else the clip's first tab.
InspectorTab validTab(InspectorTab current, const Clip* clip);

// Seconds as minutes, seconds and frames at 30 frames a second: 75.5 reads 01:15:15.
QString formatClipTime(double seconds);

// The long analyses the sections start. Each delivers `done` on the main thread, with a reason
// when it failed, and may tell its progress (0…1) there before; deleting `context` abandons the
// run, and `done` then never comes. An empty function means the analysis is not available, and
// its control is disabled.
struct ClipAnalyses {
    using Done = std::function<void(std::optional<QString> failure)>;
    using Progress = std::function<void(double fraction)>;
    std::function<void(const Uuid& clipID, double level, double sensitivity, QObject* context, Progress progress,
                       Done done)>
        duck;
    std::function<void(const QUrl& media, int mode, double strength, QObject* context, Progress progress, Done done)>
        stabilize;
    std::function<void(const QUrl& media)> clearStabilization;
    // Reframing runs in the engine, which marks the clip in `autoReframeInProgress` meanwhile
    // and publishes its progress in `autoReframeProgress`; `cancelReframe` stops it.
    std::function<void(const Uuid& clipID)> reframe;
    std::function<void(const Uuid& clipID)> cancelReframe;
};

// Ducking and reframing through the engine (its toasts tell failures), stabilisation through the
// shared stabilisation service, whose store the renderer reads.
ClipAnalyses engineClipAnalyses(TimelineViewModel& timelineVM);

inline const char* const kStillsNotStabilized = "A still image has no camera shake to stabilize";

class ClipInspectorState : public QObject {
    Q_OBJECT
  public:
    explicit ClipInspectorState(ClipAnalyses analyses, QObject* parent = nullptr);

    const ClipAnalyses& analyses() const { return analyses_; }

    InspectorTab selectedTab = InspectorTab::video;
    double duckLevel = 0.2;
    double duckSensitivity = 0.5;
    bool isAnalyzingDucking() const { return duckRun_ != nullptr; }
    // How far the running search for speech has come, 0…1.
    double duckProgress() const { return duckProgress_; }
    bool isStabilizing() const { return stabilizeRun_ != nullptr; }
    // How far the running stabilisation analysis has come, 0…1.
    double stabilizeProgress() const { return stabilizeProgress_; }

    // A ducking run of the clip at the present level and sensitivity; ignored while one runs.
    void startDucking(const Uuid& clipID);
    void cancelDucking();
    // Analyses the media for the mode; a failure is told in an error toast through the app state,
    // a success rebuilds the preview.
    void startStabilizing(AppState& appState, TimelineViewModel& timelineVM, const QUrl& media, int mode,
                          double strength);
    void cancelStabilizing();

  signals:
    void changed();

  private:
    ClipAnalyses analyses_;
    QPointer<QObject> duckRun_;
    double duckProgress_ = 0;
    QPointer<QObject> stabilizeRun_;
    double stabilizeProgress_ = 0;
};

// The widgets the sections share.
struct InspectorContext {
    AppState& appState;
    TimelineViewModel& timelineVM;
    Uuid clipID;
    ClipInspectorState& state;
    std::function<void()> onShowEffects;
    std::function<void()> onShowTransitions;
};

// One section of a tab: shown for some clips only, redrawn from the clip at every refresh.
class InspectorSection : public QWidget {
    Q_OBJECT
  public:
    InspectorSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {}
    virtual bool isShown(const Clip&) const { return true; }
    virtual void refresh(const Clip& clip) = 0;

  protected:
    InspectorContext& ctx_;
};

class ClipHeaderSection : public InspectorSection {
    Q_OBJECT
  public:
    ClipHeaderSection(InspectorContext& context, QWidget* parent);
    void refresh(const Clip& clip) override;

    QLabel* nameLabel() const { return name_; }
    QLineEdit* nameField() const { return field_; }
    QLabel* durationLabel() const { return duration_; }
    QLabel* positionLabel() const { return position_; }
    bool isEditingLabel() const { return isEditing_; }
    void beginEditing();
    void endEditing(bool rename);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* name_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* position_ = nullptr;
    QString shownName_;
    bool isEditing_ = false;
};

struct ClipInspectorOptions {
    std::function<void()> onShowEffects;
    std::function<void()> onShowTransitions;
    // The colour tab's content for the clip; none: the tab says the colour tools are not built.
    std::function<QWidget*(AppState&, TimelineViewModel&, const Uuid& clipID)> colorTab;
};

class ClipInspectorView : public QWidget {
    Q_OBJECT
  public:
    ClipInspectorView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                      ClipInspectorState& state, ClipInspectorOptions options, QWidget* parent = nullptr);

    void refresh();
    void selectTab(InspectorTab tab);

    const Uuid& clipID() const { return ctx_.clipID; }
    InspectorTab selectedTab() const { return ctx_.state.selectedTab; }
    // The tab buttons shown now, in bar order.
    std::vector<InspectorTab> shownTabs() const;
    PlainButton* tabButton(InspectorTab tab) const;
    QLabel* emptyLabel() const { return empty_; }
    ClipHeaderSection* header(InspectorTab tab) const;
    QWidget* tabPage(InspectorTab tab) const;
    // The sections of a tab shown now, top to bottom.
    std::vector<InspectorSection*> shownSections(InspectorTab tab) const;
    template <class Section> Section* section() const { return findChild<Section*>(); }

  private:
    struct Page {
        InspectorTab tab;
        QScrollArea* scroll = nullptr;
        QVBoxLayout* column = nullptr;
        std::vector<std::pair<QWidget*, InspectorSection*>> sections; // divider (none first), section
    };
    void buildPage(Page& page);
    void addSection(Page& page, InspectorSection* section);
    void refreshPage(Page& page, const Clip& clip);
    const Clip* currentClip() const;

    InspectorContext ctx_;
    ClipInspectorOptions options_;
    QWidget* tabBar_ = nullptr;
    std::vector<std::pair<InspectorTab, PlainButton*>> tabButtons_;
    QWidget* tabDivider_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::vector<Page> pageList_;
    QWidget* colorContent_ = nullptr;
    QLabel* empty_ = nullptr;
    bool shownOnce_ = false;
};

// The editor's clip inspector: a ClipInspectorView over the state the editor keeps.
QWidget* makeClipInspector(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                           ClipInspectorState& state, ClipInspectorOptions options);

} // namespace cutova
