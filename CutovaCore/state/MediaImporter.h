// What the app state asks of the media importer: media references made from dropped or chosen
// files. The importer itself (probing files, the import panel) belongs to playback and media
// services; the app state only depends on this interface, so tests pass a fake.
#pragma once

#include "model/MediaReference.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace cutova {

class MediaImporter {
  public:
    virtual ~MediaImporter() = default;

    // Makes one reference per URL it can read, in URL order, leaving out the ones it cannot.
    // `completion` runs later on the main thread, exactly once.
    virtual void importMedia(const std::vector<QUrl>& urls,
                             std::function<void(std::vector<MediaReference>)> completion) = 0;
    // The same, also saying why each left-out file was refused (a sentence for the user naming
    // the file), in URL order. An importer that cannot say gives no reasons.
    virtual void importMediaExplaining(
        const std::vector<QUrl>& urls,
        std::function<void(std::vector<MediaReference>, std::vector<QString> refusals)> completion) {
        importMedia(urls, [completion = std::move(completion)](std::vector<MediaReference> references) {
            completion(std::move(references), {});
        });
    }
};

} // namespace cutova
