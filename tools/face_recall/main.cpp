// Measures the face stage of automatic reframing: how often a real face of 80–120 px on a busy,
// moving, grainy, compressed picture is found at the analysis' samples, at 1080p and 4K, and how
// often a photograph with no face shows one.
//
//   face_recall make  <folder> <seeds> [first seed]  clips made with ffmpeg, their samples read
//                                                    as the analysis reads them, kept as PNG
//   face_recall score <folder>                       the samples through the face stage (and the
//                                                    vouching between samples); recall, phantoms
//                                                    and the face stage's CPU time per sample
//   face_recall clips <folder>                       the same clips through the whole analysis
//   face_recall photos                               scikit-image's photographs without a face
//   face_recall pans <folder> [count] [first seed]   slow pans over them through the whole analysis
//   face_recall cpu <folder>                         the face stage's time per kept sample
//   face_recall boxes <picture>                      what each stage reports on one picture
// SHOW=1 with score lists the faces found at each missed sample.
//
// Faces: the astronaut and the cameraman of scikit-image's samples, the faces of its LFW subset
// (25 × 25, enlarged); with DRAWN=1 at make, the drawn face of the benchmarks. Backgrounds:
// ffmpeg's busy test sources, scikit-image's textures and photographs.
#include "analysis/AutoReframeService.h"
#include "media/Asset.h"
#include "media/AssetReader.h"
#include "vision/SubjectDetection.h"

#include "../../tests/support/SyntheticFace.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTextStream>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <cstring>

using namespace cutova;

namespace {

const QString kPhotos = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data");

// A face picture and where the face is in it (pixels).
struct FaceSource {
    QString name;
    QImage picture;
    QRectF face;
};

// Reads the NumPy array by hand: a header, then 25 × 25 doubles per picture, row after row. A file
// that cannot be opened gives an empty list.
std::vector<QImage> lfwFaces() {
    QFile f(kPhotos + "/lfw_subset.npy");
    std::vector<QImage> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray all = f.readAll();
    // The header's length is a little-endian 16-bit number at bytes 8 and 9, and the values start
    // right after the header. A length of 118 puts them at byte 10 + 118 = 128.
    const int headerLength = uchar(all[8]) | (uchar(all[9]) << 8);
    const char* data = all.constData() + 10 + headerLength;
    // The first hundred are faces, the rest not.
    for (int i = 0; i < 100; ++i) {
        QImage img(25, 25, QImage::Format_ARGB32);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 25; ++x) {
                // Copied byte by byte because the data need not be aligned for a double. Picture
                // 2, row 3, column 4 is value 2 × 625 + 75 + 4 = 1329, at byte 10632 of the data.
                double v;
                std::memcpy(&v, data + 8 * (i * 625 + y * 25 + x), 8);
                // Values run from 0 to 1: 0.5 becomes 127.5 and rounds to 128. The clamp keeps a
                // value slightly outside that range from wrapping into another grey.
                const int g = std::clamp(int(std::lround(v * 255)), 0, 255);
                img.setPixel(x, y, qRgb(g, g, g));
            }
        out.push_back(img);
    }
    return out;
}

// makeClip() relies on this order: the astronaut at 0, the cameraman at 1 and the small faces from
// 2 on, of which it needs at least one.
std::vector<FaceSource> faceSources() {
    std::vector<FaceSource> out;
    // Face rectangles are relative to the cut-out, not to the whole picture: a face at 175, 64 in
    // a cut-out that begins at 150, 40 lies at 25, 24.
    const QImage astronaut(kPhotos + "/astronaut.png");
    // The face in the 512 × 512 picture (eyebrows to chin, cheek to cheek), with hair and helmet around.
    out.push_back({"astronaut", astronaut.copy(150, 40, 170, 190).convertToFormat(QImage::Format_ARGB32),
                   QRectF(175 - 150, 64 - 40, 99, 99)});
    const QImage camera(kPhotos + "/camera.png");
    // score() and clips() compare this name to keep the cameraman out of the recall figures, so it
    // must change there too.
    out.push_back({"camera", camera.copy(150, 40, 150, 180).convertToFormat(QImage::Format_ARGB32),
                   QRectF(30, 60, 75, 90)});
    const auto lfw = lfwFaces();
    // The whole small picture counts as the face, so the width drawn for a clip is the width of
    // the whole tile.
    for (size_t i = 0; i < lfw.size(); ++i)
        out.push_back({QStringLiteral("lfw%1").arg(i), lfw[i], QRectF(0, 0, 25, 25)});
    return out;
}

