/*
 * Runs a fixed-size dialog that turns the speech of a timeline clip into captions. The sheet has
 * three pages, for configuring, transcribing and reviewing, and setPhase switches between them.
 * User choices and recognition results are written to member fields first, and the refresh methods
 * then copy those fields into the widgets. Progress from the transcription service arrives in
 * handle, which on completion builds the overlays with the chosen style and opens the review page.
 * Edits there change the overlays in place, and applying hands them to the timeline view model and
 * closes the dialog.
 */
#include "captions/AutoCaptionSheet.h"

#include "analysis/CaptionGenerator.h"
#include "analysis/TranscriptionService.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "model/CaptionStylePreset.h"
#include "model/Transcription.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace cutova {

namespace {

// A filled circle 8 by 8.
QLabel* captionDot(QWidget* parent) {
    auto* d = new QLabel(parent);
    d->setFixedSize(8, 8);
    return d;
}

// The radius of 4 is half of the dot's fixed side of 8, which is what makes the square label look
// round. Calling this again recolours an existing dot, since the new style sheet replaces the old
// one.
void paintCaptionDot(QLabel* d, const QColor& color) {
    d->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(cssColor(color)));
}

// There is no default label, so a compiler can warn when a weight is added to the enum but not
// here. The return after the switch catches a value that matches no enumerator and draws it at
// normal weight.
QFont::Weight captionFontWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::thin: return QFont::Thin;
    case FontWeight::light: return QFont::Light;
    case FontWeight::regular: return QFont::Normal;
    case FontWeight::medium: return QFont::Medium;
    case FontWeight::semibold: return QFont::DemiBold;
    case FontWeight::bold: return QFont::Bold;
    case FontWeight::heavy: return QFont::ExtraBold;
    case FontWeight::black: return QFont::Black;
    }
    return QFont::Normal;
}

// The colour channels are clamped to 0..1 because QColor rejects values outside that range. Alpha
// is passed through as given, so callers must keep it within 0..1 themselves.
QColor captionColour(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(float(std::clamp(r, 0.0, 1.0)), float(std::clamp(g, 0.0, 1.0)),
                            float(std::clamp(b, 0.0, 1.0)), float(a));
}

