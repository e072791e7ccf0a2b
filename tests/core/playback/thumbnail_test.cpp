/*
 * Exercises the thumbnail service from its sizing and timing arithmetic up to decoded images,
 * filmstrips and saved project pictures. Requests are asynchronous: a test passes an Answer's
 * receiver, waits on it, then inspects the value and what the service kept. Single thumbnails and
 * filmstrip frames are held in separate stores, and tests check that filling one leaves the other
 * alone, while removeThumbnail and clearCache reach into both. Generated clips carry a readable
 * frame index or coloured quadrants, so a test can tell which frame was decoded and whether it is
 * the right way round.
 */
#include "PlaybackTestSupport.h"

#include "core/state/StateTestSupport.h"
#include "playback/ClipMediaCacheLoader.h"
#include "playback/MediaThumbnailService.h"
#include "playback/WaveformService.h"
#include "timeline/ClipMediaMapping.h"

#include <QImageReader>

namespace cutova::testing {
namespace {

TEST(ThumbnailBox, FitsTheLargestRectangleOfTheImagesAspectIn320By180) {
    struct Row {
        QSizeF source;
        QSize box;
    };
    // The scale is the smaller of 320 / width and 180 / height. For 1440 x 1080 that is 1/6,
    // giving 240 x 180; for 100 x 50 it is 3.2, so small images are enlarged to 320 x 160. A zero
    // or negative side gives the default, invalid QSize.
    const Row rows[] = {
        {{1600, 400}, {320, 80}},
        {{1000, 1000}, {180, 180}},
        {{1440, 1080}, {240, 180}},
        {{1920, 1080}, {320, 180}},
        {{100, 50}, {320, 160}},
        {{0, 50}, {}},
        {{50, -1}, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MediaThumbnailService::imageThumbnailSize(row.source), row.box) << row.source.width();
}

TEST(FilmstripTimes, SpacesCountFramesEvenlyOverTheClipsStretch) {
    // Arguments are count, duration and start, and time i is start + i * duration / count. Here
    // the step is 10 / 4 = 2.5, so the times run 2, 4.5, 7, 9.5 and the end of the stretch, 12, is
    // not among them.
    EXPECT_EQ(MediaThumbnailService::filmstripTimes(4, 10, 2), (std::vector<double>{2, 4.5, 7, 9.5}));
    EXPECT_EQ(MediaThumbnailService::filmstripTimes(1, 3, 0), (std::vector<double>{0}));
    // No frames, no length, or a number that is not finite gives an empty list, so callers need
    // not check the values beforehand.
    EXPECT_TRUE(MediaThumbnailService::filmstripTimes(0, 10, 0).empty());
    EXPECT_TRUE(MediaThumbnailService::filmstripTimes(4, 0, 0).empty());
    EXPECT_TRUE(MediaThumbnailService::filmstripTimes(4, -1, 0).empty());
    EXPECT_TRUE(MediaThumbnailService::filmstripTimes(4, std::nan(""), 0).empty());
    EXPECT_TRUE(MediaThumbnailService::filmstripTimes(4, 10, INFINITY).empty());
}

class ThumbnailTest : public ::testing::Test {
  protected:
    // Turns the asynchronous request into a plain call. The answer is an optional inside an
    // optional: the outer one says whether the service answered, the inner one whether there was
    // an image. Both empty cases come back as nullopt, so the EXPECT is what tells a timeout from
    // a file without a thumbnail.
    std::optional<QImage> thumbnailOf(const MediaReference& reference) {
        Answer<std::optional<QImage>> answer;
        service.thumbnail(reference, answer.receiver());
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(std::nullopt);
    }

    MediaFolder media;
    StateEnvironment env;
    // Must stay declared after env: members are constructed in declaration order and this one
    // takes env's storage.
    MediaThumbnailService service{env.storage};
};

TEST_F(ThumbnailTest, ImageFilesAreDrawnIntoTheirBox) {
    struct Row {
        const char* name;
        int width, height;
        QSize box;
    };
    const Row rows[] = {{"wide.png", 1600, 400, {320, 80}}, {"small.jpeg", 100, 50, {320, 160}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MediaReference picture =
            reference(media.picture(row.name, row.width, row.height), MediaType::image, 5);
        const auto image = thumbnailOf(picture);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), row.box);
        EXPECT_TRUE(service.cache().contains(picture.url));
    }
}

// Photos beyond what Qt decodes whole (its 128 MB allocation limit) are decoded scaled to the
// box: left half red, right half blue.
TEST_F(ThumbnailTest, PhotosTooLargeToDecodeWholeGetAThumbnail) {
    struct Row {
        int width, height;
        const char* extension;
        QSize box;
    };
    // At 4 bytes a pixel these need about 191 MB and 138 MB, both past the limit. The box follows
    // from the height: 8660 * 180 / 5774 = 269.97 and 7360 * 180 / 4912 = 269.7, each rounded up
    // to 270.
    for (const Row& row : {Row{8660, 5774, "png", {270, 180}}, Row{7360, 4912, "jpg", {270, 180}}}) {
        SCOPED_TRACE(row.extension);
        const auto image = thumbnailOf(
            reference(fileUrl(test::largeStill(row.width, row.height, row.extension)), MediaType::image, 5));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), row.box);
        // Columns 67 and 202 of 270 sit well away from the colour edge at 135, and the loose
        // thresholds leave room for JPEG loss and scaling.
        const QColor left = image->pixelColor(row.box.width() / 4, row.box.height() / 2);
        const QColor right = image->pixelColor(row.box.width() * 3 / 4, row.box.height() / 2);
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
        EXPECT_GT(right.blue(), 200);
        EXPECT_LT(right.red(), 60);
    }
}

