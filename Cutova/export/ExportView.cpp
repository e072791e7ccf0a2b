/*
 * Drives the export sheet and lets its export run on after the sheet closes. The select methods
 * write a choice into settings_ and the fields beside it, then call refresh(), which sets the
 * widgets from that state. startExport() checks the range and the destination and leads to
 * performExport(), which puts the sheet's service into ExportRuns before starting it. The runs
 * share ownership of the service and publish the newest running export's progress until the
 * completion releases it. That completion reports to the sheet if it still exists, otherwise by a
 * toast.
 */
#include "export/ExportView.h"

#include "composition/CompositionExportBuilder.h"
#include "export/SourceBitRate.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "export/SavePresetDialog.h"
#include "foundation/Blanks.h"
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

// The info threshold keeps the debug line in startExport() silent by default, while its warning
// gets through.
Q_LOGGING_CATEGORY(exportViewLog, "com.cutova.app.ExportView", QtInfoMsg)

QString chipText(ExportResolutionOption option) {
    switch (option) {
    case ExportResolutionOption::original: return QStringLiteral("Original");
    case ExportResolutionOption::uhd4k: return QStringLiteral("4K");
    case ExportResolutionOption::hd1080: return QStringLiteral("1080p");
    case ExportResolutionOption::hd720: return QStringLiteral("720p");
    }
    return {};
}

QString chipText(ExportFrameRateOption option) {
    return QStringLiteral("%1 fps").arg(framesPerSecond(option), 0, 'f', 0);
}

QString chipText(ExportRangeMode mode) {
    return mode == ExportRangeMode::fullTimeline ? QStringLiteral("Full Timeline") : QStringLiteral("Custom Range");
}

double framesPerSecond(ExportFrameRateOption option) {
    switch (option) {
    case ExportFrameRateOption::fps24: return 24;
    case ExportFrameRateOption::fps25: return 25;
    case ExportFrameRateOption::fps30: return 30;
    case ExportFrameRateOption::fps60: return 60;
    }
    return 30;
}

// The new service is not held yet. It joins held_ in hold(), when its export is about to start, so
// a sheet closed without exporting leaves nothing behind here.
std::shared_ptr<ExportService> ExportRuns::makeService() {
    return std::make_shared<ExportService>(builder_);
}

// May be called again for a service that is already held: it is neither listed nor subscribed to
// twice.
void ExportRuns::hold(const std::shared_ptr<ExportService>& service) {
    if (std::find(held_.begin(), held_.end(), service) == held_.end()) held_.push_back(service);
    std::vector<Subscription>& watch = watching_[service.get()];
    if (watch.empty()) {
        watch.push_back(service->isExporting.subscribe(&context_, [this](bool) { publishProgress(); }));
        watch.push_back(service->progress.subscribe(&context_, [this](double) { publishProgress(); }));
    }
    publishProgress();
}

// Walks from the newest held service back, so the latest running export is the one shown. With an
// older export at 0.8 and a newer one at 0.1 this publishes 0.1, and goes back to the older one
// when the newer ends. No running export gives nullopt, which hides the toolbar's progress.
void ExportRuns::publishProgress() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if ((*it)->isExporting.get()) {
            progress = std::clamp((*it)->progress.get(), 0.0, 1.0);
            return;
        }
    if (progress.get()) progress = std::nullopt;
}

// Searches in the same order as publishProgress(), so the export cancelled is the one whose
// percentage is on screen. It returns right after the call because a completion may change held_
// and make the iterator invalid.
void ExportRuns::cancelNewest() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if ((*it)->isExporting.get()) {
            (*it)->cancelExport();
            return;
        }
}

