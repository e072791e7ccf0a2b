// The start screen: the product header, "New Project" and "Open Project", and, once projects are
// stored, a searchable grid of project cards, newest first. Media files dropped anywhere on it
// start a new project made from them. It owns no project data: the list is the app state's
// `recentProjects` and every change goes through an `AppState` operation. It hosts its own
// rename sheet, delete confirmation and project-error alert. Main thread only.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Scheduler.h"
#include "foundation/Subscription.h"
#include "model/ProjectSummary.h"
#include "design/AlertSheet.h"
#include "start/RenameProjectSheet.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMimeData;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace cutova {

class AppState;
class DropOverlay;
class EntryButton;
class ProjectCardView;
class ProjectGrid;
class ProjectStorageService;
class Workspace;

struct StartScreenServices {
    ProjectStorageService* storage = nullptr; // the app state's store: where project files live
    Workspace* workspace = nullptr;
    const WallClock* clock = nullptr; // dates the cards
    Scheduler* scheduler = nullptr;   // repaints the dates; the main scheduler when null
    // Whether dropped files can be imported; without a media importer the drop target is off
    // rather than creating empty projects.
    bool canImportMedia = false;
};

class ProjectBrowserView : public QWidget {
    Q_OBJECT
  public:
    ProjectBrowserView(AppState& appState, StartScreenServices services, QWidget* parent = nullptr);
    ~ProjectBrowserView() override;

    // The projects whose name contains the search text in any letter case, in list order; the text
    // is used as typed (one space keeps the names holding a space). Empty text keeps all.
    static std::vector<ProjectSummary> filterProjects(const std::vector<ProjectSummary>& projects,
                                                      const QString& searchText);
    // The local files among the URLs whose extension (any case) is a supported media type, in order.
    static std::vector<QUrl> supportedMediaURLs(const QList<QUrl>& urls);

    std::vector<ProjectSummary> filteredProjects() const;
    QString searchText() const;
    void setSearchText(const QString& text);

    bool isShowingListLayout() const;
    bool isShowingNoMatches() const;
    bool isDropTargeted() const;
    // The cards built now: those of the rows in view (and one row either side), in list order.
    std::vector<ProjectCardView*> cards() const;
    // How many projects the grid lists (built or not).
    std::size_t listedCardCount() const;
    static constexpr Duration dateRefreshInterval = 30s;
    EntryButton* newProjectButton() const { return newButtons_[currentLayout()]; }
    EntryButton* openProjectButton() const { return openButtons_[currentLayout()]; }
    QToolButton* searchClearButton() const { return clearSearch_; }
    QLineEdit* searchField() const { return searchField_; }
    QScrollArea* listScrollArea() const { return listScroll_; }

    // The card actions, on the file the summary was listed from.
    void beginRename(const ProjectSummary& summary);
    void beginDelete(const ProjectSummary& summary);
    void revealProjectInFinder(const ProjectSummary& summary);
    // The project's file of the id's own name.
    void revealProjectInFinder(const Uuid& id);

    // The sheets and alerts while they are shown, else null.
    RenameProjectSheet* renameSheet() const { return renameSheet_; }
    AlertSheet* deleteConfirmation() const { return deleteConfirmation_; }
    AlertSheet* projectErrorAlert() const { return errorAlert_; }

    // Creates a project from the supported files of a drop; returns whether one was started.
    bool handleDrop(const QMimeData& data);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QWidget* makeHeaderAndActions(int layoutIndex);
    QWidget* makeRecentSection();
    int currentLayout() const;
    void showProjects();
    void showProjectError(const std::optional<QString>& message);
    void setDropTargeted(bool targeted);

    AppState& appState_;
    StartScreenServices services_;
    QStackedWidget* layouts_ = nullptr; // 0: no projects; 1: the list
    QScrollArea* listScroll_ = nullptr;
    EntryButton* newButtons_[2] = {};
    EntryButton* openButtons_[2] = {};
    QLineEdit* searchField_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QStackedWidget* results_ = nullptr; // 0: the grid; 1: "No matching projects"
    ProjectGrid* grid_ = nullptr;
    std::vector<ProjectSummary> shown_; // what the grid lists
    DropOverlay* dropOverlay_ = nullptr;
    QPointer<RenameProjectSheet> renameSheet_;
    QPointer<AlertSheet> deleteConfirmation_;
    QPointer<AlertSheet> errorAlert_;
    std::vector<Subscription> subscriptions_;
};

} // namespace cutova
