/*
 * Builds the sheet's widgets once and fills the list of people from what ShareManager currently
 * holds, throwing the old rows away on each refresh. Server requests that read or alter the share
 * run through change(), which disables the controls, starts the request and, when the answer
 * comes, shows the result and refreshes the link and the rows. The list is also rebuilt when
 * activeShares reports a change, so rows must hold no state of their own. The link is asked for
 * separately, under a running number that lets late answers be dropped. Answers may arrive after
 * the dialog is gone, so their callbacks hold it through a QPointer.
 */
#include "sharing/ShareSheet.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/Spinner.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {

namespace {

// The controls of a row are found again by object name, the prefix followed by the account name:
// "permission:anna" is the menu of anna, "remove:anna" her button. rebuildRows() sets these names
// and the lookups below search for them, so both must use the same prefixes.
const QString shareSheetPermissionPrefix = QStringLiteral("permission:");
const QString shareSheetRemovePrefix = QStringLiteral("remove:");

// A round badge with the person's initial, in a colour that stays the same for the same name.
QPixmap shareSheetAvatar(const QString& name, int size) {
    static const char* const palette[] = {"4A9EFF", "22C55E", "F97316", "A855F7", "EC4899", "06B6D4", "EAB308"};
    // The remainder keeps the index inside the palette of seven colours: a hash of 16 gives 16 % 7
    // = 2, the third one. Adding or reordering colours changes which badge colour a name gets.
    const uint index = qHash(name) % (sizeof(palette) / sizeof(palette[0]));
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is allocated in device pixels but painted in logical ones: size 30 at a ratio of
    // 2 makes 60 × 60 pixels, while the drawing below still works in a 30 × 30 square. The ratio
    // has to be set before the painter is opened on the pixmap.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(designColor(palette[index]));
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setPen(Qt::white);
    p.setFont(CutovaTypography::systemFont(size * 0.45, QFont::DemiBold));
    // Surrounding spaces are ignored, so "  anna" gives "A"; an empty or blank name gives "?"
    // instead of an empty badge.
    const QString initial = name.trimmed().isEmpty() ? QStringLiteral("?") : name.trimmed().left(1).toUpper();
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, initial);
    return pixmap;
}

QString shareSheetRoleTitle(ParticipantRole role) {
    switch (role) {
    case ParticipantRole::owner: return QStringLiteral("Owner");
    case ParticipantRole::editor: return QStringLiteral("Can edit");
    case ParticipantRole::viewer: return QStringLiteral("Can view");
    }
    // Reached only with a value outside the roles above; the caller then shows an empty label.
    return {};
}

// Each entry carries its ZonePermission as an int, which the callers cast back from currentData().
// The order matters too: rebuildRows() selects by index, 0 for editing and 1 for viewing. The
// first entry is the one selected at the start, so a person is added as an editor unless the menu
// is changed.
QComboBox* shareSheetPermissionMenu(QWidget* parent) {
    auto* menu = new QComboBox(parent);
    menu->addItem(shareSheetPermissionTitle(ZonePermission::readWrite), int(ZonePermission::readWrite));
    menu->addItem(shareSheetPermissionTitle(ZonePermission::readOnly), int(ZonePermission::readOnly));
    menu->setFont(CutovaTypography::caption());
    menu->setCursor(Qt::PointingHandCursor);
    menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return menu;
}

QString shareSheetFieldStyle() {
    return QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 6px 8px; }"
                          "QLineEdit:focus { border-color: %4; }")
        .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary()), cssColor(CutovaColors::border()),
             cssColor(CutovaColors::borderFocused()));
}

// What a refusal of the server means to the person using the sheet.
QString shareSheetErrorText(const CloudError& error) {
    // Codes that call for the same action from the user share a sentence. Codes not listed here
    // fall through to the error's own description.
    switch (error.code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure: return QStringLiteral("The cloud cannot be reached. Try again when you are online.");
    case CloudErrorCode::permissionFailure: return QStringLiteral("Only the project's owner can change who shares it.");
    case CloudErrorCode::serviceUnavailable:
        return QStringLiteral("The cloud is busy and did not answer in time. Try again in a moment.");
    case CloudErrorCode::unknownItem:
    case CloudErrorCode::zoneNotFound:
        return QStringLiteral("The project is not in the cloud yet. Switch on cloud sync for it, then share it.");
    default: return error.localizedDescription;
    }
}

} // namespace

