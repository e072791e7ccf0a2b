#include "state/UndoRedoManager.h"

#include "StateTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Projects told apart by name: "P0", "P1", ...
Project numbered(int n) {
    return makeProject(QStringLiteral("P%1").arg(n));
}

QString nameOf(const UndoSnapshot& s) {
    return s.project->name;
}

std::vector<QString> actionNames(const std::vector<UndoSnapshot>& stack) {
    std::vector<QString> out;
    for (const auto& s : stack)
        out.push_back(s.actionName);
    return out;
}

class UndoRedoManagerTest : public ::testing::Test {
  protected:
    // Pushes P0 ... P(n-1) under the actions "A0" ... "A(n-1)".
    void push(int n) {
        for (int i = 0; i < n; ++i)
            manager.pushSnapshot(numbered(i), {}, QStringLiteral("A%1").arg(i));
    }
    UndoRedoManager manager;
    const Project current = makeProject(QStringLiteral("current"));
};

TEST_F(UndoRedoManagerTest, StartsEmptyAndKeepsTheFiftyNewestSnapshots) {
    EXPECT_FALSE(manager.canUndo.get());
    EXPECT_FALSE(manager.canRedo.get());
    push(51);
    ASSERT_EQ(manager.undoStack().size(), 50u);
    EXPECT_EQ(nameOf(manager.undoStack().front()), "P1"); // P0, the first pushed, is gone
    EXPECT_EQ(nameOf(manager.undoStack().back()), "P50");
    EXPECT_TRUE(manager.canUndo.get());
}

TEST_F(UndoRedoManagerTest, UndoThenRedoSwapsTheCurrentStateAndKeepsActionNames) {
    const UuidSet selection{makeUuid()};
    manager.pushSnapshot(numbered(0), selection, QStringLiteral("Split Clip"));

    auto undone = manager.undo(current, {}, QStringLiteral("Split Clip"));
    ASSERT_TRUE(undone);
    EXPECT_EQ(nameOf(undone->first), "P0");
    EXPECT_EQ(undone->first.selectedClipIDs, selection);
    EXPECT_EQ(undone->second, "Split Clip");
    EXPECT_FALSE(manager.canUndo.get());
    EXPECT_TRUE(manager.canRedo.get());

    auto redone = manager.redo(numbered(0), selection, QStringLiteral("Split Clip"));
    ASSERT_TRUE(redone);
    EXPECT_EQ(nameOf(redone->first), "current"); // the state that was current before the undo
    EXPECT_EQ(redone->second, "Split Clip");
    EXPECT_TRUE(manager.canUndo.get());
    EXPECT_FALSE(manager.canRedo.get());
    EXPECT_EQ(nameOf(manager.undoStack().back()), "P0");
}

TEST_F(UndoRedoManagerTest, EmptyStacksAndOutOfRangeJumpsChangeNothing) {
    int notices = 0;
    QObject context;
    manager.canUndo.subscribe(&context, [&](bool) { ++notices; });
    EXPECT_FALSE(manager.undo(current, {}, QStringLiteral("Edit")));
    EXPECT_FALSE(manager.redo(current, {}, QStringLiteral("Edit")));
    EXPECT_EQ(notices, 0); // not even a flag was set

    push(3);
    manager.undo(current, {}, QStringLiteral("A2"));
    for (std::int64_t index : {-1, 2, 3}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(manager.undoToIndex(index, current, {}, QStringLiteral("Current State")));
    }
    for (std::int64_t index : {-1, 1})
        EXPECT_FALSE(manager.redoToIndex(index, current, {}, QStringLiteral("Current State")));
    EXPECT_EQ(manager.undoStack().size(), 2u);
    EXPECT_EQ(manager.redoStack().size(), 1u);
}

TEST_F(UndoRedoManagerTest, PushEmptiesTheRedoStack) {
    push(2);
    manager.undo(current, {}, QStringLiteral("A1"));
    ASSERT_TRUE(manager.canRedo.get());
    manager.pushSnapshot(numbered(9), {}, QStringLiteral("New Edit"));
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
}

