// Broadcasts named notifications with a user-info map to observers that registered for the name.
// Used for commands that cross the window (the transport commands) and for cloud events.
//
// Observers are bound to a QObject context and end when it is destroyed. Delivery is synchronous
// on the main thread, in registration order; a post from another thread is delivered on the main
// thread's next turn instead. Observe and post names through constants, never spelled inline.
#pragma once

#include "Subscription.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <unordered_map>

namespace cutova {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr);
    ~NotificationCenter() override;

    // The centre the whole application shares. Created on first use on the main thread.
    static NotificationCenter& defaultCenter();

    Subscription addObserver(const QString& name, QObject* context, std::function<void(const Notification&)> fn);
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Live observers of a name; for tests.
    std::size_t observerCount(const QString& name) const;

private:
    void deliver(const Notification& notification);

    // Lists are never removed once made: a post may be delivering through one while an observer
    // adds another name.
    std::unordered_map<QString, std::unique_ptr<SubscriberList<const Notification&>>> observers_;
};

} // namespace cutova
