// The people editing the project with this user, as the editor shows them: round badges in the
// toolbar before the Publish button, and their playheads and selected clips on the timeline, each
// in their cursor colour.
#include "EditorTestSupport.h"

#include "core/timeline/TimelineBuilders.h"
#include "design/CollaboratorColors.h"
#include "design/PlainButton.h"
#include "editor/CollaboratorsView.h"
#include "editor/EditorToolbar.h"
#include "timeline/frame/CollaboratorPlayheads.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// Hands out its own list by reference, so assigning to `list` in a test is what tells the views
// that collaborators came or went.
struct FakePresence : CollaboratorPresence {
    Published<std::vector<CollaboratorInfo>>& collaborators() override { return list; }
    Published<std::vector<CollaboratorInfo>> list;
};

// The name doubles as the id, so collaborators in one list need different names. Each is active
// with a heartbeat of this moment.
CollaboratorInfo collaboratorNamed(const QString& name, const QString& colour, double time = 0) {
    CollaboratorInfo c;
    c.id = name;
    c.userName = name;
    c.cursorColor = colour;
    c.currentTime = time;
    c.isActive = true;
    c.lastHeartbeat = QDateTime::currentDateTimeUtc();
    return c;
}

// Each channel may differ by up to 23 of 255, which leaves room for smoothed edges.
bool nearColour(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST(CollaboratorBadges, OneBadgePerCollaboratorUpToFiveThenACount) {
    // The first letters of the first two words, in capitals; further words are dropped, outer
    // spaces ignored, and an empty name gives a question mark.
    EXPECT_EQ(CollaboratorsView::initials(QStringLiteral("bob ode smith")), QStringLiteral("BO"));
    EXPECT_EQ(CollaboratorsView::initials(QStringLiteral("  Ana ")), QStringLiteral("A"));
    EXPECT_EQ(CollaboratorsView::initials(QString()), QStringLiteral("?"));

    FakePresence presence;
    QWidget host;
    auto* view = new CollaboratorsView(presence, &host);
    host.show();
    EXPECT_FALSE(view->isVisible()); // alone: nothing shows
    presence.list = {collaboratorNamed(QStringLiteral("Bob Ode"), QStringLiteral("green"), 75.9),
                     collaboratorNamed(QStringLiteral("Cleo"), QStringLiteral("orange"))};
    // No events run between the assignment and this check, so the view must show itself as the
    // list changes.
    ASSERT_TRUE(view->isVisible());
    auto badges = view->badges();
    ASSERT_EQ(badges.size(), 2u);
    EXPECT_EQ(badges[0].text, QStringLiteral("BO"));
    // The playhead time is cut to whole seconds: 75.9 s reads 1:15.
    EXPECT_EQ(badges[0].toolTip, QStringLiteral("Bob Ode — playhead at 1:15"));
    EXPECT_EQ(badges[1].text, QStringLiteral("C"));
    EXPECT_LT(badges[1].rect.left(), badges[0].rect.right()); // they overlap
    const QImage image = view->grab().toImage();
    const double ratio = image.devicePixelRatio();
    // Badge rectangles are in logical pixels and the grabbed image in device pixels, so points are
    // scaled by the ratio first.
    auto at = [&](QPoint p) { return image.pixelColor(int(p.x() * ratio), int(p.y() * ratio)); };
    // Sampled near the top edge, above the initials, to hit the badge's fill and not its text.
    EXPECT_TRUE(nearColour(at({badges[0].rect.center().x(), badges[0].rect.top() + 4}),
                           collaboratorCursorColor(QStringLiteral("green"))));
    // Sampled right of the centre, clear of the letter and of the left side, where the first badge
    // overlaps.
    EXPECT_TRUE(nearColour(at({badges[1].rect.center().x() + 7, badges[1].rect.center().y()}),
                           collaboratorCursorColor(QStringLiteral("orange"))));

    std::vector<CollaboratorInfo> many;
    for (int i = 0; i < 7; ++i) many.push_back(collaboratorNamed(QStringLiteral("P%1").arg(i), QStringLiteral("blue")));
    presence.list = many;
    badges = view->badges();
    // Seven people take five places: four badges of their own, then one that counts the other
    // three and names them in its tool tip.
    ASSERT_EQ(badges.size(), 5u);
    EXPECT_EQ(badges.back().text, QStringLiteral("+3"));
    EXPECT_EQ(badges.back().toolTip, QStringLiteral("P4\nP5\nP6"));
    presence.list = std::vector<CollaboratorInfo>{};
    EXPECT_FALSE(view->isVisible());
}

class CollaboratorsInEditor : public testing::EditorTest {};

TEST_F(CollaboratorsInEditor, TheToolbarAndTheTimelineShowACollaborator) {
    FakePresence presence;
    EditorServices services = editorServices();
    // The shared services come with empty panels; only the real timeline is needed here.
    services.panels.timeline = defaultEditorPanels().timeline;
    services.collaborators = &presence;
    // Made before the editor, because makeEditor creates a project of its own when none is open.
    createProject(QStringLiteral("Together"));
    Clip clip = builders::clipAt(0, 3);
    app().currentProject.modify([&](std::optional<Project>& p) { p->timeline.videoTracks[0].clips.push_back(clip); });
    auto editor = makeEditor(std::move(services));

    // Neither class declares its own meta-object: found by name.
    auto* badges = static_cast<CollaboratorsView*>(editor->toolbar()->findChild<QWidget*>(QStringLiteral("collaboratorsView")));
    ASSERT_TRUE(badges);
    auto* row = static_cast<QHBoxLayout*>(editor->toolbar()->layout());
    // Positions in the row's layout stand for the order on screen, so a lower index means before
    // Publish.
    EXPECT_LT(row->indexOf(badges), row->indexOf(editor->toolbar()->publishButton()));
    EXPECT_FALSE(badges->isVisible());

    // The playhead is at 5 s and the selected clip starts at 0, so the line and the outline's left
    // edge lie at different places and each pixel check below hits only one of them.
    CollaboratorInfo bob = collaboratorNamed(QStringLiteral("Bob"), QStringLiteral("purple"), 5.0);
    bob.selectedClipIDs = {clip.id};
    presence.list = {bob};
    QApplication::processEvents();
    EXPECT_TRUE(badges->isVisible());

    auto* timeline = editor->findChild<TimelineView*>();
    ASSERT_TRUE(timeline);
    auto* playheads = static_cast<CollaboratorPlayheads*>(timeline->findChild<QObject*>(QStringLiteral("collaboratorPlayheadsOverlay")));
    ASSERT_TRUE(playheads);
    const auto marks = playheads->marks();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].x, timeline->scale().viewX(5.0));
    ASSERT_EQ(marks[0].selectedClips.size(), 1u);
    EXPECT_NEAR(marks[0].selectedClips[0].left(), timeline->scale().viewX(0), 0.5);

    const QColor purple = collaboratorCursorColor(QStringLiteral("purple"));
    const QImage lanes = timeline->lanes()->viewport()->grab().toImage();
    const double ratio = lanes.devicePixelRatio();
    const int lineX = int(marks[0].x * ratio);
    // 20 pixels under the name tag, so the sample falls on the playhead's line and not on the tag.
    const int below = int((marks[0].tag.bottom() + 20) * ratio);
    EXPECT_TRUE(nearColour(lanes.pixelColor(lineX, below), purple));
    const QRectF outline = marks[0].selectedClips[0];
    // 1.5 pixels inside the left edge at half height, which lands on the outline's stroke.
    EXPECT_TRUE(nearColour(lanes.pixelColor(int((outline.left() + 1.5) * ratio), int(outline.center().y() * ratio)), purple));

    presence.list = std::vector<CollaboratorInfo>{};
    QApplication::processEvents();
    EXPECT_FALSE(badges->isVisible());
    const QImage after = timeline->lanes()->viewport()->grab().toImage();
    // The same pixel as before: it loses the colour only if the lanes are painted again without
    // the playhead.
    EXPECT_FALSE(nearColour(after.pixelColor(lineX, below), purple));
}

} // namespace
} // namespace cutova
