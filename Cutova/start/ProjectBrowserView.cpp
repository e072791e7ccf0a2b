/*
 * Shows the start screen: entry buttons, a searchable grid of recent projects, and a drop target
 * for media files. `AppState` holds the project list and the load error; the view subscribes to
 * both and sends user actions back to it instead of changing the list itself. A change of the list
 * or of the search text runs `showProjects`, which picks the layout, filters the list and refills
 * the grid. Cards are built on demand from `shown_`, so that vector and the grid's item count must
 * change together.
 */
#include "start/ProjectBrowserView.h"

#include "design/Accessibility.h"
#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/IconRegistry.h"
#include "foundation/FileUrl.h"
#include "start/ProjectCardView.h"
#include "start/RenameProjectSheet.h"
#include "start/StartScreenParts.h"
#include "start/Workspace.h"
#include "state/AppState.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace cutova {

namespace {

constexpr int contentMaxWidth = 960;

// A solid 1-pixel line in the accent at 30 % opacity, at most 960 wide.
QWidget* makeDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // Leaves 944 pixels, the content width less the 8-pixel margin the rows have on each side, so
    // the line ends level with them.
    line->setMaximumWidth(contentMaxWidth - 16);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withOpacity(CutovaColors::accent(), 0.3))));
    return line;
}

} // namespace