void ExportRuns::release(const ExportService* service) {
    // Dropped on the next turn: the completion that asks for this runs inside the service.
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->get() != service) continue;
        // Takes the ownership out before the erase, which could otherwise destroy the service
        // while its completion is still on the stack.
        std::shared_ptr<ExportService> last = std::move(*it);
        held_.erase(it);
        if (auto watch = watching_.find(service); watch != watching_.end()) {
            for (Subscription& s : watch->second) s.cancel();
            watching_.erase(watch);
        }
        // Comes after the erase, so the export that just ended no longer counts and an older
        // running one can take over the display.
        publishProgress();
        // The empty lambda exists for its copy of the pointer: the runs' share in the service ends
        // when the timer has fired. If the sheet is still open, its own service_ keeps the service
        // for the next export.
        QTimer::singleShot(0, [last] {});
        return;
    }
}

bool projectHasVideoClip(const Project& project) {
    for (const Track& track : project.timeline.videoTracks)
        if (!track.clips.empty()) return true;
    return false;
}

namespace {

template <class Key, class Widget>
Widget* lookup(const std::vector<std::pair<Key, Widget*>>& list, Key key) {
    for (const auto& [k, w] : list)
        if (k == key) return w;
    return nullptr;
}

// Rounds up and never shows less than a second: 75.2 becomes "about 1 min 16 s left", and 0
// becomes "about 1 s left".
QString timeLeftText(double seconds) {
    const int s = int(std::ceil(seconds));
    if (s >= 60) return QStringLiteral("about %1 min %2 s left").arg(s / 60).arg(s % 60);
    return QStringLiteral("about %1 s left").arg(std::max(s, 1));
}

} // namespace

ExportView::ExportView(AppState& appState, ExportSheetServices services, QWidget* parent)
    : QDialog(parent), appState_(appState), services_(std::move(services)) {
    if (!services_.runs) {
        // Without runs from outside, the sheet makes its own. The builder comes first because the
        // runs are built on it.
        ownBuilder_ = std::make_unique<CompositionExportBuilder>();
        ownRuns_ = std::make_unique<ExportRuns>(*ownBuilder_);
        services_.runs = ownRuns_.get();
    }
    if (!services_.presets) services_.presets = &ExportPresetService::shared();
    service_ = services_.runs->makeService();
    setWindowTitle(QStringLiteral("Export"));
    setObjectName(QStringLiteral("ExportView"));
    setFixedSize(520, 820);
    setStyleSheet(QStringLiteral("#ExportView { background: %1; }").arg(cssColor(CutovaColors::backgroundSecondary())));
    // The order matters: loadInitialState() fills the preset picker, and refresh() at the end
    // writes to nearly every widget, so the interface has to stand before both.
    buildUi();
    loadInitialState();
    for (auto* published : {&service_->isExporting})
        subscriptions_.push_back(published->subscribe(this, [this](bool) { refresh(); }));
    subscriptions_.push_back(service_->progress.subscribe(this, [this](double) { refresh(); }));
    subscriptions_.push_back(service_->error.subscribe(this, [this](const auto&) { refresh(); }));
    refresh();
}

// The service stays with the runs while it exports; only an idle one ends here.
ExportView::~ExportView() = default;

void ExportView::loadInitialState() {
    if (const auto& project = appState_.currentProject.get()) {
        settings_ = ExportSettings(project->settings);
        resolution_ = ExportResolutionOption::original;
        frameRate_ = ExportFrameRateOption::fps30;
        // The rates are compared exactly. A project at 29.97 matches none of the offered ones and
        // leaves the 30 fps chip selected; settings_ is not changed here.
        for (ExportFrameRateOption r : kExportFrameRates)
            if (framesPerSecond(r) == project->settings.frameRate) {
                frameRate_ = r;
                break;
            }
        const QString name = project->name + QLatin1Char('.') + fileExtension(settings_.format);
        // Only a proposal: destinationChosen_ is not set, so the first startExport() still asks
        // where to save.
        destination_ = QUrl::fromLocalFile(QDir(existingFolder(QString())).filePath(name));
    }
    userPresets_ = services_.presets->loadPresets();
    reloadPresetPicker();
}