// One caption style: a near-black backdrop with "Hello world" as the style draws it (the second
// word in the highlight colour), at the top or the bottom as the style places captions, and the
// style's name under it. The whole card is the tap target.
class CaptionStyleCard : public QWidget {
  public:
    // The preset is copied into the card. onTap must hold a callable, because the mouse handler
    // calls it without checking.
    CaptionStyleCard(const CaptionStylePreset& preset, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), preset_(preset), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // The height adds up the layout that paintEvent draws: 8 margin, 44 backdrop, 6 gap, 16
        // name and 8 margin, 82 in all. A change to one of those numbers has to be made here, in
        // sizeHint and in paintEvent together.
        setMinimumSize(10, 8 + 44 + 6 + 16 + 8);
        setAccessibleName(preset.name);
    }
    // refreshConfigure calls this on every card after each change, so the early return spares a
    // repaint for cards whose state stays the same.
    void setSelected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        update();
    }
    QSize sizeHint() const override { return {160, 8 + 44 + 6 + 16 + 8}; }

  protected:
    // The tap fires on press rather than on release, and other mouse buttons do nothing.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) onTap_();
    }
    // Everything is painted by hand in a fixed order, since later shapes cover earlier ones: card,
    // backdrop, text box, shadow, the two words, then the name.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of 1 leaves room for the outline. A pen 2 wide is centred on the path, so it
        // covers 0 to 2 and is not cut off at the widget's edge.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath shape;
        shape.addRoundedRect(card, 8, 8);
        QColor fill = selected_ ? CutovaColors::accent() : CutovaColors::surface();
        // A selected card keeps only a tenth of the accent colour as its fill, so the name, drawn
        // in the full accent colour, stays legible on it.
        if (selected_) fill.setAlphaF(0.1f);
        p.fillPath(shape, fill);
        p.setPen(QPen(selected_ ? CutovaColors::accent() : CutovaColors::divider(), selected_ ? 2 : 1));
        p.drawPath(shape);

        const CaptionGeneratorOptions& o = preset_.options;
        const QRectF backdrop(8, 8, width() - 16, 44);
        QPainterPath back;
        back.addRoundedRect(backdrop, 6, 6);
        p.fillPath(back, QColor::fromRgbF(0.12f, 0.12f, 0.12f));

        const QColor text = captionColour(o.colorRed, o.colorGreen, o.colorBlue);
        // A style without highlighting draws its second word in the plain text colour, so its
        // highlight colour is ignored.
        const QColor highlight = o.highlightStyle == CaptionHighlightStyle::none
                                     ? text
                                     : captionColour(o.highlightColor.red, o.highlightColor.green, o.highlightColor.blue);
        QFont font(o.fontFamily);
        // The preview uses a fifth of the real size, held between 10 and 16 pixels so that it is
        // readable and fits the 44 high backdrop. A font size of 64 gives 12.8 and so 13 pixels,
        // while 40 gives 8 and is raised to 10.
        font.setPixelSize(int(std::round(std::clamp(o.fontSize / 5, 10.0, 16.0))));
        font.setWeight(captionFontWeight(o.fontWeight));
        p.setFont(font);
        const QFontMetricsF m(font);
        const QString hello = tr("Hello "), world = tr("world");
        // The two words are measured separately because they are drawn separately, and the second
        // one starts where the advance of the first one ends.
        const double lineWidth = m.horizontalAdvance(hello) + m.horizontalAdvance(world);
        const bool boxed = o.backgroundColor != TextBackgroundStyle::none;
        // A boxed line grows by 12 in width and 4 in height. The text origin below takes back half
        // of each, 6 and 2, so the padding is equal on both sides.
        const QSizeF line(lineWidth + (boxed ? 12 : 0), m.height() + (boxed ? 4 : 0));
        const double y = o.positionY > 0.7 ? backdrop.bottom() - 4 - 6 - line.height() : backdrop.top() + 4;
        const QRectF box(backdrop.center().x() - line.width() / 2, y, line.width(), line.height());
        if (boxed) {
            QPainterPath bg;
            bg.addRoundedRect(box, 4, 4);
            p.fillPath(bg, captionColour(o.bgColorRed, o.bgColorGreen, o.bgColorBlue, 0.8));
        }
        // drawText with a point takes the baseline and not the top of the text, so the font's
        // ascent is added to the top of the line.
        const double x = box.left() + (boxed ? 6 : 0), baseline = box.top() + (boxed ? 2 : 0) + m.ascent();
        if (!boxed && o.hasStroke) {
            // A faint black shadow of radius 1 keeps light text readable on light pictures.
            p.setPen(QColor(0, 0, 0, 160));
            // The shadow is the same text drawn four times, each one pixel off in a different
            // direction. It has to come before the real text, which then covers the middle.
            for (const QPointF& d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)}) {
                p.drawText(QPointF(x, baseline) + d, hello);
                p.drawText(QPointF(x + m.horizontalAdvance(hello), baseline) + d, world);
            }
        }
        p.setPen(text);
        p.drawText(QPointF(x, baseline), hello);
        p.setPen(highlight);
        p.drawText(QPointF(x + m.horizontalAdvance(hello), baseline), world);

        p.setFont(CutovaTypography::label());
        p.setPen(selected_ ? CutovaColors::accent() : CutovaColors::textPrimary());
        p.drawText(QRectF(8, backdrop.bottom() + 6, width() - 16, 16), Qt::AlignCenter, preset_.name);
    }

  private:
    CaptionStylePreset preset_;
    std::function<void()> onTap_;
    bool selected_ = false;
};

QLabel* captionSectionLabel(const QString& text, QWidget* parent) {
    return makeLabel(text, CutovaTypography::label(), CutovaColors::textSecondary(), parent);
}

// The title takes its parent from the layout passed in, so that layout must already be installed
// on a widget. The returned box belongs to it, and the caller adds the section's control to that
// box.
QVBoxLayout* captionSection(QVBoxLayout* into, const QString& title, int spacing) {
    auto* box = new QVBoxLayout;
    box->setSpacing(spacing);
    box->addWidget(captionSectionLabel(title, into->parentWidget()));
    into->addLayout(box);
    return box;
}

const char* kCaptionComboStyle = "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
                          " padding: 3px 8px; }";

QComboBox* captionPicker(QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setStyleSheet(QString::fromLatin1(kCaptionComboStyle)
                         .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary()),
                              cssColor(CutovaColors::border())));
    return c;
}

// The language a locale identifier names, in that language ("American English" for "en-US"),
// or the identifier itself.
QString captionLanguageName(const QString& identifier) {
    // The replacement works on a temporary copy, so the identifier can still be returned unchanged
    // below.
    const QLocale locale(QString(identifier).replace(u'-', u'_'));
    // QLocale falls back to the C locale for a name it does not know, so that language means there
    // is no name to show.
    if (locale.language() == QLocale::C) return identifier;
    const QString name = locale.nativeLanguageName();
    return name.isEmpty() ? identifier : name;
}

} // namespace