ProjectBrowserView::ProjectBrowserView(AppState& appState, StartScreenServices services, QWidget* parent)
    : QWidget(parent), appState_(appState), services_(services) {
    // These three services are used without a null check later on. The scheduler may be null, in
    // which case the main one is used.
    Q_ASSERT(services_.storage && services_.workspace && services_.clock);
    installAccessibility(); // the cards' menus are found by a screen reader while they show
    // A `QWidget` subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("ProjectBrowserView"));
    setStyleSheet(
        QStringLiteral("#ProjectBrowserView { background: %1; }").arg(cssColor(CutovaColors::background())));
    // The same flag governs the drop hint and the drag and drop handlers, so they are all on or
    // all off together.
    setAcceptDrops(services_.canImportMedia);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    layouts_ = new QStackedWidget(this);
    root->addWidget(layouts_);

    // Empty layout: header and actions in the vertical middle.
    auto* empty = new QWidget(layouts_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    // The header block is built once per layout because a widget can sit in only one place; the
    // argument is the index of the page that holds it.
    emptyColumn->addWidget(makeHeaderAndActions(0), 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    layouts_->addWidget(empty);

    // List layout: the same header and actions, the divider and the recent projects, scrolling.
    listScroll_ = new QScrollArea(layouts_);
    listScroll_->setWidgetResizable(true);
    listScroll_->setFrameShape(QFrame::NoFrame);
    listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so the content does not move sideways when a search makes it short enough to
    // need no scrolling.
    listScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listScroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 24, 0, 24);
    listColumn->setSpacing(24);
    listColumn->addWidget(makeHeaderAndActions(1), 0, Qt::AlignHCenter);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(8, 0, 8, 0);
    dividerRow->addWidget(makeDivider(list));
    listColumn->addLayout(dividerRow);
    // The section takes the width there is, up to its maximum, whatever it holds: sized by its
    // content, it would narrow and move sideways as a search empties the grid.
    auto* sectionRow = new QHBoxLayout;
    sectionRow->addStretch(1);
    // Has to run after `listScroll_` is created, since the section passes it to the grid. The
    // large stretch gives the section nearly all the width until its maximum is reached; the rest
    // is then split evenly between the sides, which centres it.
    sectionRow->addWidget(makeRecentSection(), 100);
    sectionRow->addStretch(1);
    listColumn->addLayout(sectionRow);
    listColumn->addStretch();
    listScroll_->setWidget(list);
    layouts_->addWidget(listScroll_);

    // The overlay lies over the whole view and is in no layout, so its geometry is set by hand in
    // `resizeEvent` and `setDropTargeted`.
    dropOverlay_ = new DropOverlay(this);

    // The shortcut hints on the two entry buttons are live while the start screen shows.
    auto* newShortcut = new QShortcut(QKeySequence::New, this);
    // Only the flag is raised here, as with the "New Project" button; this view does not open the
    // sheet itself.
    connect(newShortcut, &QShortcut::activated, this, [this] { appState_.isShowingNewProjectSheet = true; });
    auto* openShortcut = new QShortcut(QKeySequence::Open, this);
    connect(openShortcut, &QShortcut::activated, this, [this] { appState_.showOpenProjectPanel(); });

    // "5 minutes ago" must not stay on screen for an hour: the cards in view are repainted, and
    // so dated again, twice a minute.
    Scheduler& scheduler = services_.scheduler ? *services_.scheduler : Scheduler::main();
    scheduler.every(
        dateRefreshInterval,
        [this] {
            // The cards are asked for at each tick, so those built since the last one are
            // included.
            for (ProjectCardView* card : cards())
                card->update();
        },
        this);

    // Subscribing comes last because the callbacks use the stacks, the grid and the search field
    // created above.
    subscriptions_.push_back(appState_.recentProjects.subscribe(
        this, [this](const std::vector<ProjectSummary>&) { showProjects(); }, Delivery::currentThenChanges));
    subscriptions_.push_back(appState_.projectLoadError.subscribe(
        this, [this](const std::optional<QString>& message) { showProjectError(message); },
        Delivery::currentThenChanges));
}

// The callbacks capture `this`, so the subscriptions are ended before the members they use are
// destroyed.
ProjectBrowserView::~ProjectBrowserView() {
    for (Subscription& subscription : subscriptions_)
        subscription.cancel();
}

// Builds the title block and the two entry buttons for one page of `layouts_`, recording the
// buttons under that page's index. The block has no parent until the caller adds it to a layout.
QWidget* ProjectBrowserView::makeHeaderAndActions(int layoutIndex) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new StartHeader(block), 0, Qt::AlignHCenter);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    auto* newButton =
        new EntryButton(EntryButton::Style::primary, QStringLiteral("plus.rectangle.on.rectangle"),
                        QStringLiteral("New Project"), QStringLiteral("Ctrl+N"), block);
    auto* openButton = new EntryButton(EntryButton::Style::secondary, QStringLiteral("folder"),
                                       QStringLiteral("Open Project"), QStringLiteral("Ctrl+O"), block);
    connect(newButton, &QAbstractButton::clicked, this,
            [this] { appState_.isShowingNewProjectSheet = true; });
    connect(openButton, &QAbstractButton::clicked, this, [this] { appState_.showOpenProjectPanel(); });
    newButtons_[layoutIndex] = newButton;
    openButtons_[layoutIndex] = openButton;
    buttons->addWidget(newButton);
    buttons->addWidget(openButton);
    actions->addLayout(buttons);
    if (services_.canImportMedia) {
        actions->addWidget(makeLabel(QStringLiteral("or drop files anywhere"), CutovaTypography::caption(),
                                     CutovaColors::textMuted(), block),
                           0, Qt::AlignHCenter);
    }
    column->addLayout(actions);
    return block;
}

