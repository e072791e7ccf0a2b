/*
 * Builds the feedback sheet and takes a report from the typed fields to a post or a copy. The
 * widgets themselves hold the report: content() reads them anew for the preview, the copy and the
 * send. Edits, toggles and state changes end in refresh(), which derives the look of the controls
 * from the fields, state_, failureText_ and showCopied_. A send runs from sendFeedback() through a
 * FeedbackSender to handleSendResult(), which either shows the failure and allows another try or
 * closes the sheet after a delay.
 */
#include "feedback/FeedbackView.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SheetHeader.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "feedback/FeedbackSender.h"
#include "foundation/UserDefaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {

namespace {

// The widget's class name becomes the style sheet's selector, so the border and padding stay off
// child widgets of other classes, such as a text editor's scroll bars. The name also picks the
// padding: 8px for "QLineEdit", 6px for any other type.
QString fieldStyle(const char* type) {
    return QStringLiteral(
               "%1 { color: %2; background: %3; border: 1px solid %4; border-radius: 6px; padding: %5px; }")
        .arg(QLatin1StringView(type), cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::surface()),
             cssColor(CutovaColors::border()),
             QLatin1StringView(QLatin1StringView(type) == QLatin1StringView("QLineEdit") ? "8" : "6"));
}

// A switch with a title and a smaller explanation under it.
QCheckBox* makeToggle(const QString& title, const QString& detail, bool on, QVBoxLayout* column,
                      QWidget* parent) {
    // The layouts start without a parent and are taken over by the addLayout() calls; the labels
    // and the check box belong to `parent` from the start.
    auto* row = new QHBoxLayout;
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(makeLabel(title, CutovaTypography::bodySmall(), CutovaColors::textPrimary(), parent));
    text->addWidget(makeLabel(detail, CutovaTypography::caption(), CutovaColors::textTertiary(), parent));
    row->addLayout(text);
    row->addStretch();
    auto* toggle = new QCheckBox(parent);
    toggle->setChecked(on);
    // The check box has no text of its own, so a screen reader needs the title given here.
    toggle->setAccessibleName(title);
    row->addWidget(toggle);
    column->addLayout(row);
    return toggle;
}

} // namespace

// No address is built in: a made-up one would post people's reports to a stranger's server.
// Until one is configured, the sheet offers Copy only.
QString FeedbackView::defaultEndpoint() {
    // With no address, endpoint() returns an empty URL, and sendUnavailableReason() then explains
    // why Send is disabled.
    return QString();
}

