// The alerts the application delegate puts over the main window: the question before a shared
// project is joined and the report of what could not be opened or joined. Both are the kit's
// alert sheets, window-modal and never waiting in a nested event loop: the answer comes later,
// through a callback, so links and files handed over meanwhile are still taken in. Main thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace cutova {

class AlertSheet;

// Asks whether to join a shared project, "Yes" or "No". `answer` runs once, after the sheet has
// closed: true for "Yes"; "No", Escape and closing the sheet answer false. The sheet belongs to
// `window` and deletes itself when closed.
AlertSheet* askToJoinSharedProject(QWidget* window, const QString& question, std::function<void(bool agreed)> answer);

// Tells the user what went wrong, with one "OK". The sheet belongs to `window` and deletes itself
// when closed.
AlertSheet* reportApplicationProblem(QWidget* window, const QString& message);

} // namespace cutova
