// The export sheet's layout: format, codec, quality, audio, resolution, frame rate and range
// chips, the destination row, the presets, the progress area and the sheet's buttons, each wired
// to the view's choices.
#include "export/ExportView.h"

#include "composition/CompositionExportBuilder.h"
#include "export/SourceBitRate.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "model/TimeFormatter.h"
#include "start/Workspace.h"
#include "state/AppState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace {

// The order here is the order of the chips from left to right, and of the pairs in `formatChips_`.
// The same holds for the codec, quality, resolution and range arrays below. An enumerator missing
// from its array gets no chip, so a new format or codec needs an entry here as well as in its
// enum.
constexpr std::array kFormats{ExportFormat::mp4, ExportFormat::mov, ExportFormat::m4v};
constexpr std::array kCodecs{ExportCodec::h264, ExportCodec::h265, ExportCodec::proRes422, ExportCodec::proRes4444};
constexpr std::array kQualities{ExportQuality::low, ExportQuality::medium, ExportQuality::high, ExportQuality::ultra};
constexpr std::array kResolutions{ExportResolutionOption::original, ExportResolutionOption::uhd4k,
                                  ExportResolutionOption::hd1080, ExportResolutionOption::hd720};
constexpr std::array kRangeModes{ExportRangeMode::fullTimeline, ExportRangeMode::customRange};

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    return makeLabel(text, CutovaTypography::label(), CutovaColors::textSecondary(), parent);
}

// Starts empty. Some notes get a fixed text right after creation, while the codec, quality and
// resolution size notes are left blank by `buildUi` and need their text set later.
QLabel* note(QWidget* parent) {
    return makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), parent);
}

// `symbol` defaults to empty for the buttons that carry only words; the success message is the one
// caller that passes an icon. The parent owns the button, so callers keep plain pointers and never
// delete them.
PlainButton* textButton(const QString& title, const QColor& color, QWidget* parent, const QString& symbol = {}) {
    return new PlainButton({.symbol = symbol, .symbolSize = 12, .title = title, .font = CutovaTypography::caption(),
                            .foreground = color},
                           parent);
}

} // namespace