// %1 and %2 take the frame size and %3 the seed; an entry without %3 looks the same for each seed
// of one frame size. makeClip() draws one index over this table and the next together, so adding,
// removing or moving an entry changes which background a seed gets.
const char* const kLavfi[] = {
    "cellauto=s=%1x%2:rule=110:random_fill_ratio=0.5:r=24:seed=%3",
    "cellauto=s=%1x%2:rule=30:random_fill_ratio=0.4:r=24:seed=%3",
    "mandelbrot=s=%1x%2:r=24",
    "testsrc2=s=%1x%2:r=24",
    "life=s=%1x%2:mold=10:r=24:ratio=0.3:seed=%3",
    "sierpinski=s=%1x%2:r=24:seed=%3",
    "rgbtestsrc=s=%1x%2:r=24",
    "zoneplate=s=%1x%2:r=24:kt2=10:kx2=40:ky2=40",
};
const char* const kBackPhotos[] = {"gravel.png", "grass.png", "brick.png", "coffee.png", "chelsea.png", "rocket.jpg",
                                   "motorcycle_left.png", "hubble_deep_field.jpg", "coins.png", "page.png"};

// What was drawn for one clip, and so the truth its samples are judged by. It travels from make()
// to score() and clips() through clips.txt. A seed of -1 marks a clip that ffmpeg did not make.
struct Clip {
    int seed = 0;
    int width = 1920, height = 1080;
    QString face, background;
    double faceWidth = 100; // source pixels
    // x0 and y0 place the pasted picture at time zero; the face itself lies faceLeft and faceTop
    // further in. The speeds are in pixels per second.
    double x0 = 0, y0 = 0, vx = 0, vy = 0; // face box top-left at t, pixels
    double grain = 0;
    int crf = 23;
    double facePictureWidth = 0, faceLeft = 0, faceTop = 0, faceHeight = 0; // in the pasted picture
};

bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-y", "-nostdin", "-v", "error"} + args);
    // Waits without a time limit, since a 4K encode can be slow.
    p.waitForFinished(-1);
    if (p.exitCode() != 0) std::fprintf(stderr, "ffmpeg: %s\n", p.readAllStandardError().constData());
    return p.exitCode() == 0;
}

