/*
 * Drives the feedback sheet and its sender against HTTPS servers on the loopback interface. The
 * sheet tests fill in fields, click the real buttons and then compare the sheet's state with the
 * requests the server recorded; the redirect tests leave the sheet out and call the sender
 * directly. Two clocks are in play: network traffic runs in real time and is awaited with waitFor,
 * while the sheet's own delays run on a virtual scheduler that moves only when a test advances it.
 * The sheet finds its address in the user defaults, so a test stores the endpoint there before
 * sending.
 */
#include "LoopbackHttpsServer.h"

#include "feedback/FeedbackSender.h"
#include "feedback/FeedbackView.h"
#include "foundation/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

namespace cutova::testing {
namespace {

// Holds what the sheet borrows: the scheduler, defaults and log store are handed over as pointers,
// so a sheet must be gone before the fixture is. The defaults live in a temporary folder, which
// gives each test an empty set with no endpoint configured.
class FeedbackViewTest : public ::testing::Test {
  protected:
    FeedbackServices services() {
        FeedbackServices s;
        s.scheduler = &scheduler;
        s.defaults = &defaults;
        s.logs = &logs;
        // Fixed values keep the report independent of the machine running the tests.
        s.systemInfo = [] {
            return SystemInfo{"Debian 12", QString("0.1"), QString("1"), QString("llvmpipe")};
        };
        // The loopback server presents a test certificate that no system store knows, so without
        // this entry the TLS handshake would fail and sends would end as transport errors.
        s.extraCaCertificates = {TestCertificate::shared().certificate};
        return s;
    }
    // Without an argument the defaults are left alone, so an endpoint stored earlier in the same
    // test still applies. Tests use this to try addresses that are not valid https URLs.
    std::unique_ptr<FeedbackView> makeSheet(const QUrl& endpoint = {}) {
        if (endpoint.isValid())
            defaults.set(QLatin1StringView(FeedbackView::endpointKey), endpoint.toString());
        auto sheet = std::make_unique<FeedbackView>(services());
        sheet->show();
        return sheet;
    }
    static void fill(FeedbackView& sheet) {
        sheet.subjectField()->setText(QStringLiteral("Export stalls"));
        sheet.descriptionField()->setPlainText(QStringLiteral("At 99 %"));
    }
    static QJsonObject json(const RecordedRequest& request) {
        return QJsonDocument::fromJson(request.body).object();
    }

    // Must be declared before the defaults, whose initialiser asks it for a file path; members are
    // built in declaration order and destroyed in reverse.
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    LogStore logs;
};

TEST_F(FeedbackViewTest, AFreshSheetHasNothingToSendAndKeepsTheLogOutByDefault) {
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->feedbackType(), FeedbackType::general);
    EXPECT_TRUE(sheet->systemInfoToggle()->isChecked());
    EXPECT_FALSE(sheet->logsToggle()->isChecked());
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_FALSE(sheet->copyButton()->isEnabled());
    // No address is built in: nothing is sent anywhere until one is configured.
    EXPECT_TRUE(sheet->endpoint().isEmpty());

    // The message contains a private path, which shows why the log is opt-in: it may name the
    // user's projects.
    logs.append({QDateTime::currentDateTimeUtc(), "com.cutova.app", "ProjectStorage", LogLevel::error,
                 "Auto-save failed: /home/me/Secret Project"});
    fill(*sheet);
    EXPECT_TRUE(sheet->content().logs.isEmpty());
    sheet->logsToggle()->setChecked(true);
    EXPECT_TRUE(sheet->content().logs.contains(QStringLiteral("Secret Project")));

