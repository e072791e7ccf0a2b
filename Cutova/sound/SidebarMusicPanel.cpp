/*
 * Lets the user find sounds in two tabs, a built-in library and an online search, preview them and
 * put them on the timeline. The widgets hold little of their own: user input goes to the library
 * or the search service, their change signals come back through scheduleRefresh(), and refresh()
 * redraws from their current values. Built-in rows are all remade when the library changes. Search
 * rows are kept while their sound keeps its place, are updated in place, and are made in portions
 * as the list scrolls, so long result lists stay cheap.
 */
#include "sound/SidebarMusicPanel.h"

#include "app/DeviceAudioOutput.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "design/Spinner.h"
#include "model/TimeFormatter.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {
namespace {

QWidget* musicPanelDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // The colour comes from the palette here, and a plain widget paints its palette's window
    // colour only with this switched on.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, CutovaColors::divider());
    line->setPalette(palette);
    return line;
}

// Scrolls a chip strip so that its selected chip is in view.
void musicPanelRevealChip(QWidget* chip) {
    // Climbs to the nearest scroll area around the chip and stops there, so an outer scroll area
    // is left alone. A chip outside any scroll area is ignored.
    for (QWidget* w = chip->parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(chip, 8, 0);
            return;
        }
}

// The search box of both tabs; its clear button shows while there is text and empties the field.
SearchBox* musicPanelSearchBox(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* box = new SearchBox({.name = name,
                               .placeholder = placeholder,
                               .font = CutovaTypography::bodySmall(),
                               .radius = 8,
                               .clearSize = 12},
                              parent);
    // The names derive from the box: "webSearchBox" gets a button called "webSearchBoxClear".
    box->clearButton()->setObjectName(name + QStringLiteral("Clear"));
    box->clearButton()->setToolTip(QStringLiteral("Clear"));
    return box;
}

// A centred symbol over a caption: the empty, prompt and error states.
QWidget* musicPanelMessage(const QString& symbol, const QColor& symbolColor, QLabel*& text, QWidget* parent) {
    // The layout holds four items: stretch, symbol, text, stretch. buildSearch() relies on this
    // order when it puts the Retry button at index 3. The label goes back through `text`, empty,
    // for the caller to fill.
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(IconRegistry::pixmap(symbol, 24, symbolColor));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    text = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), page);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setContentsMargins(16, 0, 16, 0);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

QScrollArea* musicPanelList(QVBoxLayout*& list, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* host = new QWidget;
    // Named so that the transparent background applies to the host alone and is not inherited by
    // the rows, which have their own.
    host->setObjectName(QStringLiteral("soundListHost"));
    host->setStyleSheet(QStringLiteral("#soundListHost { background: transparent; }"));
    list = new QVBoxLayout(host);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(1);
    // This stretch stays the last item for good: rows are inserted in front of it,
    // musicPanelClearList() stops at it and browseRows() leaves it out.
    list->addStretch(1);
    scroll->setWidget(host);
    return scroll;
}

void musicPanelClearList(QVBoxLayout* list) {
    // Takes items off the front until only the trailing stretch is left.
    while (list->count() > 1) {
        QLayoutItem* item = list->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, and a widget without a layout would stay painted
            // where it was until then, hence the hide.
            w->hide();
            w->deleteLater();
        }
        // Frees only the layout's wrapper; the widget itself goes through deleteLater() above.
        delete item;
    }
}

// A licence text on a tint of its colour.
QLabel* musicPanelBadge(const QString& text, const QColor& color, QWidget* parent) {
    auto* badge = new QLabel(text, parent);
    badge->setObjectName(QStringLiteral("licenceBadge"));
    // Shown literally, since a licence text may come from the online service and must not be read
    // as markup.
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(CutovaTypography::labelSmall());
    QColor tint = color;
    tint.setAlphaF(0.15);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 3px; padding: 0 4px;")
                             .arg(cssColor(color), cssColor(tint)));
    return badge;
}

// Expects the short form of a licence and compares it exactly, case included; a name not listed
// here falls through to the neutral grey.
QColor musicPanelLicenceColor(const QString& shortName) {
    if (shortName == QStringLiteral("CC0")) return CutovaColors::success();
    if (shortName == QStringLiteral("CC-BY")) return CutovaColors::accent();
    if (shortName == QStringLiteral("CC-BY-NC")) return CutovaColors::warning();
    return CutovaColors::textTertiary();
}