// A null service selects the shared one. The clip, the language and canRecognize_ are settled
// before the widgets are built, and refreshConfigure runs last because it writes those values into
// the finished widgets.
AutoCaptionSheet::AutoCaptionSheet(TimelineViewModel& timelineVM, AppState& appState, TranscriptionService* service,
                                   QWidget* parent)
    : QDialog(parent), timelineVM_(timelineVM), appState_(appState),
      service_(service ? *service : TranscriptionService::shared()) {
    setObjectName(QStringLiteral("AutoCaptionSheet"));
    setWindowTitle(QStringLiteral("Auto Captions"));
    setFixedSize(560, 720);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(pal);

    // On appear: the selected clip, else the first clip; recognition can run when a model for
    // some language is installed (nothing to authorise: it never leaves the machine).
    if (const auto selected = appState_.selectedClipID()) {
        selectedClipID_ = selected;
    } else if (const auto clips = availableClips(); !clips.empty()) {
        // Clips of video tracks are listed before those of audio tracks, so this is a video clip
        // whenever there is one.
        selectedClipID_ = clips.front().id;
    }
    const QStringList locales = service_.supportedLocales();
    canRecognize_ = !locales.isEmpty();
    // A preset language that has no installed model is replaced by the first supported one. With
    // no models at all it is left alone, and canRecognize_ keeps a run from starting.
    if (!locales.isEmpty() && !locales.contains(selectedLocale_)) selectedLocale_ = locales.front();
    build();
    refreshConfigure();
}

AutoCaptionSheet::~AutoCaptionSheet() = default;

// Collects copies of the clips of all video tracks and then of all audio tracks. Without an open
// project the list is empty. Because these are copies, changing one has no effect on the project.
std::vector<Clip> AutoCaptionSheet::availableClips() const {
    std::vector<Clip> clips;
    const std::optional<Project>& project = *appState_.currentProject;
    if (!project) return clips;
    for (const auto* tracks : {&project->timeline.videoTracks, &project->timeline.audioTracks})
        for (const Track& track : *tracks)
            clips.insert(clips.end(), track.clips.begin(), track.clips.end());
    return clips;
}

void AutoCaptionSheet::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    addSheetHeader(root, QStringLiteral("Auto Captions"), this,
                   {.closeSymbol = QStringLiteral("xmark.circle.fill"), .closeSize = 18,
                    .margins = {16, 16, 16, 16}, .divider = true});

    // The pages must be added in the order of the SheetPhase values, because setPhase uses the
    // phase's number as the page index.
    phases_ = new QStackedWidget(this);
    phases_->addWidget(buildConfigure());
    phases_->addWidget(buildTranscribing());
    phases_->addWidget(buildReview());
    root->addWidget(phases_, 1);
}

