/*
 * Runs the sheet that exports the project for one social platform: pick a platform, export, then
 * reveal, share or upload the file. build() creates three stacked pages once; handlers then change
 * plain members and call refresh(), which derives the page and its widgets from those members, the
 * publish service and the current project. startExport() puts the caption on the clipboard, starts
 * the export service and gets the result back in handleExportCompletion(). The export runs hold
 * the export service as well, so an export can outlast the sheet. Clipboard changes feed back into
 * the flags behind the done page's messages.
 */
#include "export/SocialPublishView.h"

#include "composition/CompositionExportBuilder.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "export/ExportService.h"
#include "export/ExportView.h"
#include "export/FileSharing.h"
#include "export/SocialPublishService.h"
#include "export/SourceBitRate.h"
#include "foundation/TextFormat.h"
#include "start/Workspace.h"
#include "state/AppState.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace {

const QColor& publishWarningColour() {
    // Function-local static, so the colour is built on first use and the returned reference stays
    // valid.
    static const QColor colour(255, 149, 0);
    return colour;
}

// A row of a symbol and a text, 6 apart; the text label is returned through `text`.
QWidget* publishSymbolRow(const QString& symbol, int size, const QColor& symbolColor, const QFont& font,
                          const QColor& textColor, QWidget* parent, QLabel** text) {
    // The row belongs to `parent` and both labels to the row, so deleting the row removes symbol
    // and text together. refresh() relies on this when it replaces the warnings.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps over several.
    h->addWidget(makeSymbolLabel(symbol, size, symbolColor, row), 0, Qt::AlignTop);
    *text = makeLabel(QString(), font, textColor, row);
    (*text)->setWordWrap(true);
    h->addWidget(*text, 1);
    return row;
}

// A platform tile: its symbol over its name, on a rounded fill (accent when picked, lighter while
// hovered).
class PublishPlatformTile : public QAbstractButton {
  public:
    PublishPlatformTile(SocialPlatform platform, QWidget* parent) : QAbstractButton(parent), platform_(platform) {
        setFixedSize(90, 64);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent() reads
        // underMouse(), and without these repaints the hover fill would appear late or stay
        // behind.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(displayName(platform));
    }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Selection wins over hover, so a picked tile keeps the accent fill under the pointer.
        const QColor fill = selected_ ? CutovaColors::accent()
                                      : (underMouse() ? CutovaColors::surfaceHover() : CutovaColors::surface());
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const QColor fg = selected_ ? QColor(Qt::white) : CutovaColors::textSecondary();
        const QFontMetrics m(CutovaTypography::labelSmall());
        // Centres the symbol (20), the gap (6) and one text line as a block. With a text height of
        // 14 in the 64 high tile, top is (64 - 40) / 2 = 12, the symbol spans 12 to 32 and the
        // name starts at 12 + 26 = 38, which leaves 12 below it.
        const int top = (height() - (20 + 6 + m.height())) / 2;
        IconRegistry::paint(p, QRectF(0, top, width(), 20), iconName(platform_), fg, 20);
        p.setFont(CutovaTypography::labelSmall());
        p.setPen(fg);
        // Two pixels stay free on each side: in a 90 wide tile the name gets 86 and is elided
        // beyond that.
        p.drawText(QRect(2, top + 26, width() - 4, m.height()), Qt::AlignCenter,
                   m.elidedText(displayName(platform_), Qt::ElideRight, width() - 4));
    }

  private:
    SocialPlatform platform_;
    bool selected_ = false;
};

} // namespace

QString SocialPublishView::estimatedSizeText(double megabytes) {
    return SocialPublishService::estimatedSizeText(megabytes);
}