// Builds the title row with the search field, and below it a stack whose page 0 is the grid and
// page 1 the "No matching projects" text.
QWidget* ProjectBrowserView::makeRecentSection() {
    auto* section = new QWidget;
    section->setMaximumWidth(contentMaxWidth);
    // Room for one card with its outer margin on both sides, plus 16 for the two 8-pixel margins
    // of the layout around the grid.
    section->setMinimumWidth(int(ProjectCardView::cardWidth) + 2 * ProjectCardView::outerMargin + 16);
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(8, 0, 8, 0);
    titleRow->setSpacing(16);
    titleRow->addWidget(makeLabel(QStringLiteral("RECENT PROJECTS"), CutovaTypography::label(),
                                  CutovaColors::textTertiary(), section));

    auto* search = new QFrame(section);
    search->setObjectName(QStringLiteral("searchField"));
    search->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    search->setStyleSheet(
        QStringLiteral("#searchField { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::border())));
    auto* searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(search);
    glass->setPixmap(IconRegistry::pixmap(u"magnifyingglass", 12, CutovaColors::textTertiary()));
    searchRow->addWidget(glass);
    searchField_ = new QLineEdit(search);
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setAccessibleName(QStringLiteral("Search projects"));
    searchField_->setFont(CutovaTypography::caption());
    searchField_->setFixedWidth(140);
    searchField_->setFrame(false);
    searchField_->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(cssColor(CutovaColors::textPrimary())));
    searchRow->addWidget(searchField_);
    clearSearch_ = new QToolButton(search);
    clearSearch_->setAutoRaise(true);
    clearSearch_->setIcon(IconRegistry::icon(u"xmark.circle.fill", 11, CutovaColors::textTertiary()));
    clearSearch_->setIconSize(QSize(11, 11));
    clearSearch_->setToolTip(QStringLiteral("Clear"));
    clearSearch_->setAccessibleName(QStringLiteral("Clear Search"));
    clearSearch_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    // The field starts out empty, so there is nothing to clear until the first text change shows
    // the button.
    clearSearch_->hide();
    searchRow->addWidget(clearSearch_);
    // Clearing the field emits `textChanged`, and the handler below hides this button and brings
    // back the full list.
    connect(clearSearch_, &QToolButton::clicked, this, [this] { searchField_->clear(); });
    // Unlike `textEdited`, this signal also fires for text set by code, so `setSearchText` needs
    // no refresh of its own.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clearSearch_->setVisible(!text.isEmpty());
        showProjects();
    });
    titleRow->addWidget(search);
    titleRow->addStretch();
    column->addLayout(titleRow);

    results_ = new QStackedWidget(section);
    auto* gridHolder = new QWidget(results_);
    auto* gridLayout = new QVBoxLayout(gridHolder);
    gridLayout->setContentsMargins(8, 0, 8, 0);
    grid_ = new ProjectGrid(ProjectCardView::cellSize(), gridHolder);
    // The whole page scrolls rather than the grid alone, so the grid is told which scroll area it
    // lies in.
    grid_->setScrollArea(listScroll_);
    gridLayout->addWidget(grid_);
    results_->addWidget(gridHolder);
    auto* noMatches = new QWidget(results_);
    auto* noMatchesLayout = new QVBoxLayout(noMatches);
    noMatchesLayout->setContentsMargins(0, 48, 0, 48);
    noMatchesLayout->addWidget(makeLabel(QStringLiteral("No matching projects"),
                                         CutovaTypography::bodySmall(), CutovaColors::textTertiary(),
                                         noMatches),
                               0, Qt::AlignHCenter);
    results_->addWidget(noMatches);
    column->addWidget(results_);
    return section;
}

// Keeps the order of the list and matches the text anywhere in the name, ignoring case: "hol"
// finds "My Holiday". The text is not trimmed, so a single blank keeps just the names that contain
// one.
std::vector<ProjectSummary> ProjectBrowserView::filterProjects(const std::vector<ProjectSummary>& projects,
                                                               const QString& searchText) {
    if (searchText.isEmpty()) return projects;
    std::vector<ProjectSummary> kept;
    for (const ProjectSummary& project : projects)
        if (project.name.contains(searchText, Qt::CaseInsensitive)) kept.push_back(project);
    return kept;
}

// Goes by the extension alone and does not look at the file. Web addresses and unknown extensions
// are dropped from the result, so a mixed drop still yields its usable files in their order.
std::vector<QUrl> ProjectBrowserView::supportedMediaURLs(const QList<QUrl>& urls) {
    std::vector<QUrl> media;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && mediaTypeFromFileExtension(pathExtension(url))) media.push_back(url);
    return media;
}

std::vector<ProjectSummary> ProjectBrowserView::filteredProjects() const {
    return filterProjects(appState_.recentProjects.get(), searchText());
}