// Builds the widgets once; later changes only update them. The order at the end matters: refresh()
// uses nearly every control, so the signals are connected and setFeedbackType() is called only
// when all of them exist. That last call also gives the sheet its first consistent look.
FeedbackView::FeedbackView(FeedbackServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    // These four are preconditions. Q_ASSERT checks them in debug builds only, and `defaults` is
    // already used by the refresh() that ends this constructor.
    Q_ASSERT(services_.scheduler && services_.defaults && services_.logs && services_.systemInfo);
    setWindowTitle(QStringLiteral("Send Feedback"));
    setFixedSize(500, 480);
    setObjectName(QStringLiteral("FeedbackView"));
    setStyleSheet(
        QStringLiteral("#FeedbackView { background: %1; }").arg(cssColor(CutovaColors::backgroundSecondary())));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Closing never cancels a send in flight; its answer is simply not shown.
    close_ = addSheetHeader(root, QStringLiteral("Send Feedback"), this, {.margins = {16, 16, 16, 16}, .divider = true});

    // The sheet has a fixed size, so the fields scroll when the open preview makes them taller
    // than the space left.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent: setWidget() below hands it to the scroll area once its layout is
    // filled.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Adds a captioned block to the column and returns its layout for the field. Blocks appear in
    // the order of the calls. The lambda captures locals by reference, so it must not outlive the
    // constructor.
    const auto section = [&](const QString& caption) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(makeLabel(caption, CutovaTypography::label(), CutovaColors::textSecondary(), body));
        column->addLayout(box);
        return box;
    };

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(0);
    // A button group is exclusive by default: checking one type unchecks the one before it.
    auto* typeGroup = new QButtonGroup(this);
    for (FeedbackType type : allFeedbackTypes) {
        auto* button = new QPushButton(rawValue(type), body);
        button->setCheckable(true);
        // Push buttons in a QDialog are auto-default, so Enter in the subject field could press
        // one. The other buttons below switch this off for the same reason.
        button->setAutoDefault(false);
        button->setFont(CutovaTypography::caption());
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 10px; border-radius: 0; }"
                "QPushButton:checked { color: white; background: %4; }")
                .arg(cssColor(CutovaColors::textSecondary()), cssColor(CutovaColors::surface()),
                     cssColor(CutovaColors::border()), cssColor(CutovaColors::accent())));
        typeGroup->addButton(button);
        // clicked comes from the user and not from setChecked(), so setFeedbackType() can check
        // buttons without being called again.
        connect(button, &QPushButton::clicked, this, [this, type] { setFeedbackType(type); });
        // Must follow the order of allFeedbackTypes, because setFeedbackType() uses one index for
        // both.
        typeButtons_.push_back(button);
        typeRow->addWidget(button);
    }
    typeRow->addStretch();
    section(QStringLiteral("Type"))->addLayout(typeRow);

    subject_ = new QLineEdit(body);
    subject_->setPlaceholderText(QStringLiteral("Brief summary"));
    subject_->setAccessibleName(QStringLiteral("Subject"));
    subject_->setFont(CutovaTypography::bodySmall());
    subject_->setStyleSheet(fieldStyle("QLineEdit"));
    section(QStringLiteral("Subject"))->addWidget(subject_);

    description_ = new QPlainTextEdit(body);
    description_->setFont(CutovaTypography::bodySmall());
    description_->setMinimumHeight(120);
    description_->setAccessibleName(QStringLiteral("Description"));
    description_->setStyleSheet(fieldStyle("QPlainTextEdit"));
    section(QStringLiteral("Description"))->addWidget(description_);

    includeSystemInfo_ =
        makeToggle(QStringLiteral("Include system info"),
                   QStringLiteral("Linux version, app version, GPU name"), true, column, body);
    // Starts off, so the log goes into a report only after the user ticks the box.
    includeLogs_ =
        makeToggle(QStringLiteral("Include session log"),
                   QStringLiteral("This session's log messages, which can name projects and files"), false,
                   column, body);

    previewToggle_ = new QPushButton(QStringLiteral("Show what will be sent"), body);
    previewToggle_->setCheckable(true);
    previewToggle_->setAutoDefault(false);
    previewToggle_->setFont(CutovaTypography::caption());
    previewToggle_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left; }")
            .arg(cssColor(CutovaColors::accent())));
    column->addWidget(previewToggle_, 0, Qt::AlignLeft);
    preview_ = new QPlainTextEdit(body);
    preview_->setReadOnly(true);
    preview_->setAccessibleName(QStringLiteral("Report Preview"));
    preview_->setFont(CutovaTypography::monoSmall());
    preview_->setMinimumHeight(140);
    preview_->setStyleSheet(fieldStyle("QPlainTextEdit"));
    preview_->hide();
    column->addWidget(preview_);

    column->addStretch();
    scroll->setWidget(body);
    root->addWidget(scroll, 1);

    // The outcome and the two actions stay in view under the scrolling fields, whatever the
    // fields hold.
    auto* footerDivider = new QWidget(this);
    footerDivider->setFixedHeight(1);
    footerDivider->setAttribute(Qt::WA_StyledBackground);
    footerDivider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    root->addWidget(footerDivider);
    auto* footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(16, 12, 16, 16);
    footerColumn->setSpacing(8);
    failure_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::error(), footer);
    failure_->setWordWrap(true);
    failure_->hide();
    footerColumn->addWidget(failure_);
    unavailable_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textTertiary(), footer);
    unavailable_->setWordWrap(true);
    unavailable_->hide();
    footerColumn->addWidget(unavailable_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    send_ = new QPushButton(QStringLiteral("Send"), footer);
    send_->setAutoDefault(false);
    send_->setFont(CutovaTypography::bodySmall());
    connect(send_, &QPushButton::clicked, this, &FeedbackView::sendFeedback);
    buttons->addWidget(send_);
    copy_ = new QPushButton(QStringLiteral("Copy to Clipboard"), footer);
    copy_->setAutoDefault(false);
    copy_->setFont(CutovaTypography::bodySmall());
    copy_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                                        "border-radius: 6px; padding: 8px 16px; }"
                                        "QPushButton:disabled { color: %4; }")
                             .arg(cssColor(CutovaColors::textSecondary()), cssColor(CutovaColors::surface()),
                                  cssColor(CutovaColors::border()), cssColor(CutovaColors::textMuted())));
    connect(copy_, &QPushButton::clicked, this, &FeedbackView::copyToClipboard);
    buttons->addWidget(copy_);
    buttons->addStretch();
    footerColumn->addLayout(buttons);
    root->addWidget(footer);

    // refresh() changes neither the text of the two fields nor any check state, so these
    // connections cannot make it call itself.
    connect(subject_, &QLineEdit::textChanged, this, &FeedbackView::refresh);
    connect(description_, &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
    connect(includeSystemInfo_, &QCheckBox::toggled, this, &FeedbackView::refresh);
    connect(includeLogs_, &QCheckBox::toggled, this, &FeedbackView::refresh);
    connect(previewToggle_, &QPushButton::toggled, this, &FeedbackView::refresh);
    setFeedbackType(FeedbackType::general);
}

