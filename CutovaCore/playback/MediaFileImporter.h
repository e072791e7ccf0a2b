// Which files the editor accepts as media and how a file becomes a `MediaReference`: the ten
// accepted extensions (the gate for drops and for everything the panel returns), the eleven
// content types the import panel offers as name filters (broader: any movie, audio or image, so
// a file they show may still be refused), one reference per file with its kind, duration and
// displayed size, sequential list imports, and the copy of a kept recording into
// "<Application Support>/Cutova/Recordings".
//
// One instance for the application (`shared()`, whose panel the application sets at start);
// tests build their own over a scripted panel. Main thread; files are examined one at a time on
// the global thread pool. Every completion runs later on the main thread, exactly once. Nothing
// throws: a file that cannot be used yields no reference, and list imports say why.
#pragma once

#include "foundation/Result.h"
#include "model/MediaReference.h"
#include "state/MediaImporter.h"
#include "state/PanelProvider.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

// A content type the import panel offers: its label and the file-name patterns that stand for it.
struct PanelContentType {
    QString identifier; // "mpeg4Movie", "audio"...
    QString label;
    QStringList patterns; // "*.mp4"
    bool operator==(const PanelContentType&) const = default;
    // "MPEG-4 Movie (*.mp4)"
    QString nameFilter() const;
};

class MediaFileImporter : public QObject, public MediaImporter {
    Q_OBJECT
  public:
    using ReferenceCompletion = std::function<void(std::optional<MediaReference>)>;
    using ListCompletion = std::function<void(std::vector<MediaReference>)>;
    using RecordingCompletion = std::function<void(Result<MediaReference>)>;

    explicit MediaFileImporter(PanelProvider* panels = nullptr, QObject* parent = nullptr);
    ~MediaFileImporter() override;

    // The application's instance, created on first use; it has no panel until one is set.
    static MediaFileImporter& shared();
    void setPanelProvider(PanelProvider* panels) { panels_ = panels; }

    // "mp4", "mov", "m4v", "mp3", "m4a", "wav", "jpg", "jpeg", "png", "heic". Any thread.
    static const QSet<QString>& supportedExtensions();
    // The URL's lower-cased extension is accepted; false without one. Any thread.
    static bool isSupportedFile(const QUrl& url);

    // Video types, then audio, then image: eleven entries.
    static std::vector<PanelContentType> allSupportedTypes();
    // The panel's filters: every accepted type together first, then the eleven.
    static QStringList panelNameFilters();
    // The "Import" panel: several files, no folders.
    static OpenPanelRequest importPanelRequest();

    // Shows the import panel and answers the chosen files as chosen, none examined yet (for a
    // caller that examines them itself and names those it leaves out); nothing chosen (or no
    // panel) answers an empty list. Answered later, never inside the call.
    void chooseFilesToImport(std::function<void(std::vector<QUrl>)> completion);
    // Shows the import panel and answers the references of the chosen files in the panel's order;
    // nothing chosen (or no panel) answers an empty list.
    void showImportPanel(ListCompletion completion);
    // The same, also saying why each chosen file that was left out was refused.
    void showImportPanelExplaining(
        std::function<void(std::vector<MediaReference>, std::vector<QString> refusals)> completion);
    // One reference per URL that yields one, in input order, the files examined one after another.
    void importMedia(const std::vector<QUrl>& urls, ListCompletion completion) override;
    void importMediaExplaining(
        const std::vector<QUrl>& urls,
        std::function<void(std::vector<MediaReference>, std::vector<QString> refusals)> completion) override;
    void createMediaReference(const QUrl& url, ReferenceCompletion completion);
    // Copies the recording into the recordings folder under its own name, replacing an earlier
    // file of that name only once the copy is complete, and answers the copy's reference. When
    // the copy fails the earlier file stays and the answer is the failure, its message saying
    // why for the user (the copy's own error, or why the copy cannot be used as media).
    void copyToRecordings(const QUrl& recording, RecordingCompletion completion);

    // "<Application Support>/Cutova/Recordings", created on first use. Any thread.
    static QString recordingsDirectory();

    // The reference of one file, read on the calling thread (blocking): an accepted extension,
    // images 5 s with no size, audio the file's duration, video also its size as displayed
    // (a 90°-turned 1920 × 1080 track gives 1080 × 1920); a size that cannot be read is absent.
    // A movie or sound that cannot be read, has no track of its kind or no length is refused,
    // the error's message saying why for the user.
    static Result<MediaReference> examineMediaFile(const QUrl& url);
    // The same without the reason.
    static std::optional<MediaReference> readMediaReference(const QUrl& url);

  private:
    PanelProvider* panels_;
};

} // namespace cutova