QString ProjectBrowserView::searchText() const {
    return searchField_->text();
}

// Takes the same path as typing, through `textChanged`; setting the text already there changes
// nothing.
void ProjectBrowserView::setSearchText(const QString& text) {
    searchField_->setText(text);
}

// Looks at the whole list and not the filtered one: a search without matches must stay in the list
// layout, or the search field would vanish while the user types.
int ProjectBrowserView::currentLayout() const {
    return appState_.recentProjects->empty() ? 0 : 1;
}

bool ProjectBrowserView::isShowingListLayout() const {
    return layouts_->currentIndex() == 1;
}

// Both tests are needed, because with no projects at all `showProjects` also puts `results_` on
// page 1 while the empty layout is showing.
bool ProjectBrowserView::isShowingNoMatches() const {
    return isShowingListLayout() && results_->currentIndex() == 1;
}

bool ProjectBrowserView::isDropTargeted() const {
    return dropOverlay_->isVisible();
}

// Counts every project that passes the filter, including those whose card is not built; `cards`
// gives only the widgets that exist.
std::size_t ProjectBrowserView::listedCardCount() const {
    return grid_->itemCount();
}

// The cast holds because the builder in `showProjects` creates nothing but `ProjectCardView`
// objects; another kind of item in the grid would break it.
std::vector<ProjectCardView*> ProjectBrowserView::cards() const {
    std::vector<ProjectCardView*> out;
    for (QWidget* card : grid_->cards())
        out.push_back(static_cast<ProjectCardView*>(card));
    return out;
}

// Brings layout, grid and message in line with the current projects and search text. `shown_` is
// replaced before `setItems`, since the builder indexes it and may run later, when a row comes
// into view.
void ProjectBrowserView::showProjects() {
    layouts_->setCurrentIndex(currentLayout());
    shown_ = filteredProjects();
    // Cards are built only for the rows in view; each takes its summary when it is built.
    grid_->setItems(shown_.size(), [this](std::size_t index) -> QWidget* {
        // The reference points into `shown_`, but the action handlers below capture the summary by
        // copy, so they keep working after the next search replaces the vector.
        const ProjectSummary& summary = shown_[index];
        ProjectCardActions actions;
        actions.onOpen = [this, summary] { appState_.openProject(summary); };
        actions.onRename = [this, summary] { beginRename(summary); };
        // Every action acts on the file this card was listed from.
        actions.onDuplicate = [this, summary] { appState_.duplicateProject(summary); };
        actions.onShowInFinder = [this, summary] { revealProjectInFinder(summary); };
        actions.onDelete = [this, summary] { beginDelete(summary); };
        return new ProjectCardView(summary, std::move(actions), *services_.clock);
    });
    results_->setCurrentIndex(shown_.empty() ? 1 : 0);
}

// An earlier rename sheet is closed first, so two of them never compete for the answer. The copied
// summary ties the new name to the project the sheet was opened for, even if the list changes
// meanwhile.
void ProjectBrowserView::beginRename(const ProjectSummary& summary) {
    if (renameSheet_) renameSheet_->close();
    renameSheet_ = new RenameProjectSheet(
        summary.name, [this, summary](const QString& name) { appState_.renameProject(summary, name); }, this);
    renameSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // `open` returns at once and blocks only the parent window; the rename itself happens in the
    // callback given above.
    renameSheet_->open();
}

// Asks before deleting and replaces a confirmation that is still open. The project is captured by
// copy, so a list that changes while the question shows cannot redirect the answer.
void ProjectBrowserView::beginDelete(const ProjectSummary& summary) {
    if (deleteConfirmation_) deleteConfirmation_->dismiss();
    // "Cancel" is the default and the Escape answer: neither Return nor closing destroys a project.
    auto* sheet = new AlertSheet(
        {.symbol = QStringLiteral("trash"),
         .title = QStringLiteral("Delete Project"),
         .message = QStringLiteral("Are you sure you want to delete this project? This action cannot be undone."),
         .symbolColor = CutovaColors::error()},
        {{QStringLiteral("Delete"), AlertSheet::Role::destructive}, {QStringLiteral("Cancel"), AlertSheet::Role::cancel}},
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &AlertSheet::buttonChosen, this, [this, summary](int index) {
        // The index follows the button list above, where "Delete" is 0; reordering the buttons
        // means changing this test. Choosing "Cancel" gives 1 and does nothing.
        if (index == 0) appState_.deleteProject(summary);
    });
    deleteConfirmation_ = sheet;
    sheet->open();
}