// Draws everything about a clip from its seed, pastes the face over a moving or still background
// and encodes two seconds of it. The order of the draws is part of the result: one more or one
// less shifts each value after it, and a seed then no longer makes the same clip.
Clip makeClip(const QDir& folder, int seed, const std::vector<FaceSource>& faces) {
    // The generator gives the same numbers everywhere, but std::uniform_real_distribution may
    // differ between standard libraries, so a seed repeats a clip exactly just with the same one.
    std::mt19937 random(seed * 7919 + 17);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    Clip c;
    c.seed = seed;
    // Odd seeds give 4K and even seeds 1080p, so a run of consecutive seeds covers both sizes.
    const bool uhd = seed % 2;
    c.width = uhd ? 3840 : 1920;
    c.height = uhd ? 2160 : 1080;
    // A quarter of the draws take the astronaut, a quarter the cameraman and half one of the small
    // faces. It is drawn even when DRAWN makes it unused.
    const int kind = int(random() % 4);
    FaceSource drawn;
    if (getenv("DRAWN")) {
        // The benchmark's drawn face at a contrast of 0.25 to 0.6, its oval cheek to cheek.
        drawn = {"drawn", cutova::test::syntheticFace(200, uniform(0.25, 0.6)).convertToFormat(QImage::Format_ARGB32),
                 QRectF(16, 60, 168, 168)};
    }
    const FaceSource& source = drawn.picture.isNull() ? (kind == 0 ? faces[0]
                                                         : kind == 1 ? faces[1]
                                                                     : faces[2 + random() % (faces.size() - 2)])
                                                      : drawn;
    c.face = source.name;
    c.faceWidth = uniform(80, 120);
    // The scale comes from the face, not from the cut-out. A face 99 px wide that is to be 110 px
    // gives k = 1.111, and the astronaut's 170 × 190 cut-out becomes 189 × 211.
    const double k = c.faceWidth / source.face.width();
    QImage pasted = source.picture.scaled(int(std::lround(source.picture.width() * k)),
                                          int(std::lround(source.picture.height() * k)), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
    // Some faces in softer light: contrast lowered around their mean.
    const double contrast = drawn.picture.isNull() ? uniform(0.5, 1.0) : 1.0;
    // With a contrast of 1.0, as for the drawn face, the condition fails at once and the picture
    // stays as it is.
    for (int y = 0; contrast < 1 && y < pasted.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(pasted.scanLine(y));
        for (int x = 0; x < pasted.width(); ++x) {
            // Pulls each channel towards 128: at a contrast of 0.5, 200 becomes 164 and 0 becomes
            // 64.
            auto f = [&](int v) { return std::clamp(int(128 + (v - 128) * contrast), 0, 255); };
            line[x] = qRgb(f(qRed(line[x])), f(qGreen(line[x])), f(qBlue(line[x])));
        }
    }
    // The face box is scaled like the picture and stays relative to it; truthAt() adds the
    // picture's position at the wanted time.
    c.faceLeft = source.face.x() * k;
    c.faceTop = source.face.y() * k;
    c.faceHeight = source.face.height() * k;
    const QString facePath = folder.filePath(QStringLiteral("face-%1.png").arg(seed));
    pasted.save(facePath);
    // Taken from the width for both axes: 76.8 px at 1080p.
    const double margin = 0.04 * c.width;
    c.vx = uniform(-1, 1) * 0.06 * c.width; // per second
    c.vy = uniform(-1, 1) * 0.04 * c.height;
    // The start leaves room for two seconds of movement, so that the pasted picture stays inside
    // the margins to the end. With vx = -50, a frame 1920 wide and a picture 189 wide, the start
    // is drawn from 76.8 to 1554.2 and then moved right by 100. At its leftmost it ends at 76.8,
    // and at its rightmost it begins with its right edge at 1843.2.
    c.x0 = uniform(margin, c.width - margin - pasted.width() - std::abs(c.vx) * 2) + (c.vx < 0 ? -c.vx * 2 : 0);
    c.y0 = uniform(margin, c.height - margin - pasted.height() - std::abs(c.vy) * 2) + (c.vy < 0 ? -c.vy * 2 : 0);
    c.grain = uniform(0, 14);
    // Gives 18 to 29; a higher number means stronger compression.
    c.crf = 18 + int(random() % 12);
    QStringList args;
    // One index over both tables: with eight sources and ten photographs, 10 picks the third
    // photograph.
    const int back = int(random() % (std::size(kLavfi) + std::size(kBackPhotos)));
    if (back < int(std::size(kLavfi))) {
        c.background = QString::fromLatin1(kLavfi[back]).arg(QString::number(c.width), QString::number(c.height), QString::number(seed));
        args << "-f" << "lavfi" << "-t" << "2" << "-i" << c.background;
    } else {
        c.background = QString::fromLatin1(kBackPhotos[back - std::size(kLavfi)]);
        args << "-loop" << "1" << "-framerate" << "24" << "-t" << "2" << "-i" << kPhotos + "/" + c.background;
    }
    args << "-loop" << "1" << "-framerate" << "24" << "-i" << facePath;
    // The background is enlarged to cover the frame and cropped, and the face slides over it with
    // ffmpeg's time t. The noise comes after the overlay, so the grain lies on the face as well as
    // on the background. The face picture loops without end, so shortest=1 and the output's -t
    // stop the clip at two seconds.
    const QString graph =
        QStringLiteral("[0]scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,format=yuv420p[b];"
                       "[b][1]overlay=x='%3+%4*t':y='%5+%6*t':shortest=1,noise=alls=%7:allf=t,format=yuv420p")
            .arg(c.width)
            .arg(c.height)
            .arg(c.x0, 0, 'f', 1)
            .arg(c.vx, 0, 'f', 2)
            .arg(c.y0, 0, 'f', 1)
            .arg(c.vy, 0, 'f', 2)
            .arg(int(c.grain));
    args << "-filter_complex" << graph << "-t" << "2" << "-c:v" << "libx264" << "-preset" << "veryfast" << "-crf"
         << QString::number(c.crf) << "-g" << "24" << folder.filePath(QStringLiteral("clip-%1.mp4").arg(seed));
    // make() skips a clip marked this way, so it never reaches clips.txt.
    if (!runFfmpeg(args)) c.seed = -1;
    return c;
}

// The face's centre and width, normalised with y up, at time t.
struct Truth {
    double x, y, width;
};
// Turns pixels from the top left into fractions from the bottom left. In a 1920 × 1080 frame, a
// face 100 px wide and high with its corner at 860, 490 has its centre at 910, 540. That gives x =
// 0.474, y = 0.5 and a width of 0.052.
Truth truthAt(const Clip& c, double t) {
    const double left = c.x0 + c.vx * t + c.faceLeft, top = c.y0 + c.vy * t + c.faceTop;
    return {(left + c.faceWidth / 2) / c.width, 1 - (top + c.faceHeight / 2) / c.height, c.faceWidth / c.width};
}

// The order of the fields must match readClips(). They are parted by spaces, so spaces inside the
// background become underscores. Real numbers keep the stream's default six significant digits, so
// 1234.5678 reads back as 1234.57.
void writeClip(QTextStream& out, const Clip& c) {
    out << c.seed << ' ' << c.width << ' ' << c.height << ' ' << c.faceWidth << ' ' << c.x0 << ' ' << c.y0 << ' '
        << c.vx << ' ' << c.vy << ' ' << c.faceLeft << ' ' << c.faceTop << ' ' << c.faceHeight << ' ' << c.grain << ' '
        << c.crf << ' ' << c.face << ' ' << QString(c.background).replace(' ', '_') << '\n';
}

std::vector<Clip> readClips(const QDir& folder) {
    std::vector<Clip> out;
    QFile f(folder.filePath("clips.txt"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        Clip c;
        in >> c.seed >> c.width >> c.height >> c.faceWidth >> c.x0 >> c.y0 >> c.vx >> c.vy >> c.faceLeft >> c.faceTop >>
            c.faceHeight >> c.grain >> c.crf >> c.face >> c.background;
        // The newline after the last clip is still unread, so one more pass begins; its failed
        // read ends the list here instead of adding an empty clip. A damaged line ends the list in
        // the same way.
        if (in.status() != QTextStream::Ok || c.face.isEmpty()) break;
        out.push_back(c);
    }
    return out;
}

// Keeps the pictures the analysis looks at.
class Recorder final : public SubjectDetector {
  public:
    explicit Recorder(std::shared_ptr<SubjectDetector> inner) : inner_(std::move(inner)) {}
    // One picture per call of faces(), in call order. make() pairs picture i with keypoint i,
    // which holds as long as the analysis calls faces() once for each sample.
    std::vector<QImage> pictures;
    std::vector<NormalizedBox> faces(const QImage& frame) override {
        // A deep copy, so the kept picture does not depend on the frame's memory after the call.
        pictures.push_back(frame.copy());
        return inner_->faces(frame);
    }
    std::vector<NormalizedBox> people(const QImage& f) override { return inner_->people(f); }
    std::vector<NormalizedBox> salientObjects(const QImage& f) override { return inner_->salientObjects(f); }

  private:
    std::shared_ptr<SubjectDetector> inner_;
};

// Times face calls.
class Timed final : public SubjectDetector {
  public:
    explicit Timed(std::shared_ptr<SubjectDetector> inner) : inner_(std::move(inner)) {}
    // Processor seconds added up over the calls. std::clock() counts the whole process, so work
    // spread over several threads can add up to more than the time that passed.
    double cpu = 0;
    int calls = 0;
    std::vector<NormalizedBox> faces(const QImage& frame) override {
        const std::clock_t start = std::clock();
        auto out = inner_->faces(frame);
        cpu += double(std::clock() - start) / CLOCKS_PER_SEC;
        ++calls;
        return out;
    }
    std::vector<NormalizedBox> people(const QImage& f) override { return inner_->people(f); }
    std::vector<NormalizedBox> salientObjects(const QImage& f) override { return inner_->salientObjects(f); }

  private:
    std::shared_ptr<SubjectDetector> inner_;
};

// A sample counts as found when either the primary point or the focus point lies within half a
// face width of the true centre. The factor 9 / 16 turns a fraction of the height into the same
// unit as one of the width. For a face 0.05 wide the limit is 0.025: a y off by 0.04 counts as
// 0.0225 and passes, while an x off by 0.03 does not.
bool foundAt(const SubjectKeypoint& k, const Truth& truth) {
    // Outside this range the point does not count as a find, however close it lies.
    if (k.confidence < 0.5 || k.confidence > 1.0) return false;
    return std::hypot(k.primaryX - truth.x, (k.primaryY - truth.y) * 9 / 16) < 0.5 * truth.width ||
           std::hypot(k.focusX - truth.x, (k.focusY - truth.y) * 9 / 16) < 0.5 * truth.width;
}

int make(const QDir& folder, int seeds, int first) {
    const auto faces = faceSources();
    // The list is appended to, so runs with other seeds add up in one folder. Making a seed again
    // adds a second line for it, and its samples are then counted twice.
    QFile list(folder.filePath("clips.txt"));
    if (!list.open(QIODevice::Append)) return 1;
    QTextStream out(&list);
    auto detector = std::make_shared<Recorder>(makeOpenCVSubjectDetector());
    for (int seed = first; seed < first + seeds; ++seed) {
        const Clip c = makeClip(folder, seed, faces);
        if (c.seed < 0) continue;
        // The recorder is shared by the clips of a run; without this, picture 0 would still be the
        // first clip's.
        detector->pictures.clear();
        const auto keypoints = AutoReframeService::sampleKeypoints(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("clip-%1.mp4").arg(seed))), 0.5, *detector);
        if (!keypoints) continue;
        // Sample n is at n × 0.5 s (no cuts in these clips); the last picture is not kept.
        for (size_t i = 0; i < keypoints.value().size() && i < detector->pictures.size(); ++i)
            detector->pictures[i].save(folder.filePath(QStringLiteral("sample-%1-%2.png").arg(seed).arg(i)));
        // Written after the samples are saved and flushed at once, so an interrupted run does not
        // list a clip whose pictures are missing.
        writeClip(out, c);
        out.flush();
        std::printf("seed %d made\n", seed);
        std::fflush(stdout);
    }
    return 0;
}

