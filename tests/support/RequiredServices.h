// The services the tests start for themselves (an X server, its XTEST extension, a sound server, a
// session manager). On a developer's machine that lacks one, the tests that need it are skipped
// with the reason. Where every one is installed on purpose, CI (scripts/setup installs them all),
// a service that is missing or does not start is a fault of that environment, and the tests that
// needed it fail instead: a green run must have run them.
#pragma once

#include <QString>

#include <functional>

namespace cutova::test {

// Whether every service must be there: $CI is set (to anything but "false" or "0"), or
// $CUTOVA_TEST_SERVICES_REQUIRED is 1 (.ci/run sets it).
inline bool servicesRequired() {
    if (qEnvironmentVariable("CUTOVA_TEST_SERVICES_REQUIRED") == QLatin1String("1")) return true;
    const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != QLatin1String("false") && ci != QLatin1String("0");
}

// What tells a test it failed for want of a service: the test main sets it (the benches, which
// use the same servers outside any test, leave it unset).
inline std::function<void(const QString& reason)>& unavailableServiceReporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

// Reports that a service is unavailable, for `reason`: a failure of the running test (or of its
// suite's set-up) where services are required, nothing elsewhere. The test then skips as it
// would anyway, and counts as failed where it was reported.
inline void reportUnavailableService(const QString& reason) {
    if (servicesRequired() && unavailableServiceReporter()) unavailableServiceReporter()(reason);
}

} // namespace cutova::test