// The determinate download ring of a result row.
class MusicPanelProgressRing : public QWidget {
  public:
    MusicPanelProgressRing(double value, QWidget* parent) : QWidget(parent), value_(value) {
        setObjectName(QStringLiteral("downloadProgress"));
        setFixedSize(18, 18);
    }
    double value() const { return value_; }
    void setValue(double value) {
        value_ = value;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 3 turns the 18 pixel widget into a ring 12 across and leaves room for the
        // pen, which reaches 1 pixel outside the line.
        const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.setPen(QPen(CutovaColors::divider(), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(CutovaColors::accent(), 2, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and a negative
        // span runs clockwise. A value of 0.25 gives a span of -1440, a quarter turn to three
        // o'clock. The clamp keeps a value above 1 at one full turn.
        p.drawArc(ring, 90 * 16, -int(std::round(std::clamp(value_, 0.0, 1.0) * 360 * 16)));
    }

  private:
    double value_;
};

// The texts of a row in a box that the sidebar may make narrower than they are: the name is
// elided, the details clipped, and the row's trailing button always stays in view.
QWidget* musicPanelShrinkable(QVBoxLayout* texts, QWidget* parent) {
    auto* box = new QWidget(parent);
    // The labels were created as children of the row's frame; setting the layout moves them under
    // this box.
    box->setLayout(texts);
    // Ignored drops the box's size hint, so a long name cannot widen the row and push the trailing
    // button out of sight.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    box->setMinimumWidth(0);
    return box;
}

// A one-line label that shows "…" where the sidebar cuts it: a sound's name, or in a row's
// detail line the uploader's name, which gives way before the length, licence and rating do.
class MusicPanelElidedLabel : public QLabel {
  public:
    // A constructor of its own in place of a default argument: the member defaults of a nested
    // struct cannot be used in a default argument while the enclosing class is still incomplete.
    MusicPanelElidedLabel(const QString& text, QWidget* parent) : MusicPanelElidedLabel(text, parent, Style{}) {}
    struct Style {
        QString name = QStringLiteral("soundName");
        QFont font = CutovaTypography::caption();
        QColor color = CutovaColors::textPrimary();
        QSizePolicy::Policy horizontal = QSizePolicy::Ignored;
    };
    MusicPanelElidedLabel(const QString& text, QWidget* parent, const Style& style) : QLabel(parent), full_(text) {
        setObjectName(style.name);
        setTextFormat(Qt::PlainText);
        setFont(style.font);
        setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(style.color)));
        setSizePolicy(style.horizontal, QSizePolicy::Preferred);
        // Keeps the whole text within reach when the label is cut.
        setToolTip(text);
        QLabel::setText(text);
    }
    QString fullText() const { return full_; }
    // Asks for its whole text but can give all of it up.
    QSize sizeHint() const override {
        // Measured from full_, not from the text now shown. A hint taken from the elided text
        // would shrink with it, and the label would not ask for its space back when the sidebar
        // widens.
        return {fontMetrics().horizontalAdvance(full_) + contentsMargins().left() + contentsMargins().right(),
                QLabel::sizeHint().height()};
    }
    // A plain label would refuse to go below the width of its text; a minimum of 0 is what allows
    // the cut.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Always elides from full_, so a label made wider shows more again. The base class setText
        // is used so that full_ stays as it is, and since sizeHint() does not depend on the shown
        // text, the change asks for no new width.
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

  private:
    QString full_;
};

// The row frame: a horizontal stack on the secondary background.
QWidget* musicPanelRow(const QString& name, QHBoxLayout*& row, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    // The background is bound to the frame's object name, so it does not spread to the children.
    // The name must therefore be a valid style sheet id without spaces.
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(name, cssColor(CutovaColors::backgroundSecondary())));
    row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    return frame;
}

// A play button's symbol, colour and tooltip for a sound that plays or not.
void musicPanelShowPlaying(PlainButton* play, bool playing) {
    // Starts from the button's current style, so its size and other settings survive and only the
    // symbol and colour change.
    PlainButtonStyle style = play->buttonStyle();
    style.symbol = playing ? QStringLiteral("pause.circle.fill") : QStringLiteral("play.circle.fill");
    style.foreground = playing ? CutovaColors::accent() : CutovaColors::textSecondary();
    play->setButtonStyle(style);
    play->setToolTip(playing ? QStringLiteral("Stop Preview") : QStringLiteral("Play Preview"));
}

PlainButton* musicPanelPlayButton(bool playing, QWidget* parent) {
    auto* play = new PlainButton({.symbolSize = 20}, parent);
    play->setObjectName(QStringLiteral("playButton"));
    musicPanelShowPlaying(play, playing);
    return play;
}

} // namespace

SidebarMusicPanel::SidebarMusicPanel(AppState& appState, TimelineViewModel& timelineVM, BundledSoundLibrary* library,
                                     FreesoundService* freesound, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM),
      library_(library ? *library : BundledSoundLibrary::shared()),
      freesound_(freesound ? *freesound : FreesoundService::shared()) {
    setObjectName(QStringLiteral("musicPanel"));
    // Previews play on the sound device (a silent clock when there is none).
    static const bool outputSet = [] {
        // Runs once per process, with the first panel. Panels made later do not set the output
        // again, so one installed in between stays.
        setDefaultSoundPreviewOutput(&makeDeviceAudioOutput);
        return true;
    }();
    (void)outputSet;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTabBar());
    column->addWidget(musicPanelDivider(this));
    // The order of the pages is fixed: refresh() shows index 0 for the browse tab and 1 for the
    // other.
    pages_ = new QStackedWidget(this);
    pages_->addWidget(buildBrowse());
    pages_->addWidget(buildSearch());
    column->addWidget(pages_, 1);

    // Only a library change marks the built-in list as stale. Changes in the search service, such
    // as download progress, redraw the search tab and leave the built-in rows standing.
    library_.objectWillChange.subscribe(this, [this] {
        browseStale_ = true;
        scheduleRefresh();
    });
    freesound_.objectWillChange.subscribe(this, [this] { scheduleRefresh(); });
    // Loaded after the subscriptions are in place, so a change it announces is not missed.
    library_.loadManifest();
    // Fills the panel at once; it must come last because it touches the widgets of both pages.
    refresh();
}

