// The seam to the platform's open and folder panels: the app state describes the panel and gets
// the answer later, so the core never touches widgets and tests script the user's choice. The
// application supplies the Qt implementation.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

struct OpenPanelRequest {
    QString title;
    QString message;
    QString prompt; // the accept button's text
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    QStringList allowedExtensions; // without dots; empty allows every file
    // Filters the panel offers in this order, each "Label (*.a *.b)"; the first is chosen at first.
    QStringList nameFilters;
    bool operator==(const OpenPanelRequest&) const = default;
};

class PanelProvider {
  public:
    virtual ~PanelProvider() = default;

    // Shows the panel without blocking and returns. `completion` runs later on the main thread
    // with the chosen URL, or nothing when the user cancels.
    virtual void presentOpenPanel(const OpenPanelRequest& request,
                                  std::function<void(std::optional<QUrl>)> completion) = 0;

    // The multiple-selection form: every chosen URL in the panel's order, or nothing when the user
    // cancels. Panels that choose one URL only answer it as a list of one.
    virtual void presentOpenPanelForURLs(const OpenPanelRequest& request,
                                         std::function<void(std::optional<std::vector<QUrl>>)> completion) {
        presentOpenPanel(request, [completion = std::move(completion)](std::optional<QUrl> url) {
            if (url)
                completion(std::vector<QUrl>{*url});
            else
                completion(std::nullopt);
        });
    }
};

} // namespace cutova
