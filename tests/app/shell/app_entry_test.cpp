/*
 * Tests what reaches the application from outside its own window: arguments and files, share
 * links, remote change notices and the arguments of a later launch, along with saving at quit,
 * clearing old recordings and installing the desktop entry. The fixture builds delegate services
 * that answer questions immediately from a flag and collect reports in a list. A typical test
 * hands something to the delegate, lets background and queued work finish, then compares the open
 * project, the store or those lists. Writes and imports complete asynchronously, so the waits must
 * come before the checks that depend on them.
 */
#include "app/shell/ShellTestSupport.h"

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/OpenedItems.h"
#include "foundation/FileUrl.h"
#include "recording/RecordingService.h"
#include "state/AppState.h"
#include "state/ProjectDocument.h"
#include "timeline/TimelineViewModel.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

#include <future>

// Gives the directory from which the desktop entry test reaches the install script, through
// "../scripts".
const char* cutovaTestSourceRoot();

namespace cutova::testing {
namespace {

// Used both as the host in direct link checks and as the share host of the delegate, so the two
// are held to the same address.
const QString kHost = QStringLiteral("share.cutova.app");

// A link must pass on scheme, host, port and path together; most rejected cases differ from a good
// link in one of these.
TEST(ShareLinks, OnlyHttpsLinksToTheExactHostAndASharePathAreShareLinks) {
    struct Case {
        const char* link;
        bool share;
    };
    const Case cases[] = {
        {"https://share.cutova.app/share/AbC123_-x", true},
        {"https://SHARE.Cutova.App/share/token", true},        // hosts compare without case
        {"https://share.cutova.app:443/share/token", true},
        {"https://share.cutova.app/share/token/", true},
        {"http://share.cutova.app/share/token", false},        // scheme: only HTTPS
        {"cloudkit://share.cutova.app/share/token", false},
        {"cloudkit:share/token", false},
        {"ftp://share.cutova.app/share/token", false},
        {"https://share.cutova.app.evil.example/share/token", false}, // host: exactly the configured one
        {"https://evilshare.cutova.app/share/token", false},
        {"https://cutova.app/share/token", false},
        {"https://evil.example/share.cutova.app/share/token", false},
        {"https://share.cutova.app@evil.example/share/token", false},
        {"https://user@share.cutova.app/share/token", false},
        {"https://share.cutova.app:8443/share/token", false},
        {"https://share.cutova.app/", false},                  // path: /share/<token>
        {"https://share.cutova.app/share/", false},
        {"https://share.cutova.app/shares/token", false},
        {"https://share.cutova.app/share/token/../../admin", false},
        {"https://share.cutova.app/share/tok%20en", false},
        {"https://share.cutova.app/other/share/token", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isShareLink(QUrl(QString::fromLatin1(c.link)), kHost), c.share) << c.link;
    // With no host configured, even a well-formed link is refused.
    EXPECT_FALSE(isShareLink(QUrl(QStringLiteral("https://share.cutova.app/share/token")), QString()));
}

class AppEntryTest : public ShellTest {
  protected:
    // The share acceptor and the sync function are left unset here; tests that need them add them,
    // and others use their absence as the switched-off case.
    AppDelegateServices delegateServices() {
        AppDelegateServices s;
        s.storage = &env.storage;
        s.scheduler = &env.scheduler;
        s.importer = &importer;
        s.shareHost = kHost;
        // The question is recorded whatever the answer, and the flag is read when the question is
        // asked, so a test can change it between links.
        s.confirm = [this](const QString& question, std::function<void(bool)> answer) {
            questions << question;
            answer(agree);
        };
        s.report = [this](const QString& message) { reports << message; };
        return s;
    }

    // Alternates between draining the thread pool and running queued main-thread work, because a
    // finished job may post a result that starts another. It gives up quietly after 200 rounds, so
    // the caller has to assert the outcome itself.
    void waitForImports(const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            QThreadPool::globalInstance()->waitForDone();
            settle();
        }
    }

    QStringList questions;
    QStringList reports;
    // The answer given to the next question; it starts as consent.
    bool agree = true;
};

TEST_F(AppEntryTest, ArgumentsAreToldApartByWhatTheyName) {
    // Serves as the working directory below, so bare names such as "clip.MOV" resolve inside it
    // and not against the test process's own directory.
    const QString folder = env.path(QStringLiteral("handed"));
    QDir().mkpath(folder);
    env.writeFile(QStringLiteral("handed/cut.cutova.json"), "{}");
    // The upper-case extension checks that media are recognised without regard to case.
    env.writeFile(QStringLiteral("handed/clip.MOV"));
    env.writeFile(QStringLiteral("handed/notes.txt"));
    struct Case {
        QString argument;
        OpenedItem::Kind kind;
    };
    // The same file is given as a bare name, an absolute path or a file URL to show that the form
    // does not matter. A path to nothing is missing whatever its extension, a folder exists but
    // cannot be opened, and a web link that is not a share link is unsupported, not missing.
    const Case cases[] = {
        {QStringLiteral("cut.cutova.json"), OpenedItem::Kind::project},
        {folder + QStringLiteral("/cut.cutova.json"), OpenedItem::Kind::project},
        {fileUrl(folder + QStringLiteral("/clip.MOV")).toString(), OpenedItem::Kind::media},
        {QStringLiteral("./clip.MOV"), OpenedItem::Kind::media},
        {QStringLiteral("notes.txt"), OpenedItem::Kind::unsupported},
        {QStringLiteral("missing.mp4"), OpenedItem::Kind::missing},
        {fileUrl(folder + QStringLiteral("/gone.cutova.json")).toString(), OpenedItem::Kind::missing},
        {QStringLiteral("."), OpenedItem::Kind::unsupported}, // a folder
        {QStringLiteral("https://share.cutova.app/share/token"), OpenedItem::Kind::shareLink},
        {QStringLiteral("https://share.cutova.app.evil.example/share/token"), OpenedItem::Kind::unsupported},
        {QStringLiteral("cloudkit://share.cutova.app/share/token"), OpenedItem::Kind::unsupported},
        {QStringLiteral("https://example.com/clip.mp4"), OpenedItem::Kind::unsupported},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyOpenedArgument(c.argument, folder, kHost).kind, c.kind) << c.argument.toStdString();

    // What a later launch forwards: options left out, relative paths made absolute.
    EXPECT_EQ(openableArguments({"--verbose", "clip.MOV", "/abs/x.mp4", "https://share.cutova.app/share/t", ""}, folder),
              QStringList({folder + "/clip.MOV", "/abs/x.mp4", "https://share.cutova.app/share/t"}));
}

TEST_F(AppEntryTest, HandedFilesOpenProjectsAndImportMedia) {
    AppDelegate delegate(app(), delegateServices());

    // A stored project's own document opens as itself; no copy is made.
    const Project stored = store(QStringLiteral("Stored Cut"), 10);
    // The path lies inside the store itself, so opening it must not add a second project.
    delegate.open({env.projectFile(stored.id)}, QDir::rootPath());
    settle();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->id, stored.id);
    // Still one project: the document was recognised by its place or id and not imported as a new
    // one.
    EXPECT_EQ(env.listProjects().size(), 1u);