SocialPublishView::SocialPublishView(AppState& appState, PublishSheetServices services, QWidget* parent)
    : QDialog(parent), appState_(appState), services_(std::move(services)) {
    // Services the caller leaves unset are filled in here. Without runs from outside, the view
    // owns a set of its own: ownBuilder_ keeps the builder alive, ownRuns_ owns the runs, and
    // services_.runs merely points at them, so later code need not care which case it is.
    if (!services_.runs) {
        auto builder = std::make_shared<CompositionExportBuilder>();
        ownBuilder_ = builder;
        ownRuns_ = std::make_unique<ExportRuns>(*builder);
        services_.runs = ownRuns_.get();
    }
    if (!services_.publish) services_.publish = &SocialPublishService::shared();
    if (!services_.openURL) services_.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // An unset tool means "look it up", while a set but empty one means "there is none" and hides
    // the mail button. The lookup happens once per sheet, so a helper installed while the sheet is
    // open is not noticed.
    if (!services_.mailTool) services_.mailTool = findMailTool();
    // One export service serves this sheet for its whole life; startExport() uses it again for
    // each attempt.
    service_ = services_.runs->makeService();
    setObjectName(QStringLiteral("SocialPublishView"));
    setWindowTitle(QStringLiteral("Publish"));
    setFixedSize(520, 720);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(pal);
    build();
    // Subscribed after build(), because refresh() touches widgets of all three pages. Every
    // progress report refreshes the whole sheet, not just the bar.
    subscriptions_.push_back(service_->progress.subscribe(this, [this](double) { refresh(); }));
    // The publish service can be the shared one, so its settings may change from outside this
    // sheet; the shown values and warnings follow through this subscription.
    subscriptions_.push_back(services_.publish->exportSettings.subscribe(this, [this](const ExportSettings&) { refresh(); }));
    // The done phase says the caption, or the shared file, is on the clipboard only while it is:
    // whatever takes its place there (the file Share... copies, or a copy in another program)
    // ends that line.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
            // Compared with the caption startExport() stored in the publish service, not with
            // captionText_, which is the editor's current text. The flag is tested first, so the
            // clipboard text is not read when no caption is claimed to be there.
            const bool captionGone = captionCopied_ && clipboard->text() != services_.publish->captionText.get();
            const QMimeData* held = clipboard->mimeData();
            // The file counts as present only while the clipboard holds exactly one URL and it
            // equals this one. Going through the local path and back builds the URL the same way
            // fileClipboardData() does, so both sides have the same form.
            const bool fileGone = fileOnClipboard_ && exportedURL_ &&
                                  !(held && held->urls() == QList<QUrl>{QUrl::fromLocalFile(exportedURL_->toLocalFile())});
            // Clipboard changes that end neither message stop here and cause no refresh.
            if (!captionGone && !fileGone) return;
            if (captionGone) captionCopied_ = false;
            if (fileGone) fileOnClipboard_ = false;
            refresh();
        });
    refresh();
}

// Defined here, where the types of owned members such as ownRuns_ are complete and can be
// destroyed.
SocialPublishView::~SocialPublishView() = default;

// The phase is derived, not stored. A running export comes first; otherwise a URL means done and
// no URL means setup. A failed or cancelled export therefore lands on setup, because startExport()
// cleared the earlier URL.
SocialPublishView::Phase SocialPublishView::phase() const {
    if (isExporting_) return Phase::exporting;
    return exportedURL_ ? Phase::done : Phase::setup;
}