TEST_F(ThumbnailTest, AVideoGivesItsFirstFrameTurnedAsItDisplaysWithinTheBox) {
    const auto upright = thumbnailOf(reference(fileUrl(test::indexedClip()), MediaType::video, 4));
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(320, 180));
    EXPECT_EQ(test::readFrameIndex(*upright), 0);
    const auto turned = thumbnailOf(reference(fileUrl(test::rotatedIndexedClip()), MediaType::video, 4));
    ASSERT_TRUE(turned);
    // Turned upright, the 16:9 picture is limited by its height: 180 * 9 / 16 = 101.25, so 101
    // wide.
    EXPECT_EQ(turned->size(), QSize(101, 180));
}

TEST_F(ThumbnailTest, ASecondRequestWhileOneIsMadeAnswersNothingAndALaterOneTheCachedImage) {
    const MediaReference video = reference(fileUrl(test::indexedClip()), MediaType::video, 4);
    Answer<std::optional<QImage>> first, second;
    service.thumbnail(video, first.receiver());
    // The URL is marked before thumbnail returns, which is what lets the second call below see
    // that a request is already running.
    EXPECT_TRUE(service.isInProgress(video.url));
    service.thumbnail(video, second.receiver());
    ASSERT_TRUE(first.wait() && second.wait());
    EXPECT_TRUE(*first.value);
    // The second caller does get an answer, but an empty one: it is not joined to the running
    // request. A caller that needs the picture has to ask again later.
    EXPECT_FALSE(*second.value);
    EXPECT_FALSE(service.isInProgress(video.url));

    const auto third = thumbnailOf(video);
    ASSERT_TRUE(third);
    // Copies of a QImage share one cacheKey, while a picture decoded afresh would have a new one.
    EXPECT_EQ(third->cacheKey(), first.value->value().cacheKey()); // the cached picture itself
}

