// No false alarms: files made at test time by the writers our users have get
// no damaged or nonconforming finding, and pass the fixed tests. A writer
// that is not installed is skipped (scripts/install-deps installs them all).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "brevolt/findings.h"
#include "support/temp_dir.h"

namespace brevolt {
namespace {

// Checks that WAV files written on the spot by real audio tools draw no damaged or nonconforming
// finding. sox first writes base.wav into a temporary folder. Each WriterCase command then runs
// there through the shell, with every OUT replaced by the case's own file name, and InspectDeep
// must report no failure and only note-severity findings. A case whose tool the shell cannot find
// with command -v is reported and passed over, and when not one case could run, the whole test is
// skipped. Installed is true exactly when that command -v lookup exits with status 0.
bool Installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// For the ffmpeg and python cases, command points into ffmpegLines, python16 or pythonOdd, which
// are declared earlier in the same scope and so stay alive through the loop that reads it.
struct WriterCase {
  const char* name;  // also the output file's stem
  const char* tool;  // skipped when absent
  // Run in the temporary folder: base.wav (sox, 16-bit stereo, 0.3 s) is
  // there; the command writes OUT.
  const char* command;
};

TEST(FindingsWritersTest, FilesFromCommonWritersRaiseNoFalseAlarm) {
  // Nearly every case reads base.wav, so without sox the whole test is skipped rather than each
  // case.
  if (!Installed("sox")) GTEST_SKIP() << "no sox to make the source audio";
  test::TempDir dir;
  // The folder is wrapped in single quotes so that a path with spaces still works as one shell
  // word.
  const std::string cd = "cd '" + dir.path().string() + "' && ";
  // -n takes no input file, and synth writes 0.3 s of a 440 Hz sine at 44100 Hz, 2 channels and 16
  // bits: 13230 frames of 4 bytes.
  ASSERT_EQ(std::system((cd + "sox -q -n -r 44100 -c 2 -b 16 base.wav synth "
                              "0.3 sine 440")
                            .c_str()),
            0);
  // -nostdin keeps ffmpeg from reading the terminal, -y lets it overwrite, and -v error silences
  // everything but errors.
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -i base.wav ";
  // A template with three placeholders: the lambda below fills WIDTH and FRAMES, and the loop
  // later fills OUT like any other command.
  const std::string pythonWave =
      "python3 -c \"import wave; w = wave.open('OUT', 'wb'); "
      "w.setnchannels(1); w.setsampwidth(WIDTH); w.setframerate(8000); "
      "w.writeframes(bytes(FRAMES)); w.close()\"";
  // Replaces only the first occurrence of each placeholder, and each appears once; if one were
  // missing, find would give npos and replace would throw std::out_of_range.
  const auto python = [&](const char* width, const char* frames) {
    std::string command = pythonWave;
    command.replace(command.find("WIDTH"), 5, width);
    command.replace(command.find("FRAMES"), 6, frames);
    return command;
  };
  // One byte per sample, mono, and 801 zero bytes from bytes(801), so the data chunk is 801 bytes
  // long, an odd size.
  const std::string pythonOdd = python("1", "801");  // odd data, no pad byte
  // Two bytes per sample over 8000 frames gives 16000 bytes, one second at the 8000 Hz rate.
  const std::string python16 = python("2", "8000");
  // Kept as named std::string objects so that the c_str() pointers stored in cases stay valid.
  const std::string ffmpegLines[] = {
      ffmpeg + "-c:a pcm_u8 OUT",
      ffmpeg + "-c:a pcm_s16le OUT",
      ffmpeg + "-c:a pcm_s24le OUT",
      ffmpeg + "-c:a pcm_s32le OUT",
      ffmpeg + "-c:a pcm_f32le OUT",
      ffmpeg + "-c:a pcm_f64le OUT",
      ffmpeg + "-c:a pcm_alaw OUT",
      ffmpeg + "-c:a pcm_mulaw OUT",
      ffmpeg + "-c:a adpcm_ima_wav OUT",
      ffmpeg + "-c:a adpcm_ms OUT",
      ffmpeg + "-ac 6 -c:a pcm_s24le OUT",
      ffmpeg + "-c:a pcm_s24le -rf64 always OUT",
      ffmpeg +
          "-c:a pcm_s16le -write_bext 1 -metadata title=Take "
          "-metadata artist=Someone -metadata description=Scene OUT",
      ffmpeg + "-ac 1 -c:a pcm_u8 -t 0.0101 -metadata title=Odd OUT",
  };
  // Each tool is covered in several encodings and layouts (8/24/32-bit, float, a-law, mu-law, both
  // ADPCM kinds, 6 channels, RF64, metadata chunks, odd data) as well as files decoded from FLAC,
  // MP3 and Ogg or made by espeak-ng and GStreamer.
  const std::vector<WriterCase> cases = {
      {"sox-8", "sox", "sox -q base.wav -b 8 -c 1 OUT"},
      {"sox-24", "sox", "sox -q base.wav -b 24 OUT"},
      {"sox-float", "sox", "sox -q base.wav -e floating-point -b 32 OUT"},
      {"sox-alaw", "sox", "sox -q base.wav -e a-law OUT"},
      {"sox-ima-adpcm", "sox", "sox -q base.wav -e ima-adpcm OUT"},
      {"sox-ms-adpcm", "sox", "sox -q base.wav -e ms-adpcm OUT"},
      {"sox-6ch", "sox", "sox -q base.wav -c 6 OUT"},
      {"ffmpeg-u8", "ffmpeg", ffmpegLines[0].c_str()},
      {"ffmpeg-s16", "ffmpeg", ffmpegLines[1].c_str()},
      {"ffmpeg-s24", "ffmpeg", ffmpegLines[2].c_str()},
      {"ffmpeg-s32", "ffmpeg", ffmpegLines[3].c_str()},
      {"ffmpeg-f32", "ffmpeg", ffmpegLines[4].c_str()},
      {"ffmpeg-f64", "ffmpeg", ffmpegLines[5].c_str()},
      {"ffmpeg-alaw", "ffmpeg", ffmpegLines[6].c_str()},
      {"ffmpeg-mulaw", "ffmpeg", ffmpegLines[7].c_str()},
      {"ffmpeg-ima-adpcm", "ffmpeg", ffmpegLines[8].c_str()},
      {"ffmpeg-ms-adpcm", "ffmpeg", ffmpegLines[9].c_str()},
      {"ffmpeg-6ch-extensible", "ffmpeg", ffmpegLines[10].c_str()},
      {"ffmpeg-rf64-always", "ffmpeg", ffmpegLines[11].c_str()},
      {"ffmpeg-bext-list", "ffmpeg", ffmpegLines[12].c_str()},
      {"ffmpeg-odd-data", "ffmpeg", ffmpegLines[13].c_str()},
      {"python-wave-16", "python3", python16.c_str()},
      {"python-wave-odd", "python3", pythonOdd.c_str()},
      {"sndfile-pcm24", "sndfile-convert",
       "sndfile-convert -pcm24 base.wav OUT"},
      {"sndfile-float32", "sndfile-convert",
       "sndfile-convert -float32 base.wav OUT"},
      {"sndfile-ulaw", "sndfile-convert", "sndfile-convert -ulaw base.wav OUT"},
      {"sndfile-ima-adpcm", "sndfile-convert",
       "sndfile-convert -ima-adpcm base.wav OUT"},
      {"sndfile-ms-adpcm", "sndfile-convert",
       "sndfile-convert -ms-adpcm base.wav OUT"},
      {"sndfile-rf64", "sndfile-convert",
       "sndfile-convert -pcm24 base.wav x.rf64 && mv x.rf64 OUT"},
      {"flac-d", "flac",
       "flac -s -f -o x.flac base.wav && flac -s -d -f -o OUT x.flac"},
      {"lame-decode", "lame",
       "lame --quiet base.wav x.mp3 && lame --quiet --decode x.mp3 OUT"},
      {"mpg123-w", "mpg123",
       "lame --quiet base.wav y.mp3 && mpg123 -q -w OUT y.mp3"},
      {"oggdec", "oggdec",
       "oggenc -Q -o x.ogg base.wav && oggdec -Q -o OUT x.ogg"},
      {"espeak-ng", "espeak-ng", "espeak-ng -w OUT 'damaged files'"},
      {"gstreamer-wavenc", "gst-launch-1.0",
       "gst-launch-1.0 -q audiotestsrc num-buffers=5 ! audioconvert ! "
       "wavenc ! filesink location=OUT"},
      {"gstreamer-wavenc-float", "gst-launch-1.0",
       "gst-launch-1.0 -q audiotestsrc num-buffers=5 ! "
       "audio/x-raw,format=F32LE,channels=2 ! wavenc ! filesink "
       "location=OUT"},
  };
  // Counts only the cases that were really written and inspected.
  int made = 0;
  for (const WriterCase& c : cases) {
    // Tags every failure inside this iteration with the case name.
    SCOPED_TRACE(c.name);
    if (!Installed(c.tool)) {
      // Printed in gtest's own skip style; GTEST_SKIP here would end the whole test instead of
      // just this case.
      std::cout << "[ SKIPPED  ] " << c.name << ": no " << c.tool << '\n';
      continue;
    }
    const std::string out = std::string(c.name) + ".wav";
    std::string command = c.command;
    // After each replacement the search resumes past the inserted name, so the inserted text is
    // never searched again.
    for (auto at = command.find("OUT"); at != std::string::npos;
         at = command.find("OUT", at + out.size())) {
      command.replace(at, 3, out);
    }
    // Output is discarded. ASSERT stops the whole test at the first command that fails, and the
    // command is shown with the failure.
    ASSERT_EQ(std::system((cd + command + " >/dev/null 2>&1").c_str()), 0)
        << command;
    const DeepInspection result = InspectDeep(dir.path() / out);
    // gtest streams the message only when the expectation fails, so failure is dereferenced only
    // when it holds an error.
    EXPECT_FALSE(result.failure) << result.failure->what();
    for (const Finding& f : result.findings) {
      // Anything stronger than a note counts as a false alarm, and its name, offset and message
      // are printed.
      EXPECT_EQ(f.severity, Severity::kNote)
          << f.Name() << " at " << f.offset << ": " << f.message;
    }
    ++made;
  }
  // Prevents a vacuous pass when no tool at all was present.
  if (made == 0) GTEST_SKIP() << "no writer installed";
}

}  // namespace
}  // namespace brevolt