// Through detectSubject and the vouching, as sampleKeypoints does.
int score(const QDir& folder) {
    // The timed detector serves just the calls the analysis itself makes. The plain one below
    // answers the extra questions, so these do not count in the time per sample.
    auto timed = std::make_shared<Timed>(makeOpenCVSubjectDetector());
    // Index 0 is 1080p and 1 is 4K, here and in the other pairs by size.
    int samples[2] = {}, found[2] = {}, wrong[2] = {};
    // For each size: samples looked at, samples with a box near the face, samples where such a box
    // was confirmed.
    int stage[2][3] = {};
    auto plain = makeOpenCVSubjectDetector();
    // The cameraman's clips, then his samples with a confirmed face.
    int profile[2] = {};
    for (const Clip& c : readClips(folder)) {
        // The cameraman is seen from the side, which no frontal detector finds: told apart.
        if (c.face == "camera") {
            ++profile[0];
            for (int i = 0; i < 4; ++i) {
                const QImage frame(folder.filePath(QStringLiteral("sample-%1-%2.png").arg(c.seed).arg(i)));
                const Truth truth = truthAt(c, i * 0.5);
                for (const NormalizedBox& f : plain->faces(frame))
                    if (f.confirmed && std::hypot(f.midX() - truth.x, (f.midY() - truth.y) * 9 / 16) < 0.5 * truth.width) {
                        // Counted once per sample, even if several boxes lie on the face.
                        ++profile[1];
                        break;
                    }
            }
            continue;
        }
        const int k = c.width > 2000;
        // The keypoints and doubtful faces of one clip. They begin empty for each clip, so nothing
        // from one film vouches for another.
        AutoReframeService::Keypoints keypoints;
        std::vector<NormalizedBox> doubtfulBefore;
        int missedHere = 0;
        for (int i = 0;; ++i) {
            const QImage frame(folder.filePath(QStringLiteral("sample-%1-%2.png").arg(c.seed).arg(i)));
            // The number of samples is not stored; the first missing picture ends the clip.
            if (frame.isNull()) break;
            std::vector<NormalizedBox> doubtful;
            // Fetched anew on each pass, because push_back() below may move the keypoints and
            // leave an older pointer dangling.
            const SubjectKeypoint* before = keypoints.empty() ? nullptr : &keypoints.back();
            {
                // Which stage lets the face through: the first cascade, the confirmation.
                const Truth truth = truthAt(c, i * 0.5);
                // Any box near the true centre sets the first; the second needs one that is near
                // and confirmed, so its count can never be the higher of the two.
                bool near = false, sure = false;
                for (const NormalizedBox& f : plain->faces(frame))
                    if (std::hypot(f.midX() - truth.x, (f.midY() - truth.y) * 9 / 16) < 0.5 * truth.width) {
                        near = true;
                        sure = sure || f.confirmed;
                    }
                ++stage[k][0];
                stage[k][1] += near;
                stage[k][2] += sure;
            }
            const SubjectKeypoint kp = AutoReframeService::detectSubject(*timed, frame, i * 0.5, before, &doubtful);
            // Sees the earlier keypoints and the previous sample's doubtful faces next to the new
            // keypoint, so it must run before that keypoint is appended and before doubtfulBefore
            // is replaced.
            AutoReframeService::vouchForFaces(keypoints, doubtfulBefore, kp);
            keypoints.push_back(kp);
            doubtfulBefore = std::move(doubtful);
        }
        // Counting waits until the clip's last sample has been through the vouching.
        for (const SubjectKeypoint& kp : keypoints) {
            const Truth truth = truthAt(c, kp.mediaTime);
            ++samples[k];
            if (foundAt(kp, truth)) ++found[k];
            else {
                if (getenv("SHOW")) {
                    // The sample's number from its time: 1.5 s gives 3.1 and so 3. The added 0.1
                    // keeps a time a hair under the half second from falling to the number before.
                    const QImage frame(folder.filePath(QStringLiteral("sample-%1-%2.png").arg(c.seed).arg(int(kp.mediaTime * 2 + 0.1))));
                    // Offsets and widths are printed in face widths, so a box at a distance under
                    // 0.5 lies on the face and a w of 1.00 has its true width.
                    std::printf("    seed %d t %.1f conf %.2f:", c.seed, kp.mediaTime, kp.confidence);
                    for (const NormalizedBox& f : plain->faces(frame))
                        std::printf(" [%s dx %.1f dy %.1f w %.2f]", f.confirmed ? "C" : "u", (f.midX() - truth.x) / truth.width,
                                    (f.midY() - truth.y) * 9 / 16 / truth.width, f.width / truth.width);
                    std::printf("\n");
                }
                ++missedHere;
                // A miss with an accepted confidence means that the analysis settled on something
                // else; other misses found nothing to take.
                if (kp.confidence >= 0.5 && kp.confidence <= 1.0) ++wrong[k];
            }
        }
        if (missedHere)
            std::printf("  seed %d %dp %s %.0f px on %s grain %.0f crf %d: missed %d of %zu\n", c.seed, c.height,
                        qPrintable(c.face), c.faceWidth, qPrintable(c.background.left(30)), c.grain, c.crf, missedHere,
                        keypoints.size());
    }
    for (int k : {0, 1})
        std::printf("%s: found at %d of %d samples (%.1f %%), another face at %d\n", k ? "4K" : "1080p", found[k],
                    samples[k], 100.0 * found[k] / std::max(1, samples[k]), wrong[k]);
    for (int k : {0, 1})
        std::printf("%s pictures: the first cascade finds the face in %d of %d, confirmed in %d\n", k ? "4K" : "1080p",
                    stage[k][1], stage[k][0], stage[k][2]);
    std::printf("the cameraman (a three-quarter view), %d clips: confirmed at %d samples\n", profile[0], profile[1]);
    std::printf("face stage: %.1f ms CPU per sample over %d samples\n", 1000 * timed->cpu / std::max(1, timed->calls),
                timed->calls);
    return 0;
}