    // The preview shows exactly what goes out, log included only while switched on.
    sheet->previewButton()->click();
    EXPECT_TRUE(sheet->preview()->isVisible());
    EXPECT_EQ(sheet->preview()->toPlainText(), feedbackClipboardText(sheet->content()));
    sheet->logsToggle()->setChecked(false);
    // The preview is not reopened here, so it has to follow the switch by itself while visible.
    EXPECT_FALSE(sheet->preview()->toPlainText().contains(QStringLiteral("Secret Project")));
}

TEST_F(FeedbackViewTest, WithoutAnHttpsAddressOnlyCopyIsOfferedAndTheSheetSaysWhy) {
    LoopbackHttpsServer server;
    const struct {
        std::optional<QString> stored;
        const char* reason;
    } rows[] = {
        {std::nullopt, "no feedback address is set up"},
        {QStringLiteral("  "), "no feedback address is set up"},
        {QStringLiteral("http://127.0.0.1:%1/exec").arg(server.port()), "not an https address"},
        {QStringLiteral("not an address at all"), "not an https address"},
    };
    for (const auto& row : rows) {
        // The first row stores nothing and so tests a missing key; it has to stay first, because
        // later rows leave their value in the shared defaults.
        if (row.stored) defaults.set(QLatin1StringView(FeedbackView::endpointKey), *row.stored);
        auto sheet = makeSheet();
        fill(*sheet);
        EXPECT_TRUE(sheet->copyButton()->isEnabled());
        EXPECT_FALSE(sheet->sendButton()->isEnabled()) << row.reason;
        ASSERT_TRUE(sheet->sendUnavailableLabel()->isVisible()) << row.reason;
        EXPECT_TRUE(sheet->sendUnavailableLabel()->text().contains(QLatin1String(row.reason)))
            << sheet->sendUnavailableLabel()->text().toStdString();
        EXPECT_EQ(sheet->sendButton()->toolTip(), sheet->sendUnavailableLabel()->text());
        // Calls the method directly, since a disabled button would swallow a click. The method
        // must refuse by itself and leave the state idle.
        sheet->sendFeedback();
        EXPECT_EQ(sheet->submissionState(), FeedbackView::SubmissionState::idle);
    }
    // Gives a request that was started by mistake the chance to reach the server before the list
    // is checked.
    QApplication::processEvents();
    EXPECT_TRUE(server.requests.empty());

    defaults.set(QLatin1StringView(FeedbackView::endpointKey), server.url("/exec").toString());
    auto sheet = makeSheet();
    fill(*sheet);
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    EXPECT_FALSE(sheet->sendUnavailableLabel()->isVisible());
}

TEST_F(FeedbackViewTest, SendCopyAndTheFailureStayInViewInTheFixedSheet) {
    LoopbackHttpsServer server;
    server.responses = {{500, {}}};
    auto sheet = makeSheet(server.url("/exec"));
    ASSERT_EQ(sheet->size(), QSize(500, 480));
    fill(*sheet);
    // Forty line breaks plus a word make 41 lines, far more than the fixed sheet of 480 pixels can
    // show, so the field has to scroll instead of pushing the buttons out.
    sheet->descriptionField()->setPlainText(QString(40, QLatin1Char('\n')) + QStringLiteral("long"));
    sheet->previewButton()->click(); // the tallest the fields get
    sheet->sendButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->submissionState() == FeedbackView::SubmissionState::failed; }));
    QApplication::processEvents();
    for (QWidget* widget : std::initializer_list<QWidget*>{sheet->sendButton(), sheet->copyButton(),
                                                           sheet->failureLabel()}) {
        ASSERT_TRUE(widget->isVisible());
        // The visible region excludes whatever a parent clips, so a widget cut off at an edge or
        // scrolled partly out has a smaller rectangle than its own size.
        const QRect shown = widget->visibleRegion().boundingRect();
        EXPECT_EQ(shown.size(), widget->size()) << "below the fold: " << widget->metaObject()->className();
        EXPECT_TRUE(sheet->rect().contains(QRect(widget->mapTo(sheet.get(), QPoint(0, 0)), widget->size())));
    }
}

