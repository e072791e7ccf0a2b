// The region contract across displays: on an X server with two screens, a region drawn in the
// picker on the second screen (dragged inverted, bottom-right to top-left) is recorded from that
// screen at the same display-local, top-left-origin rectangle: the movie shows exactly the red
// patch painted there, not the first screen and not a shifted or flipped area.
#include "app/editor/EditorTestSupport.h"
#include "support/MediaFixtures.h"
#include "support/RunQueueWait.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include "app/SheetPresenter.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "recording/RecordSheet.h"
#include "recording/RecordingService.h"
#include "recording/RegionSelectionOverlay.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

namespace cutova::testing {
namespace {

// Fills rectangles of one X screen's root window in a 24-bit colour.
bool recordRegionPaint(int screenNumber, const std::vector<std::pair<QRect, uint32_t>>& fills) {
    // A null name makes xcb read DISPLAY, so the painting reaches whichever server the environment
    // names at that moment. xcb_connect returns an object even when it fails, so the error path
    // has to disconnect as well.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // rem counts the screens from the current one on. With two screens and screenNumber 1, one
    // step takes it from 2 to 1 and data points at the second screen. A number past the last
    // screen ends with rem 0, where data must not be read.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = it.data->root;
    for (const auto& [rect, pixel] : fills) {
        // The colour belongs to the context, so each fill gets its own. Fills are drawn in list
        // order and a later one covers an earlier one, which is how a patch comes to lie on a
        // background.
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t values[] = {pixel};
        xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND, values);
        const xcb_rectangle_t r{int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())};
        xcb_poly_fill_rectangle(c, root, gc, 1, &r);
        xcb_free_gc(c, gc);
    }
    // xcb only buffers the requests above. Asking for a reply flushes them, and since the server
    // handles one connection's requests in order, the fills are done when the reply arrives. The
    // reply is malloc'ed and belongs to the caller.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // everything drawn
    xcb_disconnect(c);
    return true;
}

// One decoded frame (RGB) of a movie at `seconds`.
QImage recordRegionFrame(const QString& movie, QSize size, double seconds) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(seconds), "-i", movie, "-frames:v", "1",
                                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!test::waitForProcessEnd(ffmpeg, 60)) return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Raw output has no header, so its length is the check on the picture size: 120 × 100 in RGB
    // must be 36000 bytes. A movie of another size gives a null image.
    if (bytes.size() != size.width() * size.height() * 3) return {};
    // This QImage only borrows the memory of `bytes`, so the copy has to be made before the array
    // goes out of scope. The row length is passed because QImage otherwise expects rows padded to
    // four bytes.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), size.width(), size.height(), size.width() * 3,
                  QImage::Format_RGB888)
        .copy();
}

class RecordRegionTest : public EditorTest {
  protected:
    void SetUp() override {
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
        xvfb = std::make_unique<XvfbServer>(QList<QSize>{QSize(640, 360), QSize(320, 240)});
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
        service = std::make_unique<RecordingService>();
    }
    void TearDown() override {
        // A skipped SetUp still leads here with no service made, hence the check. The service is
        // reset and destroyed while the X server is still running.
        if (service) service->resetRecording();
        service.reset();
        xvfb.reset();
    }
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<RecordingService> service;
};

TEST_F(RecordRegionTest, regionPickedOnTheSecondDisplayIsRecordedThereAtTheSameRectangle) {
    ASSERT_TRUE(recordRegionPaint(0, {{QRect(0, 0, 640, 360), 0x0000ff}}));
    // The red patch lies inside green, and the first screen is blue, so a wrong pixel tells what
    // went wrong. A rectangle flipped vertically would start at y 240 − 130 = 110 and take in
    // green below y 130.
    ASSERT_TRUE(recordRegionPaint(1, {{QRect(0, 0, 320, 240), 0x00ff00}, {QRect(40, 30, 120, 100), 0xff0000}}));

    EditorServices services = editorServices();
    services.panels.recordSheet = [this](EditorContext& c, QWidget* host) {
        return new RecordSheet(c.timelineVM, c.appState, {service.get(), nullptr}, host);
    };
    auto editor = makeEditor(std::move(services));
    QTest::mouseClick(editor->toolbar()->recordChip(), Qt::LeftButton);
    auto* sheet = qobject_cast<RecordSheet*>(editor->recordSheet()->sheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(service->availableDisplays->size(), 2);
    sheet->setScreenMode(QStringLiteral("region"));
    sheet->selectDisplay(1);
    QApplication::processEvents();
    QTest::mouseClick(sheet->regionButton(), Qt::LeftButton);
    RegionSelectionOverlay* overlay = sheet->regionPanelController().panel();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->size(), QSize(320, 240)) << "the picker covers the second display, in its own coordinates";

    // Dragged from the patch's bottom-right corner to its top-left one.
    const QPointF from(160, 130), to(40, 30);
    QMouseEvent press(QEvent::MouseButtonPress, from, overlay->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    QMouseEvent move(QEvent::MouseMove, to, overlay->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, overlay->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &release);
    QTest::keyClick(overlay, Qt::Key_Return);
    // The corners (160, 130) and (40, 30) must come out as origin (40, 30) and size 120 × 100,
    // with no negative width or height.
    ASSERT_EQ(sheet->selection().selectedRegion, QRectF(40, 30, 120, 100));

    QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return service->elapsedTime.get() >= 0.6; }, 30000))
        << sheet->errorMessage().value_or(QString()).toStdString();
    QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == RecordSheet::SheetPhase::review; }, 30000));
    const QString movie = sheet->completedURL()->toLocalFile();
    const QJsonObject video = test::streamOfType(test::probeWithFfprobe(movie), QStringLiteral("video"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 120);
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 100);
    const QImage frame = recordRegionFrame(movie, QSize(120, 100), 0.1);
    ASSERT_FALSE(frame.isNull());
    // The points lie four or five pixels inside the 120 × 100 frame, which keeps them off edges
    // blurred by compression while a larger shift still brings in green. The colour limits are
    // loose for the same reason.
    for (const QPoint p : {QPoint(4, 4), QPoint(115, 4), QPoint(4, 95), QPoint(115, 95), QPoint(60, 50)}) {
        const QColor c = frame.pixelColor(p);
        EXPECT_GT(c.red(), 200) << p.x() << "," << p.y();
        EXPECT_LT(c.green(), 70) << p.x() << "," << p.y();
        EXPECT_LT(c.blue(), 70) << p.x() << "," << p.y();
    }
    sheet->discardRecording();
}

} // namespace
} // namespace cutova::testing
