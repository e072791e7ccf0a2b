/*
 * Runs a two-step dialog that picks a template or a blank start, collects the options and hands
 * one new project to `AppState`. Both pages are built once in the constructor and sit in a stack.
 * Handlers change `category_`, `template_` or `choices_` and then call `refresh`, which redraws
 * chips, cards, title and the Next button from those three members. `goNext` loads a template's
 * preset into `choices_`, and `createProject` turns the choices and the typed name into the
 * project.
 */
#include "start/NewProjectSheet.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/IconRegistry.h"
#include "design/OptionChip.h"
#include "start/TemplateCardView.h"
#include "state/AppState.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace cutova {

namespace {

QPushButton* makeCancel(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Cancel"), parent);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the name
    // field could then press Cancel.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px 16px; }")
            .arg(cssColor(CutovaColors::textSecondary())));
    return button;
}

// "chevron.left" and "Back" in caption type; the invisible copy balancing the title uses the same.
QPushButton* makeBack(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Back"), parent);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(CutovaTypography::caption());
    button->setIcon(IconRegistry::icon(u"chevron.left", 14, CutovaColors::textSecondary()));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }")
                              .arg(cssColor(CutovaColors::textSecondary())));
    return button;
}

} // namespace

// The application state is kept by reference and the clock by pointer, so both must outlive the
// sheet.
NewProjectSheet::NewProjectSheet(AppState& appState, const WallClock& clock, QWidget* parent)
    : QDialog(parent), appState_(appState), clock_(&clock) {
    setWindowTitle(QStringLiteral("New Project"));
    setFixedSize(sheetWidth, sheetHeight);
    setObjectName(QStringLiteral("NewProjectSheet"));
    setStyleSheet(
        QStringLiteral("#NewProjectSheet { background: %1; }").arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    steps_ = new QStackedWidget(this);
    // The order fixes the stack indices: 0 is the gallery, 1 the configuration page, which `step`,
    // `goNext` and `goBack` rely on.
    steps_->addWidget(makeGallery());
    steps_->addWidget(makeConfiguration());
    layout->addWidget(steps_);
    // Must come after both pages are built, because `refresh` touches widgets of each of them.
    refresh();
}

// Builds step 1. The page has no parent here; adding it to the stack in the constructor gives it
// one.
QWidget* NewProjectSheet::makeGallery() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(16);
    column->addWidget(makeLabel(QStringLiteral("New Project"), CutovaTypography::title(),
                                CutovaColors::textPrimary(), page),
                      0, Qt::AlignHCenter);

    auto* filterScroll = new QScrollArea(page);
    filterScroll->setFrameShape(QFrame::NoFrame);
    filterScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterScroll->setWidgetResizable(true);
    filterScroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* filters = new QWidget;
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(24, 0, 24, 0);
    filterRow->setSpacing(8);
    // The helper captures locals by reference because it runs only during this method, while the
    // click handler outlives it and therefore copies `category`.
    const auto addFilter = [&](const QString& text, std::optional<ProjectTemplateCategory> category) {
        auto* chip = new OptionChip(text, false, filters);
        connect(chip, &QAbstractButton::clicked, this, [this, category] { setFilter(category); });
        filterChips_.push_back(chip);
        filterRow->addWidget(chip);
    };
    // "Blank" has to be the first chip: `refresh` takes the front chip as the blank one and the
    // chips after it as the categories.
    addFilter(QStringLiteral("Blank"), std::nullopt);
    // Keep this sequence the same as `order` in `refresh`; the chips are matched to categories by
    // position alone.
    for (ProjectTemplateCategory category :
         {ProjectTemplateCategory::socialMedia, ProjectTemplateCategory::youtube,
          ProjectTemplateCategory::podcast, ProjectTemplateCategory::education,
          ProjectTemplateCategory::business})
        addFilter(rawValue(category), category);
    filterRow->addStretch();
    filterScroll->setWidget(filters);
    // Measured once the chips are in the row, so the strip is exactly as tall as they need; both
    // scroll bars are off.
    filterScroll->setFixedHeight(filters->sizeHint().height());
    column->addWidget(filterScroll);

    content_ = new QStackedWidget(page);
    auto* blank = new QWidget(content_);
    auto* blankColumn = new QVBoxLayout(blank);
    blankColumn->setSpacing(12);
    blankColumn->addStretch();
    auto* symbol = new QLabel(blank);
    symbol->setPixmap(IconRegistry::pixmap(u"doc.badge.plus", 48, CutovaColors::textTertiary()));
    blankColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    blankColumn->addWidget(makeLabel(QStringLiteral("Start with a blank canvas"),
                                     CutovaTypography::bodySmall(), CutovaColors::textSecondary(), blank),
                           0, Qt::AlignHCenter);
    auto* hint =
        makeLabel(QStringLiteral("Configure resolution, frame rate, and aspect ratio on the next step."),
                  CutovaTypography::caption(), CutovaColors::textTertiary(), blank);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    blankColumn->addWidget(hint);
    blankColumn->addStretch();
    content_->addWidget(blank);

    auto* gridScroll = new QScrollArea(content_);
    gridScroll->setFrameShape(QFrame::NoFrame);
    gridScroll->setWidgetResizable(true);
    gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* gridHolder = new QWidget;
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(24, 8, 24, 8);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(12);
    // Keeps the cards of a small category together at the top instead of spreading the rows over
    // the whole height.
    grid_->setAlignment(Qt::AlignTop);
    gridScroll->setWidget(gridHolder);
    content_->addWidget(gridScroll);
    // The stretch gives the middle area all spare height, which holds the title and filters at the
    // top and the buttons at the bottom.
    column->addWidget(content_, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    footer->addStretch();
    cancel_[0] = makeCancel(page);
    connect(cancel_[0], &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_[0]);
    next_ = new PrimaryButton(QStringLiteral("Next"), page);
    connect(next_, &QAbstractButton::clicked, this, &NewProjectSheet::goNext);
    footer->addWidget(next_);
    footer->addStretch();
    column->addLayout(footer);
    return page;
}

// Builds step 2: the header, the name field, three rows of chips and the footer. The title is left
// empty because `refresh` fills it in.
QWidget* NewProjectSheet::makeConfiguration() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);

    auto* header = new QHBoxLayout;
    back_ = makeBack(page);
    connect(back_, &QPushButton::clicked, this, &NewProjectSheet::goBack);
    header->addWidget(back_);
    header->addStretch();
    title_ = makeLabel(QString(), CutovaTypography::title(), CutovaColors::textPrimary(), page);
    header->addWidget(title_);
    header->addStretch();
    auto* balance = new QWidget(page); // as wide as "Back", so the title stays centred
    balance->setFixedWidth(back_->sizeHint().width());
    header->addWidget(balance);
    column->addLayout(header);

    // Puts a caption over a row and adds both to the page; `body` is taken over by the new layout.
    const auto group = [&](const QString& caption, QLayout* body) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(makeLabel(caption, CutovaTypography::label(), CutovaColors::textSecondary(), page));
        box->addLayout(body);
        column->addLayout(box);
    };

    auto* nameRow = new QHBoxLayout;
    name_ = new QLineEdit(page);
    name_->setPlaceholderText(QStringLiteral("Untitled Project"));
    name_->setAccessibleName(QStringLiteral("Project Name"));
    name_->setFont(CutovaTypography::body());
    name_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; "
                                        "border-radius: 6px; padding: 8px; }")
                             .arg(cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::surface()),
                                  cssColor(CutovaColors::border())));
    nameRow->addWidget(name_);
    group(QStringLiteral("Project Name"), nameRow);

    // Builds one row of exclusive choices. Chip `i` stands for element `i` of the matching option
    // array, and `row` selects the `optionChips_` slot that `refresh` reads. The click handler
    // holds its own copy of `choose`, since the argument is gone once the row is built.
    const auto chipRow = [&](int row, const QString& caption, const std::vector<QString>& labels,
                             const std::function<void(std::size_t)>& choose) {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(8);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            auto* chip = new OptionChip(labels[i], false, page);
            connect(chip, &QAbstractButton::clicked, this, [this, choose, i] {
                // `choose` writes one field of `choices_`; the refresh after it selects the new
                // chip and deselects the old one, as the chips do not know of each other.
                choose(i);
                refresh();
            });
            optionChips_[row].push_back(chip);
            chips->addWidget(chip);
        }
        chips->addStretch();
        group(caption, chips);
    };
    std::vector<QString> labels;
    for (ResolutionOption o : allResolutionOptions)
        labels.push_back(label(o));
    // The labels come from the same array in the same order, so clicking the third chip, "4K",
    // passes 2 and stores `uhd4k`.
    chipRow(0, QStringLiteral("Resolution"), labels,
            [this](std::size_t i) { choices_.resolution = allResolutionOptions[i]; });
    // The vector is reused for each row, so it must be emptied or the next row would begin with
    // the previous row's labels.
    labels.clear();
    for (FrameRateOption o : allFrameRateOptions)
        labels.push_back(label(o));
    chipRow(1, QStringLiteral("Frame Rate"), labels,
            [this](std::size_t i) { choices_.frameRate = allFrameRateOptions[i]; });
    labels.clear();
    for (AspectRatioOption o : allAspectRatioOptions)
        labels.push_back(label(o));
    chipRow(2, QStringLiteral("Aspect Ratio"), labels,
            [this](std::size_t i) { choices_.aspectRatio = allAspectRatioOptions[i]; });

    column->addStretch();
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    footer->addStretch();
    cancel_[1] = makeCancel(page);
    connect(cancel_[1], &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_[1]);
    create_ = new PrimaryButton(QStringLiteral("Create Project"), page);
    connect(create_, &QAbstractButton::clicked, this, &NewProjectSheet::createProject);
    footer->addWidget(create_);
    footer->addStretch();
    column->addLayout(footer);
    return page;
}

