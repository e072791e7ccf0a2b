// The layer-compositing kernel "compositeLayers": textures 0 (background), 1 to 5 (layers in
// drawing order, lowest first) and 6 (output, written once per pixel inside it); buffer 0 holds
// five 16-byte LayerConfig records, buffer 1 the layer count (int32). Layers are blended in order
// over the background on premultiplied RGBA8 with the W3C formulas of BlendMath; inactive records
// are skipped; threads outside the output texture write nothing.
#pragma once

#include "image/BlendMath.h"
#include "image/ComputeDevice.h"

#include <cstdint>

namespace cutova {

// One layer's record in buffer 0 (little-endian, 16 bytes).
struct LayerConfig {
    int32_t blendMode = 0; // kernel blend code, below
    float opacity = 0;     // 0 to 1; a layer sends 1
    int32_t isActive = 0;  // 1 for a layer
    int32_t padding = 0;
    bool operator==(const LayerConfig&) const = default;
};
static_assert(sizeof(LayerConfig) == 16);

inline constexpr int kCompositeLayerSlots = 5;

// The kernel's blend codes; any other code blends as normal.
enum class LayerBlendCode : int32_t {
    normal = 0,
    multiply = 1,
    screen = 2,
    overlay = 3,
    darken = 4,
    lighten = 5,
    colorDodge = 6,
    colorBurn = 7,
    softLight = 8,
    hardLight = 9,
    difference = 10,
    exclusion = 11,
    luminosity = 12
};
inline constexpr int kLayerBlendCodeCount = 13;

BlendFormula blendFormula(LayerBlendCode code);

void compositeLayersKernel(const KernelArguments& args, int x0, int y0, int x1, int y1);

// Test hook: whether the kernel may blend eight pixels a vector (AVX2) where the processor has
// it; on by default. Either way the bytes are the same. Returns whether the processor has it.
bool setCompositeLayersWideVectors(bool on);

} // namespace cutova
