#include "capture/CameraFeed.h"

#include "capture/CaptureSource.h"

#include <QHash>
#include <QImage>

#include <mutex>
#include <vector>

namespace cutova {

namespace {

struct CameraFeedSubscriber {
    uint64_t id = 0;
    QSize frameSize;
    CameraFeed::Handler handler;
};

qint64 cameraFeedArea(QSize s) { return qint64(s.width()) * s.height(); }

} // namespace

struct CameraFeed::Impl {
    CaptureDevice device;
    QSize mode;
    std::unique_ptr<CaptureSource> source;
    // Held by the camera's thread while it hands a frame over, so a subscriber that leaves knows
    // its handler has returned and will not be called again.
    std::mutex subscribersMutex;
    std::vector<std::shared_ptr<CameraFeedSubscriber>> subscribers;
    uint64_t nextID = 1;

    void deliver(const SampleBuffer& sample) {
        std::lock_guard lock(subscribersMutex);
        for (const auto& s : subscribers) {
            if (s->frameSize.isEmpty() || sample.image.size() == s->frameSize) {
                s->handler(sample);
                continue;
            }
            SampleBuffer scaled = sample;
            scaled.image = sample.image.scaled(s->frameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            s->handler(scaled);
        }
    }

    // Starts the camera in `size`; on failure the camera stays off and the description is returned.
    std::optional<QString> start(QSize size) {
        CaptureSourceOptions options;
        options.videoSize = size;
        options.outputSize = size; // a device that ignores the mode still gives this size
        auto next = std::make_unique<CaptureSource>(device, options);
        if (auto error = next->start([this](const SampleBuffer& s) { deliver(s); })) return error;
        source = std::move(next);
        mode = size;
        return std::nullopt;
    }
    void stop() {
        if (source) source->stop();
        source.reset();
    }
};

namespace {

// The running feeds by device, for a second session of the same camera. Main thread.
QHash<QString, std::weak_ptr<CameraFeed>>& cameraFeeds() {
    static QHash<QString, std::weak_ptr<CameraFeed>> feeds;
    return feeds;
}

} // namespace

CameraFeed::CameraFeed(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

CameraFeed::~CameraFeed() { d_->stop(); }

std::unique_ptr<CameraFeed::Subscription> CameraFeed::subscribe(const CaptureDevice& camera, QSize mode, QSize frameSize,
                                                                Handler handler, QString* error) {
    std::shared_ptr<CameraFeed> feed = cameraFeeds().value(camera.uniqueID).lock();
    if (!feed) {
        auto impl = std::make_unique<Impl>();
        impl->device = camera;
        feed = std::make_shared<CameraFeed>(std::move(impl));
        if (auto failure = feed->d_->start(mode)) {
            if (error) *error = *failure;
            return nullptr;
        }
        cameraFeeds().insert(camera.uniqueID, feed);
    } else if (cameraFeedArea(mode) > cameraFeedArea(feed->d_->mode)) {
        // A larger mode: the camera restarts in it; if it cannot, it goes on as it was.
        const QSize previous = feed->d_->mode;
        feed->d_->stop();
        if (auto failure = feed->d_->start(mode)) {
            feed->d_->start(previous);
            if (error) *error = *failure;
            return nullptr;
        }
    }
    auto subscriber = std::make_shared<CameraFeedSubscriber>();
    subscriber->frameSize = frameSize;
    subscriber->handler = std::move(handler);
    {
        std::lock_guard lock(feed->d_->subscribersMutex);
        subscriber->id = feed->d_->nextID++;
        feed->d_->subscribers.push_back(subscriber);
    }
    std::unique_ptr<Subscription> subscription(new Subscription());
    subscription->feed_ = feed;
    subscription->id_ = subscriber->id;
    return subscription;
}

CameraFeed::Subscription::~Subscription() {
    Impl& d = *feed_->d_;
    {
        std::lock_guard lock(d.subscribersMutex);
        std::erase_if(d.subscribers, [this](const auto& s) { return s->id == id_; });
    }
    if (feed_.use_count() == 1) {
        cameraFeeds().remove(d.device.uniqueID);
        feed_.reset(); // stops the camera
    }
}

QSize CameraFeed::Subscription::runningMode() const { return feed_->d_->mode; }

int CameraFeed::runningCameraCount() {
    int n = 0;
    for (const auto& weak : cameraFeeds())
        if (!weak.expired()) ++n;
    return n;
}

} // namespace cutova
