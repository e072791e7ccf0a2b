// The application's own alerts over the main window: "Check for Updates" and the delegate's
// question before joining a shared project and its reports. All are the kit's alert sheets,
// answered later through their buttons, never a nested event loop; driven with real clicks and
// keys.
#include "app/shell/ShellTestSupport.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateAlerts.h"
#include "design/AlertSheet.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "support/WaitFor.h"

#include <functional>
#include <optional>

namespace cutova::testing {
namespace {

// The ways to leave an alert without clicking its action button.
const std::pair<const char*, std::function<void(AlertSheet*)>> appAlertsCancelWays[] = {
    {"Escape", [](AlertSheet* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
    {"close", [](AlertSheet* sheet) { sheet->close(); }},
    {"Return", [](AlertSheet* sheet) { QTest::keyClick(sheet->focusWidget(), Qt::Key_Return); }},
};

// Both helpers are static and take the sheet explicitly, because these tests hold alerts from
// three sources: the menu commands, the join question and the delegate's reports.
class AppAlertsTest : public ShellTest {
  protected:
    // A failed ASSERT in here ends this helper alone, so the calling test carries on with its next
    // line.
    static void expectShownOver(QWidget* window, AlertSheet* sheet, const QString& title) {
        ASSERT_NE(sheet, nullptr);
        // Visibility is waited for, not assumed, so the modality and text checks below look at a
        // sheet that is really on screen.
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
        EXPECT_EQ(qobject_cast<QMessageBox*>(sheet), nullptr);
        EXPECT_EQ(sheet->parentWidget(), window);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // Window modality is a property that could be set on a hidden sheet; this shows that Qt
        // really treats the sheet as the active modal widget.
        EXPECT_EQ(QApplication::activeModalWidget(), sheet);
        EXPECT_EQ(sheet->windowTitle(), title);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertTitle"))->text(), title);
    }
    // Takes the QPointer by reference because Qt clears it when the sheet is destroyed. A test
    // runs outside an event loop, where deferred deletes can stay queued, so they are delivered
    // explicitly before looking.
    static bool goneAfter(QPointer<AlertSheet>& sheet) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }
};

TEST_F(AppAlertsTest, CheckForUpdatesSaysWhereUpdatesComeFromUntilOk) {
    auto window = makeWindow();
    item(*window, "Check for Updates...")->trigger();
    QPointer<AlertSheet> sheet = window->menuCommands().updateMessage();
    expectShownOver(window.get(), sheet, QStringLiteral("Check for Updates"));
    // Compared with the updater's own answer, so the wording can change without touching this
    // test.
    EXPECT_EQ(sheet->message(), updater.checkForUpdates());
    ASSERT_EQ(sheet->buttonCount(), 1);
    EXPECT_EQ(sheet->button(0)->text(), QStringLiteral("OK"));
    QTest::mouseClick(sheet->button(0), Qt::LeftButton);
    // The click hides the sheet at once, while its deletion is deferred, which is why hidden and
    // gone are checked separately.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(goneAfter(sheet));

    // Asked again while it shows: one answer, the newest.
    item(*window, "Check for Updates...")->trigger();
    // Held before the second request so that its replacement can be seen: the first pointer must
    // become null while the second stays valid.
    QPointer<AlertSheet> first = window->menuCommands().updateMessage();
    item(*window, "Check for Updates...")->trigger();
    QPointer<AlertSheet> second = window->menuCommands().updateMessage();
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(goneAfter(first));
    for (const auto& [name, leave] : appAlertsCancelWays) {
        // The first pass uses the sheet left over from the replacement check. Each way of leaving
        // destroys the sheet, so the later passes find a null pointer and ask again.
        if (!second) {
            item(*window, "Check for Updates...")->trigger();
            second = window->menuCommands().updateMessage();
        }
        ASSERT_TRUE(waitFor([&] { return second->isVisible(); }, 5000)) << name;
        leave(second);
        EXPECT_TRUE(goneAfter(second)) << name;
        // The menu commands must forget a dismissed message as well, so the next request starts
        // from nothing.
        EXPECT_EQ(window->menuCommands().updateMessage(), nullptr) << name;
    }
}

TEST_F(AppAlertsTest, TheJoinQuestionAnswersYesOnlyForAClickOnYes) {
    auto window = makeWindow();
    const QString question = QStringLiteral("Join the shared project at https://share.cutova.app/share/T?");
    std::vector<bool> answers;
    // Each call opens a new question. The callback appends to the vector, so a missing answer and
    // a repeated one both show up in the comparisons.
    const auto ask = [&] {
        return QPointer<AlertSheet>(
            askToJoinSharedProject(window.get(), question, [&answers](bool agreed) { answers.push_back(agreed); }));
    };

    QPointer<AlertSheet> sheet = ask();
    expectShownOver(window.get(), sheet, QStringLiteral("Join Shared Project"));
    EXPECT_EQ(sheet->message(), question);
    ASSERT_EQ(sheet->buttonCount(), 2);
    EXPECT_EQ(sheet->button(0)->text(), QStringLiteral("Yes"));
    EXPECT_EQ(sheet->button(1)->text(), QStringLiteral("No"));
    // With "No" as the default button, a stray Return declines, which the loop over the cancel
    // ways below relies on.
    EXPECT_TRUE(sheet->button(1)->isDefault());
    QTest::mouseClick(sheet->button(0), Qt::LeftButton);
    // The answer has already arrived when the click returns; no events are processed in between.
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(goneAfter(sheet));

    sheet = ask();
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
    QTest::mouseClick(sheet->button(1), Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    for (const auto& [name, leave] : appAlertsCancelWays) {
        answers.clear();
        sheet = ask();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000)) << name;
        leave(sheet);
        // Exactly one false is expected: a sheet that answered for its button and again for its
        // closing would leave two entries.
        EXPECT_EQ(answers, std::vector<bool>{false}) << name;
        EXPECT_TRUE(goneAfter(sheet)) << name;
    }

    // Gone with the window, unanswered: the answer never comes.
    answers.clear();
    sheet = ask();
    // The sheet is a child of the window, so destroying the window destroys it directly, with no
    // deferred delete to wait for.
    window.reset();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(answers.empty());
}

TEST_F(AppAlertsTest, AReportShowsTheMessageVerbatimUntilOk) {
    auto window = makeWindow();
    // The tags and the line break are there to show up any interpretation of the text on its way
    // to the label.
    const QString message = QStringLiteral("Cutova cannot open \u201C<i>notes.txt</i>\u201D.\nSecond line.");
    QPointer<AlertSheet> sheet = reportApplicationProblem(window.get(), message);
    expectShownOver(window.get(), sheet, QStringLiteral("Cutova"));
    EXPECT_EQ(sheet->message(), message);
    // A QLabel guesses the format by default and would render the tags as italics; plain text
    // keeps them as typed.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("alertMessage"))->textFormat(), Qt::PlainText);
    ASSERT_EQ(sheet->buttonCount(), 1);
    EXPECT_EQ(sheet->button(0)->text(), QStringLiteral("OK"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(goneAfter(sheet));
}

// The delegate wired to the alerts as the application wires it: a share link is joined only after
// a click on "Yes", and its failure is reported in the window.
TEST_F(AppAlertsTest, AShareLinkIsJoinedThroughTheQuestionAndItsFailureIsReported) {
    auto window = makeWindow();
    RecordingShares shares;
    AppDelegateServices services;
    services.storage = &env.storage;
    services.scheduler = &env.scheduler;
    services.shareHost = QStringLiteral("share.cutova.app");
    services.shares = &shares;
    // Declared before the delegate because the confirm and report callbacks write to these
    // pointers by reference.
    QPointer<AlertSheet> question;
    QPointer<AlertSheet> report;
    services.confirm = [&](const QString& text, std::function<void(bool)> answer) {
        question = askToJoinSharedProject(window.get(), text, std::move(answer));
    };
    services.report = [&](const QString& text) { report = reportApplicationProblem(window.get(), text); };
    AppDelegate delegate(app(), services);
    const QUrl link(QStringLiteral("https://share.cutova.app/share/T0KEN"));

    delegate.open({link.toString()}, QDir::rootPath());
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(waitFor([&] { return question->isVisible(); }, 5000));
    EXPECT_TRUE(question->message().contains(link.toString()));
    // Opening the link may do no more than ask; the share acceptor is reached after the answer.
    EXPECT_TRUE(shares.accepted.empty()) << "joined before the answer";
    QTest::keyClick(question, Qt::Key_Escape);
    EXPECT_TRUE(shares.accepted.empty()) << "Escape joined";

    // Set before the click, since the recording acceptor calls back at once with whatever failure
    // holds at that moment.
    shares.failure = QStringLiteral("The share was revoked.");
    delegate.handleShareLink(link);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(waitFor([&] { return question->isVisible(); }, 5000));
    QTest::mouseClick(question->button(0), Qt::LeftButton);
    // One entry in total also confirms that the question left with Escape added nothing.
    ASSERT_EQ(shares.accepted.size(), 1u);
    EXPECT_EQ(shares.accepted[0], link);
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(waitFor([&] { return report->isVisible(); }, 5000));
    // The report joins a fixed first sentence to the acceptor's own failure text.
    EXPECT_EQ(report->message(), QStringLiteral("Could not join the shared project. The share was revoked."));
    QTest::mouseClick(report->button(0), Qt::LeftButton);
    EXPECT_TRUE(goneAfter(report));
}

} // namespace
} // namespace cutova::testing