    // Media go into the open project's library.
    const QUrl movie = env.writeMovie(QStringLiteral("handed.mp4"));
    delegate.open({filePath(movie).value()}, QDir::rootPath());
    // The import finishes in the background, so the wait ends as soon as the library holds
    // something.
    waitForImports([this] { return !app().mediaReferences->empty(); });
    ASSERT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(app().mediaReferences->front().url, movie);

    // A copy kept elsewhere of a stored project is that project: it replaces the stored one,
    // which the list holds once. Handed over twice, it makes no copy either time.
    app().closeProject();
    const QString outside = env.path(QStringLiteral("elsewhere/Shared.cutova.json"));
    QDir().mkpath(QFileInfo(outside).path());
    // Starting from the stored document keeps the project id; with the name as the sole change,
    // the file counts as another copy of the same project.
    ProjectData edited = readProjectDocument(env.projectFile(stored.id)).value();
    edited.project.name = QStringLiteral("Edited Elsewhere");
    ASSERT_TRUE(writeFileAtomically(outside, encodeJson(edited).value()).ok());
    // The second round hands the file over while its project is already open, which must neither
    // fail nor add a copy.
    for (int time = 0; time < 2; ++time) {
        delegate.open({outside}, QDir::rootPath());
        // The order matters: the background write has to finish first so that settle() can then
        // run what was queued on its completion.
        env.storage.waitForWrites();
        settle();
        ASSERT_TRUE(app().hasProject());
        EXPECT_EQ(app().currentProject.get()->id, stored.id);
        EXPECT_EQ(app().currentProject.get()->name, QStringLiteral("Edited Elsewhere"));
        EXPECT_EQ(env.listProjects().size(), 1u);
    }
    // And a project file not stored yet is stored under its own id and opened.
    app().closeProject();
    ProjectData fresh;
    // A newly made project has an id the store has not seen, unlike the edited copy above.
    fresh.project = makeProject(QStringLiteral("Brought In"));
    const QString brought = env.path(QStringLiteral("elsewhere/Brought.cutova.json"));
    ASSERT_TRUE(writeFileAtomically(brought, encodeJson(fresh).value()).ok());
    delegate.open({brought}, QDir::rootPath());
    env.storage.waitForWrites();
    settle();
    ASSERT_TRUE(app().hasProject());
    EXPECT_EQ(app().currentProject.get()->id, fresh.project.id);
    // The stored project and the one just brought in.
    EXPECT_EQ(env.listProjects().size(), 2u);

