// ComputeDevice: the compute device of the frame renderers, run on the CPU. It always exists
// (systemDefault()); it offers kernels by name, RGBA8 textures, command queues and buffers, and
// compute encoders that dispatch a kernel in 16 × 16 thread groups over the shared row pool.
// A command buffer runs its work when committed; waitUntilCompleted then returns at once.
// Every creation step can be made to fail by a test hook (setFault), so callers' fallbacks can
// be exercised. Devices are shared (std::shared_ptr); any thread.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cutova {

// RGBA with 8-bit normalised channels, the only texture format.
inline constexpr int kPixelFormatRGBA8Unorm = 70;
// Shader read (1) | shader write (2) | render target (4).
inline constexpr int kTextureUsageReadWriteTarget = 7;

struct TextureDescriptor {
    int width = 0;
    int height = 0;
    int pixelFormat = kPixelFormatRGBA8Unorm;
    int usage = kTextureUsageReadWriteTarget;
};

// A 2-D RGBA8 texture, premultiplied, row 0 at the top of the picture. Pixels from the frame
// pool; not cleared on creation.
class ComputeTexture {
  public:
    explicit ComputeTexture(QImage storage)
        : storage_(std::move(storage)), pixels_(storage_.bits()), bytesPerLine_(storage_.bytesPerLine()) {}
    int width() const { return storage_.width(); }
    int height() const { return storage_.height(); }
    uchar* row(int y) { return pixels_ + y * bytesPerLine_; }
    const uchar* row(int y) const { return pixels_ + y * bytesPerLine_; }
    // The pixels as an RGBA8888_Premultiplied frame (shared, not copied).
    const QImage& frame() const { return storage_; }
    QImage& frame() { return storage_; }

    // Test instrument: while on, every pixel write through storeRow is counted.
    void setCountsWrites(bool on);
    int writeCount(int x, int y) const;
    // Kernels write their output rows through this: `count` pixels from x on row y.
    void storeRow(int x, int y, const uint8_t* rgba, int count);

  private:
    QImage storage_;
    uchar* pixels_;
    qsizetype bytesPerLine_;
    std::unique_ptr<std::atomic<uint16_t>[]> writes_;
};
using ComputeTexturePtr = std::shared_ptr<ComputeTexture>;

// What a kernel sees of one dispatch: bound textures and inline bytes by index.
struct KernelArguments {
    static constexpr int kSlots = 8;
    static constexpr size_t kMaxBytes = 256;
    std::array<ComputeTexture*, kSlots> textures{};
    std::array<std::array<std::byte, kMaxBytes>, kSlots> bytes{};
    std::array<size_t, kSlots> byteLengths{};
};
// Runs the threads of one rectangle [x0, x1) × [y0, y1) of the grid: a block of whole thread
// groups, possibly reaching past the output.
using KernelFunction = void (*)(const KernelArguments& args, int x0, int y0, int x1, int y1);

struct ComputeError {
    QString description;
};

struct ComputeFunctionHandle {
    QString name;
    KernelFunction function = nullptr;
};
struct ComputePipeline {
    ComputeFunctionHandle function;
    int maxTotalThreadsPerThreadgroup = 1024;
};

class ComputeDevice;

class ComputeEncoder {
  public:
    void setPipeline(const ComputePipeline& pipeline) { pipeline_ = pipeline.function.function; }
    void setTexture(ComputeTexture* texture, int index);
    // Copies up to KernelArguments::kMaxBytes bytes; longer data is refused (returns false).
    bool setBytes(const void* data, size_t length, int index);
    // Records a dispatch of groups × threadsPerGroup threads (x and y; z is always 1).
    void dispatchThreadgroups(int groupsX, int groupsY, int threadsX, int threadsY);
    void endEncoding() {}

  private:
    friend class ComputeCommandBuffer;
    KernelFunction pipeline_ = nullptr;
    KernelArguments args_;
    int groupsX_ = 0, groupsY_ = 0, threadsX_ = 16, threadsY_ = 16;
    bool dispatched_ = false;
};

class ComputeCommandBuffer {
  public:
    explicit ComputeCommandBuffer(std::shared_ptr<ComputeDevice> device) : device_(std::move(device)) {}
    // The encoder of this buffer; none when the device is told to fail here.
    ComputeEncoder* makeComputeEncoder();
    // Runs the recorded dispatch.
    void commit();
    void waitUntilCompleted() {}

  private:
    std::shared_ptr<ComputeDevice> device_;
    std::optional<ComputeEncoder> encoder_;
};

class ComputeCommandQueue {
  public:
    explicit ComputeCommandQueue(std::shared_ptr<ComputeDevice> device) : device_(std::move(device)) {}
    std::optional<ComputeCommandBuffer> makeCommandBuffer() const;

  private:
    std::shared_ptr<ComputeDevice> device_;
};

class ComputeDevice : public std::enable_shared_from_this<ComputeDevice> {
  public:
    // The device every renderer uses by default; never null.
    static std::shared_ptr<ComputeDevice> systemDefault();
    static std::shared_ptr<ComputeDevice> create() { return std::make_shared<ComputeDevice>(); }

    // Adds a kernel to the built-in library (at start-up, before any device looks it up).
    static void registerKernel(const QString& name, KernelFunction function);

    // The kernel of that name in the built-in library, or none.
    std::optional<ComputeFunctionHandle> makeFunction(const QString& name) const;
    // Fails (with a description) only through the test hook.
    std::optional<ComputePipeline> makePipeline(const ComputeFunctionHandle& function,
                                                ComputeError* error) const;
    std::optional<ComputeCommandQueue> makeCommandQueue();
    // An RGBA8 texture of the descriptor's size; none for an empty size, another pixel format,
    // or through the test hook.
    ComputeTexturePtr makeTexture(const TextureDescriptor& descriptor) const;

    // Test hooks: each step can be made to fail.
    enum class Fault : uint32_t {
        library = 1,
        function = 2,
        pipeline = 4,
        commandQueue = 8,
        texture = 16,
        commandBuffer = 32,
        encoder = 64
    };
    void setFault(Fault fault, bool on);
    bool hasFault(Fault fault) const { return (faults_.load() & uint32_t(fault)) != 0; }

  private:
    std::atomic<uint32_t> faults_{0};
};

} // namespace cutova