QWidget* SidebarMusicPanel::buildTabBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    for (const auto& entry : allCases<MusicPanelTab>()) {
        const MusicPanelTab tab = entry.value;
        auto* button = new PlainButton({.symbol = tab == MusicPanelTab::browse ? QStringLiteral("square.grid.2x2")
                                                                               : QStringLiteral("magnifyingglass"),
                                        .symbolSize = 11, .title = QString::fromUtf8(entry.raw),
                                        .font = CutovaTypography::label(), .radius = 13, .padding = {8, 6, 8, 6},
                                        .spacing = 4},
                                       bar);
        button->setObjectName(QStringLiteral("tab_") + QString::fromUtf8(entry.raw));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setActiveTab(tab); });
        row->addWidget(button, 1);
        // Kept in the order of allCases(), which refresh() relies on to match a button to its tab
        // by index.
        tabButtons_.push_back(button);
    }
    return bar;
}

void SidebarMusicPanel::setActiveTab(MusicPanelTab tab) {
    // A click on the tab already open must not stop a running preview.
    if (tab == activeTab_) return;
    // Both sources are stopped, so no sound goes on playing in a tab whose stop button is out of
    // sight.
    freesound_.stopPreview();
    library_.stopPreview();
    activeTab_ = tab;
    // Called directly and not queued, so the page changes within the click.
    refresh();
}

QWidget* SidebarMusicPanel::browseClearButton() const { return browseClear_; }
QWidget* SidebarMusicPanel::searchClearButton() const { return searchClear_; }

QWidget* SidebarMusicPanel::buildBrowse() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("browseTab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* box = musicPanelSearchBox(QStringLiteral("browseFilterBox"), QStringLiteral("Filter sounds..."), page);
    browseField_ = box->field();
    browseClear_ = box->clearButton();
    browseField_->setObjectName(QStringLiteral("browseFilter"));
    connect(browseField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { library_.setSearchText(text); });
    auto* outer = new QHBoxLayout;
    outer->setContentsMargins(8, 6, 8, 4);
    outer->addWidget(box);
    column->addLayout(outer);

    for (const auto& entry : allCases<BundledSoundCategory>()) {
        const BundledSoundCategory category = entry.value;
        // Made unselected whatever the library's category is; refreshBrowse() sets the highlight
        // from the library, which owns that choice.
        auto* chip = new OptionChip(QString::fromUtf8(entry.raw), false, page);
        chip->setObjectName(QStringLiteral("browseCategory_") + QString::fromUtf8(entry.raw));
        connect(chip, &QAbstractButton::clicked, this, [this, category] { library_.selectCategory(category); });
        browseChips_.push_back(chip);
    }
    QScrollArea* strip = makeChipStrip({browseChips_.begin(), browseChips_.end()}, {8, 6, 8, 6}, 6, page);
    column->addWidget(strip);
    column->addWidget(musicPanelDivider(page));

    // Index 0 is the message and index 1 the list; refreshBrowse() switches between them by
    // number.
    browseArea_ = new QStackedWidget(page);
    QWidget* empty = musicPanelMessage(QStringLiteral("music.note.list"), CutovaColors::textTertiary(), browseEmpty_, page);
    browseEmpty_->setObjectName(QStringLiteral("browseEmpty"));
    browseArea_->addWidget(empty);
    browseArea_->addWidget(musicPanelList(browseList_, page));
    column->addWidget(browseArea_, 1);
    return page;
}

