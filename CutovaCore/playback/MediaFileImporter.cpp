/*
 * Turns file URLs into media references, or into a message for the user saying why not. The panel
 * imports and the list imports meet in importMediaExplaining, which walks a shared ListImport
 * record: a step sends one file to examineMediaFile on the thread pool, returns to the importer's
 * thread to file the result, then starts the next step. The examination is static and uses no
 * importer state, so single-file and recording imports run it on pool threads too. Work queued
 * with the importer as its context object is dropped once the importer is destroyed.
 */
#include "playback/MediaFileImporter.h"

#include "analysis/FileContentHash.h"

#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "image/ImageFile.h"
#include "media/Asset.h"
#include "media/MediaError.h"
#include "recording/RecordingService.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QRectF>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>
#include <memory>

namespace cutova {

namespace {

// Drops the sign and the fraction: -1080.0 gives 1080 and 1079.6 gives 1079. The check comes
// before the cast because converting NaN, infinity or a value beyond the integer's range is
// undefined; 2147483647 and above give no value.
std::optional<std::int64_t> wholePixels(double side) {
    side = std::abs(side);
    if (!std::isfinite(side) || side >= double(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return std::int64_t(side);
}

// A list import: the URLs examined one after another, the references collected in order and
// the reasons the others were refused.
struct ListImport {
    std::vector<QUrl> urls;
    // Index of the URL to examine next; it equals urls.size() when all have been examined. Only
    // step() moves it, on the importer's thread, so it needs no lock.
    std::size_t next = 0;
    std::vector<MediaReference> references;
    std::vector<QString> refusals;
    std::function<void(std::vector<MediaReference>, std::vector<QString>)> completion;

    // The sound and picture analyses key their results by a hash of the file's bytes: reading
    // an imported file once now, off the main thread, spares its first analysis the wait.
    static void hashForAnalyses(const QUrl& url) {
        // The lambda holds its own copy of the URL because the task may run after the caller has
        // returned. Nobody waits for it, and a failed hash does not affect the import.
        QThreadPool::globalInstance()->start([url] { (void)FileContentHash::of(url); });
    }

    // Examines one file and calls itself again from the continuation, so there is never more than
    // one examination of this run in progress. The shared pointer held by each lambda keeps the
    // run alive between steps.
    static void step(MediaFileImporter* importer, std::shared_ptr<ListImport> run) {
        if (run->next == run->urls.size()) {
            // Both lists are moved out, which is fine because this is the run's last step and
            // nothing reads them again.
            run->completion(std::move(run->references), std::move(run->refusals));
            return;
        }
        // Copied out, with the index advanced, before the work starts: the pool thread gets its
        // own URL and never touches the run.
        const QUrl url = run->urls[run->next++];
        // With the importer as context, the continuation runs on the importer's thread and is
        // discarded if the importer is destroyed first. That is why the plain importer pointer can
        // be captured.
        QtConcurrent::run(QThreadPool::globalInstance(), [url] {
            return MediaFileImporter::examineMediaFile(url);
        }).then(importer, [importer, run, url](Result<MediaReference> made) {
            if (made) {
                hashForAnalyses(url);
                run->references.push_back(std::move(made).value());
            } else {
                static const Logger log(QStringLiteral("MediaFileImporter"));
                log.notice("Not imported: %s", made.error().message);
                run->refusals.push_back(made.error().message);
            }
            // Reached after a refusal as well, so one bad file does not stop the rest. Starting
            // the next file only now keeps both lists in input order.
            step(importer, run);
        });
    }
};

} // namespace

QString PanelContentType::nameFilter() const {
    // Several patterns are separated by spaces, as Qt's file dialogs expect: "QuickTime Movie
    // (*.mov *.qt)". Passing both values to one arg() call fills them in a single pass, so a
    // percent sign in the label is not taken for a placeholder.
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

MediaFileImporter::MediaFileImporter(PanelProvider* panels, QObject* parent)
    : QObject(parent), panels_(panels) {}

MediaFileImporter::~MediaFileImporter() = default;

MediaFileImporter& MediaFileImporter::shared() {
    // Owned by the application object, which deletes it as a child. The first call must therefore
    // come after the QCoreApplication exists, and on its thread, since a QObject cannot have a
    // parent living on another thread.
    static auto* importer = new MediaFileImporter(nullptr, QCoreApplication::instance());
    return *importer;
}

const QSet<QString>& MediaFileImporter::supportedExtensions() {
    // Built once, from the model's own extension lists, so an extension added there is accepted
    // here too. Initialisation of a function-local static is thread-safe and the set is constant
    // afterwards, which allows calls from pool threads.
    static const QSet<QString> extensions = [] {
        QSet<QString> all;
        for (MediaType type : {MediaType::video, MediaType::audio, MediaType::image})
            for (const QString& extension : fileExtensions(type))
                all.insert(extension);
        return all;
    }();
    return extensions;
}

bool MediaFileImporter::isSupportedFile(const QUrl& url) {
    const QString extension = pathExtension(url).toLower();
    // Judges the name alone, so "CLIP.MOV" passes whatever it contains; examineMediaFile looks at
    // the contents.
    return !extension.isEmpty() && supportedExtensions().contains(extension);
}

std::vector<PanelContentType> MediaFileImporter::allSupportedTypes() {
    auto type = [](const char* identifier, const char* label, QStringList patterns) {
        return PanelContentType{QString::fromLatin1(identifier), QString::fromLatin1(label),
                                std::move(patterns)};
    };
    // The broad movie, audio and image types stand for the formats the platform can play or show,
    // not only the ten extensions that are accepted.
    return {
        type("mpeg4Movie", "MPEG-4 Movie", {"*.mp4"}),
        type("quickTimeMovie", "QuickTime Movie", {"*.mov", "*.qt"}),
        type("movie", "Movie",
             {"*.mp4", "*.mov", "*.m4v", "*.qt", "*.mkv", "*.webm", "*.avi", "*.mpg", "*.mpeg", "*.ts",
              "*.wmv"}),
        type("mp3", "MP3 Audio", {"*.mp3"}),
        type("mpeg4Audio", "MPEG-4 Audio", {"*.m4a", "*.m4b"}),
        type("wav", "WAVE Audio", {"*.wav"}),
        type("audio", "Audio",
             {"*.mp3", "*.m4a", "*.m4b", "*.wav", "*.aif", "*.aiff", "*.aac", "*.flac", "*.ogg", "*.opus",
              "*.caf"}),
        type("jpeg", "JPEG Image", {"*.jpg", "*.jpeg"}),
        type("png", "PNG Image", {"*.png"}),
        type("heic", "HEIC Image", {"*.heic", "*.heif"}),
        type("image", "Image",
             {"*.jpg", "*.jpeg", "*.png", "*.heic", "*.heif", "*.gif", "*.bmp", "*.tif", "*.tiff", "*.webp"}),
    };
}

QStringList MediaFileImporter::panelNameFilters() {
    const auto types = allSupportedTypes();
    QStringList everything;
    // The types overlap: "*.mp4" stands under both MPEG-4 Movie and Movie. Each pattern is taken
    // at its first appearance only, so the combined filter lists it once.
    for (const PanelContentType& type : types)
        for (const QString& pattern : type.patterns)
            if (!everything.contains(pattern)) everything.push_back(pattern);
    // This temporary type only lends its formatting; its identifier does not appear in the text.
    // With the eleven types after it the list has twelve filters.
    QStringList filters{
        PanelContentType{QStringLiteral("media"), QStringLiteral("Media"), everything}.nameFilter()};
    for (const PanelContentType& type : types)
        filters.push_back(type.nameFilter());
    return filters;
}

OpenPanelRequest MediaFileImporter::importPanelRequest() {
    OpenPanelRequest request;
    request.message = QStringLiteral("Select media files to import");
    request.prompt = QStringLiteral("Import");
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = true;
    request.nameFilters = panelNameFilters();
    return request;
}

void MediaFileImporter::showImportPanel(ListCompletion completion) {
    showImportPanelExplaining([completion = std::move(completion)](std::vector<MediaReference> references,
                                                                   std::vector<QString>) {
        completion(std::move(references));
    });
}

void MediaFileImporter::chooseFilesToImport(std::function<void(std::vector<QUrl>)> completion) {
    if (!panels_) {
        // Queued rather than called directly, so the caller gets its answer after this function
        // has returned, just as it does with a panel.
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion)] { completion({}); }, Qt::QueuedConnection);
        return;
    }
    // The panel may answer long after the call, when the importer could be gone; the QPointer is
    // null by then and the completion is not called. A panel closed without a choice gives no
    // URLs, which becomes an empty list.
    QPointer<MediaFileImporter> self = this;
    panels_->presentOpenPanelForURLs(importPanelRequest(), [self, completion = std::move(completion)](
                                                               std::optional<std::vector<QUrl>> urls) {
        if (!self) return;
        // Answered later either way, also by a panel that answers at once.
        QMetaObject::invokeMethod(
            self, [urls = urls.value_or(std::vector<QUrl>{}), completion] { completion(urls); },
            Qt::QueuedConnection);
    });
}

void MediaFileImporter::showImportPanelExplaining(
    std::function<void(std::vector<MediaReference>, std::vector<QString>)> completion) {
    QPointer<MediaFileImporter> self = this;
    chooseFilesToImport([self, completion = std::move(completion)](std::vector<QUrl> urls) {
        // An empty choice takes this path too and is answered with two empty lists.
        if (self) self->importMediaExplaining(urls, completion);
    });
}

void MediaFileImporter::importMedia(const std::vector<QUrl>& urls, ListCompletion completion) {
    importMediaExplaining(urls, [completion = std::move(completion)](std::vector<MediaReference> references,
                                                                     std::vector<QString>) {
        completion(std::move(references));
    });
}

void MediaFileImporter::importMediaExplaining(
    const std::vector<QUrl>& urls,
    std::function<void(std::vector<MediaReference>, std::vector<QString>)> completion) {
    // Shared because the run must outlive this call; it is freed when the last lambda holding it
    // goes.
    auto run = std::make_shared<ListImport>();
    run->urls = urls;
    run->completion = std::move(completion);
    // With no URLs, step() would find the run finished and call the completion inside this call,
    // so the empty answer is queued instead.
    if (urls.empty()) {
        QMetaObject::invokeMethod(
            this, [run] { run->completion({}, {}); }, Qt::QueuedConnection);
        return;
    }
    ListImport::step(this, run);
}

void MediaFileImporter::createMediaReference(const QUrl& url, ReferenceCompletion completion) {
    QtConcurrent::run(QThreadPool::globalInstance(), [url] {
        return readMediaReference(url);
    }).then(this, std::move(completion));
}

std::optional<MediaReference> MediaFileImporter::readMediaReference(const QUrl& url) {
    auto examined = examineMediaFile(url);
    if (!examined) return std::nullopt;
    return std::move(examined).value();
}

// Checks run from cheap to costly: the extension, then decoding or probing, then tracks, duration
// and size. It blocks on file access, so callers on the main thread should go through the pool.
Result<MediaReference> MediaFileImporter::examineMediaFile(const QUrl& url) {
    const QString fileName = lastPathComponent(url);
    auto refuse = [&](const QString& reason) -> Result<MediaReference> {
        return Failure{Error{QStringLiteral("notImportable"), url.toString(), reason}};
    };
    const QString extension = pathExtension(url).toLower();
    if (extension.isEmpty() || !supportedExtensions().contains(extension))
        return refuse(QStringLiteral("\u201C%1\u201D is not a kind of file that can be imported.").arg(fileName));
    // The accepted set and this lookup are separate functions, so an extension without a type is
    // refused here before the value is dereferenced.
    const std::optional<MediaType> type = mediaTypeFromFileExtension(extension);
    if (!type) return refuse(QStringLiteral("\u201C%1\u201D is not a kind of file that can be imported.").arg(fileName));
    if (*type == MediaType::image) {
        // A picture that cannot be decoded would show nothing on every frame: refuse it here. It
        // is decoded small, which the JPEG and PNG readers do without holding the whole picture.
        if (url.isLocalFile() && readImageFile(url.toLocalFile(), QSize(64, 64)).isNull())
            return refuse(QStringLiteral("\u201C%1\u201D is not a picture that can be read.").arg(fileName));
        // A URL that is not a local file skips the decoding test and is accepted on its extension.
        return MediaReference(url, fileName, 5.0, MediaType::image);
    }

    // A movie or sound that cannot be read would become a clip of no length that never plays:
    // it is refused with the reason.
    const auto asset = Asset::open(url);
    const auto probe = asset->probe();
    const QString kind = *type == MediaType::audio ? QStringLiteral("sound") : QStringLiteral("movie");
    if (!probe) {
        const QString& why = probe.error().kind;
        if (why == MediaErrorKind::fileNotFound)
            return refuse(QStringLiteral("\u201C%1\u201D could not be found.").arg(fileName));
        if (why == MediaErrorKind::damagedMedia)
            return refuse(QStringLiteral("\u201C%1\u201D is damaged or incomplete (it may have been cut short "
                                         "while being copied).")
                              .arg(fileName));
        return refuse(QStringLiteral("\u201C%1\u201D is not a %2 that can be read.").arg(fileName, kind));
    }
    // Only tracks matching the extension's kind count: an .mp4 holding nothing but sound is
    // refused as having no picture.
    const auto tracks = assetTracks(probe.value(), *type == MediaType::audio ? TrackMediaType::audio
                                                                               : TrackMediaType::video);
    if (tracks.empty())
        return refuse(*type == MediaType::audio
                          ? QStringLiteral("\u201C%1\u201D has no sound.").arg(fileName)
                          : QStringLiteral("\u201C%1\u201D has no picture.").arg(fileName));
    double duration = probe.value()->duration.seconds();
    // Refuses NaN and infinity as well as zero and negative lengths, so a movie or sound reference
    // has a positive, finite duration.
    if (!std::isfinite(duration) || !(duration > 0))
        return refuse(QStringLiteral("\u201C%1\u201D is empty.").arg(fileName));
    if (*type == MediaType::audio) return MediaReference(url, fileName, duration, MediaType::audio);

    // mapRect gives the bounding box after the track's transform. A half turn may move a 1920 ×
    // 1080 picture to origin (-1920, -1080), but size() ignores the position and still gives 1920
    // × 1080. The first video track decides.
    const QSizeF shown =
        tracks.front().preferredTransform().mapRect(QRectF(QPointF(0, 0), tracks.front().naturalSize())).size();
    std::optional<std::int64_t> width = wholePixels(shown.width()), height = wholePixels(shown.height());
    // The size is all or nothing: a width of 1920 with an unreadable height leaves both absent,
    // and the movie is still imported.
    if (!width || !height) width = height = std::nullopt;
    return MediaReference(url, fileName, duration, MediaType::video, width, height);
}

QString MediaFileImporter::recordingsDirectory() {
    // Runs once per process; threads arriving during the first call wait for it, then share the
    // same path.
    static const QString folder = [] {
        QString path = applicationSupportDirectory() + QStringLiteral("/Recordings");
        // Private to this user, as the recording's working folder is: a recording of the screen
        // or the microphone may hold anything. A failure shows when a copy into it fails.
        (void)createDirectory(applicationSupportDirectory());
        (void)ensurePrivateRecordingFolder(path);
        return path;
    }();
    return folder;
}

void MediaFileImporter::copyToRecordings(const QUrl& recording, RecordingCompletion completion) {
    QtConcurrent::run(QThreadPool::globalInstance(), [recording]() -> Result<MediaReference> {
        const auto source = filePath(recording);
        const QString name = lastPathComponent(recording);
        // The name is appended to the folder path, so "." or ".." would point at the folder itself
        // or its parent rather than at a file inside it.
        if (!source || name.isEmpty() || name == QLatin1String("/") || name == QLatin1String(".") ||
            name == QLatin1String(".."))
            return Failure{Error{QStringLiteral("notAFile"), recording.toString(),
                                 QStringLiteral("\u201C%1\u201D is not a file on this computer.")
                                     .arg(recording.toDisplayString())}};
        const QString destination = recordingsDirectory() + QLatin1Char('/') + name;
        if (auto copied = copyFileReplacing(*source, destination); !copied) return Failure{copied.error()};
        // 0600, as in the working folder it came from.
        QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner);
        // Examines the copy, not the source, so the reference's URL points into the recordings
        // folder and does not depend on the working file.
        return examineMediaFile(fileUrl(destination));
    }).then(this, std::move(completion));
}

} // namespace cutova