// Only the id is filled in, so the storage has to find the document from a summary whose other
// fields hold their defaults.
void ProjectBrowserView::revealProjectInFinder(const Uuid& id) {
    ProjectSummary summary;
    summary.id = id;
    revealProjectInFinder(summary);
}

void ProjectBrowserView::revealProjectInFinder(const ProjectSummary& summary) {
    const QString document = services_.storage->documentPathOf(summary);
    // When the document is missing, or a folder has its path, the projects folder is opened
    // instead, so the command still shows something.
    if (QFileInfo(document).isFile())
        services_.workspace->revealFile(document);
    else
        services_.workspace->openFolder(services_.storage->projectsDirectory());
}

// Follows the error value in `AppState`: a message opens the alert or updates the open one, and no
// message dismisses it.
void ProjectBrowserView::showProjectError(const std::optional<QString>& message) {
    if (!message) {
        if (errorAlert_) errorAlert_->dismiss();
        return;
    }
    // A second error arriving while the alert is up reuses it, so alerts do not pile up; the new
    // text replaces the old.
    if (!errorAlert_) {
        auto* sheet = new AlertSheet({.symbol = QStringLiteral("exclamationmark.triangle.fill"),
                                      .title = QStringLiteral("Project Error")},
                                     {{QStringLiteral("OK"), AlertSheet::Role::cancel}}, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // However the alert goes away, the error has been shown.
        connect(sheet, &QDialog::finished, this, [this] {
            // The check matters when the alert closes because the error was already cleared:
            // without it the handler would assign the empty value a second time.
            if (appState_.projectLoadError->has_value()) appState_.projectLoadError = std::nullopt;
        });
        errorAlert_ = sheet;
    }
    errorAlert_->setMessage(*message);
    errorAlert_->open();
}

// Returns true only when media was passed on to `AppState`; with importing off, or with no
// supported file in the data, nothing is created.
bool ProjectBrowserView::handleDrop(const QMimeData& data) {
    if (!services_.canImportMedia) return false;
    const std::vector<QUrl> media = supportedMediaURLs(data.urls());
    if (media.empty()) return false;
    appState_.createProjectFromMedia(media);
    return true;
}

// The geometry is set again before showing, and raising puts the overlay above the page stack,
// which fills the same area.
void ProjectBrowserView::setDropTargeted(bool targeted) {
    dropOverlay_->setGeometry(rect());
    dropOverlay_->setVisible(targeted);
    if (targeted) dropOverlay_->raise();
}

// Asks for a fresh list each time the view is shown, so changes made while it was hidden are
// picked up; the view redraws through its subscription to `recentProjects`.
void ProjectBrowserView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    appState_.refreshRecentProjects();
}

void ProjectBrowserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dropOverlay_->setGeometry(rect());
}

// Returning without accepting means Qt sends this view no drop for the drag. The test covers only
// the presence of URLs, so the overlay also appears for file types that `handleDrop` will later
// turn down.
void ProjectBrowserView::dragEnterEvent(QDragEnterEvent* event) {
    if (!services_.canImportMedia || !event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ProjectBrowserView::dragLeaveEvent(QDragLeaveEvent*) {
    setDropTargeted(false);
}

void ProjectBrowserView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the overlay has to be hidden here as well as in
    // `dragLeaveEvent`.
    setDropTargeted(false);
    // Accepted whatever it held: a drop of unsupported files simply creates nothing.
    event->acceptProposedAction();
    handleDrop(*event->mimeData());
}

} // namespace cutova
