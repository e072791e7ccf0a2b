// The row across the top of the editor: back to the projects, the project's title over the save
// indicator, the Text, Marker, Captions and Record chips, the toggles of the left panel, the
// inspector and the audio meter (accent while shown), and the Publish and Export buttons. Every
// button calls one operation or sets one flag; Captions, Record and Publish are disabled (with a
// tooltip saying so) while the sheet behind them does not exist yet, never a silent no-op.
// Owned by the editor window; main thread only.
#pragma once

#include <QWidget>

class QLabel;

namespace cutova {

class AppState;
class EditorCommands;
class EditorSettings;
class PlainButton;
class PreviewViewModel;
class SaveIndicatorView;
class WallClock;

struct EditorToolbarAvailability {
    bool captions = false; // the auto-caption sheet exists
    bool record = false;   // the recording sheet exists
    bool publish = false;  // the publishing sheet exists
    bool exportSheet = false;
};

class EditorToolbar : public QWidget {
    Q_OBJECT
  public:
    EditorToolbar(AppState& appState, PreviewViewModel& previewVM, EditorSettings& settings, EditorCommands& commands,
                  const WallClock& clock, EditorToolbarAvailability availability, QWidget* parent = nullptr);

    PlainButton* backButton() const { return back_; }
    QLabel* title() const { return title_; }
    SaveIndicatorView* saveIndicator() const { return saveIndicator_; }
    PlainButton* textChip() const { return text_; }
    PlainButton* markerChip() const { return marker_; }
    PlainButton* captionsChip() const { return captions_; }
    PlainButton* recordChip() const { return record_; }
    PlainButton* sidebarToggle() const { return sidebarToggle_; }
    PlainButton* inspectorToggle() const { return inspectorToggle_; }
    PlainButton* meterToggle() const { return meterToggle_; }
    PlainButton* publishButton() const { return publish_; }
    PlainButton* exportButton() const { return export_; }
    QWidget* middleGroup() const { return middle_; }
    // Places the word on a running export before the Publish and Export buttons.
    void setExportStatus(QWidget* view);
    QWidget* exportStatus() const { return exportStatus_; }

  private:
    PlainButton* back_;
    QLabel* title_;
    SaveIndicatorView* saveIndicator_;
    QWidget* middle_;
    PlainButton* text_;
    PlainButton* marker_;
    PlainButton* captions_;
    PlainButton* record_;
    PlainButton* sidebarToggle_;
    PlainButton* inspectorToggle_;
    PlainButton* meterToggle_;
    PlainButton* publish_;
    PlainButton* export_;
    QWidget* exportStatus_ = nullptr;
};

} // namespace cutova