// Builds the first page and connects its controls. The widgets get no values from the sheet's
// fields here, since refreshConfigure does that for all of them in one place.
QWidget* AutoCaptionSheet::buildConfigure() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("configure"));
    // The rule is tied to the object name so that the background applies to this widget alone. A
    // plain QWidget rule would spread to the controls inside it.
    content->setStyleSheet(QStringLiteral("QWidget#configure { background: %1; }")
                               .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);

    // No speech model: say what is missing (there is nothing to allow or open).
    permissionNotice_ = new QFrame(content);
    permissionNotice_->setObjectName(QStringLiteral("permissionNotice"));
    QColor warningFill = CutovaColors::warning();
    warningFill.setAlphaF(0.1f);
    permissionNotice_->setStyleSheet(QStringLiteral("QFrame#permissionNotice { background: %1; border-radius: 8px; }")
                                         .arg(cssColor(warningFill)));
    auto* notice = new QHBoxLayout(permissionNotice_);
    notice->setContentsMargins(8, 8, 8, 8);
    notice->setSpacing(8);
    notice->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 14, CutovaColors::warning(),
                                      permissionNotice_));
    auto* noticeText = makeLabel(QStringLiteral("Speech recognition needs a speech model; none is installed on this "
                                                "computer (Debian: the pocketsphinx-en-us package)."),
                                 CutovaTypography::caption(), CutovaColors::warning(), permissionNotice_);
    noticeText->setWordWrap(true);
    notice->addWidget(noticeText, 1);
    v->addWidget(permissionNotice_);

    auto* privacy = new QHBoxLayout;
    privacy->setSpacing(6);
    privacy->addWidget(makeSymbolLabel(QStringLiteral("lock.shield.fill"), 14, CutovaColors::success(), content));
    privacy->addWidget(makeLabel(QStringLiteral("On-device only — your audio never leaves this computer"),
                                 CutovaTypography::caption(), CutovaColors::success(), content));
    privacy->addStretch();
    v->addLayout(privacy);

    clipPicker_ = captionPicker(content);
    clipPicker_->setObjectName(QStringLiteral("clipPicker"));
    // Row 0 carries no item data, unlike the clip rows, which hold the clip's id. Choosing it
    // yields an empty string below and so clears the selection.
    clipPicker_->addItem(QStringLiteral("Select a clip..."));
    for (const Clip& clip : availableClips())
        clipPicker_->addItem(clip.mediaReference.fileName, uuidString(clip.id));
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex.
    // refreshConfigure can therefore set the row without calling back into selectClip.
    connect(clipPicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = clipPicker_->itemData(index).toString();
        selectClip(id.isEmpty() ? std::nullopt : parseUuid(id));
    });
    clipPicker_->setAccessibleName(QStringLiteral("Clip"));
    captionSection(v, QStringLiteral("Clip"), 6)->addWidget(clipPicker_);

    languagePicker_ = captionPicker(content);
    languagePicker_->setObjectName(QStringLiteral("languagePicker"));
    languagePicker_->setAccessibleName(QStringLiteral("Language"));
    for (const QString& locale : service_.supportedLocales())
        languagePicker_->addItem(captionLanguageName(locale), locale);
    connect(languagePicker_, &QComboBox::activated, this,
            [this](int index) { selectedLocale_ = languagePicker_->itemData(index).toString(); });
    captionSection(v, QStringLiteral("Language"), 6)->addWidget(languagePicker_);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    const auto& presets = CaptionStylePreset::allPresets();
    for (int i = 0; i < int(presets.size()); ++i) {
        // The index is captured by value and serves as preset index, card index and part of the
        // object name. The cards must stay in the order of allPresets, since refreshConfigure
        // compares their position with the selected preset.
        auto* card = new CaptionStyleCard(presets[size_t(i)], [this, i] { selectPreset(i); }, content);
        card->setObjectName(QStringLiteral("styleCard%1").arg(i));
        styleCards_.push_back(card);
        // The cards fill rows of three, so card 4 lands in row 1, column 1.
        grid->addWidget(card, i / 3, i % 3);
    }
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    captionSection(v, QStringLiteral("Caption Style"), 8)->addLayout(grid);

    auto* words = new QHBoxLayout;
    wordsSlider_ = new QSlider(Qt::Horizontal, content);
    wordsSlider_->setObjectName(QStringLiteral("wordsSlider"));
    wordsSlider_->setRange(3, 10);
    wordsSlider_->setSingleStep(1);
    wordsSlider_->setPageStep(1);
    // The comparison skips a refresh when the slider reports the number that is already stored.
    connect(wordsSlider_, &QSlider::valueChanged, this, [this](int value) {
        if (int(maxWordsPerLine_) != value) setMaxWordsPerLine(value);
    });
    wordsValue_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textTertiary(), content);
    wordsValue_->setFixedWidth(24);
    wordsValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    words->addWidget(wordsSlider_, 1);
    words->addWidget(wordsValue_);
    captionSection(v, QStringLiteral("Max Words per Line"), 6)->addLayout(words);

    errorLine_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::error(), content);
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    errorLine_->setWordWrap(true);
    v->addWidget(errorLine_);

    generate_ = new PlainButton({.symbol = QStringLiteral("waveform"), .symbolSize = 16,
                                 .title = QStringLiteral("Generate Captions"), .font = CutovaTypography::headline(),
                                 .foreground = Qt::white, .fill = CutovaColors::accent(), .radius = 10,
                                 .padding = {12, 12, 12, 12}},
                                content);
    generate_->setObjectName(QStringLiteral("generateButton"));
    generate_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button is not disabled when a run is impossible, as refreshConfigure changes just its
    // colour and cursor. The click therefore has to check both conditions itself.
    connect(generate_, &QAbstractButton::clicked, this, [this] {
        if (selectedClipID_ && canRecognize_) startTranscription();
    });
    v->addWidget(generate_);
    v->addStretch();
    scroll->setWidget(content);
    return scroll;
}

// Builds the page shown during a run. The stretches at the top and bottom keep its content
// vertically centred.
QWidget* AutoCaptionSheet::buildTranscribing() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(24);
    v->addStretch();
    auto* bar = new QVBoxLayout;
    bar->setSpacing(6);
    progressText_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textPrimary(), page);
    progressText_->setObjectName(QStringLiteral("progressLabel"));
    progressBar_ = new QProgressBar(page);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // A thousand steps let the bar move in tenths of a percent. refreshProgress multiplies its
    // fraction by the same 1000, so the two must change together.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(300);
    bar->addWidget(progressText_, 0, Qt::AlignHCenter);
    bar->addWidget(progressBar_, 0, Qt::AlignHCenter);
    v->addLayout(bar);
    v->addWidget(makeLabel(QStringLiteral("Processing audio on-device..."), CutovaTypography::caption(),
                           CutovaColors::textTertiary(), page),
                 0, Qt::AlignHCenter);
    auto* cancel = new PlainButton({.title = QStringLiteral("Cancel"), .font = CutovaTypography::body(),
                                    .foreground = CutovaColors::error(), .padding = {8, 4, 8, 4}},
                                   page);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, &AutoCaptionSheet::cancelTranscription);
    v->addWidget(cancel, 0, Qt::AlignHCenter);
    v->addStretch();
    return page;
}

