/*
 * Maps each notification name to its own subscriber list and delivers posts on the thread the
 * center lives in. A post from that thread runs the observers before returning; one from elsewhere
 * is queued and returns at once. The map has no lock, so observers must be added on the center's
 * thread.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace cutova {

NotificationCenter::NotificationCenter(QObject* parent) : QObject(parent) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    Q_ASSERT(!QCoreApplication::instance() || center->thread() == QCoreApplication::instance()->thread());
    return *center;
}

Subscription NotificationCenter::addObserver(const QString& name, QObject* context,
                                             std::function<void(const Notification&)> fn) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto& list = observers_[name];
    if (!list) list = std::make_unique<SubscriberList<const Notification&>>();
    return list->add(context, std::move(fn));
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    Notification notification{name, userInfo};
    if (QThread::currentThread() != thread()) {
        // The queued call owns its copy of the notification and is dropped if the center is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, notification = std::move(notification)] { deliver(notification); }, Qt::QueuedConnection);
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification& notification) {
    // Looking up with find() means posting a name nobody observes creates no list.
    const auto it = observers_.find(notification.name);
    if (it != observers_.end()) it->second->notify(notification);
}

std::size_t NotificationCenter::observerCount(const QString& name) const {
    const auto it = observers_.find(name);
    return it == observers_.end() ? 0 : it->second->size();
}

} // namespace cutova
