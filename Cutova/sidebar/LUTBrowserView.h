// The LUT browser sheet: the ".cube" files of the user's LUT library, an import bar that copies
// chosen files into it (one file per turn of the event loop, with a progress line, and an error
// line for each file that could not be imported, naming it and saying why), and per file "Apply",
// which appends a LUT effect of that file to the clip the sheet was opened for as one "Change
// Effect" step, and a trash button that deletes the file after asking. Effects that name a deleted
// file stay in the project and draw as no LUT, the preview at once. The sheet stays open after an
// apply. Main thread only.
#pragma once

#include "design/AlertSheet.h"
#include "foundation/Uuid.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace cutova {

class LUTService;
class PanelProvider;
class PlainButton;
class TimelineViewModel;

class LUTBrowserView : public QDialog {
    Q_OBJECT
  public:
    LUTBrowserView(TimelineViewModel& timelineVM, const Uuid& clipID, LUTService& luts, PanelProvider* panels,
                   QWidget* parent = nullptr);

    // The name a row shows: the file name with every ".cube" taken out (case kept).
    static QString shownName(const QString& fileName);

    // The import bar's action: asks for files, then imports them.
    void importLUTFiles();
    // Imports the files in order; each unreadable file or one that is no LUT adds an error line.
    void importFiles(std::vector<QUrl> urls);
    void apply(const QString& fileName);
    // Asks before deleting; `deleteLUT` deletes at once.
    void confirmDelete(const QString& fileName);
    void deleteLUT(const QString& fileName);
    void reload();

    const Uuid& clipID() const { return clipID_; }
    const std::vector<QString>& lutFiles() const { return files_; }
    bool isImporting() const { return !pending_.empty(); }
    // Empty while no import failed; else one line per failed file.
    QString importError() const;
    QLabel* errorLabel() const { return error_; }
    QLabel* progressLabel() const { return progress_; }
    PlainButton* importButton() const { return import_; }
    PlainButton* doneButton() const { return done_; }
    QWidget* emptyState() const { return empty_; }
    // The rows as now shown, in list order.
    std::vector<QWidget*> rows() const;
    AlertSheet* pendingConfirmation() const { return confirmation_; }

  private:
    void importNext();
    void rebuildRows();

    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    LUTService& luts_;
    PanelProvider* panels_;
    std::vector<QString> files_;
    std::vector<QUrl> pending_;
    int importTotal_ = 0;
    PlainButton* done_ = nullptr;
    PlainButton* import_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPointer<AlertSheet> confirmation_;
};

} // namespace cutova
