// What the editing engine needs of the preview player model: its player and level meter, and
// the two ways a finished rebuild reaches it. The preview model implements it; the engine holds
// it weakly (a QPointer), so a closed preview simply stops receiving builds. Main thread only.
#pragma once

#include "media/Player.h"
#include "media/PlayerItem.h"

#include <QObject>

#include <memory>

namespace cutova {

class AudioMeterService;

class PreviewTarget : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PreviewTarget() override = default;

    virtual Player* player() const = 0;
    virtual AudioMeterService* audioMeterService() const = 0;

    // Swaps the item into the player in place (or makes a player), seeks to the restore time and
    // resumes playback if it was playing.
    virtual void replacePlayerItem(std::shared_ptr<PlayerItem> item, double restoreTime) = 0;
    // Stops and clears the player, its time and duration: nothing is playable.
    virtual void tearDownPlayer() = 0;
};

} // namespace cutova