// Unlike score(), this reads the video files again, so decoding, the choice of sample times and
// everything after them are part of the result. Both judge a keypoint with foundAt() against the
// same truth.
int clips(const QDir& folder) {
    auto detector = makeOpenCVSubjectDetector();
    int samples[2] = {}, found[2] = {};
    for (const Clip& c : readClips(folder)) {
        // The cameraman is seen from the side, which no frontal detector finds.
        if (c.face == "camera") continue;
        const int k = c.width > 2000;
        const auto keypoints = AutoReframeService::sampleKeypoints(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("clip-%1.mp4").arg(c.seed))), 0.5, *detector);
        // A clip that cannot be analysed is left out of the totals and does not count as missed.
        if (!keypoints) continue;
        int missedHere = 0;
        for (const SubjectKeypoint& kp : keypoints.value()) {
            ++samples[k];
            // Uses the time the analysis reports, so the truth follows the face even where a
            // sample is not exactly on a half second.
            const Truth truth = truthAt(c, kp.mediaTime);
            const bool hit = foundAt(kp, truth);
            if (qEnvironmentVariableIsSet("SHOW"))
                std::printf("    seed %d t %.3f conf %.2f %s: at %.3f,%.3f, face %.3f,%.3f\n", c.seed,
                            kp.mediaTime, kp.confidence, hit ? "found" : "missed", kp.primaryX, kp.primaryY,
                            truth.x, truth.y);
            found[k] += hit;
            missedHere += !hit;
        }
        if (missedHere)
            std::printf("  seed %d %dp %s %.0f px on %s grain %.0f crf %d: missed %d of %zu\n", c.seed,
                        c.height, qPrintable(c.face), c.faceWidth, qPrintable(c.background.left(30)), c.grain,
                        c.crf, missedHere, keypoints.value().size());
    }
    for (int k : {0, 1})
        std::printf("%s: found at %d of %d samples (%.1f %%)\n", k ? "4K" : "1080p", found[k], samples[k],
                    100.0 * found[k] / std::max(1, samples[k]));
    return 0;
}

