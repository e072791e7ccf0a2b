/*
 * Finds the cameras, microphones and system audio that can be captured, and picks a camera mode
 * for a quality preset. Cameras come from probing the /dev/video* nodes through V4L2, audio
 * sources from libavdevice's pulse input, and each is returned with the input format and device
 * name that address it. The modes probed from a camera are what the preset functions later choose
 * from. An environment variable replaces the hardware with lavfi test sources.
 */
#include "capture/CaptureDevice.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cutova {

namespace {

QSize presetSize(CapturePreset preset) {
    switch (preset) {
    case CapturePreset::high: return {1920, 1080};
    case CapturePreset::medium: return {640, 480};
    case CapturePreset::hd1280x720: return {1280, 720};
    case CapturePreset::hd1920x1080: return {1920, 1080};
    case CapturePreset::uhd3840x2160: return {3840, 2160};
    }
    return {};
}

// Distance as a ratio of pixel counts, so half and double the pixels are equally far: 1280x720
// against 1920x1080 gives ln 2.25, about 0.81. Neither size may be empty, since the logarithm of 0
// is infinite.
double pixelDistance(QSize a, QSize b) {
    return std::abs(std::log(double(a.width()) * a.height()) - std::log(double(b.width()) * b.height()));
}

// `modes` must not be empty. For a 640x480 target, 1280x720 (3 times the pixels) beats 320x240 (a
// quarter). On a tie the earlier mode stays.
QSize nearestMode(const QList<QSize>& modes, QSize target) {
    QSize best = modes.front();
    for (const QSize& m : modes)
        if (pixelDistance(m, target) < pixelDistance(best, target)) best = m;
    return best;
}

QList<QSize> v4l2Modes(const QString& path) {
    QList<QSize> modes;
    // A node that cannot be opened yields no modes, so cameras() leaves it out.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return modes;
    v4l2_fmtdesc fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends each enumeration by failing the ioctl past the last index. Several pixel
    // formats can report the same size, hence the duplicate checks.
    for (fmt.index = 0; ::ioctl(fd, VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = fmt.pixelformat;
        for (size.index = 0; ::ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const QSize s(int(size.discrete.width), int(size.discrete.height));
                if (!modes.contains(s)) modes.append(s);
            } else {
                // A stepwise or continuous range is described by a single entry, so common sizes
                // are tested against its maximum and the loop ends.
                for (QSize s : {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080), QSize(3840, 2160)})
                    if (s.width() <= int(size.stepwise.max_width) && s.height() <= int(size.stepwise.max_height) &&
                        !modes.contains(s))
                        modes.append(s);
                break;
            }
        }
    }
    v4l2_capability cap{};
    // device_caps describes this node, capabilities the whole device; the latter serves when the
    // driver leaves device_caps at zero.
    const bool capture = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
                         ((cap.device_caps ? cap.device_caps : cap.capabilities) & V4L2_CAP_VIDEO_CAPTURE);
    ::close(fd);
    if (!capture) modes.clear();
    std::sort(modes.begin(), modes.end(),
              [](QSize a, QSize b) { return qint64(a.width()) * a.height() > qint64(b.width()) * b.height(); });
    return modes;
}

QString v4l2Name(const QString& path) {
    QFile f(QStringLiteral("/sys/class/video4linux/%1/name").arg(QFileInfo(path).fileName()));
    if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll()).trimmed();
    return path;
}

struct PulseSource {
    QString name, description;
};

QList<PulseSource> pulseSources() {
    QList<PulseSource> out;
    // Must come before the lookup, which finds only registered devices; a libavdevice built
    // without pulse gives an empty list.
    avdevice_register_all();
    const AVInputFormat* pulse = av_find_input_format("pulse");
    if (!pulse) return out;
    AVDeviceInfoList* list = nullptr;
    if (avdevice_list_input_sources(pulse, nullptr, nullptr, &list) >= 0 && list) {
        for (int i = 0; i < list->nb_devices; ++i)
            out.append({QString::fromUtf8(list->devices[i]->device_name),
                        QString::fromUtf8(list->devices[i]->device_description)});
    }
    avdevice_free_list_devices(&list);
    return out;
}

} // namespace