// Creates the widgets of all three pages up front; texts that depend on the platform or the state
// start empty and are filled in by refresh(). The pages must be added in the order of Phase's
// values, since refresh() uses the phase as the page index.
void SocialPublishView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 32, 32, 32);
    root->setSpacing(24);

    addSheetHeader(root, QStringLiteral("Publish"), this);

    phases_ = new QStackedWidget(this);
    root->addWidget(phases_, 1);

    // --- set-up
    auto* setup = new QWidget(phases_);
    auto* sv = new QVBoxLayout(setup);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(16);
    auto* platformSection = new QVBoxLayout;
    platformSection->setSpacing(6);
    platformSection->addWidget(
        makeLabel(QStringLiteral("Platform"), CutovaTypography::label(), CutovaColors::textSecondary(), setup));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    for (const SocialPlatform platform : {SocialPlatform::tiktok, SocialPlatform::instagramReels,
                                          SocialPlatform::youtube, SocialPlatform::twitterX}) {
        auto* tile = new PublishPlatformTile(platform, setup);
        tile->setObjectName(QStringLiteral("tile_") + rawValue(platform));
        // Lets refresh() match a tile with the selected platform, because tiles_ is walked as
        // plain QAbstractButton pointers.
        tile->setProperty("platform", rawValue(platform));
        // `platform` is captured by value; the loop variable is gone by the time the tile is
        // clicked.
        connect(tile, &QAbstractButton::clicked, this, [this, platform] { selectPlatform(platform); });
        tiles_.push_back(tile);
        tiles->addWidget(tile);
    }
    tiles->addStretch();
    platformSection->addLayout(tiles);
    sv->addLayout(platformSection);

    pickHint_ = makeLabel(QStringLiteral("Select a platform to get started"), CutovaTypography::bodySmall(),
                          CutovaColors::textTertiary(), setup);
    pickHint_->setAlignment(Qt::AlignCenter);
    sv->addWidget(pickHint_);

    platformContent_ = new QWidget(setup);
    auto* pv = new QVBoxLayout(platformContent_);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(16);
    auto* scroll = new QScrollArea(platformContent_);
    // The content follows the width of the scroll area, so long rows wrap and only the height
    // needs scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* scrolled = new QWidget(scroll);
    scrolled->setObjectName(QStringLiteral("publishSettings"));
    // The selector names this one widget by its object name. A plain QWidget rule would cascade to
    // the labels and boxes inside it and paint their backgrounds too.
    scrolled->setStyleSheet(QStringLiteral("QWidget#publishSettings { background: %1; }")
                                .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* inner = new QVBoxLayout(scrolled);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(16);

    // Export settings.
    auto* settings = new QVBoxLayout;
    settings->setSpacing(6);
    settings->addWidget(
        makeLabel(QStringLiteral("Export Settings"), CutovaTypography::label(), CutovaColors::textSecondary(), scrolled));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);
    // Adds one heading with a value below it and stores the value label through `value`, so
    // refresh() can fill it later. Capturing by reference is fine because the lambda is used only
    // within build().
    const auto column = [&](const QString& heading, QLabel** value) {
        auto* c = new QVBoxLayout;
        c->setSpacing(2);
        c->addWidget(makeLabel(heading, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), scrolled));
        *value = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), scrolled);
        c->addWidget(*value);
        columns->addLayout(c);
    };
    column(QStringLiteral("Resolution"), &resolutionValue_);
    column(QStringLiteral("Codec"), &codecValue_);
    column(QStringLiteral("Frame Rate"), &frameRateValue_);
    column(QStringLiteral("Aspect"), &aspectValue_);
    columns->addStretch();
    settings->addLayout(columns);
    sizeRow_ = publishSymbolRow(QStringLiteral("doc.fill"), 11, CutovaColors::textTertiary(), CutovaTypography::caption(),
                         CutovaColors::textSecondary(), scrolled, &sizeText_);
    sizeRow_->setContentsMargins(0, 4, 0, 0);
    sizeText_->setObjectName(QStringLiteral("estimatedSize"));
    settings->addWidget(sizeRow_);
    durationRow_ = publishSymbolRow(QStringLiteral("clock"), 11, CutovaColors::textTertiary(), CutovaTypography::caption(),
                             CutovaColors::textSecondary(), scrolled, &durationText_);
    durationText_->setObjectName(QStringLiteral("maxDuration"));
    settings->addWidget(durationRow_);
    inner->addLayout(settings);

    // Warnings.
    warningsBox_ = new QFrame(scrolled);
    warningsBox_->setObjectName(QStringLiteral("warningsBox"));
    QColor fill = publishWarningColour();
    // A tenth of the opacity makes a faint tint behind the rows, whose text and symbols use the
    // full colour.
    fill.setAlphaF(0.1f);
    warningsBox_->setStyleSheet(
        QStringLiteral("QFrame#warningsBox { background: %1; border-radius: 8px; }").arg(cssColor(fill)));
    warningsLayout_ = new QVBoxLayout(warningsBox_);
    warningsLayout_->setContentsMargins(12, 12, 12, 12);
    warningsLayout_->setSpacing(6);
    inner->addWidget(warningsBox_);

    // Caption.
    auto* caption = new QVBoxLayout;
    caption->setSpacing(6);
    caption->addWidget(makeLabel(QStringLiteral("Caption"), CutovaTypography::label(), CutovaColors::textSecondary(), scrolled));
    captionEditor_ = new QPlainTextEdit(scrolled);
    captionEditor_->setObjectName(QStringLiteral("captionEditor"));
    captionEditor_->setAccessibleName(QStringLiteral("Caption"));
    captionEditor_->setFont(CutovaTypography::bodySmall());
    captionEditor_->setFixedHeight(100);
    captionEditor_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 6px; }")
            .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary()),
                 cssColor(CutovaColors::divider())));
    // Takes typed text into captionText_. The comparison ends the loop between the two: when
    // setCaptionText() has already stored the same text, nothing is called again.
    connect(captionEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (captionEditor_->toPlainText() != captionText_) setCaptionText(captionEditor_->toPlainText());
    });
    caption->addWidget(captionEditor_);
    auto* counterRow = new QHBoxLayout;
    captionCounter_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), scrolled);
    captionCounter_->setObjectName(QStringLiteral("captionCounter"));
    counterRow->addWidget(captionCounter_);
    counterRow->addStretch();
    counterRow->addWidget(makeLabel(QStringLiteral("Caption will be copied to clipboard"), CutovaTypography::labelSmall(),
                                    CutovaColors::textTertiary(), scrolled));
    caption->addLayout(counterRow);
    inner->addLayout(caption);
    inner->addStretch();
    scroll->setWidget(scrolled);
    pv->addWidget(scroll, 1);

    errorRow_ = publishSymbolRow(QStringLiteral("exclamationmark.triangle.fill"), 12, publishWarningColour(), CutovaTypography::caption(),
                          publishWarningColour(), platformContent_, &errorText_);
    errorText_->setObjectName(QStringLiteral("exportError"));
    pv->addWidget(errorRow_);
    // Starts without a title, as the title names the platform; refresh() sets it once one is
    // picked.
    exportButton_ = new PlainButton({.title = QString(), .font = CutovaTypography::headline(), .foreground = Qt::white,
                                     .fill = CutovaColors::accent(), .radius = 8, .padding = {12, 12, 12, 12}},
                                    platformContent_);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button is never disabled, only muted with a tooltip that gives the reason, so a click
    // has to be checked here.
    connect(exportButton_, &QAbstractButton::clicked, this, [this] {
        if (canExport()) startExport();
    });
    pv->addWidget(exportButton_);
    sv->addWidget(platformContent_, 1);
    // While platformContent_ is visible its stretch of 1 takes the free height. Before a platform
    // is picked it is hidden, and this spacer then pushes the tiles and the hint to the top.
    sv->addStretch();
    phases_->addWidget(setup);

    // --- exporting
    auto* exporting = new QWidget(phases_);
    auto* ev = new QVBoxLayout(exporting);
    ev->setSpacing(24);
    ev->addStretch();
    progressBar_ = new QProgressBar(exporting);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // Steps of a tenth of a percent, so the bar moves more smoothly than the whole percents in the
    // text.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       " QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::accent())));
    ev->addWidget(progressBar_);
    auto* progressRow = new QHBoxLayout;
    progressText_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textSecondary(), exporting);
    progressText_->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(progressText_);
    progressRow->addStretch();
    auto* cancel = new PlainButton({.title = QStringLiteral("Cancel"), .font = CutovaTypography::caption(),
                                    .foreground = CutovaColors::textTertiary(), .padding = {4, 2, 4, 2}},
                                   exporting);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, &SocialPublishView::cancelExport);
    progressRow->addWidget(cancel);
    ev->addLayout(progressRow);
    ev->addStretch();
    phases_->addWidget(exporting);

    // --- done
    auto* done = new QWidget(phases_);
    auto* dv = new QVBoxLayout(done);
    dv->setSpacing(24);
    dv->addStretch();
    dv->addWidget(makeSymbolLabel(QStringLiteral("checkmark.circle.fill"), 64, CutovaColors::success(), done), 0,
                  Qt::AlignHCenter);
    dv->addWidget(makeLabel(QStringLiteral("Ready to Publish"), CutovaTypography::title(), CutovaColors::textPrimary(), done),
                  0, Qt::AlignHCenter);
    // Only needed here: this row's text is fixed, and refresh() just shows or hides the row.
    QLabel* copiedText = nullptr;
    copiedRow_ = publishSymbolRow(QStringLiteral("doc.on.clipboard.fill"), 14, CutovaColors::success(),
                           CutovaTypography::bodySmall(), CutovaColors::textSecondary(), done, &copiedText);
    copiedRow_->setObjectName(QStringLiteral("captionCopied"));
    copiedText->setText(QStringLiteral("Caption copied to clipboard"));
    // publishSymbolRow() turns wrapping on; in a centred row, which gets its preferred width
    // instead of the full one, this short line could break.
    copiedText->setWordWrap(false);
    dv->addWidget(copiedRow_, 0, Qt::AlignHCenter);
    auto* actions = new QVBoxLayout;
    actions->setSpacing(12);
    // Adds one centred link-like button to the done page. `name` becomes the object name, and the
    // button is returned so that the caller can connect it.
    const auto action = [&](const QString& symbol, const QString& title, const char* name) {
        auto* b = new PlainButton({.symbol = symbol, .symbolSize = 14, .title = title,
                                   .font = CutovaTypography::bodySmall(), .foreground = CutovaColors::accent()},
                                  done);
        b->setObjectName(QString::fromLatin1(name));
        actions->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    auto* reveal = action(QStringLiteral("folder.fill"), QStringLiteral("Show in File Manager"), "revealButton");
    connect(reveal, &QAbstractButton::clicked, this, &SocialPublishView::revealExportedFile);
    // The title stays empty because it names the platform; refresh() sets it, and hides the button
    // when the platform has no upload page.
    openPage_ = action(QStringLiteral("safari"), QString(), "openPageButton");
    connect(openPage_, &QAbstractButton::clicked, this, &SocialPublishView::openUploadPage);
    auto* share = action(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share..."), "shareButton");
    connect(share, &QAbstractButton::clicked, this, &SocialPublishView::shareExportedFile);
    dv->addLayout(actions);
    // What sharing did, and the mail offer beside it.
    sharedRow_ = new QWidget(done);
    auto* sharedLayout = new QVBoxLayout(sharedRow_);
    sharedLayout->setContentsMargins(0, 0, 0, 0);
    sharedLayout->setSpacing(8);
    sharedText_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), sharedRow_);
    sharedText_->setObjectName(QStringLiteral("sharedText"));
    sharedText_->setAlignment(Qt::AlignHCenter);
    sharedText_->setWordWrap(true);
    sharedLayout->addWidget(sharedText_);
    mailButton_ = new PlainButton({.symbol = QStringLiteral("envelope"), .symbolSize = 13,
                                   .title = QStringLiteral("Attach to New Email"), .font = CutovaTypography::caption(),
                                   .foreground = CutovaColors::accent()},
                                  sharedRow_);
    mailButton_->setObjectName(QStringLiteral("mailButton"));
    connect(mailButton_, &QAbstractButton::clicked, this, &SocialPublishView::attachToNewMail);
    sharedLayout->addWidget(mailButton_, 0, Qt::AlignHCenter);
    dv->addWidget(sharedRow_);
    auto* finished = new PlainButton({.title = QStringLiteral("Done"), .font = CutovaTypography::body(),
                                      .foreground = CutovaColors::textSecondary(), .fill = CutovaColors::surface(),
                                      .radius = 6, .padding = {16, 6, 16, 6}},
                                     done);
    finished->setObjectName(QStringLiteral("doneButton"));
    connect(finished, &QAbstractButton::clicked, this, &QDialog::accept);
    dv->addWidget(finished, 0, Qt::AlignHCenter);
    dv->addStretch();
    phases_->addWidget(done);
}

