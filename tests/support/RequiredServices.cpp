/*
 * Turns an unavailable service into a GoogleTest failure where the environment requires services;
 * ADD_FAILURE is non-fatal, so the caller carries on.
 */
#include "support/RequiredServices.h"

#include <gtest/gtest.h>

namespace cutova::test {

bool servicesRequired() {
    if (qEnvironmentVariable("CUTOVA_TEST_SERVICES_REQUIRED") == QLatin1String("1")) return true;
    // Trimmed and lowered, so " False " counts as false.
    const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != QLatin1String("false") && ci != QLatin1String("0");
}

void reportUnavailableService(const QString& reason) {
    if (servicesRequired())
        ADD_FAILURE() << "Every service the tests start is required here (CI), but: " << reason.toStdString();
}

} // namespace cutova::test