// scikit-image's photographs and drawings without a face.
QStringList facelessPhotos() {
    // pans() draws an index into this list, so changing its length or order changes which
    // photograph a seed pans over.
    return {"brick.png",
            "cell.png",
            "chelsea.png",
            "clock_motion.png",
            "coffee.png",
            "coins.png",
            "grass.png",
            "gravel.png",
            "horse.png",
            "hubble_deep_field.jpg",
            "ihc.png",
            "microaneurysms.png",
            "moon.png",
            "motorcycle_left.png",
            "motorcycle_right.png",
            "page.png",
            "retina.jpg",
            "rocket.jpg",
            "text.png",
            "color.png",
            "logo.png",
            "phantom.png",
            "chessboard_RGB.png",
            "block.png",
            "bw_text.png",
            "checker_bilevel.png"};
}

// Each photograph without a face, whole and in crops, in colour and grey, at the sizes 1080p and 4K
// frames are looked at: how many show a face the analysis would take (a confirmed one).
int photos() {
    auto timed = std::make_shared<Timed>(makeOpenCVSubjectDetector());
    const QStringList names = facelessPhotos();
    int pictures = 0, confirmed = 0, any = 0;
    for (const QString& name : names) {
        const QImage photo(kPhotos + "/" + name);
        // A photograph that is not installed is skipped and does not enter the totals.
        if (photo.isNull()) continue;
        // Eight frames per photograph: two widths, colour and grey, whole and enlarged.
        for (const int width : {960, 1280})
            for (const bool grey : {false, true})
                for (const double zoom : {1.0, 1.6}) {
                    // At a width of 960 and a zoom of 1.6 the photograph is enlarged to cover 1536
                    // × 864, and the middle 960 × 540 is kept.
                    const int w = int(width * zoom), h = w * 9 / 16;
                    // Grey frames go through an 8-bit format and back, so the detector gets the
                    // same pixel format in both cases.
                    QImage frame = photo.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32)
                                       .convertToFormat(QImage::Format_ARGB32)
                                       .scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                    // Scaling by expanding leaves the picture at least as large as asked, so the
                    // crop stays inside it even for a tall photograph.
                    frame = frame.copy((frame.width() - width) / 2, (frame.height() - width * 9 / 16) / 2, width,
                                       width * 9 / 16);
                    ++pictures;
                    const auto faces = timed->faces(frame);
                    // Both counters count frames, not boxes: a frame with three faces adds one.
                    any += !faces.empty();
                    const long sure = std::count_if(faces.begin(), faces.end(), [](auto& f) { return f.confirmed; });
                    if (sure) {
                        ++confirmed;
                        std::printf("  %s %d%s zoom %.1f: %ld confirmed\n", qPrintable(name), width,
                                    grey ? " grey" : "", zoom, sure);
                    }
                }
    }
    std::printf("photographs: a confirmed face in %d of %d, any face in %d; %.1f ms CPU per picture\n", confirmed,
                pictures, any, 1000 * timed->cpu / std::max(1, timed->calls));
    return 0;
}