// Picking a tile, even the one already picked, configures the export for the project's size and
// replaces the caption with one made from the project name. Without a project just the selection
// changes.
void SocialPublishView::selectPlatform(SocialPlatform platform) {
    selectedPlatform_ = platform;
    if (const auto& project = appState_.currentProject.get()) {
        services_.publish->configure(platform, project->settings.width, project->settings.height);
        captionText_ = SocialPublishService::captionWithHashtag(project->name, platform);
        // Keeps textChanged from calling setCaptionText(), which would refresh the sheet a second
        // time; the refresh() below covers both changes.
        const QSignalBlocker quiet(captionEditor_);
        captionEditor_->setPlainText(captionText_);
    }
    refresh();
}

// Serves both directions: typing arrives here through textChanged, and code can set the caption
// directly.
void SocialPublishView::setCaptionText(const QString& text) {
    captionText_ = text;
    // After typing, the editor already holds this text. Setting it again would move the cursor to
    // the start and clear the undo history, so the editor is written only when it differs.
    if (captionEditor_->toPlainText() != text) {
        const QSignalBlocker quiet(captionEditor_);
        captionEditor_->setPlainText(text);
    }
    refresh();
}

// Measures the source bit rate over the whole timeline first. refresh() needs that value for the
// size estimate as well, so it measures once and calls the other overload directly.
QStringList SocialPublishView::validationWarnings() const {
    const auto& project = appState_.currentProject.get();
    if (!selectedPlatform_ || !project) return validationWarnings(std::nullopt);
    return validationWarnings(sourceVideoBitsPerPixel(project->timeline, 0, project->timeline.duration()));
}