TEST_F(ThumbnailTest, AudioAndUnreadableFilesAnswerNothingAndLeaveNoTrace) {
    const MediaReference cases[] = {
        reference(fileUrl(test::stereoTone()), MediaType::audio, 3),
        reference(media.text("broken.mp4"), MediaType::video, 0),
        reference(media.text("broken.png"), MediaType::image, 5),
        reference(media.url("missing.png"), MediaType::image, 5),
        reference(QUrl("https://example.com/a.png"), MediaType::image, 5),
    };
    for (const MediaReference& item : cases) {
        SCOPED_TRACE(item.fileName.toStdString());
        EXPECT_FALSE(thumbnailOf(item));
        // A failure must leave neither a cached entry nor an in-progress mark. A mark left behind
        // would make later requests for the same URL look like duplicates and go unanswered with
        // an image.
        EXPECT_EQ(service.cache().size(), 0u);
        EXPECT_FALSE(service.isInProgress(item.url));
    }
}

TEST_F(ThumbnailTest, TheCacheForgetsTheEarliestInsertionEvenWhenItWasRead) {
    auto url = [](int i) { return QUrl(QStringLiteral("file:///media/%1.png").arg(i)); };
    QImage image(4, 4, QImage::Format_RGB32);
    // Fills the cache to its limit of 100 entries, inserted in the order 0 to 99. The URLs are
    // made up, so a read that succeeds below comes from the cache.
    for (int i = 0; i < 100; ++i)
        service.cacheImage(url(i), image);
    // Read the first one back through the service: reading does not protect it.
    const auto read = thumbnailOf(reference(url(0), MediaType::image, 5));
    ASSERT_TRUE(read);
    service.cacheImage(url(100), image);
    // Entry 101 pushes out exactly one, the earliest inserted. Eviction goes by insertion and not
    // by last use, so the read of url(0) above did not save it.
    EXPECT_EQ(service.cache().size(), 100u);
    EXPECT_FALSE(service.cache().contains(url(0)));

    // Inserting a present URL again moves it from the front of the order to the back. It must not
    // be listed twice, or the older listing could evict the entry too early.
    service.cacheImage(url(1), image);
    EXPECT_EQ(service.cache().order().back(), url(1));
    EXPECT_EQ(std::count(service.cache().order().begin(), service.cache().order().end(), url(1)), 1);
    service.removeThumbnail(url(1));
    EXPECT_FALSE(service.cache().contains(url(1)));
    // Removal has to clear the order as well as the image, so the two keep describing the same
    // set.
    EXPECT_EQ(std::count(service.cache().order().begin(), service.cache().order().end(), url(1)), 0);
    service.clearCache();
    EXPECT_EQ(service.cache().size(), 0u);
}

TEST_F(ThumbnailTest, AFilmstripHasOneSmallFramePerTimeAndLeavesTheThumbnailsAlone) {
    const QUrl clip = fileUrl(test::indexedClip()); // 4 s
    Answer<std::vector<QImage>> strip;
    service.filmstripThumbnails(clip, 4, 2, 1, strip.receiver()); // 1, 1.5, 2, 2.5 s
    ASSERT_TRUE(strip.wait());
    ASSERT_EQ(strip.value->size(), 4u);
    // Strip frames have a box of their own, half the thumbnail's 320 x 180 each way.
    for (const QImage& frame : *strip.value)
        EXPECT_EQ(frame.size(), QSize(160, 90));

    Answer<std::vector<QImage>> none;
    // A request for zero frames is still answered, with an empty list, so the receiver is not left
    // waiting.
    service.filmstripThumbnails(clip, 0, 10, 0, none.receiver());
    ASSERT_TRUE(none.wait());
    EXPECT_TRUE(none.value->empty());
    EXPECT_EQ(service.cache().size(), 0u); // a strip is no thumbnail of its file
}