// Rebuilds the whole list and loses the picker's current index, so each caller goes on to
// refresh(), which selects the right entry again. syncingPicker_ is raised meanwhile, as in
// refresh(), to mark the index changes as the code's own and not a user's choice.
void ExportView::reloadPresetPicker() {
    syncingPicker_ = true;
    presetPicker_->clear();
    // Has to stay the first entry: refresh() falls back to index 0 when no preset is selected. The
    // other entries carry their id as text, by which refresh() finds them.
    presetPicker_->addItem(QStringLiteral("Custom"), QString());
    presetPicker_->insertSeparator(presetPicker_->count());
    for (const ExportPreset& p : ExportPreset::builtInPresets()) presetPicker_->addItem(p.name, uuidString(p.id));
    if (!userPresets_.empty()) {
        presetPicker_->insertSeparator(presetPicker_->count());
        for (const ExportPreset& p : userPresets_) presetPicker_->addItem(p.name, uuidString(p.id));
    }
    syncingPicker_ = false;
}

// Gives the pixel size behind a resolution chip, turned to the project's orientation. For a
// 1080x1920 project, 720p gives 720x1280 and Original gives 1080x1920. A square project counts as
// landscape, and without a project Original means 1920x1080.
std::pair<std::int64_t, std::int64_t> ExportView::exportSize(ExportResolutionOption option) const {
    std::pair<std::int64_t, std::int64_t> size{1920, 1080};
    switch (option) {
    case ExportResolutionOption::original: break;
    case ExportResolutionOption::uhd4k: size = {3840, 2160}; break;
    case ExportResolutionOption::hd1080: size = {1920, 1080}; break;
    case ExportResolutionOption::hd720: size = {1280, 720}; break;
    }
    if (const auto& project = appState_.currentProject.get()) {
        const auto& s = project->settings;
        if (option == ExportResolutionOption::original) return {s.width, s.height};
        if (s.width < s.height) std::swap(size.first, size.second);
    }
    return size;
}

// Reads seconds or minutes and seconds: "45" gives 45 and "1:30.5" gives 90.5. Empty pieces are
// dropped, so ":30" is 30 seconds. An empty text, one with hours such as "1:02:03", or one with
// letters gives nullopt. Negative numbers pass; startExport() checks the range.
std::optional<double> ExportView::parseTimeText(const QString& text) {
    const QStringList pieces = text.trimmed().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    bool ok = false;
    if (pieces.size() == 1) {
        const double s = pieces[0].toDouble(&ok);
        return ok ? std::optional(s) : std::nullopt;
    }
    if (pieces.size() == 2) {
        bool ok2 = false;
        const double m = pieces[0].toDouble(&ok);
        const double s = pieces[1].toDouble(&ok2);
        return ok && ok2 ? std::optional(m * 60 + s) : std::nullopt;
    }
    return std::nullopt;
}

QString ExportView::sizeEstimateText() const {
    const auto& project = appState_.currentProject.get();
    if (!project) return {};
    const double duration = project->timeline.duration();
    // Written as a negation so that a duration that is not a number also ends here. The empty text
    // makes refresh() hide the label.
    if (!(duration > 0)) return {};
    const bool whole = rangeMode_ == ExportRangeMode::fullTimeline;
    const double d = whole ? duration : settings_.exportDuration(duration);
    const double start = whole ? 0 : settings_.exportStartTime.value_or(0);
    // The sheet refreshes with every step of an export's progress: the sources' rate is looked up
    // once per range (the sheet is modal, so the timeline does not change under it).
    if (!sourceRate_ || sourceRate_->first != std::pair(start, start + d))
        sourceRate_ = {std::pair(start, start + d), sourceVideoBitsPerPixel(project->timeline, start, start + d)};
    const double mb = settings_.estimatedFileSizeMB(d, sourceRate_->second);
    // Counts 1000 MB to the GB: 850 gives "~850 MB" and 1536 gives "~1.5 GB".
    if (mb < 1000) return QString::asprintf("~%.0f MB", mb);
    return QString::asprintf("~%.1f GB", mb / 1000);
}