TEST_F(UndoRedoManagerTest, UndoToIndexMovesEverythingAboveTheTargetToRedo) {
    push(4); // A0 A1 A2 A3
    auto target = manager.undoToIndex(1, current, {}, QStringLiteral("Current State"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->actionName, "A1");
    EXPECT_EQ(actionNames(manager.undoStack()), (std::vector<QString>{"A0"}));
    // The current state first, then the newer snapshots newest first: redo's top is A2.
    EXPECT_EQ(actionNames(manager.redoStack()), (std::vector<QString>{"Current State", "A3", "A2"}));
    EXPECT_EQ(nameOf(manager.redoStack().front()), "current");

    auto back = manager.redoToIndex(0, makeProject("P1"), {}, QStringLiteral("Current State"));
    ASSERT_TRUE(back);
    EXPECT_EQ(nameOf(*back), "current");
    EXPECT_EQ(actionNames(manager.undoStack()), (std::vector<QString>{"A0", "Current State", "A2", "A3"}));
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
}

TEST_F(UndoRedoManagerTest, JumpToTheTopEqualsOneUndoAndToTheBottomEmptiesTheStack) {
    UndoRedoManager other;
    push(3);
    for (int i = 0; i < 3; ++i)
        other.pushSnapshot(numbered(i), {}, QStringLiteral("A%1").arg(i));

    auto jumped = manager.undoToIndex(2, current, {}, QStringLiteral("X"));
    auto undone = other.undo(current, {}, QStringLiteral("X"));
    ASSERT_TRUE(jumped && undone);
    EXPECT_EQ(nameOf(*jumped), nameOf(undone->first));
    EXPECT_EQ(actionNames(manager.undoStack()), actionNames(other.undoStack()));
    EXPECT_EQ(actionNames(manager.redoStack()), actionNames(other.redoStack()));

    ASSERT_TRUE(manager.undoToIndex(0, current, {}, QStringLiteral("X")));
    EXPECT_TRUE(manager.undoStack().empty());
    EXPECT_FALSE(manager.canUndo.get());
}

TEST_F(UndoRedoManagerTest, AnyMixOfMovesKeepsTheTotalAtFifty) {
    push(50);
    manager.undo(current, {}, QStringLiteral("a"));
    manager.undoToIndex(40, current, {}, QStringLiteral("b"));
    manager.redo(current, {}, QStringLiteral("c"));
    manager.redoToIndex(2, current, {}, QStringLiteral("d"));
    manager.undoToIndex(0, current, {}, QStringLiteral("e"));
    EXPECT_EQ(manager.undoStack().size() + manager.redoStack().size(), 50u);
}

TEST_F(UndoRedoManagerTest, HistoryListsNumberEachStackFromItsBottom) {
    push(5);
    manager.undo(current, {}, QStringLiteral("A4"));
    manager.undo(current, {}, QStringLiteral("A3"));
    manager.undo(current, {}, QStringLiteral("A2"));
    EXPECT_EQ(manager.undoHistory(), (std::vector<HistoryEntry>{{0, "A0", false}, {1, "A1", false}}));
    // Redo lists the next state to redo first: ids 2, 1, 0.
    EXPECT_EQ(manager.redoHistory(),
              (std::vector<HistoryEntry>{{2, "A2", true}, {1, "A3", true}, {0, "A4", true}}));
}

TEST_F(UndoRedoManagerTest, MovingSnapshotsSharesTheirProjectsAndClearHistoryEmptiesBoth) {
    push(3);
    const Project* second = manager.undoStack()[1].project.get();
    const Project* third = manager.undoStack()[2].project.get();
    manager.undoToIndex(0, current, {}, QStringLiteral("Current State"));
    // Moved, not copied: the redo stack holds the very same project values.
    EXPECT_EQ(manager.redoStack()[1].project.get(), third);
    EXPECT_EQ(manager.redoStack()[2].project.get(), second);

    int notices = 0;
    QObject context;
    manager.objectWillChange.subscribe(&context, [&] { ++notices; });
    manager.clearHistory();
    EXPECT_TRUE(manager.undoStack().empty());
    EXPECT_TRUE(manager.redoStack().empty());
    EXPECT_FALSE(manager.canRedo.get());
    EXPECT_EQ(notices, 2); // both flags set, each announced
}

} // namespace
