// The set-up the cloud tests share: the backend the test is run against (its parameter, "sqlite"
// or "postgresql"), the test skipped with the reason when that backend cannot run here, and names
// of the test's own for its zones and accounts, so no earlier test's records are seen.
#pragma once

#include "support/CloudBackends.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cutova::testing {

class CloudBackendTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() final {
        backend_ = makeBackend(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(backend_) << GetParam();
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        SetUpOnBackend();
    }
    // The test's own set-up, once its backend runs.
    virtual void SetUpOnBackend() {}

    // `base` followed by a number no other test of this process has had.
    static QString freshName(const QString& base) {
        static int taken = 0;
        return base + QString::number(++taken);
    }
    static RecordZoneID freshZone(const QString& base) { return RecordZoneID{freshName(base), {}}; }

    std::unique_ptr<CloudBackend> backend_;
};

// Runs a suite of CloudBackendTest on both backends.
#define CUTOVA_ON_BOTH_CLOUD_BACKENDS(suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite", "postgresql"), \
                             [](const auto& info) { return std::string(info.param); })

} // namespace cutova::testing