QStringList SocialPublishView::validationWarnings(std::optional<double> sourceBitsPerPixel) const {
    if (!selectedPlatform_) return {};
    const auto& project = appState_.currentProject.get();
    // Without a project the duration counts as 0 and the platform's checks still run on the
    // caption and the settings.
    const double duration = project ? project->timeline.duration() : 0;
    return SocialPublishService::publishingWarnings(*selectedPlatform_, duration, captionText_,
                                                    services_.publish->exportSettings.get(), sourceBitsPerPixel);
}

// Asked by the button's click handler and by refresh() for its look. startExport() itself tests
// just for a project and a platform, so other callers should ask this first.
bool SocialPublishView::canExport() const {
    const auto& project = appState_.currentProject.get();
    return project && projectHasVideoClip(*project);
}

void SocialPublishView::startExport() {
    const auto& project = appState_.currentProject.get();
    if (!project || !selectedPlatform_) return;
    // Stored before the copy, since the clipboard handler compares the clipboard with this value;
    // the other way round, a change reported during the copy would be checked against the previous
    // caption.
    services_.publish->captionText = captionText_;
    captionCopied_ = services_.publish->copyCaptionToClipboard();
    // One copy of the settings serves both the file path and the export, so the two agree on the
    // format.
    const ExportSettings settings = services_.publish->exportSettings.get();
    const QUrl output = QUrl::fromLocalFile(socialExportPath(project->name, *selectedPlatform_, settings.format));
    isExporting_ = true;
    // The old error and URL go now. Otherwise a cancelled second export would show the done page
    // with the first file.
    exportError_.reset();
    exportedURL_.reset();
    // The runs keep the service alive if the sheet is destroyed during the export; the completion
    // below gives it back through release(), so each hold has its match.
    services_.runs->hold(service_);
    ExportRuns* runs = services_.runs;
    ExportService* service = service_.get();
    AppState* state = &appState_;
    const SocialPlatform platform = *selectedPlatform_;
    // Turns null when the sheet is destroyed, which the completion tests before touching the view.
    // The runs and the app state are captured as plain pointers and must live until the export has
    // ended.
    QPointer<SocialPublishView> self(this);
    service_->exportProject(project->timeline, settings, project->settings, output,
                            [self, runs, service, state, platform](bool success, std::optional<QUrl> url) {
                                if (self) {
                                    self->handleExportCompletion(success, url, platform);
                                } else if (success && url) {
                                    // A closed sheet's export still finishes and says so.
                                    state->showToast(QStringLiteral("Exported for ") + displayName(platform),
                                                     ToastStyle::success);
                                }
                                // Last, because with the sheet gone this may drop the final
                                // reference to the service.
                                runs->release(service);
                            });
    refresh();
}

