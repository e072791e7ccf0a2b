// The music tab of the left sidebar: "Browse" lists the built-in sounds (filter field, category
// chips, rows with play and add), "Search" searches the web sound service (search field with a
// sort menu, category chips, and a result area that shows searching, an error with Retry, no
// results, the results with their count and "Load More", or a prompt). A result row plays its
// preview, downloads it with a progress ring, and once downloaded adds it to the timeline.
//
// The sounds, results, downloads and previews live in the shared `BundledSoundLibrary` and
// `FreesoundService`, so they outlive the panel; the panel holds only what is being typed and
// chosen. Switching tabs stops both previews. Adding says what really happened: the success
// toast only when the timeline gained the clip; a refused preview or download is said in an
// error toast. Emptying the search field withdraws a pending search.
//
// Result rows are made as they come into view, a batch at a time, and a row once made is
// updated in place when its preview, download or cache state changes; a new list of results
// replaces only the rows that no longer match it. Main thread only.
#pragma once

#include "sound/BundledSoundLibrary.h"
#include "sound/FreesoundService.h"

#include <QWidget>

#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace cutova {

class AppState;
class MenuButton;
class OptionChip;
class PlainButton;
class TimelineViewModel;

enum class MusicPanelTab { browse, search };
CUTOVA_ENUM_RAW_VALUES(MusicPanelTab, {MusicPanelTab::browse, "Browse"}, {MusicPanelTab::search, "Search"})

class SidebarMusicPanel : public QWidget {
    Q_OBJECT
  public:
    // The shared library and search service unless others are given (tests).
    SidebarMusicPanel(AppState& appState, TimelineViewModel& timelineVM, BundledSoundLibrary* library = nullptr,
                      FreesoundService* freesound = nullptr, QWidget* parent = nullptr);

    MusicPanelTab activeTab() const { return activeTab_; }
    void setActiveTab(MusicPanelTab tab);

    // Search tab state.
    FreesoundCategory selectedCategory() const { return selectedCategory_; }
    FreesoundSortOption selectedSort() const { return selectedSort_; }
    void selectSearchCategory(FreesoundCategory category);
    void selectSort(FreesoundSortOption sort);
    void submitSearch();

    // What the search tab's result area shows.
    enum class ResultState { searching, error, noResults, results, prompt };
    ResultState resultState() const;

    // Controls, for tests and screenshots.
    const std::vector<PlainButton*>& tabButtons() const { return tabButtons_; }
    QLineEdit* browseField() const { return browseField_; }
    QWidget* browseClearButton() const;
    const std::vector<OptionChip*>& browseChips() const { return browseChips_; }
    QLabel* browseEmptyLabel() const { return browseEmpty_; }
    QLineEdit* searchField() const { return searchField_; }
    QWidget* searchClearButton() const;
    MenuButton* sortMenu() const { return sortMenu_; }
    const std::vector<OptionChip*>& searchChips() const { return searchChips_; }
    // The rows shown now, in order. Browse rows are rebuilt whenever the models change; result
    // rows are made lazily (the first rows of the results, as far as the list has scrolled).
    std::vector<QWidget*> browseRows() const;
    std::vector<QWidget*> resultRows() const;
    // How many result rows the panel has made since it was created.
    std::size_t resultRowsMade() const { return resultRowsMade_; }
    QScrollArea* resultScrollArea() const;
    QLabel* resultHeader() const { return resultHeader_; }
    QLabel* errorLabel() const { return errorText_; }
    PlainButton* retryButton() const { return retry_; }
    PlainButton* loadMoreButton() const { return loadMore_; }

  private:
    QWidget* buildTabBar();
    QWidget* buildBrowse();
    QWidget* buildSearch();
    void scheduleRefresh();
    void refresh();
    void refreshBrowse();
    void refreshSearch();
    // A result row as made, with what it shows now.
    struct ResultRow {
        FreesoundSound sound;
        QWidget* frame = nullptr;
        QHBoxLayout* layout = nullptr;
        PlainButton* play = nullptr;
        QWidget* control = nullptr; // download button, progress ring or add button
        bool playing = false;
        int controlKind = -1; // 0 download, 1 progress, 2 add
        double progress = -1;
    };
    ResultRow makeResultRow(const FreesoundSound& sound);
    void updateResultRow(ResultRow& row);
    void growResultRows();
    void searchTextChanged(const QString& text);
    void addBundled(const BundledSound& sound);
    void addResult(const FreesoundSound& sound);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    BundledSoundLibrary& library_;
    FreesoundService& freesound_;
    MusicPanelTab activeTab_ = MusicPanelTab::browse;
    FreesoundCategory selectedCategory_ = FreesoundCategory::all;
    FreesoundSortOption selectedSort_ = FreesoundSortOption::ratingDesc;
    bool refreshQueued_ = false;
    bool browseStale_ = true;

    std::vector<PlainButton*> tabButtons_;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* browseField_ = nullptr;
    PlainButton* browseClear_ = nullptr;
    std::vector<OptionChip*> browseChips_;
    QStackedWidget* browseArea_ = nullptr;
    QVBoxLayout* browseList_ = nullptr;
    QLabel* browseEmpty_ = nullptr;

    QLineEdit* searchField_ = nullptr;
    PlainButton* searchClear_ = nullptr;
    MenuButton* sortMenu_ = nullptr;
    std::vector<OptionChip*> searchChips_;
    QStackedWidget* resultArea_ = nullptr;
    QWidget* searchingPage_ = nullptr;
    QWidget* errorPage_ = nullptr;
    QWidget* noResultsPage_ = nullptr;
    QWidget* resultsPage_ = nullptr;
    QWidget* promptPage_ = nullptr;
    QLabel* errorText_ = nullptr;
    PlainButton* retry_ = nullptr;
    QLabel* resultHeader_ = nullptr;
    QVBoxLayout* resultList_ = nullptr;
    std::vector<ResultRow> resultRows_;
    std::size_t resultRowsMade_ = 0;
    PlainButton* loadMore_ = nullptr;
};

} // namespace cutova
