// A project handed from the main thread to the sync's other threads without being copied there:
// a whole project, or the shared parts the app state keeps of it (SharedProject.h), put together
// into a whole project where it is first needed (on the sync's worker or the queue's writer) and
// then kept for every copy of the hand-off. Copies are cheap and share that one project. Any thread.
#pragma once

#include "model/Project.h"
#include "state/SharedProject.h"

#include <memory>
#include <mutex>
#include <optional>

namespace cutova {

class ProjectHandOff {
  public:
    ProjectHandOff() = default;
    ProjectHandOff(std::shared_ptr<const Project> project) // NOLINT: a whole project hands itself over
        : id_(project ? project->id : Uuid()), state_(std::make_shared<State>()) {
        state_->whole = std::move(project);
    }
    explicit ProjectHandOff(SharedProject parts) : id_(parts.id()), state_(std::make_shared<State>()) {
        state_->parts.emplace(std::move(parts));
    }

    const Uuid& id() const { return id_; }
    explicit operator bool() const { return state_ != nullptr; }

    // The whole project, put together by the first caller that asks.
    std::shared_ptr<const Project> get() const {
        if (!state_) return {};
        const std::lock_guard lock(state_->mutex);
        if (!state_->whole && state_->parts) {
            state_->whole = std::make_shared<const Project>(state_->parts->value());
            state_->parts.reset();
        }
        return state_->whole;
    }

  private:
    struct State {
        std::mutex mutex;
        std::optional<SharedProject> parts;
        std::shared_ptr<const Project> whole;
    };
    Uuid id_;
    std::shared_ptr<State> state_;
};

} // namespace cutova
