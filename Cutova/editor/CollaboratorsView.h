// Who else is editing the open project, in the editor's toolbar before the Publish button: one
// round badge per collaborator in their cursor colour with their initials, overlapping a little,
// and a "+N" badge past the fifth. A badge's tooltip names the collaborator and where their
// playhead is. Nothing shows while the user is alone. It shows only; it takes no clicks. Owned by
// the toolbar; main thread only.
#pragma once

#include "sync/CollaboratorPresence.h"

#include <QRect>
#include <QWidget>

#include <vector>

namespace cutova {

class EditorToolbar;

class CollaboratorsView : public QWidget {
  public:
    static constexpr int badgeSize = 24;
    static constexpr int overlap = 6;
    static constexpr int maximumBadges = 5;

    explicit CollaboratorsView(CollaboratorPresence& presence, QWidget* parent = nullptr);

    struct Badge {
        QRect rect;
        QString text;    // initials, or "+N"
        QColor color;
        QString toolTip; // "Bob — playhead at 1:15"; the further names for "+N"
    };
    // In drawing order, left to right.
    std::vector<Badge> badges() const;
    // Up to two letters: the first of the first two words, upper-cased; "?" for an empty name.
    static QString initials(const QString& name);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void refresh();
    std::vector<CollaboratorInfo> list_;
};

// Puts the collaborators' badges into the toolbar, before the Publish button.
CollaboratorsView* installCollaboratorsView(EditorToolbar& toolbar, CollaboratorPresence& presence);

} // namespace cutova
