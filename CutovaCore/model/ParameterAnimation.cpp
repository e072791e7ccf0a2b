/*
 * Stores an oscillator as JSON and reads it back under the same six keys. The waveform travels as
 * its raw-value name, not its position, so reordering the enumerators keeps stored documents
 * readable.
 */
#include "model/ParameterAnimation.h"
#include "model/DocumentLimits.h"

namespace cutova {

JsonValue toJson(const ParameterAnimation& a) {
    return JsonObjectBuilder()
        .add("waveform", a.waveform)
        .add("frequency", a.frequency)
        .add("amplitude", a.amplitude)
        .add("phase", a.phase)
        .add("minValue", a.minValue)
        .add("maxValue", a.maxValue);
}

void fromJson(const JsonNode& node, ParameterAnimation& out) {
    JsonObjectReader r(node);
    out.waveform = r.required<Waveform>("waveform");
    out.frequency = requiredValue(r, "frequency");
    out.amplitude = requiredValue(r, "amplitude");
    out.phase = requiredValue(r, "phase");
    out.minValue = requiredValue(r, "minValue");
    out.maxValue = requiredValue(r, "maxValue");
}

} // namespace cutova