QString shareSheetPermissionTitle(ZonePermission permission) {
    // Every value other than readWrite reads as "Can view".
    return permission == ZonePermission::readWrite ? QStringLiteral("Can edit") : QStringLiteral("Can view");
}

// Creates all the widgets first and only then calls rebuildRows() and change(), because both reach
// into nearly all of them: labels, buttons, link field and row layout. A widget used by a refresh
// must therefore be created above the subscription.
ShareSheet::ShareSheet(ShareManager& shares, const Uuid& projectID, const QString& projectName, const QString& shareHost,
                       QWidget* parent)
    : QDialog(parent), shares_(shares), projectID_(projectID), projectName_(projectName), shareHost_(shareHost) {
    setWindowTitle(QStringLiteral("Share"));
    setFixedSize(sheetWidth, sheetHeight);
    setObjectName(QStringLiteral("ShareSheet"));
    // The selector names this dialog alone, so the background is not inherited as a rule by the
    // child widgets.
    setStyleSheet(QStringLiteral("#ShareSheet { background: %1; }").arg(cssColor(CutovaColors::backgroundSecondary())));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto* title = makeLabel(QStringLiteral("Share \u201C%1\u201D").arg(projectName_), CutovaTypography::headline(),
                            CutovaColors::textPrimary(), this);
    title->setWordWrap(true);
    column->addWidget(title);
    subtitle_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), this);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);

    // Adding someone: their account name and a permission.
    ownerControls_ = new QWidget(this);
    auto* ownerColumn = new QVBoxLayout(ownerControls_);
    ownerColumn->setContentsMargins(0, 0, 0, 0);
    ownerColumn->setSpacing(8);
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    nameField_ = new QLineEdit(ownerControls_);
    nameField_->setPlaceholderText(QStringLiteral("Account name of the person to add"));
    nameField_->setToolTip(QStringLiteral("The name they sign in to the cloud with"));
    nameField_->setStyleSheet(shareSheetFieldStyle());
    nameField_->setFont(CutovaTypography::bodySmall());
    connect(nameField_, &QLineEdit::returnPressed, this, &ShareSheet::addPerson);
    addRow->addWidget(nameField_, 1);
    newPermission_ = shareSheetPermissionMenu(ownerControls_);
    newPermission_->setToolTip(QStringLiteral("What the person may do with the project"));
    addRow->addWidget(newPermission_);
    addButton_ = new PrimaryButton(QStringLiteral("Add"), ownerControls_);
    addButton_->setToolTip(QStringLiteral("Share the project with this person"));
    connect(addButton_, &QAbstractButton::clicked, this, &ShareSheet::addPerson);
    addRow->addWidget(addButton_);
    ownerColumn->addLayout(addRow);
    column->addWidget(ownerControls_);

    message_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::error(), this);
    message_->setWordWrap(true);
    message_->hide();
    column->addWidget(message_);

    progressRow_ = new QWidget(this);
    auto* progressLine = new QHBoxLayout(progressRow_);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(8);
    progressLine->addWidget(new Spinner(12, CutovaColors::textTertiary(), progressRow_));
    progress_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), progressRow_);
    progressLine->addWidget(progress_, 1);
    progressRow_->hide();
    column->addWidget(progressRow_);

    column->addWidget(makeLabel(QStringLiteral("People with access"), CutovaTypography::label(), CutovaColors::textTertiary(), this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the holder follow the width of the viewport, so rows fill the sheet; with the
    // horizontal scroll bar off, wider content would have no way to be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    rowsHolder_ = new QWidget;
    rows_ = new QVBoxLayout(rowsHolder_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    // Keeps a short list at the top with rows at their natural height instead of spreading them
    // over the whole area.
    rows_->setAlignment(Qt::AlignTop);
    scroll->setWidget(rowsHolder_);
    column->addWidget(scroll, 1);

    // The link that leads the people of the share to the project.
    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(8);
    linkField_ = new QLineEdit(this);
    linkField_->setReadOnly(true);
    linkField_->setPlaceholderText(QStringLiteral("The link appears once the project is shared"));
    linkField_->setToolTip(QStringLiteral("Only the people added above can open the project with it"));
    linkField_->setStyleSheet(shareSheetFieldStyle());
    linkField_->setFont(CutovaTypography::caption());
    linkRow->addWidget(linkField_, 1);
    copyButton_ = new PlainButton({.symbol = QStringLiteral("link"), .symbolSize = 13, .title = QStringLiteral("Copy Link"),
                                   .font = CutovaTypography::caption(), .foreground = CutovaColors::textPrimary(),
                                   .fill = CutovaColors::surface(), .radius = 6, .padding = {10, 6, 10, 6}},
                                  this);
    copyButton_->setToolTip(QStringLiteral("Copy the project's share link"));
    copyButton_->setCursor(Qt::PointingHandCursor);
    connect(copyButton_, &QAbstractButton::clicked, this, [this] {
        if (linkField_->text().isEmpty()) return;
        QApplication::clipboard()->setText(linkField_->text());
        copyButton_->setTitle(QStringLiteral("Copied"));
    });
    linkRow->addWidget(copyButton_);
    column->addLayout(linkRow);

    auto* footer = new QHBoxLayout;
    stopButton_ = new PlainButton({.title = QStringLiteral("Stop Sharing"), .font = CutovaTypography::bodySmall(),
                                   .foreground = CutovaColors::error(), .padding = {0, 6, 12, 6}},
                                  this);
    stopButton_->setToolTip(QStringLiteral("Remove everyone; the project is yours alone again"));
    stopButton_->setCursor(Qt::PointingHandCursor);
    connect(stopButton_, &QAbstractButton::clicked, this, [this] {
        change(QStringLiteral("Stopping sharing\u2026"), QStringLiteral("Sharing could not be stopped."),
               [this](ShareManager::Done<void> done) { shares_.stopSharing(projectID_, std::move(done)); });
    });
    footer->addWidget(stopButton_);
    footer->addStretch();
    auto* done = new PrimaryButton(QStringLiteral("Done"), this);
    done->setToolTip(QStringLiteral("Close the sheet"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);

    // Rebuilds the list when the shares change for a reason other than this sheet's own requests.
    // The direct call to rebuildRows() below draws the first list without depending on such a
    // change.
    sharesSubscription_ =
        shares_.activeShares.subscribe(this, [this](const auto&) { rebuildRows(); }, Delivery::changesOnly);
    // What the server holds now; an own project becomes shareable at once (its link is made).
    rebuildRows();
    // The prefix is empty, so a refusal here shows just the reason. Until the answer comes the
    // sheet is already open but its owner controls and rows are disabled.
    change(QStringLiteral("Asking the cloud who shares the project\u2026"), QString(),
           [this](ShareManager::Done<void> done) { shares_.openShare(projectID_, std::move(done)); });
}

void ShareSheet::beginWaiting(const QString& what) {
    // Requests are counted because they can overlap. With two under way the count is 2; the first
    // answer lowers it to 1 and the controls stay disabled, the second lowers it to 0 and releases
    // them. The progress line shows the text of the request begun last.
    ++waiting_;
    // What an earlier step was refused for no longer holds.
    message_->clear();
    message_->hide();
    progress_->setText(what);
    progressRow_->show();
    ownerControls_->setEnabled(false);
    rowsHolder_->setEnabled(false);
    stopButton_->setEnabled(false);
}

void ShareSheet::endWaiting() {
    if (--waiting_ > 0) return;
    progressRow_->hide();
    ownerControls_->setEnabled(true);
    rowsHolder_->setEnabled(true);
    stopButton_->setEnabled(true);
}

// Waiting begins before the request is started, so the count is right even if the answer comes
// before start() returns. Every call of the callback must match one beginWaiting(): a request that
// never answers leaves the controls disabled, and one that answers twice would upset the count.
void ShareSheet::change(const QString& what, const QString& failurePrefix,
                        std::function<void(ShareManager::Done<void>)> start, std::function<void()> then) {
    beginWaiting(what);
    QPointer<ShareSheet> self = this;
    start([self, failurePrefix, then = std::move(then)](const CloudResult<void>& result) {
        // The dialog may have been destroyed while the server was working; nothing of it may be
        // touched before this check. It also covers `then`, which captures the bare `this`.
        if (!self) return;
        self->endWaiting();
        self->showResult(result, failurePrefix);
        // Runs on success only, after the outcome is shown and before the list is redrawn, so what
        // it alters is already in place for the refresh.
        if (result && then) then();
        self->refreshLink();
        self->rebuildRows();
    });
}

// Ownership is told by absence: a project with no record of having been shared with this user
// counts as their own, including one that was never shared at all.
bool ShareSheet::isOwnProject() const { return !shares_.sharedWithMe(projectID_).has_value(); }

// Can be called as often as needed: it asks for a link only while the field is empty and someone
// has been added. For a project shared by someone else the link controls are hidden and nothing is
// asked.
void ShareSheet::refreshLink() {
    if (!isOwnProject()) {
        linkField_->hide();
        copyButton_->hide();
        return;
    }
    // The link is offered once someone besides the owner can open it; the newest ask wins.
    const std::uint64_t request = ++linkRequest_;
    // The owner is counted among the participants, so two means the owner and one other person.
    if (shares_.participants(projectID_).size() < 2) {
        linkField_->clear();
        return;
    }
    if (!linkField_->text().isEmpty()) return; // a share's link stays the same
    QPointer<ShareSheet> self = this;
    shares_.shareLink(projectID_, shareHost_, [self, request](const CloudResult<QUrl>& link) {
        if (!self || request != self->linkRequest_) return;
        // A failed request leaves the field empty and says nothing on the sheet; since the field
        // is empty, the next refresh asks again.
        self->linkField_->setText(link ? link->toString() : QString());
        // Setting text leaves the cursor at the end; moving it back shows the beginning of a link
        // too long for the field.
        self->linkField_->setCursorPosition(0);
    });
}

void ShareSheet::showResult(const CloudResult<void>& result, const QString& failurePrefix) {
    if (result) {
        message_->clear();
        message_->hide();
        return;
    }
    const QString text = shareSheetErrorText(result.error());
    // The prefix is a full sentence saying what failed and the text says why, as in "anna could
    // not be added. Only the project's owner can change who shares it."
    message_->setText(failurePrefix.isEmpty() ? text : failurePrefix + QLatin1Char(' ') + text);
    message_->show();
}

// Serves both the Add button and Return in the name field. A blank name is answered here without
// asking the server.
void ShareSheet::addPerson() {
    const QString name = nameField_->text().trimmed();
    if (name.isEmpty()) {
        message_->setText(QStringLiteral("Enter the account name of the person to add."));
        message_->show();
        nameField_->setFocus();
        return;
    }
    const auto permission = ZonePermission(newPermission_->currentData().toInt());
    change(QStringLiteral("Adding %1\u2026").arg(name), QStringLiteral("%1 could not be added.").arg(name),
           [this, name, permission](ShareManager::Done<void> done) {
               shares_.addParticipant(projectID_, name, permission, std::move(done));
           },
           [this] { nameField_->clear(); });
}

QComboBox* ShareSheet::permissionOf(const QString& userName) const {
    return rowsHolder_->findChild<QComboBox*>(shareSheetPermissionPrefix + userName);
}

PlainButton* ShareSheet::removeButtonOf(const QString& userName) const {
    return rowsHolder_->findChild<PlainButton*>(shareSheetRemovePrefix + userName);
}

QStringList ShareSheet::shownNames() const {
    // Only the display name labels are called "name"; the avatar, the details line and the role
    // text are labels too, but are left out by this search.
    QStringList names;
    for (QLabel* label : rowsHolder_->findChildren<QLabel*>(QStringLiteral("name")))
        names << label->text();
    return names;
}

// Replaces the whole list instead of updating rows in place, and also sets the subtitle and which
// owner controls are visible. It sends no change to the server, but refreshLink() may ask for the
// link.
void ShareSheet::rebuildRows() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Detaching the row at once keeps findChild() and shownNames() from finding it before
            // it is deleted. The deletion itself is deferred because this may run inside a signal
            // of the row's own menu or button, when its request is answered immediately.
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    const bool own = isOwnProject();
    const auto people = shares_.participants(projectID_);
    ownerControls_->setVisible(own);
    refreshLink();
    stopButton_->setVisible(own && people.size() > 1);
    if (own) {
        subtitle_->setText(people.size() > 1 ? QStringLiteral("People you add can open the project from the link. "
                                                              "Those who can edit change it with you; the others can only watch.")
                                             : QStringLiteral("Add people by the account name they use for the cloud. "
                                                              "Nobody else can open the project."));
    } else if (auto info = shares_.sharedWithMe(projectID_)) {
        // Both values are inserted by one arg() call, so a percent sign with a digit in the
        // owner's name is not mistaken for a placeholder. The name is used twice, through %1.
        subtitle_->setText(QStringLiteral("%1 shared this project with you. You %2. Only %1 can change who shares it.")
                               .arg(info->ownerName, info->role == ParticipantRole::viewer ? QStringLiteral("can view it")
                                                                                             : QStringLiteral("can edit it")));
    }
    for (const ShareParticipant& person : people) {
        auto* row = new QWidget(rowsHolder_);
        row->setObjectName(QStringLiteral("shareSheetRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        // Selecting by object name keeps the rounded background on the row itself and off the
        // labels inside it.
        row->setStyleSheet(QStringLiteral("#shareSheetRow { background: %1; border-radius: 8px; }").arg(cssColor(CutovaColors::surface())));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(10);
        auto* avatar = new QLabel(row);
        avatar->setPixmap(shareSheetAvatar(person.displayName, 30));
        avatar->setStyleSheet(QStringLiteral("background: transparent;"));
        line->addWidget(avatar);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        auto* name = makeLabel(person.displayName, CutovaTypography::bodySmall(), CutovaColors::textPrimary(), row);
        name->setObjectName(QStringLiteral("name"));
        names->addWidget(name);
        QStringList details;
        // The account name is added only where it tells more than the display name. Anna with the
        // account anna, looking at her own row, sees "anna · You"; if both names were the same she
        // would see just "You", and another person's row would have no second line.
        if (person.displayName != person.userName && !person.userName.isEmpty()) details << person.userName;
        if (person.isCurrentUser) details << QStringLiteral("You");
        if (!details.isEmpty())
            names->addWidget(makeLabel(details.join(QStringLiteral(" \u00B7 ")), CutovaTypography::caption(),
                                       CutovaColors::textTertiary(), row));
        line->addLayout(names, 1);
        // Only the owner gets controls, and not on the owner's own row; in all other cases the
        // role is plain text.
        if (own && person.role != ParticipantRole::owner) {
            auto* menu = shareSheetPermissionMenu(row);
            menu->setObjectName(shareSheetPermissionPrefix + person.userName);
            menu->setToolTip(QStringLiteral("What %1 may do with the project").arg(person.displayName));
            // The indices follow the order in shareSheetPermissionMenu(). Selecting in code does
            // not emit activated(), so building a row never sends a permission change.
            menu->setCurrentIndex(person.role == ParticipantRole::editor ? 0 : 1);
            // Copied because the handlers run long after this function has returned, when the
            // `people` list that `person` refers to is gone.
            const QString who = person.userName;
            connect(menu, &QComboBox::activated, this, [this, menu, who](int) {
                // Read before the request starts, since the answer replaces this row and its menu.
                // activated() also fires when the entry already selected is chosen again, so that
                // sends a request too.
                const auto permission = ZonePermission(menu->currentData().toInt());
                // The list is rebuilt from the server's answer once it comes.
                change(QStringLiteral("Changing what %1 may do\u2026").arg(who),
                       QStringLiteral("The permission of %1 could not be changed.").arg(who),
                       [this, who, permission](ShareManager::Done<void> done) {
                           shares_.updatePermission(permission, who, projectID_, std::move(done));
                       });
            });
            line->addWidget(menu);
            auto* remove = new PlainButton({.symbol = QStringLiteral("xmark"), .symbolSize = 14,
                                            .foreground = CutovaColors::textSecondary(), .padding = {4, 4, 4, 4}},
                                           row);
            remove->setObjectName(shareSheetRemovePrefix + person.userName);
            remove->setToolTip(QStringLiteral("Remove %1 from the project").arg(person.displayName));
            remove->setCursor(Qt::PointingHandCursor);
            connect(remove, &QAbstractButton::clicked, this, [this, who] {
                change(QStringLiteral("Removing %1\u2026").arg(who), QStringLiteral("%1 could not be removed.").arg(who),
                       [this, who](ShareManager::Done<void> done) { shares_.removeParticipant(who, projectID_, std::move(done)); });
            });
            line->addWidget(remove);
        } else {
            line->addWidget(makeLabel(shareSheetRoleTitle(person.role), CutovaTypography::caption(), CutovaColors::textSecondary(), row));
        }
        rows_->addWidget(row);
    }
    // This line goes into the same layout as the rows, so the next rebuild removes it like any
    // other.
    if (people.empty()) {
        auto* none = makeLabel(own ? QStringLiteral("Only you have access.") : QStringLiteral("This project is not shared with you."),
                               CutovaTypography::caption(), CutovaColors::textTertiary(), rowsHolder_);
        rows_->addWidget(none);
    }
}

} // namespace cutova