TEST_F(FeedbackViewTest, SendPostsTheJsonReportAndClosesShortlyAfterAcceptance) {
    LoopbackHttpsServer server;
    server.responses = {{204, {}}};
    auto sheet = makeSheet(server.url("/macros/s/ID/exec"));
    fill(*sheet);
    sheet->systemInfoToggle()->setChecked(false);
    sheet->setFeedbackType(FeedbackType::bug);
    sheet->sendButton()->click();
    // The state changes within the click itself, before any event is processed, so a second click
    // cannot start another send. Copying stays possible meanwhile.
    EXPECT_EQ(sheet->submissionState(), FeedbackView::SubmissionState::sending);
    EXPECT_EQ(sheet->sendButton()->text(), QStringLiteral("Sending..."));
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    EXPECT_TRUE(sheet->copyButton()->isEnabled());

    // Waits for the end of sending and not for success, so a failed send shows up in the next
    // check at once instead of after a timeout.
    ASSERT_TRUE(waitFor([&] { return sheet->submissionState() != FeedbackView::SubmissionState::sending; }));
    EXPECT_EQ(sheet->submissionState(), FeedbackView::SubmissionState::sent);
    ASSERT_EQ(server.requests.size(), 1u);
    const RecordedRequest& request = server.requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/macros/s/ID/exec");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // The logs key is present although the log switch is off, whereas systemInfo disappears with
    // its switch.
    EXPECT_EQ(json(request).keys(), (QStringList{"description", "logs", "subject", "type"}));
    EXPECT_EQ(json(request).value("type").toString(), QStringLiteral("Bug Report"));

    EXPECT_TRUE(sheet->isVisible());
    // The sheet stays up for exactly 1500 ms after acceptance: still visible at 1499, closed one
    // millisecond later.
    scheduler.advance(1499ms);
    EXPECT_TRUE(sheet->isVisible());
    scheduler.advance(1ms);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(FeedbackViewTest, AnyAnswerOutsideTwoHundredsIsAServerErrorAndSendCanBeRetried) {
    LoopbackHttpsServer server;
    for (int status : {404, 500, 300}) {
        // The second value is the redirect target. It is empty here, so the 300 has nowhere to
        // lead and is judged by its status alone.
        server.responses = {{status, {}}};
        auto sheet = makeSheet(server.url("/exec"));
        fill(*sheet);
        sheet->sendButton()->click();
        ASSERT_TRUE(
            waitFor([&] { return sheet->submissionState() != FeedbackView::SubmissionState::sending; }));
        EXPECT_EQ(sheet->submissionState(), FeedbackView::SubmissionState::failed) << status;
        EXPECT_EQ(sheet->failureText(), QStringLiteral("Server error. Try Copy to Clipboard instead."));
        EXPECT_TRUE(sheet->sendButton()->isEnabled()) << "a failed send can be tried again";
    }
}

TEST_F(FeedbackViewTest, ATransportFailureSaysSoAndTheNextSendCarriesTheCurrentFields) {
    // Takes a port that was just in use and lets its server go at the end of the block, so
    // connecting there is refused without guessing a free number.
    quint16 closedPort = 0;
    {
        LoopbackHttpsServer gone;
        closedPort = gone.port();
    }
    auto sheet = makeSheet(QUrl(QStringLiteral("https://127.0.0.1:%1/exec").arg(closedPort)));
    fill(*sheet);
    sheet->sendButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->submissionState() == FeedbackView::SubmissionState::failed; }));
    EXPECT_TRUE(sheet->failureText().startsWith(QStringLiteral("Failed to send: ")))
        << sheet->failureText().toStdString();

    LoopbackHttpsServer server;
    // The open sheet was built with the old address. The retry reaches this server only because
    // the endpoint is read again from the defaults when sending.
    defaults.set(QLatin1StringView(FeedbackView::endpointKey), server.url("/exec").toString());
    sheet->subjectField()->setText(QStringLiteral("Second try"));
    sheet->sendButton()->click();
    // The old failure must vanish as soon as the new attempt starts, not when it ends.
    EXPECT_TRUE(sheet->failureText().isEmpty());
    ASSERT_TRUE(waitFor([&] { return sheet->submissionState() == FeedbackView::SubmissionState::sent; }));
    EXPECT_EQ(json(server.requests.front()).value("subject").toString(), QStringLiteral("Second try"));
}