// Builds the widget tree once and stores the controls in members, which are null until their block
// has run. A second call would append duplicate chips to the chip vectors and meet a dialog that
// already has a layout. The choices go into a scrolling column, while the status rows and main
// buttons sit below it in the dialog itself. Handlers pass a click on to one of the view's
// actions, or write to `settings_` and call `refresh()`. No saved choice is shown here: the
// current state has to be put into the controls after this returns.
void ExportView::buildUi() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 32, 32, 32);
    root->setSpacing(20);

    addSheetHeader(root, QStringLiteral("Export"), this);

    auto* scroll = new QScrollArea(this);
    // Lets the list follow the width of the viewport, so rows fill the sheet and only their height
    // scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The child selectors reach the viewport and the list inside it. Both would otherwise paint
    // their own background over the sheet's.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget(scroll);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(16);
    // The list has its layout before it is handed over: a scroll area does not show a widget whose
    // layout is added later.
    scroll->setWidget(list);
    // The stretch of 1 gives the scroll area the spare height, so a short window shrinks the
    // choices and leaves the error, progress and Export button in view.
    root->addWidget(scroll, 1);

    // Adds a titled block at the end of the column, so the order of the calls below is the order
    // on screen. The returned layout belongs to `column`. It is only a layout and cannot be hidden
    // as a whole, so parts that must come and go together need a widget of their own.
    auto section = [&](const QString& title) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        if (!title.isEmpty()) box->addWidget(sectionTitle(title, list));
        column->addLayout(box);
        return box;
    };
    // Returns the row widget together with its layout: chips take the widget as parent, and a
    // caller can keep it to address the whole row at once, as `formatRow_` and `qualityRow_` do.
    auto chipRow = [&](QVBoxLayout* box) {
        auto* row = new QWidget(list);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        box->addWidget(row);
        return std::pair{row, layout};
    };

    // Preset.
    {
        auto* box = section(QStringLiteral("Preset"));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        presetPicker_ = new QComboBox(list);
        presetPicker_->setFixedWidth(200);
        presetPicker_->setAccessibleName(QStringLiteral("Preset"));
        // `currentIndexChanged` also fires when code fills the picker or moves its selection, not
        // just when the user picks. `syncingPicker_` has to be true during such changes, or
        // refilling the list would apply a preset over the current settings.
        connect(presetPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (syncingPicker_) return;
            const QString id = presetPicker_->itemData(index).toString();
            // An item without an id means that no preset is selected. An emptied picker ends up
            // here too: its index is -1, `itemData(-1)` is an invalid variant and its string is
            // empty.
            selectPreset(id.isEmpty() ? std::nullopt : parseUuid(id));
        });
        row->addWidget(presetPicker_);
        savePresetButton_ = new QPushButton(QStringLiteral("Save Preset..."), list);
        connect(savePresetButton_, &QPushButton::clicked, this, &ExportView::showSavePresetDialog);
        row->addWidget(savePresetButton_);
        trash_ = new PlainButton({.symbol = QStringLiteral("trash"), .symbolSize = 13,
                                  .foreground = CutovaColors::textTertiary()},
                                 list);
        trash_->setAccessibleName(QStringLiteral("Delete Preset"));
        connect(trash_, &QAbstractButton::clicked, this, [this] {
            // The id is looked up at the time of the click, so the button follows the current
            // selection and does nothing when there is none.
            if (selectedPresetID_) deletePreset(*selectedPresetID_);
        });
        row->addWidget(trash_);
        row->addStretch();
        box->addLayout(row);
    }
    // Destination.
    {
        auto* box = section(QStringLiteral("Destination"));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // A symbol, not a button: it does nothing when clicked, and Browse... chooses.
        row->addWidget(makeSymbolLabel(QStringLiteral("folder.fill"), 12, CutovaColors::textTertiary(), list));
        destinationLabel_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), list);
        destinationLabel_->setMinimumWidth(10);
        // With the `Ignored` policy the text's own width no longer counts, so a long path cannot
        // widen the sheet or push Browse... out of the row. The stretch below then gives the label
        // whatever room is left.
        destinationLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(destinationLabel_, 1);
        browse_ = textButton(QStringLiteral("Browse..."), CutovaColors::accent(), list);
        connect(browse_, &QAbstractButton::clicked, this, &ExportView::chooseDestination);
        row->addWidget(browse_);
        box->addLayout(row);
    }
    // Format, codec, quality.
    {
        auto* box = section(QStringLiteral("Format"));
        auto [row, layout] = chipRow(box);
        formatRow_ = row;
        for (ExportFormat f : kFormats) {
            auto* chip = new OptionChip(rawValue(f), false, row);
            // `f` is captured by value because the click comes long after the loop variable is
            // gone. The other chip loops do the same with theirs.
            connect(chip, &QAbstractButton::clicked, this, [this, f] { selectFormat(f); });
            layout->addWidget(chip);
            formatChips_.emplace_back(f, chip);
        }
        // Takes up the rest of the row, which keeps the chips at the left instead of spreading
        // them over the full width.
        layout->addStretch();
        formatNote_ = note(list);
        formatNote_->setText(QStringLiteral("ProRes requires MOV format"));
        box->addWidget(formatNote_);
    }
    {
        auto* box = section(QStringLiteral("Codec"));
        auto [row, layout] = chipRow(box);
        for (ExportCodec c : kCodecs) {
            auto* chip = new OptionChip(rawValue(c), false, row);
            connect(chip, &QAbstractButton::clicked, this, [this, c] { selectCodec(c); });
            layout->addWidget(chip);
            codecChips_.emplace_back(c, chip);
        }
        layout->addStretch();
        codecNote_ = note(list);
        box->addWidget(codecNote_);
    }
    {
        auto* box = section(QStringLiteral("Quality"));
        auto [row, layout] = chipRow(box);
        qualityRow_ = row;
        for (ExportQuality q : kQualities) {
            auto* chip = new OptionChip(rawValue(q), false, row);
            connect(chip, &QAbstractButton::clicked, this, [this, q] { selectQuality(q); });
            layout->addWidget(chip);
            qualityChips_.emplace_back(q, chip);
        }
        layout->addStretch();
        qualityNote_ = note(list);
        box->addWidget(qualityNote_);
        proResNote_ = note(list);
        proResNote_->setText(QStringLiteral("ProRes always exports at maximum quality"));
        box->addWidget(proResNote_);
    }
    // Resolution: a chip over its size.
    {
        auto* box = section(QStringLiteral("Resolution"));
        auto [row, layout] = chipRow(box);
        for (ExportResolutionOption r : kResolutions) {
            // Chip and size label share one cell so that each size stays centred under its own
            // chip. Both vectors are filled in the same pass and keep the same order, each entry
            // paired with its option.
            auto* cell = new QVBoxLayout;
            cell->setSpacing(2);
            auto* chip = new OptionChip(chipText(r), false, row);
            connect(chip, &QAbstractButton::clicked, this, [this, r] { selectResolution(r); });
            cell->addWidget(chip, 0, Qt::AlignHCenter);
            auto* size = note(row);
            cell->addWidget(size, 0, Qt::AlignHCenter);
            layout->addLayout(cell);
            resolutionChips_.emplace_back(r, chip);
            resolutionSizes_.emplace_back(r, size);
        }
        layout->addStretch();
    }
    {
        auto* box = section(QStringLiteral("Frame Rate"));
        auto [row, layout] = chipRow(box);
        for (ExportFrameRateOption r : kExportFrameRates) {
            auto* chip = new OptionChip(chipText(r), false, row);
            connect(chip, &QAbstractButton::clicked, this, [this, r] { selectFrameRate(r); });
            layout->addWidget(chip);
            frameRateChips_.emplace_back(r, chip);
        }
        layout->addStretch();
    }
    sizeLabel_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), list);
    column->addWidget(sizeLabel_);
    includeAudio_ = new QCheckBox(QStringLiteral("Include Audio"), list);
    includeAudio_->setFont(CutovaTypography::bodySmall());
    includeAudio_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(CutovaColors::textPrimary())));
    // `toggled` fires for changes made by code as well as by clicks, so setting the box elsewhere
    // also writes `settings_.includeAudio` and calls `refresh()`. Checking it at this point would
    // run `refresh()` while the controls created further down are still null.
    connect(includeAudio_, &QCheckBox::toggled, this, [this](bool on) {
        settings_.includeAudio = on;
        refresh();
    });
    column->addWidget(includeAudio_, 0, Qt::AlignLeft);
    {
        // The audio's bit rate, while there is audio to encode.
        audioBitRateRow_ = new QWidget(list);
        audioBitRateRow_->setObjectName(QStringLiteral("audioBitRateRow"));
        auto* box = new QVBoxLayout(audioBitRateRow_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        box->addWidget(makeLabel(QStringLiteral("Audio Bitrate"), CutovaTypography::label(),
                                 CutovaColors::textSecondary(), audioBitRateRow_));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        for (std::int64_t rate : audioBitRateChoices) {
            // Only the label is in thousands: 128000 reads "128 kbps", while `selectAudioBitRate`
            // still receives 128000. The division is exact because each of the four choices is a
            // multiple of 1000.
            auto* chip = new OptionChip(QStringLiteral("%1 kbps").arg(rate / 1000), false, audioBitRateRow_);
            chip->setToolTip(QStringLiteral("Encode the sound at %1 kbit/s").arg(rate / 1000));
            connect(chip, &QAbstractButton::clicked, this, [this, rate] { selectAudioBitRate(rate); });
            row->addWidget(chip);
            audioBitRateChips_.emplace_back(rate, chip);
        }
        row->addStretch();
        box->addLayout(row);
        column->addWidget(audioBitRateRow_);
    }
    {
        auto* box = section(QStringLiteral("Export Range"));
        auto [row, layout] = chipRow(box);
        for (ExportRangeMode m : kRangeModes) {
            auto* chip = new OptionChip(chipText(m), false, row);
            connect(chip, &QAbstractButton::clicked, this, [this, m] { selectRangeMode(m); });
            layout->addWidget(chip);
            rangeChips_.emplace_back(m, chip);
        }
        layout->addStretch();
        rangeFields_ = new QWidget(list);
        auto* fields = new QHBoxLayout(rangeFields_);
        fields->setContentsMargins(0, 0, 0, 0);
        fields->setSpacing(12);
        // Makes one time field. `out` is a reference to the view's pointer, so the new line edit
        // lands in `startField_` or `endField_`, and the pointer to member tells the shared
        // handler which of the two times to write.
        auto field = [&](const QString& title, QLineEdit*& out, std::optional<double> ExportSettings::*member) {
            auto* cell = new QVBoxLayout;
            cell->setSpacing(2);
            cell->addWidget(makeLabel(title, CutovaTypography::labelSmall(), CutovaColors::textTertiary(), rangeFields_));
            out = new QLineEdit(QStringLiteral("0:00"), rangeFields_);
            out->setPlaceholderText(QStringLiteral("0:00"));
            out->setFixedWidth(80);
            out->setAccessibleName(title);
            // `textEdited` reports typing only, so code can call `setText` on a field without the
            // text being parsed back into the settings.
            connect(out, &QLineEdit::textEdited, this, [this, member](const QString& text) {
                // Text that does not parse, such as a half-typed time, leaves the last good value
                // in place. `refresh()` runs either way, so the sheet responds to each edit.
                if (std::optional<double> value = parseTimeText(text)) settings_.*member = value;
                refresh();
            });
            cell->addWidget(out);
            fields->addLayout(cell);
        };
        field(QStringLiteral("Start"), startField_, &ExportSettings::exportStartTime);
        field(QStringLiteral("End"), endField_, &ExportSettings::exportEndTime);
        fields->addStretch();
        box->addWidget(rangeFields_);
    }
    // The list grows to fill a tall viewport; this stretch collects the extra height at the bottom
    // so that the sections keep their spacing.
    column->addStretch();

    // Status and footer.
    errorLabel_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::warning(), this);
    errorLabel_->setWordWrap(true);
    root->addWidget(errorLabel_);

    unreadableBox_ = new QWidget(this);
    unreadableBox_->setObjectName(QStringLiteral("unreadableBox"));
    // The selector names the box, which keeps the background and rounded corners off the label and
    // buttons inside it. It must match the object name set above.
    unreadableBox_->setStyleSheet(QStringLiteral("#unreadableBox { background: %1; border-radius: 8px; }")
                                      .arg(cssColor(CutovaColors::surface())));
    {
        auto* box = new QVBoxLayout(unreadableBox_);
        box->setContentsMargins(12, 12, 12, 12);
        box->setSpacing(8);
        unreadableLabel_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), unreadableBox_);
        unreadableLabel_->setWordWrap(true);
        box->addWidget(unreadableLabel_);
        auto* row = new QHBoxLayout;
        stop_ = textButton(QStringLiteral("Stop"), CutovaColors::textSecondary(), unreadableBox_);
        connect(stop_, &QAbstractButton::clicked, this, &ExportView::stopForUnreadableClips);
        withoutClips_ = textButton(QStringLiteral("Export Without Them"), CutovaColors::accent(), unreadableBox_);
        connect(withoutClips_, &QAbstractButton::clicked, this, &ExportView::exportWithoutUnreadableClips);
        row->addStretch();
        row->addWidget(stop_);
        row->addSpacing(12);
        row->addWidget(withoutClips_);
        box->addLayout(row);
    }
    root->addWidget(unreadableBox_);

    successRow_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(successRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* done = textButton(QStringLiteral("Export completed successfully!"), CutovaColors::success(), successRow_,
                                QStringLiteral("checkmark.circle.fill"));
        // A message, not a control, drawn at full strength (a disabled button is faded to a third).
        done->setObjectName(QStringLiteral("exportSucceeded"));
        // Mouse events pass through the message, so it neither reacts to the pointer nor takes
        // clicks, and without a focus policy the Tab key skips it.
        done->setAttribute(Qt::WA_TransparentForMouseEvents);
        done->setFocusPolicy(Qt::NoFocus);
        row->addWidget(done);
        row->addStretch();
        showFile_ = textButton(QStringLiteral("Show in File Manager"), CutovaColors::accent(), successRow_);
        connect(showFile_, &QAbstractButton::clicked, this, &ExportView::revealExportedFile);
        row->addWidget(showFile_);
        row->addSpacing(12);
        openFile_ = textButton(QStringLiteral("Open"), CutovaColors::accent(), successRow_);
        connect(openFile_, &QAbstractButton::clicked, this, &ExportView::openExportedFile);
        row->addWidget(openFile_);
    }
    root->addWidget(successRow_);

    progressRow_ = new QWidget(this);
    {
        auto* box = new QVBoxLayout(progressRow_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        progressBar_ = new QProgressBar(progressRow_);
        // A thousand steps move the bar by tenths of a percent: a run at 0.425 corresponds to 425,
        // where a range of 100 would have to round. The percentage in words belongs to
        // `progressLabel_`, so the bar's own text is off.
        progressBar_->setRange(0, 1000);
        progressBar_->setTextVisible(false);
        progressBar_->setFixedHeight(6);
        // The radius of 3 is half the fixed height of 6, which gives the bar fully rounded ends;
        // change the two together.
        progressBar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                                   "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                        .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::accent())));
        box->addWidget(progressBar_);
        auto* row = new QHBoxLayout;
        progressLabel_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), progressRow_);
        row->addWidget(progressLabel_);
        row->addStretch();
        cancel_ = textButton(QStringLiteral("Cancel"), CutovaColors::textTertiary(), progressRow_);
        connect(cancel_, &QAbstractButton::clicked, this, &ExportView::cancelRunningExport);
        row->addWidget(cancel_);
        box->addLayout(row);
    }
    root->addWidget(progressRow_);

    exportButton_ = new QPushButton(QStringLiteral("Export"), this);
    exportButton_->setFont(CutovaTypography::headline());
    exportButton_->setCursor(Qt::PointingHandCursor);
    // The `:disabled` rule replaces only the two colours and keeps the border, radius and padding
    // of the first. Enabling or disabling the button is therefore enough to switch its look.
    exportButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px; padding: 12px; }"
                       "QPushButton:disabled { color: %2; background: %3; }")
            .arg(cssColor(CutovaColors::accent()), cssColor(CutovaColors::textTertiary()),
                 cssColor(CutovaColors::surface())));
    connect(exportButton_, &QPushButton::clicked, this, &ExportView::startExport);
    root->addWidget(exportButton_);
    publishLink_ = textButton(QStringLiteral("Or publish to social media..."), CutovaColors::textTertiary(), this);
    connect(publishLink_, &QAbstractButton::clicked, this, [this] {
        // The pointer is copied out before `reject()` because the dialog may be gone by the time
        // the timer fires. The delayed call therefore captures `state` and not `this`.
        AppState* state = &appState_;
        reject();
        // Waits 300 ms after the close before asking for the publishing sheet, so the request is
        // not made while this dialog is still handling the click. With `state` as the timer's
        // context, the call is dropped if the app state is destroyed first.
        QTimer::singleShot(300, state, [state] { state->isShowingSocialPublishSheet = true; });
    });
    root->addWidget(publishLink_, 0, Qt::AlignHCenter);
}

} // namespace cutova
