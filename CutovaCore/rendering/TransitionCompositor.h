// TransitionCompositor: the custom compositor of every video composition the builder makes,
// for preview and export alike. One instance serves a whole render from several render threads
// at once: each request is drawn synchronously on its calling thread and finished before
// startRequest returns. The instance keeps only what every request shares (the image context,
// the compute device, its command queue and the "compositeLayers" pipeline), fixed at creation;
// everything of a frame is local to its request. The effects hook and the still cache are set
// before the first request and not changed while requests run.
//
// Requests fail only with errors of the domain "TransitionCompositor": −1 "Invalid instruction
// type", −2 (empty render size, no output frame), −3 (transition frame, no output frame), −5
// (ordinary frame, no output frame).
#pragma once

#include "rendering/CompositionRecords.h"
#include "image/CompositeLayers.h"
#include "image/ComputeDevice.h"
#include "image/Image.h"
#include "image/ImageContext.h"
#include "image/StillImageCache.h"
#include "media/VideoComposition.h"
#include "model/BlendMode.h"
#include "rendering/LayerEffects.h"

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class TransitionCompositor : public VideoCompositor {
  public:
    static inline const QString kErrorDomain = QStringLiteral("TransitionCompositor");
    static constexpr int kMaxLayers = kCompositeLayerSlots;

    // On the system's compute device.
    TransitionCompositor();
    // On `device` (tests pass one with failure hooks set). Without the "compositeLayers" kernel
    // the compositor still draws every frame, laying the layers over each other without blend
    // modes; a pipeline that cannot be built prints one line to standard output.
    explicit TransitionCompositor(std::shared_ptr<ComputeDevice> device);

    // The factory a video composition names.
    static VideoCompositorFactory factory();

    void renderContextChanged(QSizeF) override {}
    void startRequest(VideoCompositionRequest& request) override;

    // A new texture from `descriptor` holding `image` rendered over `rect` (its size truncated);
    // none when the texture, a command buffer or the render cannot be had (a failed render
    // prints one line to standard output). With `rowsAlike` the caller vouches that every row of
    // `image` over `rect` is the same (a colour over the whole of it): one row is drawn and repeated.
    // With `firstBandOnly` only the rows of its first band are drawn (see VideoCompositionRequest::
    // isRehearsal).
    ComputeTexturePtr renderImageToTexture(const Image& image, const TextureDescriptor& descriptor,
                                           const ImageRect& rect, bool rowsAlike = false,
                                           bool firstBandOnly = false) const;

    // The blending kernel's code of a track blend mode; modes the kernel lacks blend as normal.
    static int32_t kernelBlendCode(BlendMode mode);

    // Applies each layer's, transition clip's and adjustment layer's effect list; the effect chain
    // by default.
    void setEffectsHook(LayerEffectsHook hook) { effects_ = std::move(hook); }
    // Where still images come from (the shared cache by default; tests pass their own).
    void setStillImageCache(StillImageCache* cache) { stills_ = cache; }

    const ImageContext& ciContext() const { return context_; }
    ImageContext& ciContext() { return context_; }
    bool hasComputePipeline() const { return pipeline_.has_value(); }
    bool hasCommandQueue() const { return queue_.has_value(); }

  protected:
    // A frame inside a transition entry.
    virtual void renderTransitionFrame(VideoCompositionRequest& request,
                                       const TransitionCompositionInstruction& instruction,
                                       const TransitionTimeRangeEntry& entry, double t,
                                       const ImageRect& renderRect);
    // Any other frame.
    virtual void renderLayeredFrame(VideoCompositionRequest& request,
                                    const TransitionCompositionInstruction& instruction, double t,
                                    const ImageRect& renderRect);

    // The frame's layers in drawing order, each fitted to the canvas with its effects (at most
    // kMaxLayers, with their kernel records); tracks without a frame or readable still image are
    // left out. In a transition frame, `transition` takes the place of the first layer on
    // either of its tracks and the other layers of those tracks draw nothing.
    struct Layers {
        std::vector<Image> images;
        std::vector<LayerConfig> records;
    };
    struct TransitionLayer {
        const TransitionTimeRangeEntry* entry = nullptr;
        Image image;
    };
    Layers collectLayers(const VideoCompositionRequest& request,
                         const TransitionCompositionInstruction& instruction, double t,
                         const ImageRect& renderRect, const TransitionLayer* transition = nullptr) const;
    // A track's picture: its source frame (reoriented by its layer's transform when `orient`)
    // fitted to the canvas, else the still image whose clip covers `time`; empty when neither.
    Image trackImage(const VideoCompositionRequest& request,
                     const TransitionCompositionInstruction& instruction, int32_t trackID,
                     const MediaTime& time, const ImageRect& renderRect, bool orient) const;
    // The adjustment layers over the composite, then the text overlays.
    Image finishComposite(const TransitionCompositionInstruction& instruction, Image composite,
                          const MediaTime& time, const ImageRect& renderRect) const;
    // The layers blended onto the background in one kernel pass, or laid over it without blend
    // modes when there is no pipeline or queue. A layer whose texture cannot be made drops out
    // (its record goes inactive, so the background bound in its slot hides nothing). If the
    // background or output texture, the command buffer or the encoder cannot be made, the
    // background alone. The background is the canvas colour over the render rectangle.
    // When the kernel ran, `kernelOutput` (if given) receives its output frame, of which the
    // returned image is drawn.
    // A rehearsal (`rehearsal`) draws only the first band of each texture and returns the
    // background without blending.
    Image blendLayers(const Image& background, const Layers& layers, const ImageRect& renderRect,
                      QSizeF renderSize, QImage* kernelOutput = nullptr, bool rehearsal = false) const;
    // The layers over the canvas drawn by the image graph itself, where that is the picture the
    // kernel would make of them up to the rounding of its 8-bit textures: at most one layer
    // blends (empty images and inactive records blend nothing), at full opacity, with a formula
    // that over this canvas is source-over. None where the kernel is needed, or where there is no
    // pipeline or queue (blendLayers' fallback draws those).
    // The kernel's textures limit every component to 0…1. `limited` asks for the same limits
    // (one more pass over the pixels), needed where something is laid over the composite;
    // without it, components beyond them are left in the frame, where every consumer limits them
    // as it converts the frame to 8 bits, and the composite is a plain source-over.
    std::optional<Image> directComposite(const Layers& layers, const ColorValue& canvasColor,
                                         const ImageRect& renderRect, bool limited) const;
    // The layers over the canvas: drawn by the image graph where directComposite can, else
    // blended by the kernel, in which case `drawn` is the image returned and `blended` the
    // kernel's output frame it is drawn of.
    Image composeLayers(const VideoCompositionRequest& request,
                        const TransitionCompositionInstruction& instruction, const Layers& layers,
                        const Image& background, const ImageRect& renderRect, QImage& blended,
                        Image& drawn) const;
    // Renders `composite` into a new output frame, a band of rows at a time, and finishes the
    // request; with no frame, the error `missingFrameCode`. `pixels`, when given, is an RGBA8
    // frame that `composite` draws as it is from (0, 0): a frame of its size takes its pixels by a
    // plain conversion. A rehearsal is finished without a frame, having drawn the first band of
    // `composite` unless `rehearsed` (its layers' textures were drawn instead).
    void finishFrame(VideoCompositionRequest& request, const Image& composite, const ImageRect& renderRect,
                     int missingFrameCode, const QImage* pixels = nullptr, bool rehearsed = false) const;

  private:
    // Clip A's or B's picture over the canvas, with its own effects at its own clip time.
    Image preparedTransitionClip(const VideoCompositionRequest& request,
                                 const TransitionCompositionInstruction& instruction,
                                 const TransitionTimeRangeEntry& entry, bool clipA, const Image& background,
                                 double t, const ImageRect& renderRect) const;

    std::shared_ptr<ComputeDevice> device_;
    LayerEffectsHook effects_ = effectChainHook();
    StillImageCache* stills_ = nullptr;
    ImageContext context_;
    std::optional<ComputeCommandQueue> queue_;
    std::optional<ComputePipeline> pipeline_;
};

} // namespace cutova