// Builds the review page with an empty list. refreshReview fills in the rows, the line count and
// the confidence once there are overlays.
QWidget* AutoCaptionSheet::buildReview() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    lineCount_ = makeLabel(QString(), CutovaTypography::bodySmall(), CutovaColors::textPrimary(), page);
    lineCount_->setObjectName(QStringLiteral("lineCount"));
    header->addWidget(lineCount_);
    header->addStretch();
    confidenceDot_ = captionDot(page);
    confidenceText_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), page);
    confidenceText_->setObjectName(QStringLiteral("confidence"));
    header->addWidget(confidenceDot_);
    header->addSpacing(4);
    header->addWidget(confidenceText_);
    v->addLayout(header);
    v->addWidget(makeDividerLine(page));

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reviewRows_ = new QWidget(scroll);
    reviewRows_->setObjectName(QStringLiteral("reviewRows"));
    reviewRowsLayout_ = new QVBoxLayout(reviewRows_);
    reviewRowsLayout_->setContentsMargins(12, 12, 12, 12);
    reviewRowsLayout_->setSpacing(6);
    // This stretch must remain the last item of the layout. It pushes the rows to the top, and
    // refreshReview counts on it when it subtracts one from the item count and when it clears the
    // list.
    reviewRowsLayout_->addStretch();
    scroll->setWidget(reviewRows_);
    v->addWidget(scroll, 1);
    v->addWidget(makeDividerLine(page));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(12);
    auto* again = new PlainButton({.title = QStringLiteral("Regenerate"), .font = CutovaTypography::body(),
                                   .foreground = CutovaColors::textSecondary(), .padding = {4, 4, 4, 4}},
                                  page);
    again->setObjectName(QStringLiteral("regenerateButton"));
    connect(again, &QAbstractButton::clicked, this, &AutoCaptionSheet::regenerate);
    auto* apply = new PlainButton({.symbol = QStringLiteral("text.badge.checkmark"), .symbolSize = 16,
                                   .title = QStringLiteral("Apply to Timeline"), .font = CutovaTypography::headline(),
                                   .foreground = Qt::white, .fill = CutovaColors::accent(), .radius = 8,
                                   .padding = {16, 8, 16, 8}},
                                  page);
    apply->setObjectName(QStringLiteral("applyButton"));
    connect(apply, &QAbstractButton::clicked, this, &AutoCaptionSheet::applyToTimeline);
    footer->addWidget(again);
    footer->addStretch();
    footer->addWidget(apply);
    v->addLayout(footer);
    return page;
}

// An empty id means that no clip is chosen, which shows the placeholder row and greys out the
// generate button.
void AutoCaptionSheet::selectClip(const std::optional<Uuid>& id) {
    selectedClipID_ = id;
    refreshConfigure();
}

// Choosing a style also takes over that style's word limit and so replaces a value set earlier
// with the slider. An index outside the preset list is ignored.
void AutoCaptionSheet::selectPreset(int index) {
    const auto& presets = CaptionStylePreset::allPresets();
    if (index < 0 || index >= int(presets.size())) return;
    selectedPresetIndex_ = index;
    maxWordsPerLine_ = double(presets[size_t(index)].options.maxWordsPerLine);
    refreshConfigure();
}

void AutoCaptionSheet::setMaxWordsPerLine(double words) {
    maxWordsPerLine_ = words;
    refreshConfigure();
}