QWidget* SidebarMusicPanel::buildSearch() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("searchTab"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    sortMenu_ = new MenuButton({.symbol = QStringLiteral("arrow.up.arrow.down"), .symbolSize = 11,
                                .foreground = CutovaColors::textTertiary(), .fixedSize = QSize(20, 20)},
                               [this](QMenu& menu) {
                                   for (const auto& entry : allCases<FreesoundSortOption>()) {
                                       const FreesoundSortOption sort = entry.value;
                                       // The tick compares with selectedSort_ at the time the menu
                                       // is filled, so a new choice needs no refresh of the
                                       // button.
                                       addCheckedItem(menu, freesoundSortDisplayName(sort), sort == selectedSort_,
                                                      [this, sort] { selectSort(sort); });
                                   }
                               },
                               page);
    sortMenu_->setObjectName(QStringLiteral("sortMenu"));
    sortMenu_->setToolTip(QStringLiteral("Sort"));
    auto* box = musicPanelSearchBox(QStringLiteral("webSearchBox"), QStringLiteral("Search Freesound..."), page);
    box->addTrailing(sortMenu_);
    searchField_ = box->field();
    searchClear_ = box->clearButton();
    searchField_->setObjectName(QStringLiteral("webSearch"));
    connect(searchField_, &QLineEdit::textChanged, this, &SidebarMusicPanel::searchTextChanged);
    connect(searchField_, &QLineEdit::returnPressed, this, &SidebarMusicPanel::submitSearch);
    // Comes on top of searchTextChanged(), which also sees the field being emptied. Stopping the
    // preview is what this handler adds: the sound's row is about to go, and its stop button with
    // it.
    connect(searchClear_, &QAbstractButton::clicked, this, [this] {
        freesound_.results = std::vector<FreesoundSound>{};
        freesound_.totalCount = 0;
        freesound_.stopPreview();
    });
    auto* outer = new QHBoxLayout;
    outer->setContentsMargins(8, 8, 8, 6);
    outer->addWidget(box);
    column->addLayout(outer);

    for (const auto& entry : allCases<FreesoundCategory>()) {
        const FreesoundCategory category = entry.value;
        auto* chip = new OptionChip(QString::fromUtf8(entry.raw), category == selectedCategory_, page);
        chip->setObjectName(QStringLiteral("searchCategory_") + QString::fromUtf8(entry.raw));
        connect(chip, &QAbstractButton::clicked, this, [this, category] { selectSearchCategory(category); });
        searchChips_.push_back(chip);
    }
    QScrollArea* strip = makeChipStrip({searchChips_.begin(), searchChips_.end()}, {8, 6, 8, 6}, 6, page);
    column->addWidget(strip);
    column->addWidget(musicPanelDivider(page));

    resultArea_ = new QStackedWidget(page);
    // Searching.
    searchingPage_ = new QWidget(page);
    {
        auto* c = new QVBoxLayout(searchingPage_);
        c->setSpacing(8);
        c->addStretch(1);
        auto* spinner = new Spinner(16, CutovaColors::textTertiary(), searchingPage_);
        c->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* label = makeLabel(QStringLiteral("Searching..."), CutovaTypography::caption(), CutovaColors::textTertiary(),
                                searchingPage_);
        label->setAlignment(Qt::AlignCenter);
        c->addWidget(label);
        c->addStretch(1);
    }
    // Error with Retry.
    errorPage_ = musicPanelMessage(QStringLiteral("exclamationmark.triangle.fill"), CutovaColors::warning(), errorText_, page);
    errorText_->setObjectName(QStringLiteral("searchError"));
    // Retry runs submitSearch(), so it uses the text, category and sort as they are now, not those
    // of the failed request.
    retry_ = new PlainButton({.title = QStringLiteral("Retry"), .font = CutovaTypography::label(),
                              .foreground = CutovaColors::accent()},
                             errorPage_);
    retry_->setObjectName(QStringLiteral("retry"));
    connect(retry_, &QAbstractButton::clicked, this, &SidebarMusicPanel::submitSearch);
    // Index 3 lies between the text and the closing stretch of musicPanelMessage(), which keeps
    // the button centred as part of the group. The cast holds because that helper always makes a
    // vertical box layout.
    static_cast<QVBoxLayout*>(errorPage_->layout())->insertWidget(3, retry_, 0, Qt::AlignHCenter);
    QLabel* noResultsText = nullptr;
    noResultsPage_ = musicPanelMessage(QStringLiteral("magnifyingglass"), CutovaColors::textTertiary(), noResultsText, page);
    noResultsText->setText(QStringLiteral("No results found"));
    QLabel* promptText = nullptr;
    promptPage_ = musicPanelMessage(QStringLiteral("music.quarternote.3"), CutovaColors::textTertiary(), promptText, page);
    promptText->setText(QStringLiteral("Search 600k+ royalty-free sounds"));
    // Results: the count, the rows, "Load More".
    QScrollArea* list = musicPanelList(resultList_, page);
    resultsPage_ = list;
    resultHeader_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), list->widget());
    resultHeader_->setObjectName(QStringLiteral("resultCount"));
    resultHeader_->setContentsMargins(8, 4, 8, 4);
    // The list now reads header, "Load More", stretch. Rows go between the first two, so row k,
    // counted from 0, sits at layout index k + 1.
    resultList_->insertWidget(0, resultHeader_);
    loadMore_ = new PlainButton({.title = QStringLiteral("Load More"), .font = CutovaTypography::label(),
                                 .foreground = CutovaColors::accent(), .padding = {0, 8, 0, 8}},
                                list->widget());
    loadMore_->setObjectName(QStringLiteral("loadMore"));
    loadMore_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(loadMore_, &QAbstractButton::clicked, this, [this] { freesound_.loadNextPage(); });
    resultList_->insertWidget(1, loadMore_);
    // More rows as the list scrolls towards their end or grows taller.
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { growResultRows(); });
    connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { growResultRows(); });
    // The order here is free, as refreshSearch() selects a page by its widget and not by its
    // index.
    for (QWidget* w : {searchingPage_, errorPage_, noResultsPage_, resultsPage_, promptPage_}) resultArea_->addWidget(w);
    column->addWidget(resultArea_, 1);
    return page;
}

