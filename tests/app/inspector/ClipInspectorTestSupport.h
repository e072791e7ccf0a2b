// The clip inspector fixture over a real engine and app state: a recording fake of the
// analyses, the inspector built for the project, and the helpers the tests drive it with.
#pragma once

#include "core/timeline/TimelineTestSupport.h"
#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "inspector/ClipAudioSections.h"
#include "inspector/ClipColorTab.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/ClipInspectorView.h"
#include "inspector/ClipVideoSections.h"
#include "inspector/EffectsListSection.h"
#include "inspector/KeyframeableParameterRow.h"
#include "sidebar/SidebarTransitionsPanel.h"

#include "support/MediaFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

using namespace cutova;
using namespace cutova::testing;

namespace {


// Presses the slider's bar at `from`, moves through the way to `to` and releases: one gesture.
void dragInspectorSlider(EffectParameterSlider* slider, double from, double to) {
    auto* bar = slider->slider();
    const int y = bar->height() / 2;
    const auto x = [bar](double f) { return int(6 + f * (bar->width() - 12)); };
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x(from), y));
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(bar, QPoint(x(from + (to - from) * i / 8.0), y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x(to), y));
}

void typeInspectorValue(EffectParameterSlider* slider, const QString& text) {
    QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
    slider->field()->setText(text);
    QTest::keyClick(slider->field(), Qt::Key_Return);
}

// Stands in for the long analyses: records each request and answers when the test says.
struct RecordingAnalyses {
    struct Request {
        QString kind;
        QUrl media;
        Uuid clipID;
        double a = 0, b = 0;
        QPointer<QObject> context;
        ClipAnalyses::Done done;
        ClipAnalyses::Progress progress;
    };
    std::vector<Request> requests;
    std::vector<QUrl> cleared;
    std::vector<Uuid> reframed;
    std::vector<Uuid> reframeCancelled;

    ClipAnalyses analyses() {
        ClipAnalyses a;
        a.duck = [this](const Uuid& id, double level, double sensitivity, QObject* context,
                        ClipAnalyses::Progress progress, ClipAnalyses::Done done) {
            requests.push_back({"duck", {}, id, level, sensitivity, context, std::move(done), std::move(progress)});
        };
        a.stabilize = [this](const QUrl& media, int mode, double strength, QObject* context,
                             ClipAnalyses::Progress progress, ClipAnalyses::Done done) {
            requests.push_back(
                {"stabilize", media, {}, double(mode), strength, context, std::move(done), std::move(progress)});
        };
        a.clearStabilization = [this](const QUrl& media) { cleared.push_back(media); };
        a.reframe = [this](const Uuid& id) { reframed.push_back(id); };
        a.cancelReframe = [this](const Uuid& id) { reframeCancelled.push_back(id); };
        return a;
    }
    // Answers the last request as the service would: only while its context lives.
    void answer(std::optional<QString> failure = std::nullopt) {
        Request& r = requests.back();
        if (r.context) r.done(failure);
    }
};

class ClipInspector : public EngineTest {
  protected:
    // A project of the clips on one video track (audio clips on an audio track), opened.
    void openClips(std::vector<Clip> video, std::vector<Clip> audio = {}) {
        std::vector<Track> audioTracks;
        if (!audio.empty()) audioTracks.push_back(trackOf("A1", TrackType::audio, audio));
        open(projectWith({trackOf("V1", TrackType::video, std::move(video))}, std::move(audioTracks)));
        engine();
    }
    ClipInspectorView* show(const Uuid& clipID, ClipInspectorOptions options = {}) {
        if (!state) state = std::make_unique<ClipInspectorState>(fake.analyses());
        view = std::make_unique<ClipInspectorView>(app(), engine(), clipID, *state, std::move(options));
        view->resize(320, 900);
        view->show();
        QApplication::processEvents();
        return view.get();
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QApplication::processEvents();
    }
    const Clip& clip(const Uuid& id) { return currentClip(id); }
    std::size_t steps() { return history().undoStack().size(); }

    RecordingAnalyses fake;
    std::unique_ptr<ClipInspectorState> state;
    std::unique_ptr<ClipInspectorView> view;
};

} // namespace
