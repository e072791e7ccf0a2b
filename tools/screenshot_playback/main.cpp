// Plays the playback benchmark's two-clip 1080p timeline (bench/support/PlaybackTimeline.h) in a
// plain window on the real clock and saves a screenshot of the window mid-dissolve, for a person
// to check that the preview plays and blends. Under Xvfb:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/tools/screenshot_playback out.png [from seconds]
//
// It starts at 9.0 s (half a second before the dissolve) and saves when the picture on screen
// reaches the cut at 10 s, halfway through the dissolve; it prints what it showed and dropped.
#include "../../bench/support/PlaybackTimeline.h"

#include "media/FFmpegPlayer.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

using namespace cutova;

namespace {

// Draws the newest picture the player put up, fitted into the window.
class FrameView : public QWidget {
  public:
    void show(const QImage& frame) {
        frame_ = frame;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (frame_.isNull()) return;
        const QSize fitted = frame_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame_);
    }

  private:
    QImage frame_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_playback <out.png> [from seconds]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const double from = argc > 2 ? std::atof(argv[2]) : 9.0;
    bench::PlaybackTimeline timeline = bench::makePlaybackTimeline();
    if (!timeline.item) {
        std::fprintf(stderr, "could not make the timeline\n");
        return 1;
    }
    FrameView view;
    view.setWindowTitle(QStringLiteral("Cutova playback"));
    view.resize(960, 540);
    view.QWidget::show();

    FFmpegPlayer player(timeline.item);
    int exitCode = 1;
    bool saved = false;
    player.setVideoFrameSink([&](const QImage& frame, const MediaTime& t) {
        view.show(frame);
        if (saved || t.seconds() < bench::PlaybackTimeline::cut) return;
        saved = true;
        view.repaint();
        if (view.grab().save(out)) exitCode = 0;
        std::printf("saved %s at %.3f s (shown %lld, dropped %lld)\n", qPrintable(out), t.seconds(),
                    static_cast<long long>(player.shownFrames()),
                    static_cast<long long>(player.droppedFrames()));
        QTimer::singleShot(0, &app, &QApplication::quit);
    });
    QObject::connect(timeline.item.get(), &PlayerItem::failedToPlayToEndTime, &app, [&] {
        std::fprintf(stderr, "playback failed\n");
        app.quit();
    });
    player.seek(MediaTime::fromSeconds(from), MediaTime::zero(), MediaTime::zero(),
                [&](bool finished) { player.setRate(finished ? 1.0f : 0.0f); });
    QTimer::singleShot(30000, &app, [&] {
        std::fprintf(stderr, "no picture reached the dissolve in 30 s\n");
        app.quit();
    });
    app.exec();
    return exitCode;
}