bool ExportView::canExport() const {
    const auto& project = appState_.currentProject.get();
    return project && projectHasVideoClip(*project);
}

QString ExportView::progressText() const {
    const double p = service_->progress.get();
    QString text = QStringLiteral("Exporting... %1%").arg(int(std::trunc(p * 100)));
    // The time left once a few percent are done, from the pace so far.
    if (p >= 0.03 && p < 1 && runClock_.isValid()) {
        const double elapsed = runClock_.elapsed() / 1000.0;
        text += QStringLiteral(" · ") + timeLeftText(elapsed * (1 - p) / p);
    }
    return text;
}

// Like the other changes of format, codec, quality, bit rate, size and frame rate, this drops the
// selected preset, since the settings may no longer match it. The picker then shows "Custom" and
// the settings can be saved as a new preset. The extension is updated before refresh(), which
// prints the path.
void ExportView::selectFormat(ExportFormat format) {
    settings_.format = format;
    selectedPresetID_.reset();
    updateDestinationExtension();
    refresh();
}

void ExportView::selectCodec(ExportCodec codec) {
    settings_.codec = codec;
    selectedPresetID_.reset();
    // ProRes is written to a mov file here, and refresh() disables the format row to keep it so.
    // Going back to another codec leaves the format at mov.
    if (isProRes(codec)) settings_.format = ExportFormat::mov;
    updateDestinationExtension();
    refresh();
}

void ExportView::selectQuality(ExportQuality quality) {
    settings_.quality = quality;
    selectedPresetID_.reset();
    refresh();
}

void ExportView::selectAudioBitRate(std::int64_t bitsPerSecond) {
    settings_.audioBitRate = bitsPerSecond;
    selectedPresetID_.reset();
    refresh();
}

void ExportView::selectResolution(ExportResolutionOption option) {
    resolution_ = option;
    std::tie(settings_.width, settings_.height) = exportSize(option);
    selectedPresetID_.reset();
    refresh();
}

void ExportView::selectFrameRate(ExportFrameRateOption option) {
    frameRate_ = option;
    settings_.frameRate = framesPerSecond(option);
    selectedPresetID_.reset();
    refresh();
}

// The full timeline is stored as two unset times. Choosing the custom range starts it at the whole
// timeline, 0 to the duration, in both the settings and the text fields, and so replaces a range
// entered before.
void ExportView::selectRangeMode(ExportRangeMode mode) {
    rangeMode_ = mode;
    if (mode == ExportRangeMode::fullTimeline) {
        settings_.exportStartTime.reset();
        settings_.exportEndTime.reset();
    } else if (const auto& project = appState_.currentProject.get()) {
        const double d = project->timeline.duration();
        settings_.exportStartTime = 0;
        settings_.exportEndTime = d;
        startField_->setText(TimeFormatter::formatTime(0));
        endField_->setText(TimeFormatter::formatTime(d));
    }
    refresh();
}

// Without an id this only clears the selection, and the settings stay as they are. With one, the
// preset's settings replace settings_ as a whole, turned to the project's orientation. The
// resolution chip, the frame rate chip and the destination's extension are kept apart from
// settings_, so they are brought into line afterwards.
void ExportView::selectPreset(std::optional<Uuid> id) {
    selectedPresetID_ = id;
    if (id) {
        const ExportPreset* found = nullptr;
        for (const ExportPreset& p : ExportPreset::builtInPresets())
            if (!found && p.id == *id) found = &p;
        for (const ExportPreset& p : userPresets_)
            if (!found && p.id == *id) found = &p;
        if (found) {
            const auto& project = appState_.currentProject.get();
            settings_ = project ? found->settings.matchingOrientation(project->settings.width, project->settings.height)
                                : found->settings;
            syncResolutionOption();
            for (ExportFrameRateOption r : kExportFrameRates)
                if (framesPerSecond(r) == settings_.frameRate) {
                    frameRate_ = r;
                    break;
                }
            updateDestinationExtension();
        }
    }
    refresh();
}