void SidebarMusicPanel::searchTextChanged(const QString& text) {
    if (!text.isEmpty()) {
        // Typing goes through search(), while Return, Retry, and a new category or sort go through
        // performSearch() in submitSearch().
        freesound_.search(text, selectedCategory_, selectedSort_);
        return;
    }
    // An emptied field withdraws what it asked for: a later answer must not fill it.
    freesound_.cancelSearch();
    freesound_.results = std::vector<FreesoundSound>{};
    freesound_.totalCount = 0;
}

void SidebarMusicPanel::selectSearchCategory(FreesoundCategory category) {
    selectedCategory_ = category;
    submitSearch();
    // With an empty field submitSearch() returns without touching the service, so no change signal
    // would come and the chips would keep the old highlight.
    scheduleRefresh();
}

void SidebarMusicPanel::selectSort(FreesoundSortOption sort) {
    selectedSort_ = sort;
    // Needs no refresh of its own: the sort order shows only in the menu, which reads it when it
    // is filled.
    submitSearch();
}

void SidebarMusicPanel::submitSearch() {
    // Without a text there is nothing to ask for; a category or sort picked now is kept and used
    // by the next search.
    if (searchField_->text().isEmpty()) return;
    // The last argument is the page: a submitted search starts again from the first.
    freesound_.performSearch(searchField_->text(), selectedCategory_, selectedSort_, 1);
}

SidebarMusicPanel::ResultState SidebarMusicPanel::resultState() const {
    // The order of the tests decides. Searching counts only while there are no results, so
    // fetching a further page leaves the rows on screen and does not flash the spinner.
    if (*freesound_.isSearching && freesound_.results->empty()) return ResultState::searching;
    // An error goes before results: while one is set, its page covers the rows already there.
    if (freesound_.error->has_value()) return ResultState::error;
    // A text without results is told apart from an empty field, which ends at the prompt.
    if (freesound_.results->empty() && !searchField_->text().isEmpty()) return ResultState::noResults;
    if (!freesound_.results->empty()) return ResultState::results;
    return ResultState::prompt;
}

std::vector<QWidget*> SidebarMusicPanel::browseRows() const {
    std::vector<QWidget*> out;
    // Stops one short of the end to leave out the trailing stretch.
    for (int i = 0; i + 1 < browseList_->count(); ++i)
        if (QWidget* w = browseList_->itemAt(i)->widget()) out.push_back(w);
    return out;
}

std::vector<QWidget*> SidebarMusicPanel::resultRows() const {
    std::vector<QWidget*> out;
    for (const ResultRow& row : resultRows_) out.push_back(row.frame);
    return out;
}

// Model changes arrive in bursts (and from inside a row's own click): the rows are rebuilt once,
// after the click has returned.
void SidebarMusicPanel::scheduleRefresh() {
    // However many changes arrive, one timer is pending at most. It is bound to the panel and
    // lapses if the panel is destroyed first.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void SidebarMusicPanel::refresh() {
    // Cleared before the work, so a change made during the refresh, such as resetting the notice
    // below, can queue the next one and is not lost.
    refreshQueued_ = false;
    for (std::size_t i = 0; i < tabButtons_.size(); ++i) {
        const bool active = allCases<MusicPanelTab>()[i].value == activeTab_;
        PlainButtonStyle style = tabButtons_[i]->buttonStyle();
        style.foreground = active ? QColor(Qt::white) : CutovaColors::textSecondary();
        style.fill = active ? CutovaColors::accent() : CutovaColors::surface();
        tabButtons_[i]->setButtonStyle(style);
    }
    pages_->setCurrentIndex(activeTab_ == MusicPanelTab::browse ? 0 : 1);
    // The built-in list is rebuilt only when the library changed, not with each search change.
    if (browseStale_) {
        // Reset before the rebuild, so a library change reported meanwhile marks the list stale
        // again.
        browseStale_ = false;
        refreshBrowse();
    }
    refreshSearch();
    // A refused preview or download is said once.
    if (const std::optional<QString> notice = *freesound_.notice) {
        // Cleared before the toast is shown, so a later refresh finds no notice and does not
        // repeat it.
        freesound_.notice = std::nullopt;
        appState_.showToast(*notice, ToastStyle::error);
    }
}

