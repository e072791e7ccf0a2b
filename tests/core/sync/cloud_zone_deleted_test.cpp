// A project taken out of the cloud stays out: device A switches its sync off (its zone is deleted)
// while device B of the same account is closed, closed with edits queued, open and online, offline,
// or half-way through an upload. However B meets the deletion, it learns of it, stops sending,
// keeps its copy as a local project and says so in words, and no edit of B's makes the zone (or
// any record of the project) again. Only switching sync on again on B does. Run on the embedded
// SQLite store and on a private PostgreSQL server.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "sync/CloudKitSchema.h"
#include "support/CloudBackends.h"

#include <gtest/gtest.h>

#include <atomic>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

// How device B meets A's switching sync off.
enum class Moment { closed, closedWithEditsQueued, online, offlineWithEditsQueued, midUpload };

struct Case {
    const char* backend;
    Moment moment;
    const char* name;
};

class ZoneDeleted : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QString::fromLatin1(GetParam().backend));
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        static int run = 0;
        user_ = QStringLiteral("zonegone") + QString::number(++run);
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(user_));
        launchB();
        a_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        a_->app.createNewProject(QStringLiteral("Taken Out"), ProjectSettings{});
        a_->edit(QStringLiteral("Add Marker"), [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("A"), 1, MarkerColor::red)); });
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->settle());
        projectID_ = a_->project().id;
        ASSERT_TRUE(zoneOnServer());
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        openOnB();
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
        ASSERT_EQ(b_->project().timeline.markers.size(), 1u);
    }
    void TearDown() override {
        if (bNetwork_) bNetwork_->beforeModify = {};
        b_.reset();
        a_.reset();
    }

    void launchB() {
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user_));
        bNetwork_ = &faulty->faults();
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty), bHome_.path());
        toasts_ = std::make_unique<QObject>();
        b_->app.toastMessage.subscribe(toasts_.get(), [this](const std::optional<QString>& message) {
            if (message) toldOnB_ << *message;
        });
        b_->coordinator.setup();
        ASSERT_TRUE(b_->settle());
    }
    void openOnB() {
        auto stored = b_->storage.loadProject(projectID_);
        ASSERT_TRUE(stored);
        b_->app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
    }
    void relaunchB() {
        b_->quit();
        b_.reset();
        launchB();
        openOnB();
    }
    void switchOffOnA() {
        a_->coordinator.disableCloudSync(projectID_);
        ASSERT_TRUE(a_->settle());
        ASSERT_FALSE(zoneOnServer());
    }
    void editOnB(const QString& marker) {
        b_->edit(QStringLiteral("Add Marker"), [&](Project& p) { p.timeline.markers.push_back(Marker(marker, 2, MarkerColor::blue)); });
    }
    bool zoneOnServer() {
        auto zones = a_->engine.privateDatabase().fetchAllZones();
        EXPECT_TRUE(zones);
        if (!zones) return false;
        return std::count(zones->begin(), zones->end(), CloudKitSchema::projectZoneID(projectID_)) != 0;
    }
    bool bLearnt() { return !b_->project().isCloudEnabled; }
    // Lets B's time run on for a while, its pushes, retries and polls included.
    void runOn(int milliseconds) {
        pumpUntil({a_.get(), b_.get()}, [&] {
            b_->coordinator.performIncrementalSync();
            return false;
        }, milliseconds);
        ASSERT_TRUE(b_->settle());
    }
    bool toldOnB() const {
        return std::any_of(toldOnB_.begin(), toldOnB_.end(),
                           [](const QString& m) { return m.contains(QStringLiteral("switched off on another device")); });
    }

    std::unique_ptr<testing::CloudBackend> backend_;
    QString user_;
    QTemporaryDir bHome_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
    testing::FaultyDatabase* bNetwork_ = nullptr;
    std::unique_ptr<QObject> toasts_;
    QStringList toldOnB_;
    Uuid projectID_;
};