// `high` takes the largest mode within 1920x1080, or the smallest of all when every mode exceeds
// that: 3840x2160 and 1280x720 give 1280x720. Other presets take their exact size, else the
// nearest.
QSize captureModeForPreset(const QList<QSize>& modes, CapturePreset preset) {
    if (modes.isEmpty()) return {};
    if (preset == CapturePreset::high) {
        QSize best;
        for (const QSize& m : modes)
            if (m.width() <= 1920 && m.height() <= 1080 &&
                (best.isEmpty() || qint64(m.width()) * m.height() > qint64(best.width()) * best.height()))
                best = m;
        if (!best.isEmpty()) return best;
        return *std::min_element(modes.begin(), modes.end(), [](QSize a, QSize b) {
            return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
        });
    }
    const QSize target = presetSize(preset);
    if (modes.contains(target)) return target;
    return nearestMode(modes, target);
}

// `high` and `medium` accept whatever mode the camera has; the fixed sizes need an exact match
// here, although captureModeForPreset would settle for the nearest.
bool deviceSupportsPreset(const CaptureDevice& device, CapturePreset preset) {
    if (preset == CapturePreset::high || preset == CapturePreset::medium) return !device.modes.isEmpty();
    return device.modes.contains(presetSize(preset));
}

namespace CaptureDeviceList {

// "devices" fakes cameras and microphones but leaves systemAudio() real; "1" fakes all three.
bool usesSyntheticDevices() {
    const QByteArray mode = qgetenv("CUTOVA_SYNTHETIC_CAPTURE");
    return mode == "1" || mode == "devices";
}

QList<CaptureDevice> cameras() {
    if (usesSyntheticDevices())
        return {{"synthetic:camera", "Test Camera", CaptureMediaType::video, "lavfi", "testsrc2",
                 {QSize(1280, 720), QSize(640, 480), QSize(320, 240)}}};
    QList<CaptureDevice> out;
    // QDir::System is needed because device nodes are not regular files. Names sort as text, so
    // video10 precedes video2.
    const QStringList nodes = QDir("/dev").entryList({"video*"}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& node : nodes) {
        const QString path = "/dev/" + node;
        const QList<QSize> modes = v4l2Modes(path);
        if (modes.isEmpty()) continue; // metadata nodes and output-only devices
        out.append({"v4l2:" + path, v4l2Name(path), CaptureMediaType::video, "v4l2", path, modes});
    }
    return out;
}

QList<CaptureDevice> microphones() {
    if (usesSyntheticDevices())
        return {{"synthetic:microphone", "Test Microphone", CaptureMediaType::audio, "lavfi",
                 "sine=frequency=440:sample_rate=48000", {}}};
    QList<CaptureDevice> out;
    for (const PulseSource& s : pulseSources()) {
        if (s.name.endsWith(".monitor")) continue; // sink monitors are system audio, not microphones
        out.append({"pulse:" + s.name, s.description.isEmpty() ? s.name : s.description, CaptureMediaType::audio,
                    "pulse", s.name, {}});
    }
    return out;
}

// Finding a monitor shows that system audio can be captured; the address returned is the default
// monitor's alias, not that source's name. Without one the result is a default-constructed device.
CaptureDevice systemAudio() {
    if (qgetenv("CUTOVA_SYNTHETIC_CAPTURE") == "1")
        return {"synthetic:system", "Test System Audio", CaptureMediaType::audio, "lavfi",
                "sine=frequency=220:sample_rate=48000", {}};
    for (const PulseSource& s : pulseSources())
        if (s.name.endsWith(".monitor"))
            return {"pulse:@DEFAULT_MONITOR@", s.description, CaptureMediaType::audio, "pulse", "@DEFAULT_MONITOR@", {}};
    return {};
}

} // namespace CaptureDeviceList

} // namespace cutova