TEST_F(FeedbackViewTest, ClosingWhileSendingDoesNotCancelTheRequest) {
    LoopbackHttpsServer server;
    auto sheet = makeSheet(server.url("/exec"));
    fill(*sheet);
    sheet->sendButton()->click();
    sheet->closeButton()->click();
    // Destroying the sheet goes further than closing it: the request must not depend on the view's
    // lifetime, and its completion must not touch the view.
    sheet.reset();
    ASSERT_TRUE(waitFor([&] { return !server.requests.empty(); }));
}

TEST_F(FeedbackViewTest, CopyPutsTheTextOnTheClipboardAndEachCopyResetsTwoSecondsLater) {
    auto sheet = makeSheet();
    fill(*sheet);
    sheet->setFeedbackType(FeedbackType::bug);
    sheet->systemInfoToggle()->setChecked(false);
    sheet->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[Bug Report] Export stalls\n\nAt 99 %"));
    EXPECT_TRUE(sheet->isShowingCopied());
    EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copied"));
    scheduler.advance(1s);
    sheet->copyButton()->click();
    // Now at 2 s, the first copy's reset fires although the second copy is only 1 s old. Copying
    // again does not cancel or extend the pending reset.
    scheduler.advance(1s); // the first copy's reset
    EXPECT_FALSE(sheet->isShowingCopied());
    EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copy to Clipboard"));
}