void SidebarMusicPanel::refreshBrowse() {
    for (std::size_t i = 0; i < browseChips_.size(); ++i) {
        const bool selected = allCases<BundledSoundCategory>()[i].value == *library_.selectedCategory;
        browseChips_[i]->setSelected(selected);
        // The strip scrolls, so a category selected by other means than a click could otherwise be
        // highlighted out of view.
        if (selected) musicPanelRevealChip(browseChips_[i]);
    }
    musicPanelClearList(browseList_);
    const std::vector<BundledSound>& sounds = *library_.filteredSounds;
    // An empty list has two causes: with a filter text nothing matched it, without one the
    // category itself is empty.
    browseEmpty_->setText(browseField_->text().isEmpty() ? QStringLiteral("No sounds in this category")
                                                         : QStringLiteral("No matching sounds"));
    browseArea_->setCurrentIndex(sounds.empty() ? 0 : 1);
    QWidget* host = browseList_->parentWidget();
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        const BundledSound& sound = sounds[i];
        // Compared by id, as the playing sound is a separate object from the one in the list.
        const bool playing = library_.playingSound->has_value() && (*library_.playingSound)->id == sound.id;
        QHBoxLayout* row = nullptr;
        QWidget* frame = musicPanelRow(QStringLiteral("soundRow"), row, host);
        frame->setProperty("soundID", sound.id);
        auto* play = musicPanelPlayButton(playing, frame);
        // The sound is captured by value: `sounds` refers to the library's own list, which may be
        // replaced long before the click.
        connect(play, &QAbstractButton::clicked, this, [this, sound] { library_.togglePreview(sound); });
        row->addWidget(play);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(1);
        texts->addWidget(new MusicPanelElidedLabel(sound.name, frame));
        auto* detail = new QHBoxLayout;
        detail->setSpacing(6);
        detail->addWidget(makeLabel(TimeFormatter::formatTime(sound.duration), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), frame));
        detail->addWidget(musicPanelBadge(sound.license, CutovaColors::success(), frame));
        detail->addWidget(makeLabel(sound.category, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), frame));
        detail->addStretch(1);
        texts->addLayout(detail);
        row->addWidget(musicPanelShrinkable(texts, frame), 1);
        auto* add = new PlainButton({.symbol = QStringLiteral("plus.circle.fill"), .symbolSize = 18,
                                     .foreground = CutovaColors::success()},
                                    frame);
        add->setObjectName(QStringLiteral("addButton"));
        add->setToolTip(QStringLiteral("Add to Timeline"));
        connect(add, &QAbstractButton::clicked, this, [this, sound] { addBundled(sound); });
        row->addWidget(add);
        // Only the stretch was left after clearing, so index i puts each row behind the earlier
        // ones and in front of the stretch.
        browseList_->insertWidget(int(i), frame);
    }
}

void SidebarMusicPanel::refreshSearch() {
    for (std::size_t i = 0; i < searchChips_.size(); ++i) {
        const bool selected = allCases<FreesoundCategory>()[i].value == selectedCategory_;
        searchChips_[i]->setSelected(selected);
        if (selected) musicPanelRevealChip(searchChips_[i]);
    }
    const ResultState state = resultState();
    // Indexed by the numeric value of ResultState, so its enumerators must stay in the order
    // searching, error, no results, results, prompt.
    QWidget* pages[] = {searchingPage_, errorPage_, noResultsPage_, resultsPage_, promptPage_};
    resultArea_->setCurrentWidget(pages[int(state)]);
    errorText_->setText(freesound_.error->value_or(QString()));

    resultHeader_->setText(QStringLiteral("%1 sounds").arg(*freesound_.totalCount));
    loadMore_->setVisible(freesound_.canLoadMore());

    // Rows made for results that are no longer at their place go; the rest stay and are updated.
    const auto& results = *freesound_.results;
    // Counts how many rows at the front still match the results by id. With rows 5, 8, 9 and
    // results 5, 8, 2, 9 it stops at 2: the row of 9 is removed and made again later, although the
    // sound is still present. When results are only added at the end, all rows stay, and with them
    // the scroll position.
    std::size_t keep = 0;
    while (keep < resultRows_.size() && keep < results.size() && resultRows_[keep].sound.id == results[keep].id) ++keep;
    for (std::size_t i = keep; i < resultRows_.size(); ++i) {
        QWidget* frame = resultRows_[i].frame;
        resultList_->removeWidget(frame);
        frame->hide();
        // Deleting the frame also deletes the buttons inside it, so the row's other pointers must
        // not be used after this.
        frame->deleteLater();
    }
    resultRows_.resize(keep);
    // Covers the rows that were kept; those added by growResultRows() are brought up to date as
    // they are made.
    for (ResultRow& row : resultRows_) updateResultRow(row);
    growResultRows();
}

// resultsPage_ is stored as a plain widget but is set to the scroll area made by musicPanelList(),
// which makes this cast valid.
QScrollArea* SidebarMusicPanel::resultScrollArea() const { return static_cast<QScrollArea*>(resultsPage_); }

