#include "model/ParameterAnimation.h"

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
    out.frequency = r.required<double>("frequency");
    out.amplitude = r.required<double>("amplitude");
    out.phase = r.required<double>("phase");
    out.minValue = r.required<double>("minValue");
    out.maxValue = r.required<double>("maxValue");
}

} // namespace cutova