    // On the start screen, media start a project of their own.
    app().closeProject();
    delegate.open({filePath(movie).value()}, QDir::rootPath());
    // The request goes to the environment's recording importer, not the fixture's media importer,
    // and is recorded during the call, so no wait is needed.
    ASSERT_EQ(env.importer.requests.size(), 1u);
    EXPECT_EQ(env.importer.requests[0], std::vector<QUrl>{movie});

    // What cannot be opened is said, by name.
    EXPECT_TRUE(reports.isEmpty());
    // Two items that cannot be opened are handed over together, and one report must name both.
    delegate.open({env.path(QStringLiteral("nothing.txt")), QStringLiteral("http://share.cutova.app/share/x")},
                  QDir::rootPath());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("nothing.txt")));
    EXPECT_TRUE(reports[0].contains(QStringLiteral("http://share.cutova.app/share/x")));

    // A file that is not there is said to be missing, not of the wrong kind.
    reports.clear();
    // The relative name is resolved against the given folder, yet the report shows it as it was
    // typed.
    delegate.open({QStringLiteral("missing.mp4")}, env.path(QStringLiteral("handed")));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], QStringLiteral("Cutova cannot open \u201Cmissing.mp4\u201D: the file was not found."));

    // Media handed to an open project that cannot be read are named, with why.
    reports.clear();
    // Media go to a library only while a project is open, and the start screen step above had
    // closed it.
    delegate.open({env.projectFile(stored.id)}, QDir::rootPath());
    settle();
    ASSERT_TRUE(app().hasProject());
    // An empty file has a media extension and exists, so it is accepted at first and fails when
    // read. The report therefore comes later, from the import.
    delegate.open({filePath(env.writeFile(QStringLiteral("empty.mp4"), QByteArray())).value()}, QDir::rootPath());
    waitForImports([this] { return !reports.isEmpty(); });
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("\u201Cempty.mp4\u201D"))) << reports[0].toStdString();
}

TEST_F(AppEntryTest, ShareLinksAreJoinedOnlyWhenTheUserAgrees) {
    RecordingShares shares;
    // The acceptor is added to the common services; without it a link would not lead to a
    // question.
    AppDelegateServices services = delegateServices();
    services.shares = &shares;
    AppDelegate delegate(app(), services);
    const QUrl link(QStringLiteral("https://share.cutova.app/share/T0KEN"));

    agree = false;
    delegate.open({link.toString()}, QDir::rootPath());
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(link.toString()));
    EXPECT_TRUE(shares.accepted.empty()) << "declined: nothing is joined";

    agree = true;
    // Handed over directly, not through open(), this must still ask before joining.
    delegate.handleShareLink(link);
    ASSERT_EQ(shares.accepted.size(), 1u);
    EXPECT_EQ(shares.accepted[0], link);
    // The acceptor reported no failure, and a successful join is not announced.
    EXPECT_TRUE(reports.isEmpty());

    shares.failure = QStringLiteral("The share was revoked.");
    delegate.handleShareLink(link);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0], QStringLiteral("Could not join the shared project. The share was revoked."));

    // A lookalike is never offered, even when handed over directly.
    const int asked = questions.size();
    // These skip the sorting done by open(), so handleShareLink() has to check the link itself.
    for (const char* lookalike : {"https://share.cutova.app.evil.example/share/T0KEN", "cloudkit://x/share/T0KEN",
                                  "http://share.cutova.app/share/T0KEN"})
        delegate.handleShareLink(QUrl(QString::fromLatin1(lookalike)));
    EXPECT_EQ(questions.size(), asked);
    // Still the two links that were agreed to, the failed one included, since the acceptor records
    // a link before it answers.
    EXPECT_EQ(shares.accepted.size(), 2u);

    // Without a way to join shares, a link is only logged.
    AppDelegate offline(app(), delegateServices());
    // These services have no acceptor, so the user is not asked about something that could not be
    // carried out.
    offline.handleShareLink(link);
    EXPECT_EQ(questions.size(), asked);
}

