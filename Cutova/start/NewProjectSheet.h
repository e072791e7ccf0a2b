// The new-project sheet: step 1 is a gallery (a "Blank" chip and the template categories, over a
// blank-canvas panel or a two-column grid of the category's templates), step 2 configures the
// name, resolution, frame rate and aspect ratio. "Create Project" makes exactly one call of
// `AppState.createNewProject` or `createProjectFromTemplate` and closes the sheet; "Cancel"
// closes it having changed nothing. Every presentation is a new sheet starting at step 1. Owned
// by its presenter; main thread only.
#pragma once

#include "foundation/DateTime.h"
#include "model/ProjectTemplate.h"
#include "start/NewProjectOptions.h"

#include <QDialog>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QGridLayout;

namespace cutova {

class AppState;
class OptionChip;
class PrimaryButton;
class TemplateCardView;

class NewProjectSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = 600;
    static constexpr int sheetHeight = 560;

    // The clock dates projects made from templates.
    NewProjectSheet(AppState& appState, const WallClock& clock, QWidget* parent = nullptr);

    int step() const;
    // Nothing while "Blank" is the filter.
    std::optional<ProjectTemplateCategory> selectedCategory() const { return category_; }
    const std::optional<ProjectTemplate>& selectedTemplate() const { return template_; }
    const NewProjectChoices& choices() const { return choices_; }
    QString configurationTitle() const;

    // The controls, for the tests' clicks.
    const std::vector<OptionChip*>& filterChips() const { return filterChips_; }
    std::vector<TemplateCardView*> templateCards() const { return cards_; }
    // The option chips of step 2: resolution, frame rate and aspect ratio rows in case order.
    const std::vector<OptionChip*>& optionChips(int row) const { return optionChips_[row]; }
    PrimaryButton* nextButton() const { return next_; }
    PrimaryButton* createButton() const { return create_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* cancelButton(int step) const { return cancel_[step == 1 ? 0 : 1]; }
    QLineEdit* nameField() const { return name_; }
    bool isShowingBlankPanel() const;

    void createProject();

  private:
    QWidget* makeGallery();
    QWidget* makeConfiguration();
    void setFilter(std::optional<ProjectTemplateCategory> category);
    void showTemplates();
    void goNext();
    void goBack();
    void refresh();

    AppState& appState_;
    const WallClock* clock_;
    NewProjectChoices choices_;
    std::optional<ProjectTemplate> template_;
    std::optional<ProjectTemplateCategory> category_;

    QStackedWidget* steps_ = nullptr;
    std::vector<OptionChip*> filterChips_;
    QStackedWidget* content_ = nullptr; // 0: blank panel; 1: template grid
    QGridLayout* grid_ = nullptr;
    std::vector<TemplateCardView*> cards_;
    std::vector<OptionChip*> optionChips_[3];
    PrimaryButton* next_ = nullptr;
    PrimaryButton* create_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* cancel_[2] = {};
    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
};

} // namespace cutova