// A speed-ramped clip's strip shows the frames playing at even steps of its timeline length,
// picked through its speed curve: slow parts do not repeat a frame and fast ones skip none.
TEST_F(ThumbnailTest, ARampedClipsStripFollowsItsSpeedCurve) {
    // The keyframes at 2 and 2.0001 make the speed jump almost at once; without the second, it
    // would climb gradually from 0.5 to 2 over the rest of the clip and the timeline length would
    // not be 5 s.
    Clip ramp(MediaReference(fileUrl(test::indexedClip()), QStringLiteral("indexed.mp4"), 4, MediaType::video),
              0); // frames 0 … 119
    // Slow (0.5x) for its first 2 media seconds, 4 timeline seconds; then 2x for 2: 1 second.
    ramp.speedKeyframes = {SpeedKeyframe(0, 0.5, EasingMode::linear), SpeedKeyframe(2, 0.5, EasingMode::linear),
                           SpeedKeyframe(2.0001, 2, EasingMode::linear), SpeedKeyframe(4, 2, EasingMode::linear)};
    WaveformService waveforms;
    ClipMediaCacheLoader loader(service, waveforms);
    Answer<std::vector<QImage>> strip;
    loader.filmstripWhileWanted(ramp, 5, strip.receiver(), {});
    ASSERT_TRUE(strip.wait());
    std::vector<int> frames;
    for (const QImage& frame : *strip.value)
        frames.push_back(test::readFrameIndex(frame));
    // At timeline 0, 1, 2, 3 and 4 s of its 5: media 0, 0.5, 1, 1.5 and 2 s, frames 0, 15, 30, 45, 60.
    std::vector<int> expected;
    // The clip runs at 30 frames a second. For i = 3 the timeline offset is 3 s, at half speed 1.5
    // s of media, hence frame 45. Even steps through the media would be 0.8 s apart and give 0,
    // 24, 48, 72, 96 instead.
    for (int i = 0; i < 5; ++i)
        expected.push_back(int(std::lround(mediaOffsetForTimelineOffset(ramp, ramp.timelineDuration() * i / 5) * 30)));
    EXPECT_EQ(frames, expected);
    // Holds without the mapping function that produced the expected list, so a repeated frame is
    // caught even if both sides agree.
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;
}

