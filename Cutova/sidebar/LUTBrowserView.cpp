/*
 * Shows the LUT files that the LUT service lists and lets the user import, apply and delete them.
 * The service holds the files; `files_` is a snapshot that reload takes again after an import or a
 * deletion, and the rows are rebuilt from it. An import is a queue in `pending_` that importNext
 * shortens by one file per call, rescheduling itself through the event loop until the queue is
 * empty. Deleting goes through a confirmation sheet that answers by signal, so nothing here blocks
 * in a nested loop of its own.
 */
#include "sidebar/LUTBrowserView.h"

#include "design/AlertSheet.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "rendering/LUTService.h"
#include "state/PanelProvider.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace cutova {

LUTBrowserView::LUTBrowserView(TimelineViewModel& timelineVM, const Uuid& clipID, LUTService& luts,
                               PanelProvider* panels, QWidget* parent)
    : QDialog(parent), timelineVM_(timelineVM), clipID_(clipID), luts_(luts), panels_(panels) {
    setObjectName(QStringLiteral("lutBrowser"));
    setWindowTitle(tr("LUT Filters"));
    setFixedSize(400, 480);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QDialog#lutBrowser { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(makeLabel(tr("LUT Filters"), CutovaTypography::headline(), CutovaColors::textPrimary(), this));
    header->addStretch(1);
    done_ = new PlainButton({.title = tr("Done"), .font = CutovaTypography::caption(),
                             .foreground = CutovaColors::accent()},
                            this);
    connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    column->addLayout(header);
    column->addWidget(makeDividerLine(this));

    import_ = new PlainButton({.symbol = QStringLiteral("plus.circle.fill"), .symbolSize = 14,
                               .title = tr("Import .cube LUT File"), .font = CutovaTypography::bodySmall(),
                               .foreground = CutovaColors::accent(), .fill = CutovaColors::accentSubtle(),
                               .radius = 8, .padding = {12, 12, 12, 12}},
                              this);
    import_->setObjectName(QStringLiteral("importLUT"));
    import_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(import_, &QAbstractButton::clicked, this, [this] { importLUTFiles(); });
    auto* importRow = new QHBoxLayout;
    importRow->setContentsMargins(16, 16, 16, 16);
    importRow->addWidget(import_);
    column->addLayout(importRow);
    progress_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textSecondary(), this);
    progress_->setContentsMargins(16, 0, 16, 8);
    // Progress and error labels start hidden, so they take no room in the column until an import
    // has something to say.
    progress_->hide();
    column->addWidget(progress_);
    error_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::error(), this);
    error_->setObjectName(QStringLiteral("importError"));
    error_->setContentsMargins(16, 0, 16, 8);
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    column->addWidget(makeDividerLine(this));

    stack_ = new QStackedWidget(this);
    empty_ = new QWidget(stack_);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* symbol = new QLabel(empty_);
    symbol->setPixmap(IconRegistry::pixmap(u"photo.stack", 32, CutovaColors::textTertiary()));
    symbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(symbol);
    for (auto [text, font, color] :
         {std::tuple{tr("No LUTs imported"), CutovaTypography::bodySmall(), CutovaColors::textTertiary()},
          std::tuple{tr("Import .cube files to use color grading LUTs"), CutovaTypography::caption(),
                     CutovaColors::textMuted()}}) {
        auto* label = makeLabel(text, font, color, empty_);
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(1);
    // Page order matters: the empty state is added first as page 0 and the scrolling list second
    // as page 1, and rebuildRows picks between them by index.
    stack_->addWidget(empty_);
    auto* scroll = new QScrollArea(stack_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    list_ = new QWidget;
    list_->setStyleSheet(QStringLiteral("background: transparent;"));
    rowsLayout_ = new QVBoxLayout(list_);
    rowsLayout_->setContentsMargins(16, 16, 16, 16);
    rowsLayout_->setSpacing(6);
    // The stretch stays the last item, pushing rows to the top. Rows are inserted in front of it,
    // and rows() skips it.
    rowsLayout_->addStretch(1);
    scroll->setWidget(list_);
    stack_->addWidget(scroll);
    column->addWidget(stack_, 1);
    // Must come last, since it fills `rowsLayout_` and switches `stack_`, both created above.
    reload();
}

QString LUTBrowserView::shownName(const QString& fileName) {
    QString name = fileName;
    // Removal is case-sensitive and not tied to the end: "Warm.cube" gives "Warm", while
    // "Warm.CUBE" is left as it is. Use the result for display only, because the service is
    // addressed by the full file name.
    return name.remove(QStringLiteral(".cube"));
}

QString LUTBrowserView::importError() const {
    // isVisible is false for a label whose dialog is not on screen, even if the label itself was
    // shown. Testing isHidden as well lets the text be read before the dialog opens.
    return error_->isVisible() || !error_->isHidden() ? error_->text() : QString();
}

void LUTBrowserView::reload() {
    files_ = luts_.listLUTs();
    rebuildRows();
}

void LUTBrowserView::importLUTFiles() {
    // Without a panel provider there is no way to ask for files, and while files are still queued
    // a second request is ignored.
    if (!panels_ || isImporting()) return;
    OpenPanelRequest request;
    request.title = tr("Import LUT File");
    request.allowsMultipleSelection = true;
    request.canChooseDirectories = false;
    request.allowedExtensions = {QStringLiteral("cube")};
    request.nameFilters = {tr("LUT files (*.cube)")};
    QPointer<LUTBrowserView> self(this);
    // The panel may answer after this dialog is gone, hence the QPointer. An answer without a list
    // changes nothing, so error lines from the previous import stay.
    panels_->presentOpenPanelForURLs(request, [self](std::optional<std::vector<QUrl>> urls) {
        if (self && urls) self->importFiles(std::move(*urls));
    });
}

void LUTBrowserView::importFiles(std::vector<QUrl> urls) {
    // Errors belong to one import: lines from the last one are cleared before the new queue
    // starts.
    error_->clear();
    error_->hide();
    pending_ = std::move(urls);
    importTotal_ = int(pending_.size());
    // The button stays disabled until importNext finds the queue empty. An empty list of files is
    // fine: the first call then enables the button again and reloads.
    import_->setEnabled(false);
    importNext();
}

void LUTBrowserView::importNext() {
    // The end of every import passes through here, whether files failed or not, and the list is
    // read again just once for the whole batch.
    if (pending_.empty()) {
        progress_->hide();
        import_->setEnabled(true);
        reload();
        return;
    }
    // Counts files already taken from the queue. With 3 files and 3 pending it is 0 and the text
    // says 1 of 3; with 1 pending it is 2 and the text says 3 of 3.
    const int done = importTotal_ - int(pending_.size());
    progress_->setText(tr("Importing %1 of %2…").arg(done + 1).arg(importTotal_));
    // A single file shows no progress line.
    progress_->setVisible(importTotal_ > 1);
    // Copied, not referenced, because the erase below destroys the queue's first element.
    const QUrl url = pending_.front();
    pending_.erase(pending_.begin());
    const Result<QString> imported = luts_.importLUT(url);
    // A failure is only noted, and the remaining files are still tried.
    if (!imported) {
        // One line per file that failed, with the reason.
        QString line = tr("Failed to import ") + url.fileName();
        if (!imported.error().message.isEmpty()) line += QStringLiteral(": ") + imported.error().message;
        error_->setText(error_->text().isEmpty() ? line : error_->text() + u'\n' + line);
        error_->show();
    }
    // Finishes in the same turn after the last file. isImporting is already false by then, so
    // waiting another turn would leave the button disabled with no import running.
    if (pending_.empty()) {
        importNext();
        return;
    }
    // Returning to the event loop between files lets the progress text be painted and input be
    // handled. Passing `this` as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { importNext(); });
}

void LUTBrowserView::apply(const QString& fileName) {
    timelineVM_.addLUTEffect(fileName, clipID_);
}

void LUTBrowserView::confirmDelete(const QString& fileName) {
    // One question at a time: while a sheet is up, further trash clicks are ignored.
    if (confirmation_) return;
    // "Cancel" is the default and the Escape answer: neither Return nor closing deletes the file.
    auto* sheet = new AlertSheet(
        {.symbol = QStringLiteral("trash"),
         .title = tr("Delete LUT"),
         .message = tr("Delete \"%1\"? Clips using it will show without it.").arg(shownName(fileName)),
         .symbolColor = CutovaColors::error()},
        {{tr("Delete"), AlertSheet::Role::destructive}, {tr("Cancel"), AlertSheet::Role::cancel}}, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The index follows the order of the button list above, so 0 is Delete. Reordering the buttons
    // means changing this test too.
    connect(sheet, &AlertSheet::buttonChosen, this, [this, fileName](int index) {
        if (index == 0) deleteLUT(fileName);
    });
    // Cleared on finish instead of waiting for the sheet's deletion to null the pointer, so
    // another file can be asked about at once.
    connect(sheet, &QDialog::finished, this, [this] { confirmation_ = nullptr; });
    confirmation_ = sheet;
    // Returns immediately; the answer arrives through the signals connected above.
    sheet->open();
}

void LUTBrowserView::deleteLUT(const QString& fileName) {
    (void)luts_.deleteLUT(fileName); // a failure shows as the file still listed
    reload();
    // Clips that used the file draw without it from the frame on screen on.
    timelineVM_.refreshPreview();
}

std::vector<QWidget*> LUTBrowserView::rows() const {
    std::vector<QWidget*> result;
    // Spacer items have no widget, so the trailing stretch is left out of the result.
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) result.push_back(row);
    return result;
}

void LUTBrowserView::rebuildRows() {
    // rows() returns a separate vector, which makes it possible to take items out of the layout
    // while looping.
    for (QWidget* row : rows()) {
        // Taken out of the layout now because deletion is deferred; otherwise the old rows would
        // still be counted by rows() and sit among the new ones. Deferring also keeps a row alive
        // if the rebuild was reached from one of its own signals.
        rowsLayout_->removeWidget(row);
        row->deleteLater();
    }
    int index = 0;
    for (const QString& file : files_) {
        auto* row = new QWidget(list_);
        row->setObjectName(QStringLiteral("lutRow"));
        // Keeps the full file name on the row, since its label shows the shortened one.
        row->setProperty("fileName", file);
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QStringLiteral("#lutRow { background: %1; border-radius: 6px; }")
                               .arg(cssColor(CutovaColors::surface())));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 8, 8);
        auto* cube = new QLabel(row);
        cube->setPixmap(IconRegistry::pixmap(u"cube.fill", 14, CutovaColors::accent()));
        line->addWidget(cube);
        auto* name = makeLabel(shownName(file), CutovaTypography::bodySmall(), CutovaColors::textPrimary(), row);
        name->setObjectName(QStringLiteral("lutName"));
        name->setToolTip(file);
        line->addWidget(name, 1);
        auto* apply = new PlainButton({.title = tr("Apply"), .font = CutovaTypography::caption(),
                                       .foreground = CutovaColors::accent()},
                                      row);
        apply->setObjectName(QStringLiteral("applyLUT"));
        // The local button named `apply` hides the method, so the call needs `this->`. The file
        // name is captured by value and outlives later changes to `files_`.
        connect(apply, &QAbstractButton::clicked, this, [this, file] { this->apply(file); });
        line->addWidget(apply);
        auto* trash = new PlainButton({.symbol = QStringLiteral("trash"), .symbolSize = 11,
                                       .foreground = CutovaColors::textTertiary()},
                                      row);
        trash->setObjectName(QStringLiteral("deleteLUT"));
        trash->setToolTip(tr("Delete LUT"));
        connect(trash, &QAbstractButton::clicked, this, [this, file] { confirmDelete(file); });
        line->addWidget(trash);
        // Inserting at a running index keeps list order and the stretch last: two files go to
        // positions 0 and 1, and the stretch moves to 2.
        rowsLayout_->insertWidget(index++, row);
    }
    stack_->setCurrentIndex(files_.empty() ? 0 : 1);
}

} // namespace cutova