void FeedbackView::setFeedbackType(FeedbackType type) {
    type_ = type;
    // In an exclusive group, unchecking the checked button has no effect; it gives way only when
    // another is checked. Going from bug (index 0) to general (index 2), the call for index 0 does
    // nothing, and the call for index 2 checks general and unchecks bug.
    for (std::size_t i = 0; i < typeButtons_.size(); ++i)
        typeButtons_[i]->setChecked(allFeedbackTypes[i] == type);
    refresh();
}

bool FeedbackView::canSubmit() const {
    return canSubmitFeedback(subject_->text(), description_->toPlainText());
}

QUrl FeedbackView::endpoint() const {
    // Looked up at each call and not stored in the sheet. Blanks around a pasted address are
    // dropped.
    const QString address =
        services_.defaults->string(QLatin1StringView(endpointKey)).value_or(defaultEndpoint()).trimmed();
    if (address.isEmpty()) return {};
    // StrictMode makes a malformed address invalid where the tolerant mode would try to repair it,
    // and isFeedbackEndpoint() then refuses it.
    return QUrl(address, QUrl::StrictMode);
}

// The empty case is tested first because an empty URL would fail the https test too and get the
// wrong explanation. An http address reaches the second text.
std::optional<QString> FeedbackView::sendUnavailableReason() const {
    const QUrl url = endpoint();
    if (url.isEmpty())
        return QStringLiteral("Send is unavailable: no feedback address is set up. Copy the report to the "
                              "clipboard and paste it where you report issues.");
    if (!isFeedbackEndpoint(url))
        return QStringLiteral("Send is unavailable: the feedback address is not an https address. Copy the "
                              "report to the clipboard instead.");
    return std::nullopt;
}

// An unticked box means its part is not even gathered: systemInfo() is not called and the log
// store is not read.
FeedbackContent FeedbackView::content() const {
    FeedbackContent content;
    content.type = type_;
    content.subject = subject_->text();
    content.description = description_->toPlainText();
    if (includeSystemInfo_->isChecked()) content.systemInfo = systemInfoString(services_.systemInfo());
    if (includeLogs_->isChecked()) content.logs = collectSessionLogs(*services_.logs);
    return content;
}

void FeedbackView::sendFeedback() {
    // A failed state passes, so the user can try again. The sending and sent states do not, which
    // keeps one report from being posted twice.
    if (!canSubmit() || state_ == SubmissionState::sending || state_ == SubmissionState::sent) return;
    const QUrl url = endpoint();
    if (!isFeedbackEndpoint(url)) return;
    // Set and shown before the request starts, so Send is already disabled while the answer is
    // awaited.
    state_ = SubmissionState::sending;
    failureText_.clear();
    refresh();
    // The sender outlives a sheet closed mid-send so the request is not cut off; it deletes
    // itself once answered.
    auto* sender = new FeedbackSender;
    sender->setExtraCaCertificates(services_.extraCaCertificates);
    // Becomes null when the sheet is destroyed, so a late answer then only disposes of the sender.
    QPointer<FeedbackView> self = this;
    // The JSON is built now, so edits made while the request runs do not reach the report.
    sender->send(url, feedbackJson(content()), [self, sender](FeedbackSendResult result) {
        // This callback runs inside the sender's own complete(), so the sender is deleted from the
        // event loop and not on the spot.
        sender->deleteLater();
        if (self) self->handleSendResult(result);
    });
}

