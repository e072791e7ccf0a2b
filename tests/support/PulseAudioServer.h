// A private PulseAudio server for the recording tests and benches: a daemon of its own, with its
// own runtime, state and home folders in a temporary folder, no configuration read from the
// system or the user (no default.pa, no D-Bus, no autospawn), never exiting while idle, and holding
// one null sink (the default sink, whose monitor is the system audio) and one null source (a
// microphone). With `playTone`, a sine plays into the sink, so its monitor carries sound.
// $PULSE_SERVER points at it while it runs and is restored afterwards; the daemon is stopped when
// the object goes. Tests skip with unavailableReason() when pulseaudio is not installed.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace cutova::testing {

class PulseAudioServer {
  public:
    explicit PulseAudioServer(bool playTone = true, int toneFrequencyHz = 440);
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    bool isRunning() const;
    qint64 processId() const; // the daemon's, 0 when it is not running
    const QString& unavailableReason() const { return reason_; }
    const QString& serverAddress() const { return address_; } // "unix:<socket>"
    static QString sinkName() { return QStringLiteral("cutova_test_sink"); }
    static QString sourceName() { return QStringLiteral("cutova_test_microphone"); }

  private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QProcess> process_;
    QString address_;
    QString reason_;
    QByteArray previousServer_;
    bool hadServer_ = false;
};

} // namespace cutova::testing
