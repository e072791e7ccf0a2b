// The publish sheet: the open project exported for one social platform. The user picks TikTok,
// Instagram Reels, YouTube or Twitter/X; the sheet shows the settings fixed for that platform on
// the project's canvas, warns about the platform's limits (duration, file size, caption length)
// in words, lets the caption be edited, copies it to the clipboard as the export starts, exports
// to a temporary movie with progress and Cancel, and then offers to show the file, to open the
// platform's upload page and to share the file: "Share..." copies it to the clipboard as a file
// and, where the desktop's mail helper is installed, offers to attach it to a new mail. The
// checks only warn: an export above a limit runs like any other.
//
// A running export belongs to the `ExportRuns` the sheet was given, not to the sheet: closing the
// sheet lets it finish, and the success toast still shows. Main thread only.
#pragma once

#include "export/SocialPlatform.h"
#include "foundation/Published.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace cutova {

class AppState;
class ExportRuns;
class ExportService;
class PlainButton;
class SocialPublishService;
class Workspace;

struct PublishSheetServices {
    ExportRuns* runs = nullptr;                  // a private one when null
    SocialPublishService* publish = nullptr;     // the shared one when null
    Workspace* workspace = nullptr;              // reveals the exported file
    std::function<void(const QUrl&)> openURL;    // the desktop's browser when empty
    // The program that attaches a file to a new mail: findMailTool() when unset; empty for none.
    std::optional<QString> mailTool;
};

class SocialPublishView : public QDialog {
    Q_OBJECT
  public:
    SocialPublishView(AppState& appState, PublishSheetServices services, QWidget* parent = nullptr);
    ~SocialPublishView() override;

    enum class Phase { setup, exporting, done };
    Phase phase() const;
    const std::optional<SocialPlatform>& selectedPlatform() const { return selectedPlatform_; }
    const QString& captionText() const { return captionText_; }
    const std::optional<QUrl>& exportedURL() const { return exportedURL_; }
    const std::optional<QString>& exportError() const { return exportError_; }
    bool captionCopied() const { return captionCopied_; }
    ExportService& exportService() const { return *service_; }

    void selectPlatform(SocialPlatform platform);
    void setCaptionText(const QString& text);
    // The publishing checks for the selected platform and this sheet's caption.
    QStringList validationWarnings() const;
    // Whether the export button acts: a project with a clip on a video track.
    bool canExport() const;
    void startExport();
    void cancelExport();
    void revealExportedFile();
    void openUploadPage();
    // "Share...": the exported file onto the clipboard as a file; the mail offer shows when a
    // mail helper is there.
    void shareExportedFile();
    // Starts the mail helper with the exported file attached; false when it could not start.
    bool attachToNewMail();
    bool fileShared() const { return fileShared_; }

    // "~1000 MB", "~1.0 GB".
    static QString estimatedSizeText(double megabytes);

  private:
    // The checks, given the bits per pixel of the timeline's video sources (sourceVideoBitsPerPixel).
    QStringList validationWarnings(std::optional<double> sourceBitsPerPixel) const;
    void build();
    void refresh();
    void handleExportCompletion(bool success, const std::optional<QUrl>& url, SocialPlatform platform);

    AppState& appState_;
    PublishSheetServices services_;
    std::shared_ptr<void> ownBuilder_; // before the runs that use it, so it goes after them
    std::unique_ptr<ExportRuns> ownRuns_;
    std::shared_ptr<ExportService> service_;
    std::vector<Subscription> subscriptions_;

    std::optional<SocialPlatform> selectedPlatform_;
    QString captionText_;
    bool isExporting_ = false;
    std::optional<QUrl> exportedURL_;
    bool captionCopied_ = false;
    std::optional<QString> exportError_;
    bool fileShared_ = false;
    bool fileOnClipboard_ = false; // what Share... copied is still on the clipboard
    std::optional<QString> shareError_;

    QStackedWidget* phases_ = nullptr;
    std::vector<QAbstractButton*> tiles_;
    QLabel* pickHint_ = nullptr;
    QWidget* platformContent_ = nullptr;
    QLabel* resolutionValue_ = nullptr;
    QLabel* codecValue_ = nullptr;
    QLabel* frameRateValue_ = nullptr;
    QLabel* aspectValue_ = nullptr;
    QWidget* sizeRow_ = nullptr;
    QLabel* sizeText_ = nullptr;
    QWidget* durationRow_ = nullptr;
    QLabel* durationText_ = nullptr;
    QWidget* warningsBox_ = nullptr;
    QVBoxLayout* warningsLayout_ = nullptr;
    QPlainTextEdit* captionEditor_ = nullptr;
    QLabel* captionCounter_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    PlainButton* exportButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressText_ = nullptr;
    QWidget* copiedRow_ = nullptr;
    PlainButton* openPage_ = nullptr;
    QWidget* sharedRow_ = nullptr;
    QLabel* sharedText_ = nullptr;
    PlainButton* mailButton_ = nullptr;
};

} // namespace cutova