TEST_P(ZoneDeleted, ADeviceLearnsItKeepsItsCopyLocallyAndNothingMakesTheZoneAgain) {
    const Moment moment = GetParam().moment;
    switch (moment) {
    case Moment::closed:
        b_->quit();
        b_.reset();
        switchOffOnA();
        launchB();
        openOnB();
        break;
    case Moment::closedWithEditsQueued:
        bNetwork_->networkDown = true;
        editOnB(QStringLiteral("Queued"));
        ASSERT_TRUE(pumpUntil({b_.get()}, [&] { return b_->coordinator.syncState.get().kind == SyncState::Kind::offline; }, 10000));
        EXPECT_EQ(b_->coordinator.offlineUploadCount(), 1u);
        b_->quit();
        b_.reset();
        switchOffOnA();
        launchB();
        openOnB();
        break;
    case Moment::online:
        switchOffOnA();
        break;
    case Moment::offlineWithEditsQueued:
        bNetwork_->networkDown = true;
        switchOffOnA();
        editOnB(QStringLiteral("Queued"));
        ASSERT_TRUE(pumpUntil({b_.get()}, [&] { return b_->coordinator.syncState.get().kind == SyncState::Kind::offline; }, 10000));
        EXPECT_EQ(b_->coordinator.offlineUploadCount(), 1u);
        bNetwork_->networkDown = false;
        break;
    case Moment::midUpload: {
        // The zone goes between B's look at its records and its save of them.
        auto deleter = backend_->open(user_);
        std::atomic<bool> deleted = false;
        // Only the upload can tell B: its change fetches fail until it learnt.
        bNetwork_->changesUnreadable = true;
        bNetwork_->beforeModify = [&] {
            if (!deleted.exchange(true)) (void)deleter->privateCloudDatabase().deleteZone(CloudKitSchema::projectZoneID(projectID_));
        };
        editOnB(QStringLiteral("Racing"));
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return deleted.load() && !b_->coordinator.hasCloudWorkInFlight(); }, 10000));
        bNetwork_->beforeModify = {};
        break;
    }
    }
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] {
        b_->coordinator.performIncrementalSync();
        return bLearnt();
    }, 15000)) << "B still syncs the project";
    bNetwork_->changesUnreadable = false;
    EXPECT_TRUE(toldOnB()) << "B said nothing: " << toldOnB_.join(QStringLiteral(" | ")).toStdString();

    // B goes on editing: its edits stay on B, and nothing reaches the server.
    editOnB(QStringLiteral("After"));
    runOn(2000);
    EXPECT_FALSE(zoneOnServer()) << "the zone was made again";
    EXPECT_FALSE(b_->project().isCloudEnabled);
    EXPECT_EQ(b_->coordinator.offlineUploadCount(), 0u);
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    const auto& markers = b_->project().timeline.markers;
    EXPECT_TRUE(std::any_of(markers.begin(), markers.end(), [](const Marker& m) { return m.name == QStringLiteral("After"); }));
    if (moment == Moment::closedWithEditsQueued || moment == Moment::offlineWithEditsQueued) {
        EXPECT_TRUE(std::any_of(markers.begin(), markers.end(), [](const Marker& m) { return m.name == QStringLiteral("Queued"); }));
    }

    // Launched again: still a local project, and still nothing on the server.
    relaunchB();
    EXPECT_FALSE(b_->project().isCloudEnabled);
    editOnB(QStringLiteral("Relaunched"));
    runOn(1000);
    EXPECT_FALSE(zoneOnServer()) << "the zone was made again after a relaunch";

    // Switched on again on B, on purpose: the project goes up whole, into a new zone.
    b_->coordinator.enableCloudSync(projectID_);
    ASSERT_TRUE(b_->settle());
    EXPECT_TRUE(b_->project().isCloudEnabled);
    EXPECT_TRUE(zoneOnServer());
    auto onServer = a_->engine.fetchMarkers(projectID_);
    ASSERT_TRUE(onServer);
    EXPECT_TRUE(std::any_of(onServer->begin(), onServer->end(), [](const Marker& m) { return m.name == QStringLiteral("Relaunched"); }));
    EXPECT_EQ(b_->coordinator.syncState.get().kind, SyncState::Kind::synced) << b_->coordinator.syncState.get().text.toStdString();
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* backend : {"sqlite", "postgresql"})
        for (auto [moment, name] : {std::pair{Moment::closed, "closed"},
                                    std::pair{Moment::closedWithEditsQueued, "closedWithEditsQueued"},
                                    std::pair{Moment::online, "online"},
                                    std::pair{Moment::offlineWithEditsQueued, "offlineWithEditsQueued"},
                                    std::pair{Moment::midUpload, "midUpload"}})
            all.push_back({backend, moment, name});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Moments, ZoneDeleted, ::testing::ValuesIn(cases()), [](const auto& info) {
    return std::string(info.param.backend) + "_" + info.param.name;
});

} // namespace
} // namespace cutova