// Copies the configure fields into the widgets and is safe to repeat after any change. It returns
// at once if the page has not been built yet.
void AutoCaptionSheet::refreshConfigure() {
    if (!clipPicker_) return;
    permissionNotice_->setVisible(!canRecognize_);
    // Index 0 is the placeholder, so it is what remains when nothing is selected or the selected
    // clip is not in the list. The search starts at 1 for the same reason.
    int clipIndex = 0;
    for (int i = 1; i < clipPicker_->count(); ++i)
        if (selectedClipID_ && clipPicker_->itemData(i).toString() == uuidString(*selectedClipID_)) clipIndex = i;
    clipPicker_->setCurrentIndex(clipIndex);
    // findData gives -1 for a language that is not listed, and the maximum turns that into the
    // first row.
    languagePicker_->setCurrentIndex(std::max(0, languagePicker_->findData(selectedLocale_)));
    // The cast holds because buildConfigure puts nothing but CaptionStyleCard objects into
    // styleCards_.
    for (size_t i = 0; i < styleCards_.size(); ++i)
        static_cast<CaptionStyleCard*>(styleCards_[i])->setSelected(int(i) == selectedPresetIndex_);
    {
        // The slider clamps to 3..10 and would report the clamped number. Without the blocker, a
        // preset limit of 12 could come back through valueChanged as 10 and overwrite
        // maxWordsPerLine_.
        const QSignalBlocker quiet(wordsSlider_);
        wordsSlider_->setValue(int(maxWordsPerLine_));
    }
    wordsValue_->setText(QString::number(int64_t(maxWordsPerLine_)));
    errorLine_->setVisible(errorMessage_.has_value());
    errorLine_->setText(errorMessage_.value_or(QString()));
    const bool enabled = selectedClipID_.has_value() && canRecognize_;
    PlainButtonStyle style = generate_->buttonStyle();
    style.fill = enabled ? CutovaColors::accent() : CutovaColors::textMuted();
    generate_->setButtonStyle(style);
    generate_->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Switches the page and refreshes all three, so callers must store their new state before calling
// this. An error message or a set of overlays assigned afterwards would not be shown.
void AutoCaptionSheet::setPhase(SheetPhase phase) {
    phase_ = phase;
    phases_->setCurrentIndex(int(phase));
    refreshConfigure();
    refreshProgress();
    refreshReview();
}

// Looks the selected id up again among the current clips and starts a run on the match. If the
// clip is not found, the sheet stays on the configure page with a message.
void AutoCaptionSheet::startTranscription() {
    std::optional<Clip> clip;
    for (const Clip& c : availableClips())
        if (selectedClipID_ && c.id == *selectedClipID_) {
            clip = c;
            break;
        }
    if (!clip) {
        errorMessage_ = QStringLiteral("Please select a clip.");
        refreshConfigure();
        return;
    }
    // Clearing the old error and resetting the progress comes before setPhase, which would
    // otherwise show what the previous run left behind.
    errorMessage_.reset();
    progressLabel_ = QStringLiteral("Extracting audio...");
    transcriptionProgress_ = 0;
    // The copy fixes the clip as it was when the run began. The captions are later placed by this
    // copy, whatever is selected by then.
    runClip_ = clip;
    setPhase(SheetPhase::transcribing);
    // The clip's own media start and duration are passed along with the file. The returned number
    // is kept so that handle can tell this run's elements from others.
    run_ = service_.transcribe(clip->mediaReference.url, selectedLocale_, clip->mediaStart, clip->mediaDuration, this,
                               [this](uint64_t run, const TranscriptionProgress& element) { handle(run, element); });
}

// Acts on one progress element according to the state it holds. The first two states move the bar,
// completion leads to the review page, and an error leads back to the configure page.
void AutoCaptionSheet::handle(uint64_t run, const TranscriptionProgress& element) {
    // Only the run this sheet started last: a cancelled or superseded run's late elements would
    // otherwise overwrite the new run's progress or captions.
    if (run != run_) return;
    if (std::holds_alternative<TranscriptionProgress::ExtractingAudio>(element.state)) {
        progressLabel_ = QStringLiteral("Extracting audio...");
        transcriptionProgress_ = 0.05;
        refreshProgress();
    } else if (const auto* r = std::get_if<TranscriptionProgress::Recognizing>(&element.state)) {
        progressLabel_ = QString::asprintf("Transcribing... %.0f%%", r->progress * 100);
        // Recognition fills the bar from 0.1 to 0.95, following the 0.05 shown for extraction and
        // leaving the rest for completion. Half-way through, 0.5 * 0.85 + 0.1 gives 0.525, while
        // the label reads 50%.
        transcriptionProgress_ = r->progress * 0.85 + 0.1;
        refreshProgress();
    } else if (const auto* c = std::get_if<TranscriptionProgress::Complete>(&element.state)) {
        transcriptionProgress_ = 1.0;
        progressLabel_ = QStringLiteral("Done!");
        const auto& presets = CaptionStylePreset::allPresets();
        // The options are copied so that the word limit set below does not alter the shared
        // preset. Clamping the index keeps the lookup inside the list.
        CaptionGeneratorOptions options =
            presets[size_t(std::clamp(selectedPresetIndex_, 0, int(presets.size()) - 1))].options;
        options.maxWordsPerLine = int64_t(maxWordsPerLine_);
        // The captions are generated first and then placed on the clip stored at the start of the
        // run. The overlays must be assigned before setPhase, which builds the review rows from
        // them.
        generatedOverlays_ =
            CaptionGenerator::placeOnClip(CaptionGenerator::generateCaptions(c->result, options, 0), *runClip_);
        setPhase(SheetPhase::review);
    } else if (const auto* e = std::get_if<TranscriptionProgress::Error>(&element.state)) {
        // The message is stored before the page changes because the refresh inside setPhase is
        // what displays it.
        errorMessage_ = e->message;
        setPhase(SheetPhase::configure);
    }
}

// Returns to the configure page with the clip, language, style and word limit still as the user
// left them.
void AutoCaptionSheet::cancelTranscription() {
    service_.cancel();
    setPhase(SheetPhase::configure);
}

// The fraction is clamped before scaling, so a value outside 0..1 shows as an empty or a full bar.
void AutoCaptionSheet::refreshProgress() {
    if (!progressBar_) return;
    progressBar_->setValue(int(std::lround(std::clamp(transcriptionProgress_, 0.0, 1.0) * 1000)));
    progressText_->setText(progressLabel_);
}

// Averages the confidence over all words of all overlays, leaving out words at 0, which carry no
// score. Words at 0.9, 0.7 and 0 give 0.8. Without any timed words the result is 1.0, and with
// timed words but no scores it is -1.0, which refreshReview shows as N/A.
double AutoCaptionSheet::averageConfidence() const {
    std::vector<float> confidences;
    bool any = false;
    for (const TextOverlay& o : generatedOverlays_) {
        if (!o.wordTimings) continue;
        for (const WordTiming& w : *o.wordTimings) {
            any = true;
            if (w.confidence > 0) confidences.push_back(w.confidence);
        }
    }
    if (!any) return 1.0;
    if (confidences.empty()) return -1.0;
    float sum = 0;
    for (const float c : confidences)
        sum += c;
    return double(sum) / double(confidences.size());
}

// Formats a time as minutes, two-digit seconds and tenths. The tenths are cut off and not rounded,
// so 65.25 becomes 1:05.2 and 59.99 becomes 59 seconds and 9 tenths, without ever carrying into
// the next minute. The input is expected to be zero or more.
QString AutoCaptionSheet::formattedTime(double seconds) {
    const auto s = int64_t(seconds);
    const int64_t minutes = s / 60;
    const int64_t rest = s - minutes * 60;
    const auto tenths = int64_t((seconds - std::trunc(seconds)) * 10);
    return QString::asprintf("%lld:%02lld.%lld", (long long)minutes, (long long)rest, (long long)tenths);
}

// Stores the typed text and keeps the word timings in step with it. An overlay without timings
// just takes the text, and text without any words leaves the existing timings as they are.
void AutoCaptionSheet::updateOverlayText(int index, const QString& text) {
    if (index < 0 || index >= int(generatedOverlays_.size())) return;
    TextOverlay& o = generatedOverlays_[size_t(index)];
    o.text = text;
    if (!o.wordTimings) return;
    std::vector<WordTiming>& w = *o.wordTimings;
    // Empty parts are skipped, so a trailing or doubled space while typing does not count as a
    // word and does not cause the timings to be spread anew.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    // With an unchanged number of words, each word is replaced at its position and keeps its time
    // and confidence. This is the usual case when a misheard word is corrected.
    if (words.size() == qsizetype(w.size())) {
        for (size_t i = 0; i < w.size(); ++i)
            w[i].word = words[qsizetype(i)];
    } else if (!words.isEmpty()) {
        // With a different number of words, the old span is divided evenly. If the first word
        // starts at 1.0 and the last starts at 2.5 and lasts 0.5, four words get 0.5 each, at 1.0,
        // 1.5, 2.0 and 2.5. Without old timings the span runs from 0 to the overlay's duration.
        const double start = w.empty() ? 0 : w.front().startTime;
        const double end = w.empty() ? o.duration : w.back().startTime + w.back().duration;
        const double d = (end - start) / double(words.size());
        std::vector<WordTiming> spread;
        // The new words get a confidence of 0, because no recognition score belongs to them. They
        // drop out of the average, and a row made up of them shows the neutral dot.
        for (qsizetype k = 0; k < words.size(); ++k)
            spread.emplace_back(words[k], start + d * double(k), d, 0.0f);
        w = std::move(spread);
    }
    // The dot of this row follows its words' confidence; the header follows the average.
    refreshReview();
}

// Drops the overlays together with any edits made to them. Clearing comes first so that the
// refresh inside setPhase also removes their rows.
void AutoCaptionSheet::regenerate() {
    generatedOverlays_.clear();
    setPhase(SheetPhase::configure);
}

// Hands over the overlays with the user's edits and closes the dialog with the accepted result.
void AutoCaptionSheet::applyToTimeline() {
    timelineVM_.addAutoCaptions(generatedOverlays_);
    accept();
}

// Updates the header and then either recolours the dots of the existing rows or rebuilds the whole
// list.
void AutoCaptionSheet::refreshReview() {
    if (!reviewRowsLayout_) return;
    lineCount_->setText(QStringLiteral("%1 caption lines generated").arg(generatedOverlays_.size()));
    const double average = averageConfidence();
    // A negative average is the mark averageConfidence uses for words without scores, so it must
    // be caught before it is printed as a percentage.
    if (average < 0) {
        paintCaptionDot(confidenceDot_, CutovaColors::textTertiary());
        confidenceText_->setText(QStringLiteral("Confidence: N/A"));
    } else {
        paintCaptionDot(confidenceDot_, average > 0.7 ? CutovaColors::success() : CutovaColors::warning());
        confidenceText_->setText(QString::asprintf("%.0f%% confidence", average * 100));
    }

    // Rows are rebuilt only when the lines change in number or identity: a row being typed in
    // keeps its field (and the caret) while its dot follows the words.
    const auto lowestColour = [](const TextOverlay& o) -> std::optional<QColor> {
        if (!o.wordTimings) return std::nullopt;
        // Starting at 2 puts the value above the 0..1 scale. If it is still above 1 after the
        // loop, no word had a score and the dot gets the neutral colour. Otherwise the weakest
        // word decides, so scores of 0.95 and 0.6 give a warning.
        float lowest = 2;
        for (const WordTiming& w : *o.wordTimings)
            if (w.confidence > 0) lowest = std::min(lowest, w.confidence);
        if (lowest > 1) return CutovaColors::textTertiary();
        return lowest > 0.7f ? CutovaColors::success() : CutovaColors::warning();
    };
    // The last item is the stretch and not a row.
    const int rows = reviewRowsLayout_->count() - 1;
    bool same = rows == int(generatedOverlays_.size());
    for (int i = 0; same && i < rows; ++i)
        same = reviewRowsLayout_->itemAt(i)->widget()->property("overlayID").toString() ==
               uuidString(generatedOverlays_[size_t(i)].id);
    // Typing reaches this point from the edited field's own signal. An edit changes neither the
    // number of overlays nor their ids, so this branch is taken and the field that is still
    // emitting is not deleted.
    if (same) {
        for (int i = 0; i < rows; ++i) {
            auto* row = reviewRowsLayout_->itemAt(i)->widget();
            if (auto* d = row->findChild<QLabel*>(QStringLiteral("captionDot")))
                if (const auto colour = lowestColour(generatedOverlays_[size_t(i)])) paintCaptionDot(d, *colour);
        }
        return;
    }
    // Stopping at one item preserves the trailing stretch.
    while (reviewRowsLayout_->count() > 1) {
        // takeAt removes the item from the layout without freeing anything, so the row widget and
        // the layout item are deleted separately. Deleting the row also deletes its label, dot and
        // field as its children.
        QLayoutItem* item = reviewRowsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < int(generatedOverlays_.size()); ++i) {
        const TextOverlay& o = generatedOverlays_[size_t(i)];
        auto* row = new QWidget(reviewRows_);
        // The identity check above reads this property to decide whether a row still belongs to
        // the overlay at its position.
        row->setProperty("overlayID", uuidString(o.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(8);
        auto* time = makeLabel(formattedTime(o.timelineStart), CutovaTypography::labelSmall(),
                               CutovaColors::textTertiary(), row);
        time->setFixedWidth(50);
        h->addWidget(time);
        // An overlay without word timings gets no dot, and the recolouring branch above allows for
        // rows where none is found.
        if (const auto colour = lowestColour(o)) {
            auto* d = captionDot(row);
            d->setObjectName(QStringLiteral("captionDot"));
            paintCaptionDot(d, *colour);
            h->addWidget(d);
        }
        auto* field = new QLineEdit(o.text, row);
        field->setObjectName(QStringLiteral("captionField%1").arg(i));
        field->setFont(CutovaTypography::bodySmall());
        field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; border-radius: 4px;"
                                            " padding: 6px; }")
                                 .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary())));
        // textEdited reports typing by the user and not text set by code. The captured index stays
        // right because the rows are rebuilt whenever the overlays change in number or order.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) { updateOverlayText(i, text); });
        h->addWidget(field, 1);
        // Inserting at i places the row after the earlier ones and before the stretch, so the rows
        // keep the order of the overlays.
        reviewRowsLayout_->insertWidget(i, row);
    }
}

} // namespace cutova
