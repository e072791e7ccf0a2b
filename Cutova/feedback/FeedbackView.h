// The feedback sheet: a type, a subject and a description, two switches for what else goes with
// them (a one-line description of the machine, on by default; this session's log excerpt, off by
// default because it can name projects and files), a preview of exactly what will be sent,
// "Send" (an HTTPS POST of the JSON report to the configured endpoint) and "Copy to Clipboard"
// (the same content as text). All state is the sheet's own and starts afresh with each
// presentation. Main thread only.
#pragma once

#include "feedback/FeedbackReport.h"
#include "feedback/FeedbackSender.h"
#include "foundation/Scheduler.h"

#include <QDialog>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cutova {

class UserDefaults;

struct FeedbackServices {
    Scheduler* scheduler = nullptr;
    UserDefaults* defaults = nullptr; // holds the endpoint address
    const LogStore* logs = nullptr;
    std::function<SystemInfo()> systemInfo;
    QList<QSslCertificate> extraCaCertificates; // for a test server's own certificate
};

class FeedbackView : public QDialog {
    Q_OBJECT
  public:
    enum class SubmissionState { idle, sending, sent, failed };

    // The setting naming the endpoint, an HTTPS address such as
    // "https://<host>/macros/s/<deployment id>/exec", and its value when nothing is stored: none.
    static constexpr const char* endpointKey = "feedbackEndpointURL";
    static QString defaultEndpoint();
    static constexpr Duration dismissDelay = 1500ms;
    static constexpr Duration copiedResetDelay = 2s;

    FeedbackView(FeedbackServices services, QWidget* parent = nullptr);

    FeedbackType feedbackType() const { return type_; }
    void setFeedbackType(FeedbackType type);
    bool canSubmit() const;
    SubmissionState submissionState() const { return state_; }
    QString failureText() const { return failureText_; }
    bool isShowingCopied() const { return showCopied_; }
    // The configured address; empty when none is.
    QUrl endpoint() const;
    // Why "Send" cannot be used whatever is typed (no address, or not an https one), else nothing.
    std::optional<QString> sendUnavailableReason() const;

    // The report as it would be sent now (fresh system line and log excerpt).
    FeedbackContent content() const;

    void sendFeedback();
    void copyToClipboard();

    QLineEdit* subjectField() const { return subject_; }
    QPlainTextEdit* descriptionField() const { return description_; }
    QCheckBox* systemInfoToggle() const { return includeSystemInfo_; }
    QCheckBox* logsToggle() const { return includeLogs_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* copyButton() const { return copy_; }
    QAbstractButton* closeButton() const { return close_; }
    QPushButton* previewButton() const { return previewToggle_; }
    QLabel* failureLabel() const { return failure_; }
    QLabel* sendUnavailableLabel() const { return unavailable_; }
    QPlainTextEdit* preview() const { return preview_; }

  private:
    void handleSendResult(const FeedbackSendResult& result);
    void refresh();

    FeedbackServices services_;
    FeedbackType type_ = FeedbackType::general;
    SubmissionState state_ = SubmissionState::idle;
    QString failureText_;
    bool showCopied_ = false;

    std::vector<QPushButton*> typeButtons_;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QCheckBox* includeSystemInfo_ = nullptr;
    QCheckBox* includeLogs_ = nullptr;
    QPushButton* previewToggle_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* unavailable_ = nullptr; // why Send is off, while it is
    QPushButton* send_ = nullptr;
    QPushButton* copy_ = nullptr;
    QAbstractButton* close_ = nullptr;
};

} // namespace cutova
