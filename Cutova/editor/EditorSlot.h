// A named place of the editor window that holds one view from another area (sidebar, inspector,
// timeline, audio meter). Until that view exists it shows an empty panel on the secondary
// background, at the slot's minimum size. Owned by the editor window; main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

namespace cutova {

class EditorSlot : public QWidget {
    Q_OBJECT
  public:
    EditorSlot(const QString& name, QWidget* parent = nullptr);

    // Shows `view` (owned from now on) in place of the current content; null restores the empty
    // panel.
    void setContent(QWidget* view);
    QWidget* content() const { return content_; }
    bool isEmptyPanel() const { return content_ == nullptr; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<QWidget> content_;
};

} // namespace cutova
