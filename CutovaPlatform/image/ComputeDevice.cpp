/*
 * Runs pixel kernels on the CPU behind a GPU-style call sequence: a kernel is looked up by name,
 * wrapped in a pipeline, and bound with its arguments on an encoder obtained through a queue and a
 * command buffer. The encoder only records; the kernel runs inside commit, split over rows of
 * thread groups. The kernel table is shared by all devices under one mutex, while fault bits
 * belong to a single device. Textures are bound as raw pointers, so callers must keep them alive
 * until commit returns.
 */
#include "image/ComputeDevice.h"

#include "image/CompositeLayers.h"
#include "image/ParallelRows.h"
#include "media/FramePool.h"

#include <cstring>
#include <map>
#include <mutex>

namespace cutova {

namespace {

FramePool& texturePool() {
    // Frame after frame the renderers ask for the same few texture sizes.
    static const std::shared_ptr<FramePool> pool = FramePool::create(32);
    return *pool;
}

struct KernelLibrary {
    std::mutex mutex;
    std::map<QString, KernelFunction> kernels{{QStringLiteral("compositeLayers"), &compositeLayersKernel}};
};
// Allocated once and never deleted, so lookups still work while other statics are destroyed at
// exit.
KernelLibrary& library() {
    static KernelLibrary* l = new KernelLibrary;
    return *l;
}

} // namespace

void ComputeTexture::setCountsWrites(bool on) {
    if (!on) {
        writes_.reset();
        return;
    }
    writes_.reset(new std::atomic<uint16_t>[size_t(width()) * size_t(height())]);
    // Before C++20 a new array of atomics starts with indeterminate values, so each counter is
    // zeroed by hand.
    for (size_t i = 0; i < size_t(width()) * size_t(height()); ++i)
        writes_[i].store(0);
}

int ComputeTexture::writeCount(int x, int y) const {
    return writes_ ? writes_[size_t(y) * size_t(width()) + size_t(x)].load() : 0;
}

// Clips only the right end: on a 100-wide texture, x 96 with count 16 writes 4 pixels, while a
// negative x drops the whole row.
void ComputeTexture::storeRow(int x, int y, const uint8_t* rgba, int count) {
    if (y < 0 || y >= height() || x < 0 || count <= 0) return;
    count = std::min(count, width() - x);
    if (count <= 0) return;
    std::memcpy(row(y) + size_t(x) * 4, rgba, size_t(count) * 4);
    if (writes_)
        for (int i = 0; i < count; ++i)
            writes_[size_t(y) * size_t(width()) + size_t(x + i)].fetch_add(1);
}

void ComputeEncoder::setTexture(ComputeTexture* texture, int index) {
    if (index >= 0 && index < KernelArguments::kSlots) args_.textures[size_t(index)] = texture;
}

// A refused call leaves the slot as it was; shorter data leaves older bytes behind it, so
// byteLengths marks the valid part.
bool ComputeEncoder::setBytes(const void* data, size_t length, int index) {
    if (index < 0 || index >= KernelArguments::kSlots || length > KernelArguments::kMaxBytes) return false;
    std::memcpy(args_.bytes[size_t(index)].data(), data, length);
    args_.byteLengths[size_t(index)] = length;
    return true;
}

// Only the latest dispatch is kept. Negative group counts become 0, which makes commit run no
// kernel.
void ComputeEncoder::dispatchThreadgroups(int groupsX, int groupsY, int threadsX, int threadsY) {
    groupsX_ = std::max(0, groupsX);
    groupsY_ = std::max(0, groupsY);
    threadsX_ = std::max(1, threadsX);
    threadsY_ = std::max(1, threadsY);
    dispatched_ = true;
}

// The pointer aims into this buffer: a second call, or destroying the buffer, ends the earlier
// encoder.
ComputeEncoder* ComputeCommandBuffer::makeComputeEncoder() {
    if (device_->hasFault(ComputeDevice::Fault::encoder)) return nullptr;
    encoder_.emplace();
    return &*encoder_;
}

void ComputeCommandBuffer::commit() {
    if (!encoder_ || !encoder_->dispatched_ || !encoder_->pipeline_) return;
    const ComputeEncoder& e = *encoder_;
    // Each task takes whole rows of thread groups and hands them to the kernel as one block,
    // unclipped (the kernel itself leaves out the threads beyond its output): a kernel walking a
    // block row by row reads each texture in long runs the prefetchers follow, where a 16-wide
    // group would jump to a new row every few pixels.
    const int width = e.groupsX_ * e.threadsX_;
    parallelRows(
        e.groupsY_,
        [&](int begin, int end) {
            // With 16-row groups, a task with begin 2 and end 4 covers rows 32 to 64, end
            // excluded.
            if (width > 0) e.pipeline_(e.args_, 0, begin * e.threadsY_, width, end * e.threadsY_);
        },
        1);
}

std::optional<ComputeCommandBuffer> ComputeCommandQueue::makeCommandBuffer() const {
    if (device_->hasFault(ComputeDevice::Fault::commandBuffer)) return std::nullopt;
    return ComputeCommandBuffer(device_);
}

std::shared_ptr<ComputeDevice> ComputeDevice::systemDefault() {
    static const std::shared_ptr<ComputeDevice> device = create();
    return device;
}

void ComputeDevice::registerKernel(const QString& name, KernelFunction function) {
    std::lock_guard lock(library().mutex);
    library().kernels[name] = function;
}

std::optional<ComputeFunctionHandle> ComputeDevice::makeFunction(const QString& name) const {
    if (hasFault(Fault::library) || hasFault(Fault::function)) return std::nullopt;
    std::lock_guard lock(library().mutex);
    const auto it = library().kernels.find(name);
    if (it == library().kernels.end()) return std::nullopt;
    return ComputeFunctionHandle{name, it->second};
}

std::optional<ComputePipeline> ComputeDevice::makePipeline(const ComputeFunctionHandle& function,
                                                           ComputeError* error) const {
    if (hasFault(Fault::pipeline) || !function.function) {
        if (error)
            error->description =
                QStringLiteral("Compute function \"%1\" could not be compiled for this device.")
                    .arg(function.name);
        return std::nullopt;
    }
    return ComputePipeline{function, 1024};
}

// shared_from_this needs the device to be owned by a shared_ptr, as create() ensures; the queue
// then keeps it alive.
std::optional<ComputeCommandQueue> ComputeDevice::makeCommandQueue() {
    if (hasFault(Fault::commandQueue)) return std::nullopt;
    return ComputeCommandQueue(shared_from_this());
}

ComputeTexturePtr ComputeDevice::makeTexture(const TextureDescriptor& d) const {
    if (hasFault(Fault::texture) || d.pixelFormat != kPixelFormatRGBA8Unorm || d.width <= 0 || d.height <= 0)
        return nullptr;
    QImage storage = texturePool().acquire(QSize(d.width, d.height), QImage::Format_RGBA8888_Premultiplied);
    if (storage.isNull()) return nullptr;
    // Moved, because a QImage still sharing the pixels here would make bits() in the constructor
    // copy them.
    return std::make_shared<ComputeTexture>(std::move(storage));
}

// Faults combine as bits: texture and encoder give 16 + 64 = 80, and clearing texture leaves 64.
void ComputeDevice::setFault(Fault fault, bool on) {
    if (on)
        faults_.fetch_or(uint32_t(fault));
    else
        faults_.fetch_and(~uint32_t(fault));
}

} // namespace cutova