// Finds the chip for the size in settings_. The project's own size wins, so a 1080p preset in a
// 1920x1080 project selects "Original". Otherwise the longer side decides, whichever way the frame
// is turned: 1280x720 and 720x1280 both select 720p. A size that fits no chip leaves the selection
// alone.
void ExportView::syncResolutionOption() {
    const auto& project = appState_.currentProject.get();
    if (project && settings_.width == project->settings.width && settings_.height == project->settings.height) {
        resolution_ = ExportResolutionOption::original;
        return;
    }
    const std::int64_t m = std::max(settings_.width, settings_.height);
    if (m == 720 || m == 1280) resolution_ = ExportResolutionOption::hd720;
    else if (m == 1080 || m == 1920) resolution_ = ExportResolutionOption::hd1080;
    else if (m == 2160 || m == 3840) resolution_ = ExportResolutionOption::uhd4k;
}

void ExportView::showSavePresetDialog() {
    if (savePresetDialog_) return;
    savePresetDialog_ = new SavePresetDialog([this](const QString& name) { savePreset(name); }, this);
    savePresetDialog_->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the name arrives later through the callback given above.
    savePresetDialog_->open();
}

void ExportView::savePreset(const QString& name) {
    // A name of blanks alone is ignored. Any other name is stored as typed, not trimmed.
    if (trimmingBlanks(name).isEmpty()) return;
    ExportPreset preset{makeUuid(), name, settings_, false};
    services_.presets->addPreset(preset);
    userPresets_ = services_.presets->loadPresets();
    reloadPresetPicker();
    // Comes after the picker is rebuilt, because refresh() looks for the new preset's id among its
    // entries.
    selectPreset(preset.id);
}

// Removes the preset but keeps the settings it had filled in; the picker goes back to "Custom".
void ExportView::deletePreset(const Uuid& id) {
    services_.presets->deletePreset(id);
    userPresets_ = services_.presets->loadPresets();
    reloadPresetPicker();
    selectedPresetID_.reset();
    refresh();
}

// Swaps what follows the last dot and keeps the folder: "trip.v2.mp4" becomes "trip.v2.mov". A
// name with nothing before its only dot, such as ".mp4", is kept whole and gets the new extension
// added.
void ExportView::updateDestinationExtension() {
    if (!destination_) return;
    QFileInfo info(destination_->toLocalFile());
    const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    destination_ = QUrl::fromLocalFile(info.dir().filePath(base + QLatin1Char('.') + fileExtension(settings_.format)));
}

QString ExportView::existingFolder(const QString& folder) const {
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    // The videos folder, or home when the desktop has none (it is named but was never made).
    QString movies = services_.moviesFolder;
    if (movies.isEmpty()) movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!movies.isEmpty() && QFileInfo(movies).isDir()) return movies;
    return QDir::homePath();
}