TEST_F(AppEntryTest, RemoteChangeNoticesWithASubscriptionStartAnIncrementalSync) {
    int syncs = 0;
    AppDelegateServices services = delegateServices();
    services.syncNow = [&syncs] { ++syncs; };
    AppDelegate delegate(app(), services);
    // Of the four notices, the two carrying a subscription id count, whichever subscription it
    // names; the one without that key and the empty one start nothing.
    delegate.handleRemoteNotification({{AppDelegate::subscriptionIDKey, QStringLiteral("cutova-private-changes")}});
    delegate.handleRemoteNotification({{AppDelegate::subscriptionIDKey, QStringLiteral("some-other-subscription")}});
    delegate.handleRemoteNotification({{QStringLiteral("aps"), QStringLiteral("content-available")}});
    delegate.handleRemoteNotification({});
    EXPECT_EQ(syncs, 0) << "started on the main thread's next turn, not inside the handler";
    settle();
    // One sync for each qualifying notice; they are not merged into one.
    EXPECT_EQ(syncs, 2);

    AppDelegate off(app(), delegateServices()); // sync is off: nothing to start
    // The counter belongs to the first delegate's services, so staying at 2 shows that this one
    // started nothing of its own.
    off.handleRemoteNotification({{AppDelegate::subscriptionIDKey, QStringLiteral("cutova-private-changes")}});
    settle();
    EXPECT_EQ(syncs, 2);
}

TEST_F(AppEntryTest, QuittingWritesThePendingEditsOfTheOpenProject) {
    auto window = makeWindow();
    createProject(QStringLiteral("Unsaved"));
    settle();
    ASSERT_NE(window->editor(), nullptr);
    // Edits through the editor's own view model, so the change waits for saving just as a user's
    // edit would.
    window->editor()->timelineVM().addMarker(std::nullopt, std::nullopt);
    const Uuid id = app().currentProject.get()->id;
    // Without this check the last one would prove nothing, as the marker might already have been
    // written before the quit.
    ASSERT_TRUE(env.stored(id)->project.timeline.markers.empty()) << "the edit waits for the debounced save";
    AppDelegate delegate(app(), delegateServices());
    // Nothing is settled afterwards: the write must be complete when this returns, because a
    // quitting application runs no further events.
    delegate.applicationWillTerminate();
    EXPECT_EQ(env.stored(id)->project.timeline.markers.size(), 1u);
}