// Makes rows until they reach a screenful past the visible end of the list (and at least one
// batch), never for every result at once. Rows are of one height, so how many are needed follows
// from the scroll position without waiting for the list's layout.
void SidebarMusicPanel::growResultRows() {
    constexpr std::size_t batch = 30;
    const auto& results = *freesound_.results;
    // Rows are never ahead of the results here, since refreshSearch() cuts them back first. Equal
    // counts mean there is nothing to add, and this also covers an empty result.
    if (resultRows_.size() >= results.size()) return;
    const auto makeNext = [this, &results] {
        // The number of rows so far is the index of the next result. After the push it equals the
        // layout index of the new row, one further on because of the header: the first row goes to
        // index 1.
        resultRows_.push_back(makeResultRow(results[resultRows_.size()]));
        resultList_->insertWidget(int(resultRows_.size()), resultRows_.back().frame);
    };
    if (resultRows_.empty()) makeNext(); // the first row gives the height of all
    QScrollArea* scroll = resultScrollArea();
    const int viewport = std::max(scroll->viewport()->height(), 1);
    // The pitch of the rows as laid out (rows made since the last layout are not placed yet),
    // else as they would like to be.
    double rowHeight = resultRows_.front().frame->sizeHint().height() + resultList_->spacing();
    const int top = resultRows_.front().frame->y();
    // Looks from the end for a row that lies below the first; rows not placed yet do not and are
    // skipped. With the first row at y = 24 and row 10 at 464, the pitch is 440 / 10 = 44.
    for (std::size_t k = resultRows_.size() - 1; k > 0; --k)
        if (const int y = resultRows_[k].frame->y(); y > top) {
            rowHeight = double(y - top) / double(k);
            break;
        }
    // A floor that keeps the division below away from zero and a tiny height from asking for a
    // huge number of rows.
    rowHeight = std::max(rowHeight, 8.0);
    // The scroll position plus one viewport is the visible end, and the second viewport is the
    // reserve. Scrolled to 880 with a viewport of 440 and a pitch of 44, this gives 1760 / 44 + 1
    // = 41 rows.
    const std::size_t reach = std::size_t((scroll->verticalScrollBar()->value() + 2 * viewport) / rowHeight) + 1;
    // Near the top the batch of 30 outweighs the reach, and a short result list limits both.
    // Scrolling back up removes nothing, as rows are only ever added here.
    const std::size_t wanted = std::min(results.size(), std::max(batch, reach));
    while (resultRows_.size() < wanted) makeNext();
}

SidebarMusicPanel::ResultRow SidebarMusicPanel::makeResultRow(const FreesoundSound& sound) {
    // Counts the rows ever made, not those shown; it does not go down when rows are removed.
    ++resultRowsMade_;
    ResultRow out;
    // The row keeps its own copy, which refreshSearch() compares with new results after the old
    // ones are gone.
    out.sound = sound;
    QHBoxLayout* row = nullptr;
    QWidget* frame = musicPanelRow(QStringLiteral("resultRow"), row, resultList_->parentWidget());
    frame->setProperty("soundID", qint64(sound.id));
    out.frame = frame;
    out.layout = row;
    // Starts as not playing; the updateResultRow() call at the end corrects this if the sound is
    // playing.
    out.play = musicPanelPlayButton(false, frame);
    connect(out.play, &QAbstractButton::clicked, this, [this, sound] { freesound_.togglePreview(sound); });
    row->addWidget(out.play);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(new MusicPanelElidedLabel(sound.name, frame));
    auto* detail = new QHBoxLayout;
    detail->setSpacing(6);
    detail->addWidget(new MusicPanelElidedLabel(sound.username, frame,
                                                {.name = QStringLiteral("username"),
                                                 .font = CutovaTypography::labelSmall(),
                                                 .color = CutovaColors::textTertiary(),
                                                 .horizontal = QSizePolicy::Preferred}));
    // A length no sound has is the server's mistake, not something to show as a time.
    const auto duration = sound.plausibleDuration();
    auto* length = makeLabel(duration ? TimeFormatter::formatTime(*duration) : QStringLiteral("--:--"),
                             CutovaTypography::labelSmall(), CutovaColors::textTertiary(), frame);
    length->setObjectName(QStringLiteral("duration"));
    if (!duration) length->setToolTip(QStringLiteral("The sound service gave no usable length"));
    detail->addWidget(length);
    const QString shortName = sound.licenseShortName();
    // Text and colour both come from the short name, so the badge cannot show one licence in the
    // colour of another.
    detail->addWidget(musicPanelBadge(shortName, musicPanelLicenceColor(shortName), frame));
    // Likewise a rating off the service's scale is shown as none.
    if (const auto stars = sound.plausibleRating()) {
        auto* star = new QLabel(frame);
        star->setPixmap(IconRegistry::pixmap(u"star.fill", 8, CutovaColors::warning()));
        detail->addWidget(star);
        // One decimal place: 4.36 is shown as "4.4".
        auto* rating = makeLabel(QString::asprintf("%.1f", *stars), CutovaTypography::labelSmall(),
                                 CutovaColors::warning(), frame);
        rating->setObjectName(QStringLiteral("rating"));
        detail->addWidget(rating);
    }
    detail->addStretch(1);
    texts->addLayout(detail);
    row->addWidget(musicPanelShrinkable(texts, frame), 1);
    // Must come after the texts are in the layout, because it appends the right-hand control at
    // the end of the row.
    updateResultRow(out);
    return out;
}