void ExportView::chooseDestination() {
    const auto& project = appState_.currentProject.get();
    SavePanelRequest request;
    request.title = QStringLiteral("Choose Export Destination");
    request.proposedFileName = destination_ ? QFileInfo(destination_->toLocalFile()).fileName()
                                            : (project ? project->name : QStringLiteral("Export")) + QLatin1Char('.') +
                                                  fileExtension(settings_.format);
    request.directory =
        existingFolder(destination_ ? QFileInfo(destination_->toLocalFile()).absolutePath() : QString());
    const QString ext = fileExtension(settings_.format);
    request.nameFilter = QStringLiteral("%1 movie (*.%2)").arg(rawValue(settings_.format), ext);
    // The panel may answer after the sheet has gone, hence the guarded pointer. A cancelled panel
    // gives no URL and leaves the earlier destination and destinationChosen_ untouched.
    auto answer = [self = QPointer(this), ext](std::optional<QUrl> url) {
        if (!self || !url || url->isEmpty()) return;
        QString path = url->toLocalFile();
        // The case of the extension is left as typed. For mov, "clip.MOV" stays, while "clip"
        // becomes "clip.mov" and "clip.mp4" becomes "clip.mp4.mov".
        if (QFileInfo(path).suffix().compare(ext, Qt::CaseInsensitive) != 0) path += QLatin1Char('.') + ext;
        self->destination_ = QUrl::fromLocalFile(path);
        self->destinationChosen_ = true;
        self->refresh();
    };
    if (services_.savePanel) {
        services_.savePanel(request, answer);
        return;
    }
    const QString start = request.directory.isEmpty() ? request.proposedFileName
                                                      : QDir(request.directory).filePath(request.proposedFileName);
    const QString chosen = QFileDialog::getSaveFileName(this, request.title, start, request.nameFilter);
    answer(chosen.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(chosen)));
}

void ExportView::startExport() {
    qCDebug(exportViewLog) << "startExport() called.";
    const auto& project = appState_.currentProject.get();
    if (!project) {
        qCWarning(exportViewLog) << "No current project found, exiting startExport.";
        return;
    }
    if (rangeMode_ == ExportRangeMode::customRange) {
        const double d = project->timeline.duration();
        const double start = settings_.exportStartTime.value_or(0);
        const double end = settings_.exportEndTime.value_or(d);
        // Equal times are refused too, as the range would be empty. On a timeline of 10 s, 4 to 10
        // passes, 4 to 4 stops here and 4 to 11 stops at the check below.
        if (end <= start) {
            service_->error = QStringLiteral("Start time must be before end time.");
            return;
        }
        if (start < 0 || end > d) {
            service_->error = QStringLiteral("Export range must be within the timeline duration.");
            return;
        }
    }
    if (!destinationChosen_) {
        chooseDestination();
        // A panel answered at once (the desktop's modal one, or a scripted one) starts the export.
        if (destinationChosen_ && destination_) performExport(*destination_);
        // A panel that answers later only records the choice; the next call of startExport() then
        // exports without asking.
        return;
    }
    if (!destination_) {
        service_->error = QStringLiteral("No destination selected. Click Browse to choose a location.");
        return;
    }
    performExport(*destination_);
}

void ExportView::performExport(const QUrl& destination, ExportOptions options) {
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    // Clears what the last run left on screen, so an old success, error or list of unreadable
    // clips does not stand beside the new progress.
    showSuccess_ = false;
    exportedURL_.reset();
    unreadable_.clear();
    service_->error = std::nullopt;
    runClock_.start();
    // Held before the export starts, so that closing the sheet at any point leaves the service an
    // owner.
    services_.runs->hold(service_);
    ExportRuns* runs = services_.runs;
    ExportService* service = service_.get();
    AppState* state = &appState_;
    // The completion can run after the sheet is gone. It reaches the sheet only through this
    // guarded pointer, and uses the runs, the service and the app state through pointers taken
    // beforehand.
    QPointer<ExportView> self(this);
    service_->exportProject(
        project->timeline, settings_, project->settings, destination,
        [self, runs, service, state, destination](bool success, std::optional<QUrl> url) {
            if (self) {
                self->handleCompletion(success, url);
                // Kept for exportWithoutUnreadableClips(), which writes to the same place even if
                // another destination was picked since.
                if (!success && !service->unreadableClips.get().empty()) self->unreadableDestination_ = destination;
            } else if (success) {
                state->showToast(QStringLiteral("Export completed successfully"), ToastStyle::success);
            } else if (service->error.get()) {
                // Reached with the sheet closed. A run that ends without success and without an
                // error text shows no toast.
                state->showToast(QStringLiteral("Export failed: ") + *service->error.get(), ToastStyle::error);
            }
            // Has to come last: it gives up the runs' share in the service, which is still read
            // above.
            runs->release(service);
        },
        std::move(options));
    refresh();
}