class FeedbackRedirectTest : public ::testing::Test {
  protected:
    // Turns the asynchronous send into a blocking call by running until the callback has filled in
    // the result. The check is an EXPECT because gtest's ASSERT macros need a void function; if
    // the wait runs out, an empty result is returned, with neither status nor error.
    FeedbackSendResult send(const QUrl& endpoint, int deadlineMs = FeedbackSender::timeoutMilliseconds) {
        FeedbackSender sender;
        sender.setDeadline(deadlineMs);
        sender.setExtraCaCertificates({TestCertificate::shared().certificate});
        std::optional<FeedbackSendResult> result;
        sender.send(endpoint, QByteArray(R"({"type":"Bug Report"})"),
                    [&](FeedbackSendResult r) { result = r; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(FeedbackSendResult{});
    }
};

TEST_F(FeedbackRedirectTest, ARedirectHomeIsFollowedAsAPostWithTheSameBody) {
    for (int status : {302, 307}) {
        LoopbackHttpsServer server;
        // Answers are used in order, one per request: first the redirect, then the final 200.
        server.responses = {{status, server.url("/final").toEncoded()}, {200, {}}};
        const FeedbackSendResult result = send(server.url("/exec"));
        EXPECT_EQ(result.httpStatus, 200) << status;
        ASSERT_EQ(server.requests.size(), 2u);
        // Checked for 302 as well as 307, since a client that switched to GET would arrive without
        // the report.
        EXPECT_EQ(server.requests[1].method, "POST");
        EXPECT_EQ(server.requests[1].path, "/final");
        EXPECT_EQ(server.requests[1].body, server.requests[0].body);
        EXPECT_EQ(server.requests[1].headers.value("content-type"), "application/json");
    }
}

TEST_F(FeedbackRedirectTest, ARedirectElsewhereIsNeverFollowedAndNeverCountsAsSent) {
    // Only the endpoint's own 2xx says the report arrived; another origin's answer says nothing.
    for (int status : {301, 302, 303, 307, 308}) {
        LoopbackHttpsServer endpoint;
        LoopbackHttpsServer elsewhere; // another port: another origin
        // Answers 200 on purpose: if the redirect were followed, the result would look like a
        // success and the request would be recorded here.
        elsewhere.responses = {{200, {}}};
        endpoint.responses = {{status, elsewhere.url("/collect").toEncoded()}};
        const FeedbackSendResult result = send(endpoint.url("/exec"));
        // The redirect's own status is returned, and as it lies outside 200 to 299 it maps to the
        // server error text.
        EXPECT_EQ(result.httpStatus, status);
        EXPECT_EQ(feedbackFailureText(result), QStringLiteral("Server error. Try Copy to Clipboard instead."))
            << status;
        EXPECT_TRUE(elsewhere.requests.empty()) << status;
    }
}

TEST_F(FeedbackRedirectTest, AHugeAnswerIsReadOnlyUpToTheLimit) {
    LoopbackHttpsServer server;
    // 1 GiB. The bound below is 16 MiB, a 64th of that, which leaves ample room for data already
    // buffered in the sockets when reading stops.
    const qint64 announced = qint64(1) << 30;
    server.responses = {{200, {}, announced}};
    const FeedbackSendResult result = send(server.url("/exec"));
    EXPECT_EQ(result.httpStatus, 200);
    // Cutting the answer short is not a failure: the status decides, not the body.
    EXPECT_EQ(feedbackFailureText(result), std::nullopt);
    EXPECT_LT(server.bodyBytesWritten, qint64(16) << 20) << "the sender went on reading the answer";
}

TEST_F(FeedbackRedirectTest, ADrippingServerCannotHoldTheSendOpenPastItsDeadline) {
    LoopbackHttpsServer server;
    // One piece every 40 ms fits about 15 into the 600 ms deadline. A timeout restarted by
    // incoming data would not fire, so the deadline has to cover the whole exchange.
    server.responses = {{200, {}, 0, /*dripMilliseconds=*/40}};
    const FeedbackSendResult result = send(server.url("/exec"), /*deadlineMs=*/600);
    // The server answers 200, yet an answer that is not finished in time counts as a transport
    // error. The assertion also protects the dereference of the failure text below.
    ASSERT_TRUE(result.transportError.has_value());
    EXPECT_TRUE(feedbackFailureText(result)->startsWith(QStringLiteral("Failed to send: ")));
    EXPECT_GT(server.bodyBytesWritten, 0) << "the answer had begun";
    EXPECT_TRUE(waitFor([&] { return server.openConnections == 0; })) << "the connection was left open";
}

TEST_F(FeedbackRedirectTest, TheSenderItselfPostsOnlyToHttpsAddresses) {
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&plain, &QTcpServer::newConnection, [&] { ++connections; });
    // In turn: the wrong scheme at a port that really listens, an empty address, https without a
    // host, and another scheme. Each must come back through the callback as an error with no
    // status.
    const QString rows[] = {QStringLiteral("http://127.0.0.1:%1/exec").arg(plain.serverPort()), QString(),
                            QStringLiteral("https:///exec"), QStringLiteral("ftp://127.0.0.1/exec")};
    for (const QString& address : rows) {
        const FeedbackSendResult result = send(QUrl(address));
        EXPECT_TRUE(result.transportError.has_value()) << address.toStdString();
        EXPECT_FALSE(result.httpStatus.has_value());
    }
    // QTcpServer reports connections only from a running event loop, so 50 ms of it let a
    // connection made in the loop above be counted.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(connections, 0) << "a plain http connection was made";
}

TEST_F(FeedbackRedirectTest, APlainHttpRedirectIsNotFollowed) {
    LoopbackHttpsServer endpoint;
    endpoint.responses = {
        {302, QByteArray("http://127.0.0.1:") + QByteArray::number(endpoint.port()) + "/plain"}};
    const FeedbackSendResult result = send(endpoint.url("/exec"));
    EXPECT_EQ(result.httpStatus, 302);
    EXPECT_EQ(endpoint.requests.size(), 1u);
    EXPECT_EQ(feedbackFailureText(result), QStringLiteral("Server error. Try Copy to Clipboard instead."));
}

} // namespace
} // namespace cutova::testing