// Slow pans over photographs without a face, made once into `folder` (`count` clips from seed
// `first`: photograph, colour or grey, enlargement and direction drawn from the seed) and then
// run through the whole analysis: the samples at which a face is reported, per clip.
int pans(const QDir& folder, int count, int first) {
    for (int seed = first; seed < first + count; ++seed) {
        const QString clip = folder.filePath(QStringLiteral("pan-%1.mp4").arg(seed));
        // A clip already there is kept and gets no new line in the list, so PHOTO and ZOOM act
        // just on clips made in this run.
        if (QFile::exists(clip)) continue;
        std::mt19937 draw{unsigned(seed)};
        // PHOTO= names the one photograph to pan over.
        const QStringList names = facelessPhotos();
        // Drawn even when PHOTO replaces it, so that the tone, direction and zoom of a seed stay
        // the same with and without it.
        QString photo = names[int(draw() % names.size())];
        if (qEnvironmentVariableIsSet("PHOTO")) photo = qEnvironmentVariable("PHOTO");
        const bool grey = draw() % 2;
        // The whole way in pixels over the four seconds: -180 to 180 across and -120 to 120 down.
        const int dx = int(draw() % 361) - 180, dy = int(draw() % 241) - 120;
        // From 1.00 to 1.99.
        double zoom = 1.0 + (draw() % 100) / 100.0;
        if (qEnvironmentVariableIsSet("ZOOM")) zoom = qEnvironmentVariable("ZOOM").toDouble();
        // Halving and doubling as integers makes the sizes even, which yuv420p needs: 3151 becomes
        // 3150. At a zoom of 1 the picture is 2300 × 1400, which leaves 190 px beside and 160 px
        // above the 1920 × 1080 window, more than the longest pan. A ZOOM under 1 eats into that
        // room.
        const int w = int(2300 * zoom) / 2 * 2, h = int(1400 * zoom) / 2 * 2;
        // The window starts in the middle and has moved by the full dx and dy at t = 4.
        const QString graph =
            QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,"
                           "crop=1920:1080:x='(iw-1920)/2+%3*t/4':y='(ih-1080)/2+%4*t/4'%5,format=yuv420p")
                .arg(w)
                .arg(h)
                .arg(dx)
                .arg(dy)
                .arg(grey ? QStringLiteral(",hue=s=0") : QString());
        runFfmpeg({"-loop", "1", "-framerate", "30", "-t", "4", "-i", kPhotos + "/" + photo, "-vf", graph,
                   "-c:v", "libx264", "-crf", "20", clip});
        QFile list(folder.filePath("pans.txt"));
        if (list.open(QIODevice::Append))
            QTextStream(&list) << seed << ' ' << photo << ' ' << (grey ? "grey" : "colour") << ' ' << zoom
                               << '\n';
    }
    // Read back from the list instead of kept in memory, so clips made by earlier runs are
    // measured too.
    QFile list(folder.filePath("pans.txt"));
    if (!list.open(QIODevice::ReadOnly)) return 1;
    auto detector = makeOpenCVSubjectDetector();
    int samples = 0, withFace = 0, clips = 0;
    QTextStream in(&list);
    while (!in.atEnd()) {
        int seed = 0;
        QString photo, tone;
        double zoom = 0;
        in >> seed >> photo >> tone >> zoom;
        if (in.status() != QTextStream::Ok || photo.isEmpty()) break;
        // The list may hold seeds of other runs; those outside the range asked for are passed
        // over.
        if (seed < first || seed >= first + count) continue;
        const auto keypoints = AutoReframeService::sampleKeypoints(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("pan-%1.mp4").arg(seed))), 0.5, *detector);
        if (!keypoints) continue;
        ++clips;
        int faces = 0;
        for (const SubjectKeypoint& k : keypoints.value()) {
            // Comparing for equality works because 0.5 and 1.0 have exact binary values.
            faces += k.confidence == 0.5 || k.confidence == 1.0; // 0.6 is the people stage's
            if (qEnvironmentVariableIsSet("SHOW"))
                std::printf("    %.2f s: %.1f at %.3f, %.3f, %.3f wide\n", k.mediaTime, k.confidence,
                            k.primaryX, k.primaryY, 2 * k.primaryHalfWidth);
        }
        if (faces)
            std::printf("  seed %d %s %s zoom %.2f: faces at %d of %zu samples\n", seed, qPrintable(photo),
                        qPrintable(tone), zoom, faces, keypoints.value().size());
        samples += int(keypoints.value().size());
        withFace += faces;
    }
    // The share printed is of samples without a face, so higher is better here.
    std::printf("pans: faces at %d of %d samples of %d clips (%.1f %% without)\n", withFace, samples, clips,
                100.0 * (samples - withFace) / std::max(samples, 1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Needs no folder, so it is handled before the check on the number of arguments.
    if (args.size() >= 2 && args[1] == "photos") return photos();
    if (args.size() >= 3 && args[1] == "cpu") {
        // The face stage alone on every kept sample, twice over.
        auto detector = makeOpenCVSubjectDetector();
        // Split by the width of the kept pictures, which are smaller than the video frames. Each
        // group needs at least one picture, so the folder should come from both even and odd
        // seeds.
        std::vector<QImage> pictures[2];
        for (const QString& name : QDir(args[2]).entryList({"sample-*.png"}))
            if (const QImage p(QDir(args[2]).filePath(name)); !p.isNull()) pictures[p.width() > 1000].push_back(p);
        for (int k : {0, 1}) {
            // An untimed first call, so that any one-off cost of starting up does not enter the
            // average.
            detector->faces(pictures[k].front());
            const std::clock_t start = std::clock();
            const auto wall = std::chrono::steady_clock::now();
            for (int round = 0; round < 2; ++round)
                for (const QImage& p : pictures[k]) detector->faces(p);
            // Two rounds over the pictures, so ten pictures count as 20 calls.
            const double n = 2.0 * pictures[k].size();
            std::printf("%s pictures (%d wide): %.1f ms CPU, %.1f ms wall per picture\n", k ? "4K" : "1080p",
                        pictures[k].front().width(), 1000 * double(std::clock() - start) / CLOCKS_PER_SEC / n,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count() / n);
            // The weaker stages, which a sample whose faces are in doubt asks as well.
            const std::clock_t weaker = std::clock();
            for (const QImage& p : pictures[k]) {
                detector->people(p);
                detector->salientObjects(p);
            }
            std::printf("  people and saliency: %.1f ms CPU per picture\n",
                        1000 * double(std::clock() - weaker) / CLOCKS_PER_SEC / pictures[k].size());
        }
        return 0;
    }
    if (args.size() >= 2 && args[1] == "probe") {
        auto d = makeOpenCVSubjectDetector();
        // Prints the boxes in pixels with y down, the form in which the face rectangles of
        // faceSources() are written.
        for (const char* n : {"astronaut.png", "camera.png"}) {
            const QImage img(kPhotos + "/" + n);
            for (const NormalizedBox& b : d->faces(img))
                std::printf("%s: x %.0f y %.0f w %.0f h %.0f %d\n", n, b.x * img.width(), (1 - b.y - b.height) * img.height(),
                            b.width * img.width(), b.height * img.height(), b.confirmed);
        }
        return 0;
    }
    if (args.size() >= 3 && args[1] == "boxes") {
        // What each stage reports on one picture, in its pixels (y down).
        auto d = makeOpenCVSubjectDetector();
        const QImage img(args[2]);
        // Boxes have their origin at the bottom left, so the top edge is 1 - y - height: in a
        // picture 512 high, a box with y 0.5 and height 0.25 starts at pixel 128.
        auto print = [&](const char* stage, const std::vector<NormalizedBox>& boxes) {
            for (const NormalizedBox& b : boxes)
                std::printf("%s: x %.0f y %.0f w %.0f h %.0f%s\n", stage, b.x * img.width(),
                            (1 - b.y - b.height) * img.height(), b.width * img.width(),
                            b.height * img.height(), b.confirmed ? "" : " (unconfirmed)");
        };
        print("face", d->faces(img));
        print("person", d->people(img));
        print("salient", d->salientObjects(img));
        return 0;
    }
    // The modes below work in a folder; those that need none or read a single picture have
    // returned by now.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: face_recall make|score|clips <folder> [seeds] [first]\n");
        return 2;
    }
    QDir folder(args[2]);
    folder.mkpath(".");
    // 20 clips from seed 1 unless told otherwise. Text that is not a number reads as 0, so a
    // mistyped count makes nothing.
    if (args[1] == "make") return make(folder, args.size() > 3 ? args[3].toInt() : 20, args.size() > 4 ? args[4].toInt() : 1);
    if (args[1] == "score") return score(folder);
    if (args[1] == "clips") return clips(folder);
    if (args[1] == "pans")
        return pans(folder, args.size() > 3 ? args[3].toInt() : 40, args.size() > 4 ? args[4].toInt() : 1);
    // An unknown mode ends like a usage error, without a message.
    return 2;
}
