/*
 * Presents file panels, plays the user's part on the real dialog and checks what reaches the
 * callback. Each test sends a request, finds the resulting window among the application's
 * top-level widgets, compares its setup with the request, then accepts or rejects it. The
 * callbacks write to the test's locals by reference, so the answer has to arrive while the test
 * body still runs.
 */
#include "app/FileDialogPanelProvider.h"
#include "playback/MediaFileImporter.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// Runs pending events first so that a dialog shown through the event loop is found too. Hidden
// dialogs are skipped, and null means none is visible, so callers assert before using the result.
QFileDialog* openDialog() {
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

TEST(FileDialogPanel, TheImportPanelChoosesSeveralFilesWithItsFiltersAndTexts) {
    QTemporaryDir folder;
    for (const char* name : {"a.mov", "b.png", "notes.txt"}) {
        QFile file(folder.filePath(name));
        // Opening for writing creates an empty file; the names must exist because ExistingFiles
        // mode refuses missing ones on accept.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FileDialogPanelProvider panels;
    std::optional<std::vector<QUrl>> answer;
    int answers = 0;
    panels.presentOpenPanelForURLs(MediaFileImporter::importPanelRequest(),
                                   [&](std::optional<std::vector<QUrl>> urls) {
                                       answer = std::move(urls);
                                       ++answers;
                                   });
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isModal() && dialog->parentWidget()); // free-standing
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), MediaFileImporter::panelNameFilters());
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Import");
    auto* message = dialog->findChild<QLabel*>("panelMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "Select media files to import");
    EXPECT_EQ(answers, 0);

    dialog->setDirectory(folder.path());
    // A file of another kind chosen with them is handed on too, for the import to name it.
    auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(names);
    // Quotes separate several names within the one line edit.
    names->setText(QStringLiteral("\"a.mov\" \"notes.txt\" \"b.png\""));
    // QFileDialog declares accept() protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    QApplication::processEvents();
    ASSERT_EQ(answers, 1);
    ASSERT_TRUE(answer);
    QStringList chosen;
    for (const QUrl& url : *answer) chosen << url.fileName();
    // Sorted so that the check does not depend on selection order.
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({"a.mov", "b.png", "notes.txt"}));
}

TEST(FileDialogPanel, ACancelAnswersNothingOnce) {
    FileDialogPanelProvider panels;
    int answers = 0;
    bool cancelled = false;
    OpenPanelRequest request;
    request.title = "Locate Missing Media";
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    panels.presentOpenPanel(request, [&](std::optional<QUrl> url) {
        ++answers;
        // An empty optional means cancelled; the counter would expose a second answer.
        cancelled = !url;
    });
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(dialog->windowTitle(), "Locate Missing Media");
    dialog->reject();
    QApplication::processEvents();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(cancelled);
}

} // namespace
} // namespace cutova