// `platform` is the one the export was started for, passed along because selectedPlatform_ can
// change after a cancel. A failure without an error text, leaves exportError_ empty, so the sheet
// returns to setup with no message.
void SocialPublishView::handleExportCompletion(bool success, const std::optional<QUrl>& url, SocialPlatform platform) {
    isExporting_ = false;
    if (success && url) {
        exportedURL_ = url;
        // The sharing state belongs to one file; a new file starts with no message and no mail
        // offer.
        fileShared_ = false;
        fileOnClipboard_ = false;
        shareError_.reset();
        appState_.showToast(QStringLiteral("Exported for ") + displayName(platform), ToastStyle::success);
    } else if (const auto& error = service_->error.get()) {
        exportError_ = *error;
    }
    refresh();
}

void SocialPublishView::cancelExport() {
    // The sheet does not wait for the service to wind down: clearing the flag shows the setup page
    // at once, as there is no URL during an export.
    service_->cancelExport();
    isExporting_ = false;
    refresh();
}

void SocialPublishView::revealExportedFile() {
    // Without a workspace the request does nothing.
    if (exportedURL_ && services_.workspace) services_.workspace->revealFile(exportedURL_->toLocalFile());
}

void SocialPublishView::shareExportedFile() {
    if (!exportedURL_) return;
    // The clipboard takes ownership of the data, hence release(). The flags are set after this
    // call, so a change reported during it is judged by the earlier state, and the lines below
    // have the last word.
    QGuiApplication::clipboard()->setMimeData(fileClipboardData(exportedURL_->toLocalFile()).release());
    // The file has taken the caption's place on the clipboard.
    captionCopied_ = false;
    fileShared_ = true;
    fileOnClipboard_ = true;
    shareError_.reset();
    refresh();
}