// Steps count from 1 and stack pages from 0, hence the added one; `cancelButton` uses the same
// numbering.
int NewProjectSheet::step() const {
    return steps_->currentIndex() + 1;
}

bool NewProjectSheet::isShowingBlankPanel() const {
    return content_->currentIndex() == 0;
}

QString NewProjectSheet::configurationTitle() const {
    return template_ ? QStringLiteral("Configure: ") + template_->name : QStringLiteral("New Project");
}

// A chosen template belongs to the category being left, so it is dropped, even when the same
// category is clicked again. `category_` has to be set before `showTemplates`, which reads it, and
// `refresh` comes last so that it sees the new cards.
void NewProjectSheet::setFilter(std::optional<ProjectTemplateCategory> category) {
    category_ = category;
    template_ = std::nullopt;
    showTemplates();
    refresh();
}

void NewProjectSheet::showTemplates() {
    // Deleting a card also takes it out of the grid layout. Doing so at once works because this
    // runs from a filter chip's click; calling it from a card's own click handler would destroy
    // the sender while it is still emitting.
    for (TemplateCardView* card : cards_)
        delete card;
    cards_.clear();
    // With "Blank" chosen the grid stays empty and the blank panel is shown over it.
    if (!category_) return;
    int index = 0;
    for (const ProjectTemplate& t : ProjectTemplateRegistry::shared().templates(*category_)) {
        auto* card = new TemplateCardView(t, false, grid_->parentWidget());
        // The handler copies the template, so the choice does not depend on the loop variable or
        // on the list being walked.
        connect(card, &QAbstractButton::clicked, this, [this, t] {
            template_ = t;
            refresh();
        });
        // Fills two columns row by row: index 3 lands in row 1, column 1.
        grid_->addWidget(card, index / 2, index % 2);
        cards_.push_back(card);
        ++index;
    }
}

