// The editor window's left sidebar: a bar of five tabs (Media, Effects, Music, Transitions,
// History) over the panel of the selected tab. The selected tab is the window's stored
// "leftPanelTab" setting, handed in as a published value the sidebar reads and writes; only the
// selected tab's panel exists, built afresh on every switch, so what must outlive a switch lives
// in the view models. Clicking the selected tab again changes nothing.
//
// Titles are never clipped: when the bar is too narrow for all five titles at their natural
// width, every tab shows its symbol alone (the title becomes its tooltip). Main thread only.
#pragma once

#include "editor/EditorSettings.h"
#include "foundation/Published.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace cutova {

class AppState;
class MediaLibraryViewModel;
class ThumbnailService;
class TimelineViewModel;

class SidebarTabButton : public QAbstractButton {
    Q_OBJECT
  public:
    SidebarTabButton(QString symbol, QString title, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }
    // Width of symbol, gap and title at their natural sizes.
    int naturalWidth() const;
    QString title() const { return title_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString symbol_;
    QString title_;
    bool selected_ = false;
    bool compact_ = false;
};

class LeftSidebarView : public QWidget {
    Q_OBJECT
  public:
    LeftSidebarView(Published<LeftPanelTab>& selectedTab, AppState& appState, MediaLibraryViewModel& mediaLibraryVM,
                    TimelineViewModel& timelineVM, ThumbnailService* thumbnails, QWidget* parent = nullptr);

    // The tab buttons in order, and the panel shown now.
    const std::vector<SidebarTabButton*>& tabButtons() const { return tabs_; }
    QWidget* currentPanel() const { return panel_; }
    LeftPanelTab shownTab() const { return shown_; }
    // True while the tabs show symbols alone.
    bool isCompact() const { return compact_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showTab(LeftPanelTab tab);
    void updateCompact();
    QWidget* buildPanel(LeftPanelTab tab);

    Published<LeftPanelTab>& selectedTab_;
    AppState& appState_;
    MediaLibraryViewModel& mediaLibraryVM_;
    TimelineViewModel& timelineVM_;
    ThumbnailService* thumbnails_;
    QVBoxLayout* column_ = nullptr;
    QWidget* tabBar_ = nullptr;
    std::vector<SidebarTabButton*> tabs_;
    QWidget* panel_ = nullptr;
    LeftPanelTab shown_ = LeftPanelTab::media;
    bool compact_ = false;
};

} // namespace cutova