// Returns whether the helper was started, not whether a mail was written or sent. With no exported
// file or no helper it returns false and leaves the shown message alone.
bool SocialPublishView::attachToNewMail() {
    if (!exportedURL_ || services_.mailTool->isEmpty()) return false;
    // Detached, so the helper keeps running after the sheet or the program closes.
    const bool started = QProcess::startDetached(*services_.mailTool, mailToolArguments(exportedURL_->toLocalFile()));
    if (started)
        shareError_.reset();
    else
        shareError_ = QStringLiteral("The mail program could not be started.");
    refresh();
    return started;
}

void SocialPublishView::openUploadPage() {
    if (!selectedPlatform_) return;
    // Platforms without an upload page yield no URL, and nothing is opened.
    if (const auto page = uploadURL(*selectedPlatform_)) services_.openURL(*page);
}

// Brings every page in line with the current state, whichever one is shown. It can run at any time
// after build() and often does during an export, so it must not change the state it reads.
void SocialPublishView::refresh() {
    // Covers a call before build() has created the pages.
    if (!phases_) return;
    phases_->setCurrentIndex(int(phase()));
    for (QAbstractButton* tile : tiles_) {
        const bool selected = selectedPlatform_ && tile->property("platform").toString() == rawValue(*selectedPlatform_);
        // tiles_ is filled only in build(), with PublishPlatformTile objects, so the cast holds;
        // the class has no Q_OBJECT and qobject_cast could not be used.
        static_cast<PublishPlatformTile*>(tile)->setSelected(selected);
    }
    pickHint_->setVisible(!selectedPlatform_);
    platformContent_->setVisible(selectedPlatform_.has_value());
    // The widgets inside this block are hidden or on later pages until a platform is picked, so
    // their old contents do not matter.
    if (selectedPlatform_) {
        const SocialPlatform platform = *selectedPlatform_;
        const ExportSettings& s = services_.publish->exportSettings.get();
        resolutionValue_->setText(QStringLiteral("%1x%2").arg(s.width).arg(s.height));
        codecValue_->setText(rawValue(s.codec));
        frameRateValue_->setText(QStringLiteral("%1 fps").arg(int64_t(s.frameRate)));
        aspectValue_->setText(aspectRatioLabel(platform));
        const auto& project = appState_.currentProject.get();
        const double duration = project ? project->timeline.duration() : 0;
        sizeRow_->setVisible(project && duration > 0);
        // Measured once and used for both the size estimate and the warnings; empty without a
        // project.
        const auto source = project ? sourceVideoBitsPerPixel(project->timeline, 0, duration) : std::nullopt;
        sizeText_->setText(QStringLiteral("Estimated size: ") +
                           estimatedSizeText(s.estimatedFileSizeMB(duration, source)));
        const auto longest = maxDurationLabel(platform);
        durationRow_->setVisible(longest.has_value());
        durationText_->setText(QStringLiteral("Max duration: ") + longest.value_or(QString()));

        const QStringList warnings = validationWarnings(source);
        // takeAt() hands over the layout item but not its widget, so both are deleted. A widget
        // left alive would stay in the box as a child and show beneath the new rows.
        while (QLayoutItem* item = warningsLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& w : warnings) {
            QLabel* text = nullptr;
            QWidget* row = publishSymbolRow(QStringLiteral("exclamationmark.triangle.fill"), 12, publishWarningColour(),
                                     CutovaTypography::caption(), publishWarningColour(), warningsBox_, &text);
            text->setText(w);
            warningsLayout_->addWidget(row);
        }
        warningsBox_->setVisible(!warnings.isEmpty());

        const int count = graphemeCount(captionText_), limit = captionLimit(platform);
        captionCounter_->setText(QStringLiteral("%1 / %2").arg(count).arg(limit));
        // Red starts above the limit, not at it: with a limit of 150, "150 / 150" keeps the normal
        // colour and "151 / 150" turns red.
        captionCounter_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                           .arg(cssColor(count > limit ? QColor(Qt::red) : CutovaColors::textTertiary())));
        errorRow_->setVisible(exportError_.has_value());
        errorText_->setText(exportError_.value_or(QString()));
        PlainButtonStyle style = exportButton_->buttonStyle();
        style.title = QStringLiteral("Export & Publish to ") + displayName(platform);
        style.fill = canExport() ? CutovaColors::accent() : CutovaColors::textMuted();
        exportButton_->setButtonStyle(style);
        exportButton_->setToolTip(canExport() ? QString() : QStringLiteral("Add a clip to a video track to export."));
        openPage_->setVisible(uploadURL(platform).has_value());
        openPage_->setTitle(QStringLiteral("Open ") + displayName(platform) + QStringLiteral(" in Browser"));
    }
    // Progress outside 0 to 1 is clamped. At 0.4567 the bar gets 457 of 1000 and the text says
    // 45%; the text rounds down, so 100% shows only when the progress reaches 1.
    const double p = std::clamp(service_->progress.get(), 0.0, 1.0);
    progressBar_->setValue(int(std::lround(p * 1000)));
    progressText_->setText(QStringLiteral("Exporting for %1... %2%")
                               .arg(selectedPlatform_ ? displayName(*selectedPlatform_) : QString())
                               .arg(int(p * 100)));
    copiedRow_->setVisible(captionCopied_);
    sharedRow_->setVisible(fileShared_);
    // A failed mail start takes the place of the clipboard message. The line shows while there is
    // an error or the file is still on the clipboard; when neither holds, the row stays for its
    // mail button.
    sharedText_->setText(shareError_.value_or(
        QStringLiteral("The file is on the clipboard: paste it into a file manager, a chat or a mail.")));
    sharedText_->setVisible(shareError_ || fileOnClipboard_);
    mailButton_->setVisible(!services_.mailTool->isEmpty());
}

} // namespace cutova