void ExportView::handleCompletion(bool success, std::optional<QUrl> url) {
    if (success) {
        showSuccess_ = true;
        exportedURL_ = url;
        appState_.showToast(QStringLiteral("Export completed successfully"), ToastStyle::success);
    } else {
        unreadable_ = service_->unreadableClips.get();
        // Unreadable clips are put to the user as a question in the sheet, so a toast is shown
        // only for other errors.
        if (unreadable_.empty() && service_->error.get())
            appState_.showToast(QStringLiteral("Export failed: ") + *service_->error.get(), ToastStyle::error);
    }
    refresh();
}

void ExportView::exportWithoutUnreadableClips() {
    if (unreadable_.empty() || !unreadableDestination_) return;
    ExportOptions options;
    // Collected before the call below, because performExport() empties unreadable_ as it starts.
    for (const UnreadableClip& clip : unreadable_) options.withoutClips.insert(clip.clipID);
    performExport(*unreadableDestination_, std::move(options));
}

void ExportView::stopForUnreadableClips() {
    unreadable_.clear();
    // Cleared together with the list: refresh() hides the error while there are unreadable clips,
    // so it would appear as soon as the list is empty.
    service_->error = std::nullopt;
    refresh();
}

void ExportView::cancelRunningExport() {
    service_->cancelExport();
    refresh();
}

void ExportView::revealExportedFile() {
    if (exportedURL_ && services_.workspace) services_.workspace->revealFile(exportedURL_->toLocalFile());
}

void ExportView::openExportedFile() {
    if (!exportedURL_) return;
    if (services_.openFile)
        services_.openFile(*exportedURL_);
    else
        QDesktopServices::openUrl(*exportedURL_);
}

OptionChip* ExportView::formatChip(ExportFormat f) const { return lookup(formatChips_, f); }
OptionChip* ExportView::codecChip(ExportCodec c) const { return lookup(codecChips_, c); }
OptionChip* ExportView::qualityChip(ExportQuality q) const { return lookup(qualityChips_, q); }
OptionChip* ExportView::resolutionChip(ExportResolutionOption r) const { return lookup(resolutionChips_, r); }
OptionChip* ExportView::frameRateChip(ExportFrameRateOption r) const { return lookup(frameRateChips_, r); }
OptionChip* ExportView::rangeChip(ExportRangeMode m) const { return lookup(rangeChips_, m); }
OptionChip* ExportView::audioBitRateChip(std::int64_t rate) const { return lookup(audioBitRateChips_, rate); }

