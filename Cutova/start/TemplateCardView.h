// One card of the new-project sheet's template grid: the template's symbol and ratio badge, its
// name and a two-line description, filled with the accent while selected. A click calls the
// action and nothing else. Owned by the sheet; main thread only.
#pragma once

#include "model/ProjectTemplate.h"

#include <QAbstractButton>

namespace cutova {

class TemplateCardView : public QAbstractButton {
    Q_OBJECT
  public:
    TemplateCardView(ProjectTemplate projectTemplate, bool isSelected, QWidget* parent = nullptr);

    const ProjectTemplate& projectTemplate() const { return template_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    QColor fillColor() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    ProjectTemplate template_;
    bool selected_;
    bool hovered_ = false;
};

} // namespace cutova
