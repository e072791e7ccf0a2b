/*
 * Each function fills in an alert sheet, has it deleted on close, opens it without blocking and
 * returns it. The returned pointer is good only while the sheet is open, so a caller that keeps it
 * longer should hold it in a QPointer.
 */
#include "app/AppDelegateAlerts.h"

#include "design/AlertSheet.h"
#include "design/DesignSystem.h"

#include <QWidget>

namespace cutova {

AlertSheet* askToJoinSharedProject(QWidget* window, const QString& question, std::function<void(bool agreed)> answer) {
    // "No" is the default: joining shows this user's changes to other people, so it takes a
    // deliberate click on "Yes".
    auto* sheet = new AlertSheet({.symbol = QStringLiteral("link"),
                                  .title = QStringLiteral("Join Shared Project"),
                                  .message = question,
                                  .symbolColor = CutovaColors::accent()},
                                 {{QStringLiteral("Yes")}, {QStringLiteral("No"), AlertSheet::Role::cancel}}, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The index follows the order of the button list above: "Yes" is 0 and gives true, "No" is 1
    // and gives false. Putting another button ahead of "Yes" would turn that one into the consent.
    QObject::connect(sheet, &AlertSheet::buttonChosen, sheet,
                     [answer = std::move(answer)](int index) { answer(index == 0); });
    sheet->open();
    return sheet;
}

AlertSheet* reportApplicationProblem(QWidget* window, const QString& message) {
    auto* sheet = new AlertSheet({.symbol = QStringLiteral("exclamationmark.triangle.fill"),
                                  .title = QStringLiteral("Cutova"),
                                  .message = message},
                                 {{QStringLiteral("OK"), AlertSheet::Role::cancel}}, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace cutova