// Sets the widgets from the state and changes no setting, so it may be called after any change and
// as often as needed. Each step of an export's progress calls it, so the work in here should stay
// light.
void ExportView::refresh() {
    const bool proRes = isProRes(settings_.codec);
    for (auto [f, chip] : formatChips_) chip->setSelected(settings_.format == f);
    for (auto [c, chip] : codecChips_) chip->setSelected(settings_.codec == c);
    for (auto [q, chip] : qualityChips_) chip->setSelected(settings_.quality == q);
    for (auto [r, chip] : resolutionChips_) chip->setSelected(resolution_ == r);
    for (auto [r, label] : resolutionSizes_) {
        const auto [w, h] = exportSize(r);
        label->setText(QStringLiteral("%1x%2").arg(w).arg(h));
    }
    for (auto [r, chip] : frameRateChips_) chip->setSelected(frameRate_ == r);
    for (auto [m, chip] : rangeChips_) chip->setSelected(rangeMode_ == m);
    formatRow_->setEnabled(!proRes);
    qualityRow_->setEnabled(!proRes);
    for (QWidget* row : {formatRow_, qualityRow_}) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        // The effect is made on the first pass and reused afterwards; later calls only change its
        // opacity.
        if (!effect) row->setGraphicsEffect(effect = new QGraphicsOpacityEffect(row));
        effect->setOpacity(proRes ? 0.5 : 1.0);
    }
    formatNote_->setVisible(proRes);
    proResNote_->setVisible(proRes);
    codecNote_->setText(description(settings_.codec));
    qualityNote_->setText(description(settings_.quality));
    destinationLabel_->setText(destination_ ? destination_->toLocalFile() : QStringLiteral("No destination selected"));
    destinationLabel_->setToolTip(destination_ ? destination_->toLocalFile() : QString());
    const QString size = sizeEstimateText();
    sizeLabel_->setVisible(!size.isEmpty());
    sizeLabel_->setText(QStringLiteral("Estimated size: ") + size);
    {
        // Without the blocker, setting the box from code would send the same signals as a click on
        // it.
        const QSignalBlocker block(includeAudio_);
        includeAudio_->setChecked(settings_.includeAudio);
    }
    rangeFields_->setVisible(rangeMode_ == ExportRangeMode::customRange);
    audioBitRateRow_->setVisible(settings_.includeAudio);
    for (auto [rate, chip] : audioBitRateChips_) chip->setSelected(settings_.audioBitRate == rate);

    // The picker follows the selection.
    {
        syncingPicker_ = true;
        int index = 0;
        if (selectedPresetID_) {
            const int found = presetPicker_->findData(uuidString(*selectedPresetID_));
            // An id that is not in the list shows as "Custom".
            index = found >= 0 ? found : 0;
        }
        presetPicker_->setCurrentIndex(index);
        syncingPicker_ = false;
    }
    savePresetButton_->setEnabled(!selectedPresetID_);
    // The bin is offered for the user's own presets; a built-in one is not in userPresets_ and so
    // has none.
    bool userPreset = false;
    for (const ExportPreset& p : userPresets_) userPreset = userPreset || (selectedPresetID_ && p.id == *selectedPresetID_);
    trash_->setVisible(userPreset);

    const bool exporting = service_->isExporting.get();
    const auto& error = service_->error.get();
    // While there are unreadable clips the box below explains the failure, and the plain error
    // would say it twice.
    errorLabel_->setVisible(error.has_value() && unreadable_.empty());
    errorLabel_->setText(error ? QStringLiteral("⚠ ") + *error : QString());
    unreadableBox_->setVisible(!unreadable_.empty() && !exporting);
    if (!unreadable_.empty()) {
        QStringList names;
        for (const UnreadableClip& clip : unreadable_)
            names << (clip.isMissing ? clip.name + QStringLiteral(" (missing)") : clip.name);
        // The three texts go in through one arg() call, which replaces them in a single pass. With
        // chained calls a clip named "50%3" would have part of its name replaced by a later text.
        unreadableLabel_->setText(
            QStringLiteral("The media of %1 cannot be read:\n%2\nExport without %3, or stop and relink the media?")
                .arg(unreadable_.size() == 1 ? QStringLiteral("this clip") : QStringLiteral("these clips"),
                     names.join(QLatin1Char('\n')),
                     unreadable_.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        withoutClips_->setTitle(unreadable_.size() == 1 ? QStringLiteral("Export Without It")
                                                        : QStringLiteral("Export Without Them"));
    }
    successRow_->setVisible(showSuccess_ && !exporting);
    // A success without a URL still shows its row, but without the buttons that need a file.
    showFile_->setVisible(exportedURL_.has_value());
    openFile_->setVisible(exportedURL_.has_value());
    progressRow_->setVisible(exporting);
    // In thousandths, so 0.425 sets 425. The label above the same progress truncates to whole
    // percent and would say 42%.
    progressBar_->setValue(int(std::lround(service_->progress.get() * 1000)));
    progressLabel_->setText(progressText());
    exportButton_->setVisible(!exporting);
    exportButton_->setEnabled(canExport());
    publishLink_->setVisible(!exporting && services_.canPublish);
}

} // namespace cutova