// Brings a row's play button and right control up to date, touching only what changed.
void SidebarMusicPanel::updateResultRow(ResultRow& row) {
    const FreesoundSound& sound = row.sound;
    const bool playing = freesound_.playingSound->has_value() && (*freesound_.playingSound)->id == sound.id;
    // A negative controlKind marks a row that has not been through here yet, so its play button is
    // set up even when the flag already agrees.
    if (playing != row.playing || row.controlKind < 0) {
        row.playing = playing;
        musicPanelShowPlaying(row.play, playing);
    }
    const auto progress = freesound_.downloadProgress->find(sound.id);
    const bool downloaded = freesound_.downloadedFiles->count(sound.id) > 0;
    // A finished file overrides any progress still recorded. Progress that has reached 1.0 without
    // a file no longer counts as loading, and the row offers the download again.
    const bool loading = !downloaded && progress != freesound_.downloadProgress->end() && progress->second < 1.0;
    // 0 is the download button, 1 the progress ring and 2 the add button.
    const int kind = downloaded ? 2 : loading ? 1 : 0;
    // Only a ring has a value; -1 stands for none.
    const double value = loading ? progress->second : -1;
    // The usual way out while another row is downloading: the same control, and for a ring the
    // same value.
    if (kind == row.controlKind && (kind != 1 || value == row.progress)) return;
    if (kind == 1 && row.controlKind == 1) {
        // Kind 1 on the row guarantees that its control is a ring. Moving its value avoids making
        // a new widget for each step of the download.
        static_cast<MusicPanelProgressRing*>(row.control)->setValue(value);
        row.progress = value;
        return;
    }
    // Null for a new row. Otherwise the old control is hidden at once and deleted from the event
    // loop, so it never shows beside its successor.
    if (row.control) {
        row.layout->removeWidget(row.control);
        row.control->hide();
        row.control->deleteLater();
    }
    QWidget* frame = row.frame;
    if (kind == 2) {
        auto* add = new PlainButton({.symbol = QStringLiteral("plus.circle.fill"), .symbolSize = 18,
                                     .foreground = CutovaColors::success()},
                                    frame);
        add->setObjectName(QStringLiteral("addButton"));
        add->setToolTip(QStringLiteral("Add to Timeline"));
        // `sound` refers into the row, and rows move when resultRows_ grows or shrinks; the
        // capture by value gives the button a copy that stays valid.
        connect(add, &QAbstractButton::clicked, this, [this, sound] { addResult(sound); });
        row.control = add;
    } else if (kind == 1) {
        row.control = new MusicPanelProgressRing(value, frame);
    } else {
        auto* download = new PlainButton({.symbol = QStringLiteral("arrow.down.circle"), .symbolSize = 18,
                                          .foreground = CutovaColors::textSecondary()},
                                         frame);
        download->setObjectName(QStringLiteral("downloadButton"));
        download->setToolTip(QStringLiteral("Download"));
        connect(download, &QAbstractButton::clicked, this, [this, sound] { freesound_.downloadSound(sound); });
        row.control = download;
    }
    row.layout->addWidget(row.control);
    // The row may already be on screen, and a child added to a visible parent stays hidden until
    // it is shown.
    row.control->show();
    // Recorded last, together with the value, as the state the next call compares against.
    row.controlKind = kind;
    row.progress = value;
}

void SidebarMusicPanel::addBundled(const BundledSound& sound) {
    // Looked up before the attempt, so that a failure below can be put down to a missing file or
    // to a refusal by the timeline.
    const bool hadFile = library_.audioURL(sound).has_value();
    if (library_.addToTimeline(sound, timelineVM_)) {
        appState_.showToast(QStringLiteral("Added '") + sound.name + QStringLiteral("' to timeline"), ToastStyle::success);
    } else if (!hadFile) {
        appState_.showToast(QStringLiteral("Could not add '") + sound.name + QStringLiteral("': its sound file is missing"),
                            ToastStyle::error);
    }
    // Otherwise the editing engine has said why it refused.
}

void SidebarMusicPanel::addResult(const FreesoundSound& sound) {
    QPointer<SidebarMusicPanel> self(this);
    // The callback holds the app state and a copy of the name, not the panel's members, so it can
    // still report when the panel has been closed meanwhile. The app state has to outlive the
    // request.
    AppState* appState = &appState_;
    freesound_.addToTimeline(sound, timelineVM_, [appState, name = sound.name](bool added) {
        // A failed add shows no toast from here.
        if (added) appState->showToast(QStringLiteral("Added '") + name + QStringLiteral("' to timeline"), ToastStyle::success);
    });
}

} // namespace cutova