TEST_F(AppEntryTest, ALaterLaunchHandsItsFilesToTheRunningEditor) {
    const QString socket = env.path(QStringLiteral("channel.sock"));
    // With nobody listening, forwarding reports failure and does not wait for an editor to appear.
    EXPECT_FALSE(InstanceChannel::forward(socket, {QStringLiteral("/x.mp4")}, 300)) << "nobody runs yet";

    InstanceChannel running(socket);
    ASSERT_TRUE(running.listen());
    QStringList received;
    QObject::connect(&running, &InstanceChannel::argumentsReceived,
                     [&received](const QStringList& arguments) { received = arguments; });
    const QStringList handed{QStringLiteral("/home/me/clip one.mp4"), QStringLiteral("https://share.cutova.app/share/T")};
    // Forwarding runs on a second thread because the running channel is served by this thread's
    // event loop, which has to keep turning while the other side waits.
    auto later = std::async(std::launch::async, [&] { return InstanceChannel::forward(socket, handed); });
    // Short waits alternate with event processing, so the channel can accept the connection and
    // read it.
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QApplication::processEvents();
    EXPECT_TRUE(later.get());
    // The signal may still be queued when the forwarding side is already done.
    settle();
    EXPECT_EQ(received, handed);

    // A second editor does not take the channel from the running one.
    InstanceChannel second(socket);
    // The second editor must fail without disturbing the first, so the first is checked as well.
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(running.isListening());

    // A socket left behind by an editor that crashed is taken over.
    const QString stale = env.path(QStringLiteral("stale.sock"));
    {
        // A plain file at the socket path is enough to stand for a leftover: something occupies
        // the name but nobody answers. The scope closes it before the channel tries to listen.
        QFile leftover(stale);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    InstanceChannel fresh(stale);
    EXPECT_TRUE(fresh.listen());
}

TEST_F(AppEntryTest, LaunchEmptiesEndedRecordingFoldersButKeepsAReferencedFile) {
    // A folder of an instance that has ended, holding a recording a project still refers to (its
    // copy into the library failed) and one nobody refers to.
    const QString root = QFileInfo(RecordingService::recordingsTemporaryDirectory()).path();
    // A sibling of this instance's own folder; the new id ensures that no running instance owns
    // it.
    const QString ended = root + QStringLiteral("/instance-") + uuidString(makeUuid());
    ASSERT_TRUE(QDir().mkpath(ended));
    const QString kept = ended + QStringLiteral("/camera_kept.mov");
    const QString dropped = ended + QStringLiteral("/screen_dropped.mov");
    for (const QString& path : {kept, dropped}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("recording");
    }
    Project project = makeProject(QStringLiteral("Recorded"));
    // The project refers to the kept file by its URL in the temporary folder, as it does when no
    // copy was made in the library.
    const MediaReference recording = reference(fileUrl(kept), MediaType::video, 3, 64, 36);
    ASSERT_TRUE(env.storage.saveProject(project, {recording}).ok());

    // The referenced files are gathered from the projects on disk, so the project has to be saved
    // before the cleanup runs.
    RecordingService::cleanupTemporaryRecordings(referencedByStoredProjects(env.storage.projectsDirectory()));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(dropped));

    // Once no project refers to it, the next launch removes it and its folder.
    ASSERT_TRUE(env.storage.saveProject(project, {}).ok());
    // The other file went in the first pass, so removing this one empties the folder, and the
    // folder goes too.
    RecordingService::cleanupTemporaryRecordings(referencedByStoredProjects(env.storage.projectsDirectory()));
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_FALSE(QDir(ended).exists());
}

TEST_F(AppEntryTest, TheDesktopEntryIsInstalledForTheUser) {
    // Both this path and the binary's contain a space, so missing quotes in the script or in the
    // entry would show.
    const QString data = env.path(QStringLiteral("xdg data"));
    const QString binary = env.path(QStringLiteral("my build/cutova"));
    env.writeFile(QStringLiteral("my build/cutova"));
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the installation into the test's own directory and leaves the real user's applications
    // and icons alone.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral("bash"), {QString::fromUtf8(cutovaTestSourceRoot()) + "/../scripts/install-desktop-entry", binary});
    // This is also false when bash could not be started at all, which the exit code alone would
    // not tell.
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString entry = data + QStringLiteral("/applications/com.cutova.Cutova.desktop");
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The line breaks at both ends pin this to a whole line. The binary must be quoted because of
    // its space, and %U, the desktop entry field for a list of URLs, passes through arg()
    // untouched since it is not a numbered marker.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"%1\" %U\n").arg(binary))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("application/x-cutova-project;video/mp4;")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/icons/hicolor/scalable/apps/com.cutova.Cutova.svg")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/mime/packages/cutova-project.xml")));
    // The validator is an optional tool, so the check is skipped where it is not installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }
    // The globs2 file is generated by update-mime-database, so it can be expected only where that
    // tool exists.
    if (!QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
        QFile globs(data + QStringLiteral("/mime/globs2"));
        ASSERT_TRUE(globs.open(QIODevice::ReadOnly));
        EXPECT_TRUE(globs.readAll().contains("application/x-cutova-project:*.cutova.json"));
    }
}

} // namespace
} // namespace cutova::testing
