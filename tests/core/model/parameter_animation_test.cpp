/*
 * Checks that a parameter animation stores its six fields for each waveform and that decoding
 * demands them. The first test walks the enum's own case list, so a newly added waveform is
 * round-tripped as well once the expected count is raised. The second feeds broken documents and
 * checks the error kind and key.
 */
#include "model/ParameterAnimation.h"
#include "ModelTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

TEST(ParameterAnimation, EveryWaveformRoundTripsWithSixKeys) {
    // Fails when a waveform is added or removed, as a prompt to look at the stored names too.
    ASSERT_EQ(allCases<Waveform>().size(), 10u);
    for (const auto& entry : allCases<Waveform>()) {
        SCOPED_TRACE(entry.raw);
        // minValue above maxValue is valid and kept.
        const ParameterAnimation a{entry.value, 2.5, 0.75, 3.141592653589793, 0.02, -0.02};
        // The phase has sixteen significant digits, so a writer that shortened doubles would break
        // the equality after decoding.
        expectStableCoding(a);
        EXPECT_EQ(writtenKeys(encodeJson(a).value()),
                  keyList({"waveform", "frequency", "amplitude", "phase", "minValue", "maxValue"}));
    }
}

TEST(ParameterAnimation, DecodeRules) {
    // Three ways of lacking a usable number give three errors: an absent key is keyNotFound, a
    // null is valueNotFound, and a boolean is typeMismatch.
    expectDecodeRules<ParameterAnimation>({
        {"complete", R"({"waveform":"perlinNoise","frequency":1,"amplitude":1,"phase":0,"minValue":0,"maxValue":1})",
         true},
        {"phase missing", R"({"waveform":"sine","frequency":1,"amplitude":1,"minValue":0,"maxValue":1})", false,
         CodingErrorKind::keyNotFound, "phase"},
        {"waveform case differs", R"({"waveform":"Sine","frequency":1,"amplitude":1,"phase":0,"minValue":0,"maxValue":1})",
         false, CodingErrorKind::dataCorrupted, "waveform"},
        {"frequency null", R"({"waveform":"sine","frequency":null,"amplitude":1,"phase":0,"minValue":0,"maxValue":1})",
         false, CodingErrorKind::valueNotFound, "frequency"},
        {"amplitude wrong type", R"({"waveform":"sine","frequency":1,"amplitude":true,"phase":0,"minValue":0,"maxValue":1})",
         false, CodingErrorKind::typeMismatch, "amplitude"},
    });
    EXPECT_EQ(enumFromRaw<Waveform>(u"Sine"), std::nullopt);
}