// Sorts the outcome by feedbackFailureText(): a status of 204 gives no text and counts as sent,
// while 503 or a transport error gives a text and leaves the sheet open for another try or a copy.
void FeedbackView::handleSendResult(const FeedbackSendResult& result) {
    if (auto failure = feedbackFailureText(result)) {
        state_ = SubmissionState::failed;
        failureText_ = *failure;
    } else {
        // The sheet stays up for dismissDelay so that "Sent" can be read before accept() closes
        // it.
        state_ = SubmissionState::sent;
        services_.scheduler->after(
            dismissDelay, [this] { accept(); }, this);
    }
    refresh();
}

// Looks only at the two texts, not at state_ or the endpoint, so a report can be copied when
// sending is unavailable, under way or failed.
void FeedbackView::copyToClipboard() {
    if (!canSubmit()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(feedbackClipboardText(content()));
    showCopied_ = true;
    // Each copy schedules its own reset; an earlier reset is not cancelled.
    services_.scheduler->after(
        copiedResetDelay,
        [this] {
            showCopied_ = false;
            refresh();
        },
        this);
    refresh();
}

// Recomputes the controls from the current state and changes none of that state, so it may be
// called at any time and repeatedly. Code that changes a field it reads must call it afterwards.
void FeedbackView::refresh() {
    const bool submittable = canSubmit();
    // Sent counts as busy too: the sheet is still open until the dismiss delay ends, and Send must
    // stay disabled in that time.
    const bool busy = state_ == SubmissionState::sending || state_ == SubmissionState::sent;
    const std::optional<QString> unavailable = sendUnavailableReason();
    send_->setEnabled(submittable && !busy && !unavailable);
    send_->setToolTip(unavailable.value_or(QString()));
    unavailable_->setText(unavailable.value_or(QString()));
    unavailable_->setVisible(unavailable.has_value());
    send_->setText(state_ == SubmissionState::sending ? QStringLiteral("Sending...")
                   : state_ == SubmissionState::sent  ? QStringLiteral("Sent")
                                                      : QStringLiteral("Send"));
    send_->setIcon(state_ == SubmissionState::sent ? IconRegistry::icon(u"checkmark", 12, Qt::white)
                                                   : QIcon());
    // The send state wins over the disabled look: emptying the subject during a send still leaves
    // the 0.6 fill. A failed send with valid fields and an address matches no branch and gets the
    // full accent, so it looks ready to press again.
    QColor fill = CutovaColors::accent();
    if (state_ == SubmissionState::sending)
        fill = withOpacity(fill, 0.6);
    else if (state_ == SubmissionState::sent)
        fill = CutovaColors::success();
    else if (!submittable || unavailable)
        fill = withOpacity(fill, 0.4);
    send_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                        "border-radius: 6px; padding: 8px 16px; }")
                             .arg(cssColor(fill)));

    copy_->setEnabled(submittable);
    copy_->setText(showCopied_ ? QStringLiteral("Copied") : QStringLiteral("Copy to Clipboard"));
    copy_->setIcon(
        IconRegistry::icon(showCopied_ ? u"checkmark" : u"doc.on.doc", 12, CutovaColors::textSecondary()));

    // Shown only in the failed state, so starting another send hides the old message.
    failure_->setVisible(state_ == SubmissionState::failed);
    failure_->setText(failureText_);

    preview_->setVisible(previewToggle_->isChecked());
    previewToggle_->setText(previewToggle_->isChecked() ? QStringLiteral("Hide what will be sent")
                                                        : QStringLiteral("Show what will be sent"));
    // isVisibleTo() ignores whether the sheet itself is on screen yet, unlike isVisible(), so the
    // preview is filled even before the sheet is shown. A hidden preview is skipped, which saves
    // collecting the log on each keystroke.
    if (preview_->isVisibleTo(this)) preview_->setPlainText(feedbackClipboardText(content()));
}

} // namespace cutova