// Derives every visible selection from the members, so each handler that changes them has to call
// it. It does not switch between the steps.
void NewProjectSheet::refresh() {
    filterChips_.front()->setSelected(!category_);
    static constexpr ProjectTemplateCategory order[] = {
        ProjectTemplateCategory::socialMedia, ProjectTemplateCategory::youtube,
        ProjectTemplateCategory::podcast, ProjectTemplateCategory::education,
        ProjectTemplateCategory::business};
    // An empty `category_` equals none of these, so under "Blank" no category chip is selected.
    // The offset skips the blank chip: `youtube` is entry 1 here and chip 2.
    for (std::size_t i = 0; i < std::size(order); ++i)
        filterChips_[i + 1]->setSelected(category_ == order[i]);
    content_->setCurrentIndex(category_ ? 1 : 0);
    // `template_` is a copy, so the card is recognised by the template's id.
    for (TemplateCardView* card : cards_)
        card->setSelected(template_ && template_->id == card->projectTemplate().id);
    // A category without a chosen template is the one state that cannot go on; `goNext` tests the
    // same condition.
    next_->setEnabled(!category_ || template_);

    for (std::size_t i = 0; i < optionChips_[0].size(); ++i)
        optionChips_[0][i]->setSelected(choices_.resolution == allResolutionOptions[i]);
    for (std::size_t i = 0; i < optionChips_[1].size(); ++i)
        optionChips_[1][i]->setSelected(choices_.frameRate == allFrameRateOptions[i]);
    for (std::size_t i = 0; i < optionChips_[2].size(); ++i)
        optionChips_[2][i]->setSelected(choices_.aspectRatio == allAspectRatioOptions[i]);
    title_->setText(configurationTitle());
}

void NewProjectSheet::goNext() {
    if (category_ && !template_) return;
    // Each step forward with a template loads its preset again, replacing options changed on an
    // earlier visit to step 2. For a blank project the choices stay as they are.
    if (template_) choices_ = presetFromTemplate(template_->settings);
    steps_->setCurrentIndex(1);
    // Needed after the preset, otherwise the chips of step 2 would still show the previous
    // choices.
    refresh();
    name_->setFocus();
}

// Only the page changes: category, template and typed name are kept, so the gallery comes back
// with its selection.
void NewProjectSheet::goBack() {
    steps_->setCurrentIndex(0);
    refresh();
}

void NewProjectSheet::createProject() {
    const QString name = newProjectName(name_->text());
    // Adopting the project clears the sheet's flag, which may close this sheet under us.
    QPointer<NewProjectSheet> self = this;
    // The project is fully built from the members before either call begins, so the sheet may go
    // away during the call.
    if (template_)
        appState_.createProjectFromTemplate(projectFromTemplate(*template_, name, choices_, *clock_));
    else
        appState_.createNewProject(name, blankProjectSettings(choices_));
    // A null pointer means the sheet was deleted during the call; anything added after that call
    // needs the same check before it touches a member.
    if (self) accept();
}

} // namespace cutova