// Clips cut from one file share the frames of the times they both show: one copy of the pixels,
// decoded once. Another file, or the same file once replaced, has frames of its own.
TEST_F(ThumbnailTest, StripsOfOneFileShareTheFramesOfTheTimesTheyShow) {
    const QUrl clip = fileUrl(test::longGopIndexedClip()); // 8 s, frames 0 … 239
    const QUrl other = fileUrl(test::indexedClip());
    const auto stripOf = [&](const QUrl& url, std::int64_t count, double duration, double start) {
        Answer<std::vector<QImage>> strip;
        service.filmstripThumbnails(url, count, duration, start, strip.receiver());
        EXPECT_TRUE(strip.wait());
        return strip.value.value_or(std::vector<QImage>{});
    };
    const auto indices = [](const std::vector<QImage>& strip) {
        std::vector<int> frames;
        for (const QImage& frame : strip)
            frames.push_back(test::readFrameIndex(frame));
        return frames;
    };
    const std::vector<QImage> whole = stripOf(clip, 4, 8, 0); // 0, 2, 4, 6 s
    ASSERT_EQ(indices(whole), (std::vector<int>{0, 60, 120, 180}));
    // One kept frame for each distinct time, which later strips can draw on.
    EXPECT_EQ(service.filmstripFrames().size(), 4u);

    struct Row {
        const char* name;
        std::int64_t count;
        double duration, start;
        std::vector<int> frames;
        std::vector<int> sharedWithWhole; // the frame of `whole` each one shares, -1 for none
    };
    // The second row asks for 1 s and 2 s, frames 30 and 60. The first is new to the service,
    // hence -1; the second is already held as whole[1]. Frames are matched by time, not by their
    // place in a strip.
    const Row rows[] = {
        {"a later stretch", 2, 4, 2, {60, 120}, {1, 2}},
        {"a stretch between its times", 2, 2, 1, {30, 60}, {-1, 1}},
        {"the same stretch", 4, 8, 0, {0, 60, 120, 180}, {0, 1, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<QImage> strip = stripOf(clip, row.count, row.duration, row.start);
        EXPECT_EQ(indices(strip), row.frames);
        ASSERT_EQ(strip.size(), row.sharedWithWhole.size());
        for (std::size_t i = 0; i < strip.size(); ++i) {
            const int shared = row.sharedWithWhole[i];
            // Equal addresses mean the images share one buffer. constBits is needed here, since
            // bits would detach a shared image and make the addresses differ.
            if (shared >= 0)
                EXPECT_EQ(strip[i].constBits(), whole[std::size_t(shared)].constBits()) << i;
            else
                for (const QImage& frame : whole)
                    EXPECT_NE(strip[i].constBits(), frame.constBits()) << i;
        }
    }

    const std::vector<QImage> otherFile = stripOf(other, 2, 4, 0);
    ASSERT_EQ(otherFile.size(), 2u);
    EXPECT_NE(otherFile[0].constBits(), whole[0].constBits());

    // A replaced file is read again; the other file's frames stay.
    const std::size_t otherFrames = 2;
    // The file on disk is not touched: this call is what makes the service forget its frames. Five
    // are held for this clip by now, at 0, 1, 2, 4 and 6 s, and all must go while the two of the
    // other file remain.
    service.removeThumbnail(clip);
    EXPECT_EQ(service.filmstripFrames().size(), otherFrames);
    const std::vector<QImage> again = stripOf(clip, 1, 2, 0);
    ASSERT_EQ(indices(again), std::vector<int>{0});
    // whole still owns the old pixels, so their address cannot have been reused and a different
    // one proves a new decode.
    EXPECT_NE(again[0].constBits(), whole[0].constBits());
}

TEST_F(ThumbnailTest, KeptFilmstripFramesStayWithinTheirBytesNewestFirst) {
    QImage frame(MediaThumbnailService::filmstripFrameSize, QImage::Format_RGB32);
    frame.fill(Qt::green);
    const QUrl url(QStringLiteral("file:///media/long.mp4"));
    const std::size_t each = std::size_t(frame.sizeInBytes());
    const std::size_t fit = MediaThumbnailService::maxFilmstripFrameBytes / each;
    // Stores 50 more frames than fit, one per second, so seconds 0 to 49 are pushed out. Each gets
    // its own pixels through copy.
    for (std::size_t i = 0; i < fit + 50; ++i)
        service.keepFilmstripFrame(url, MediaTime(std::int64_t(i) * 600, 600), frame.copy());
    EXPECT_LE(service.filmstripFrames().bytes(), MediaThumbnailService::maxFilmstripFrameBytes);
    // Together with the byte limit this shows that no more is evicted than necessary: 49 s is the
    // last frame gone and 50 s the oldest one kept.
    EXPECT_EQ(service.filmstripFrames().size(), fit);
    EXPECT_FALSE(service.filmstripFrame(url, MediaTime(49 * 600, 600)));
    EXPECT_TRUE(service.filmstripFrame(url, MediaTime(50 * 600, 600)));
    // The same time at another timescale is the same frame; a time that is no number has none.
    EXPECT_TRUE(service.filmstripFrame(url, MediaTime(std::int64_t(fit + 49) * 30, 30)));
    // A frame without a valid time is not kept, as no lookup could name it.
    service.keepFilmstripFrame(url, MediaTime::invalid(), frame);
    EXPECT_FALSE(service.filmstripFrame(url, MediaTime::invalid()));
    service.clearCache();
    EXPECT_EQ(service.filmstripFrames().size(), 0u);
}

// Videos of any shape (a portrait phone clip, a square one, widths that are not multiples of 16,
// odd sizes, other pixel layouts) give a thumbnail and a filmstrip that show the picture's
// corners where they are.
TEST_F(ThumbnailTest, VideosOfEveryShapeGiveAThumbnailAndAFilmstrip) {
    struct Row {
        int width, height;
        const char* pixelFormat;
    };
    const Row rows[] = {{1080, 1920, "yuv420p"}, {1080, 1080, "yuv420p"}, {1000, 562, "yuv420p"},
                        {1366, 768, "yuv420p"},  {17, 9, "yuv420p"},     {1001, 563, "yuv444p"},
                        {1001, 563, "rgba"},      {4097, 2161, "yuv420p"}};
    const auto expectCorners = [](const QImage& image) {
        // A 17 x 9 picture is too small for its corners to be judged by colour, so only its size
        // is checked.
        if (image.width() < 16 || image.height() < 16) return;
        EXPECT_EQ(test::quadrantColour(image.pixelColor(0, 0)), "red");
        // Reads two pixels in from the last column and row, so the result does not hang on the
        // outermost edge.
        EXPECT_EQ(test::quadrantColour(image.pixelColor(image.width() - 3, image.height() - 3)), "white");
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " " + row.pixelFormat);
        const QUrl clip = fileUrl(test::quadrantClip(row.width, row.height, QLatin1String(row.pixelFormat)));
        const auto thumbnail = thumbnailOf(reference(clip, MediaType::video, 0.3));
        ASSERT_TRUE(thumbnail);
        // Limits each side on its own, so this is no aspect-true size: 1080 x 1920 becomes 320 x
        // 180. The thumbnail has to touch one of the sides, here the height. For 17 x 9 the limit
        // is the source itself, so small videos are not enlarged the way small images are.
        const QSize box = QSize(row.width, row.height).boundedTo(QSize(320, 180));
        EXPECT_TRUE(thumbnail->width() <= 320 && thumbnail->height() <= 180);
        EXPECT_TRUE(thumbnail->width() == box.width() || thumbnail->height() == box.height());
        expectCorners(*thumbnail);

        Answer<std::vector<QImage>> strip;
        service.filmstripThumbnails(clip, 3, 0.3, 0, strip.receiver());
        ASSERT_TRUE(strip.wait());
        ASSERT_EQ(strip.value->size(), 3u);
        for (const QImage& frame : *strip.value)
            expectCorners(frame);
    }
}

// Far from any key frame, each filmstrip frame is the frame of its own time; times past the end
// of the file are left out, and a count from a damaged clip length ends there too.
TEST_F(ThumbnailTest, FilmstripFramesShowTheirOwnTimesAndStopAtTheEnd) {
    const QUrl clip = fileUrl(test::longGopIndexedClip()); // 8 s, frames 0 … 239, one key frame
    struct Row {
        std::int64_t count;
        double duration, start;
        std::vector<int> frames;
    };
    // With a single key frame, a seek that stopped there would show frame 0 at each time. The
    // third row steps by 2 / 4 = 0.5 s from 1 s, giving frames 30, 45, 60 and 75. The last row
    // steps by 1e7 / 5000000 = 2 s and must end after four frames instead of working through five
    // million times.
    const Row rows[] = {
        {4, 8, 0, {0, 60, 120, 180}},
        {6, 12, 0, {0, 60, 120, 180}}, // 8 s and 10 s are past the end
        {4, 2, 1, {30, 45, 60, 75}},
        {5000000, 1e7, 0, {0, 60, 120, 180}}, // ten million seconds, every two seconds
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        Answer<std::vector<QImage>> strip;
        service.filmstripThumbnails(clip, row.count, row.duration, row.start, strip.receiver());
        ASSERT_TRUE(strip.wait());
        std::vector<int> frames;
        for (const QImage& frame : *strip.value)
            frames.push_back(test::readFrameIndex(frame));
        EXPECT_EQ(frames, row.frames);
    }
}

TEST_F(ThumbnailTest, TheProjectThumbnailIsWrittenThroughTheStore) {
    const Uuid id = makeUuid();
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(service.saveProjectThumbnail(id, image).ok());
    const QString path = env.storage.projectsDirectory() + "/" + uuidString(id) + ".thumb.jpg";
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "jpeg");
    // The picture is stored at its own size and not enlarged to the thumbnail box.
    EXPECT_EQ(reader.size(), QSize(64, 36));

    const auto before = test::entriesOf(env.storage.projectsDirectory());
    EXPECT_FALSE(service.saveProjectThumbnail(id, QImage()).ok());
    // A null image is refused without a trace: no extra file appears in the folder, and the
    // picture saved before can still be read.
    EXPECT_EQ(test::entriesOf(env.storage.projectsDirectory()), before);
    EXPECT_EQ(QImageReader(path).size(), QSize(64, 36));
}

} // namespace
} // namespace cutova::testing
