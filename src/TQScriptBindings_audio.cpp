// The natives of the sound and video classes: tqeng.TQAudio, TQAudioSample,
// TQAudioSource, TQAudioStream, TQMixer and TQVideo. None may run on the
// worker script's thread: the audio tables and the video player belong to
// the main thread's frame.

#include "TQScriptBindings_private.h"

#include "TQVideo.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "audio/TQAudioStream.h"

namespace tqvm {
namespace {

using namespace bindings;

// A sample argument: a live handle of another type is refused here, before
// it could reach a channel.
TQHandle sampleArg(const Box& box)
{
    // The engine handle comes out only if it names an audio sample. The text is the message for a
    // refusal. TQAudio.play and both setSample natives get their sample through here, so the check
    // and its wording stay the same for all three.
    return handleArgOf(box, TQHandle::TYPE_AUDIO_SAMPLE, "Expecting an audio sample handle");
}

// ---------------------------------------------------------------------------
// tqeng.TQAudio and tqeng.TQAudioSample (static)

int wrapper_tqeng_TQAudio_play(const Box* args, Box&)
{
    // The method is static, so box 0 already holds the first script argument and not self. The
    // integer in box 1 is passed on as it is; the two reals arrive as doubles and are narrowed to
    // the float the mixer code takes.
    TQAudio::play(sampleArg(args[0]), args[1].i32, (float)args[2].f64, (float)args[3].f64);
    // Each native in these groups returns 0 on its normal path, so the return value carries no
    // error and no script result. What a script gets back is written into the result box, and a
    // native without a result leaves that parameter unnamed.
    return 0;
}

int wrapper_tqeng_TQAudioSample_load(const Box* args, Box& result)
{
    // A named local, so that it lives until load has returned: path.text is read from it during
    // the call.
    PathArg path(args[0]);
    // The load runs before setHandle is entered, so the result box is written only once there is a
    // handle to put in it.
    setHandle(result, TQAudioSample::load(path.text));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQAudioSource (the source view refuses a handle of another type)

TQAudioSource sourceArg(const Box& box)
{
    // The view is built afresh from self for each call and dropped at the end of the statement
    // that uses it. No native keeps one between calls, so the handle is looked at again each time
    // and nothing here goes stale when a source goes away.
    return TQAudioSource(handleArg(box));
}

int wrapper_tqeng_TQAudioSource_create(const Box* args, Box& result)
{
    // Static: box 0 is the owner the source is created for, not a source, which is why it goes
    // through ownerArg and not sourceArg.
    setHandle(result, TQAudioSource::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQAudioSource_getSample(const Box* args, Box& result)
{
    setHandle(result, sourceArg(args[0]).getSample());
    return 0;
}

// The sample is checked before self.
int wrapper_tqeng_TQAudioSource_setSample(const Box* args, Box&)
{
    // The named local is what fixes the order. Written as one expression, sourceArg could be
    // evaluated first, and with both handles bad the script would see the failure for self instead
    // of the one for the sample.
    TQHandle sample = sampleArg(args[1]);
    sourceArg(args[0]).setSample(sample);
    return 0;
}

int wrapper_tqeng_TQAudioSource_getVolume(const Box* args, Box& result)
{
    // Script reals travel as doubles in both directions: readings are stored with setDouble, and
    // the setters take theirs from f64.
    setDouble(result, sourceArg(args[0]).getVolume());
    return 0;
}

int wrapper_tqeng_TQAudioSource_setVolume(const Box* args, Box&)
{
    // Narrowing rounds to the nearest float: a script's 0.1 reaches the source as about
    // 0.1000000015. No range is checked here, so a negative or very large number is handed on as
    // given.
    sourceArg(args[0]).setVolume((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQAudioSource_getPitch(const Box* args, Box& result)
{
    setDouble(result, sourceArg(args[0]).getPitch());
    return 0;
}

int wrapper_tqeng_TQAudioSource_setPitch(const Box* args, Box&)
{
    sourceArg(args[0]).setPitch((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQAudioSource_getLoop(const Box* args, Box& result)
{
    setBool(result, sourceArg(args[0]).getLoop());
    return 0;
}

int wrapper_tqeng_TQAudioSource_setLoop(const Box* args, Box&)
{
    // Booleans arrive as an integer box. Comparing with zero makes each nonzero value true, so 1
    // and 2 both turn looping on and 0 turns it off.
    sourceArg(args[0]).setLoop(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQAudioSource_play(const Box* args, Box&)
{
    sourceArg(args[0]).play();
    return 0;
}

int wrapper_tqeng_TQAudioSource_pause(const Box* args, Box&)
{
    sourceArg(args[0]).pause();
    return 0;
}

int wrapper_tqeng_TQAudioSource_stop(const Box* args, Box&)
{
    sourceArg(args[0]).stop();
    return 0;
}

int wrapper_tqeng_TQAudioSource_isPlaying(const Box* args, Box& result)
{
    setBool(result, sourceArg(args[0]).isPlaying());
    return 0;
}

int wrapper_tqeng_TQAudioSource_playOneShot(const Box* args, Box&)
{
    sourceArg(args[0]).playOneShot();
    return 0;
}

// The stream only stores the id and fails at the next play, once the sound
// has started: a bad id is refused here, the source left as it was.
int wrapper_tqeng_TQAudioSource_mixer__set(const Box* args, Box&)
{
    // Self is checked first here, unlike in setSample: with a bad source and a bad id, the source
    // is the one refused.
    TQAudioSource source = sourceArg(args[0]);
    // Called only for its refusal of a bad id; what it returns is dropped. It has to stay ahead of
    // setMixer, which stores the number.
    TQMixer_getMixerFromID(args[1].i32);
    source.setMixer(args[1].i32);
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQAudioStream (the stream view refuses a handle of another type)

TQAudioStream streamArg(const Box& box)
{
    return TQAudioStream(handleArg(box));
}

int wrapper_tqeng_TQAudioStream_alloc(const Box*, Box& result)
{
    // No owner is passed, unlike TQAudioSource.create. The script holds the stream through this
    // handle and gives it up with dealloc; the source class has no such native in the table.
    setHandle(result, TQAudioStream::alloc());
    return 0;
}

int wrapper_tqeng_TQAudioStream_dealloc(const Box* args, Box&)
{
    // The boxes are const, so the script's own copy of the handle is not cleared by this call and
    // still holds the old value afterwards.
    streamArg(args[0]).dealloc();
    return 0;
}

int wrapper_tqeng_TQAudioStream_getSample(const Box* args, Box& result)
{
    setHandle(result, streamArg(args[0]).getSample());
    return 0;
}

// The sample is checked before self.
int wrapper_tqeng_TQAudioStream_setSample(const Box* args, Box&)
{
    // Taken into a local first for the same reason as in the source's setSample: a refused sample
    // must leave before the stream is touched.
    TQHandle sample = sampleArg(args[1]);
    streamArg(args[0]).setSample(sample);
    return 0;
}

int wrapper_tqeng_TQAudioStream_getVolume(const Box* args, Box& result)
{
    setDouble(result, streamArg(args[0]).getVolume());
    return 0;
}

int wrapper_tqeng_TQAudioStream_setVolume(const Box* args, Box&)
{
    streamArg(args[0]).setVolume((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQAudioStream_getPitch(const Box* args, Box& result)
{
    setDouble(result, streamArg(args[0]).getPitch());
    return 0;
}

int wrapper_tqeng_TQAudioStream_setPitch(const Box* args, Box&)
{
    streamArg(args[0]).setPitch((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQAudioStream_getLoop(const Box* args, Box& result)
{
    setBool(result, streamArg(args[0]).getLoop());
    return 0;
}

int wrapper_tqeng_TQAudioStream_setLoop(const Box* args, Box&)
{
    streamArg(args[0]).setLoop(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQAudioStream_play(const Box* args, Box&)
{
    streamArg(args[0]).play();
    return 0;
}

int wrapper_tqeng_TQAudioStream_pause(const Box* args, Box&)
{
    streamArg(args[0]).pause();
    return 0;
}

int wrapper_tqeng_TQAudioStream_stop(const Box* args, Box&)
{
    streamArg(args[0]).stop();
    return 0;
}

int wrapper_tqeng_TQAudioStream_isPlaying(const Box* args, Box& result)
{
    setBool(result, streamArg(args[0]).isPlaying());
    return 0;
}

// The extra channel is not the script's to hold: its handle is dropped.
int wrapper_tqeng_TQAudioStream_playOneShot(const Box* args, Box&)
{
    streamArg(args[0]).playOneShot();
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQMixer (box 0 is the mixer number; the mixer refuses one outside
// 0 to 4)

int wrapper_tqeng_TQMixer_volume__get(const Box* args, Box& result)
{
    // The method is bound as an instance method, yet self is no handle: its box carries the number
    // directly, so it is read as i32 and no view is built.
    setDouble(result, TQMixer::getVolume(args[0].i32));
    return 0;
}

int wrapper_tqeng_TQMixer_volume__set(const Box* args, Box&)
{
    // Box 0 is self, so the new volume is in box 1, which makes two boxes in the table row.
    TQMixer::setVolume(args[0].i32, (float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQMixer_enabled__set(const Box* args, Box&)
{
    TQMixer::setEnabled(args[0].i32, args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQMixer_enabled__get(const Box* args, Box& result)
{
    setBool(result, TQMixer::getEnabled(args[0].i32));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQVideo (static: there is one player)

int wrapper_tqeng_TQVideo_getTexture(const Box*, Box& result)
{
    // There is no self and no argument, so the box pointer is left unnamed; the row declares 0
    // boxes and nothing may be read through it.
    setHandle(result, TQVideo::getTexture());
    return 0;
}

int wrapper_tqeng_TQVideo_load(const Box* args, Box&)
{
    PathArg path(args[0]);
    // Nothing is handed back to the script from the load; isReady is the separate native through
    // which it asks about the video.
    TQVideo::load(path.text);
    return 0;
}

int wrapper_tqeng_TQVideo_isReady(const Box*, Box& result)
{
    setBool(result, TQVideo::isReady());
    return 0;
}

int wrapper_tqeng_TQVideo_isPlaying(const Box*, Box& result)
{
    setBool(result, TQVideo::isPlaying());
    return 0;
}

int wrapper_tqeng_TQVideo_play(const Box*, Box&)
{
    TQVideo::play();
    return 0;
}

int wrapper_tqeng_TQVideo_stop(const Box*, Box&)
{
    TQVideo::stop();
    return 0;
}

// Scripts dispose of the texture with the video.
int wrapper_tqeng_TQVideo_dispose(const Box*, Box&)
{
    // A texture handle the script took earlier from getTexture refers to what is disposed of here,
    // so it should not be used after this call.
    TQVideo::dispose(true);
    return 0;
}

// Columns are the class, the method, the native, the box count and whether it is static. The count
// must cover the highest box the native reads, self included: setVolume reads args[0] and args[1],
// so 2, while the static play of TQAudio reads args[0] to args[3], so 4. A native that starts
// reading another box needs its row changed with it. Rows are matched to script methods by name,
// so a misspelt one stays unbound while the rest still work.
const NativeBinding s_rows[] = {
    MAIN_ROW("tqeng.TQAudio", "play", wrapper_tqeng_TQAudio_play, 4, true),
    MAIN_ROW("tqeng.TQAudioSample", "load", wrapper_tqeng_TQAudioSample_load, 1, true),
    MAIN_ROW("tqeng.TQAudioSource", "create", wrapper_tqeng_TQAudioSource_create, 1, true),
    MAIN_ROW("tqeng.TQAudioSource", "getSample", wrapper_tqeng_TQAudioSource_getSample, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "setSample", wrapper_tqeng_TQAudioSource_setSample, 2, false),
    MAIN_ROW("tqeng.TQAudioSource", "getVolume", wrapper_tqeng_TQAudioSource_getVolume, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "setVolume", wrapper_tqeng_TQAudioSource_setVolume, 2, false),
    MAIN_ROW("tqeng.TQAudioSource", "getPitch", wrapper_tqeng_TQAudioSource_getPitch, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "setPitch", wrapper_tqeng_TQAudioSource_setPitch, 2, false),
    MAIN_ROW("tqeng.TQAudioSource", "getLoop", wrapper_tqeng_TQAudioSource_getLoop, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "setLoop", wrapper_tqeng_TQAudioSource_setLoop, 2, false),
    MAIN_ROW("tqeng.TQAudioSource", "play", wrapper_tqeng_TQAudioSource_play, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "pause", wrapper_tqeng_TQAudioSource_pause, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "stop", wrapper_tqeng_TQAudioSource_stop, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "isPlaying", wrapper_tqeng_TQAudioSource_isPlaying, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "playOneShot", wrapper_tqeng_TQAudioSource_playOneShot, 1, false),
    MAIN_ROW("tqeng.TQAudioSource", "mixer__set", wrapper_tqeng_TQAudioSource_mixer__set, 2, false),
    MAIN_ROW("tqeng.TQAudioStream", "alloc", wrapper_tqeng_TQAudioStream_alloc, 0, true),
    MAIN_ROW("tqeng.TQAudioStream", "dealloc", wrapper_tqeng_TQAudioStream_dealloc, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "getSample", wrapper_tqeng_TQAudioStream_getSample, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "setSample", wrapper_tqeng_TQAudioStream_setSample, 2, false),
    MAIN_ROW("tqeng.TQAudioStream", "getVolume", wrapper_tqeng_TQAudioStream_getVolume, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "setVolume", wrapper_tqeng_TQAudioStream_setVolume, 2, false),
    MAIN_ROW("tqeng.TQAudioStream", "getPitch", wrapper_tqeng_TQAudioStream_getPitch, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "setPitch", wrapper_tqeng_TQAudioStream_setPitch, 2, false),
    MAIN_ROW("tqeng.TQAudioStream", "getLoop", wrapper_tqeng_TQAudioStream_getLoop, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "setLoop", wrapper_tqeng_TQAudioStream_setLoop, 2, false),
    MAIN_ROW("tqeng.TQAudioStream", "play", wrapper_tqeng_TQAudioStream_play, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "pause", wrapper_tqeng_TQAudioStream_pause, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "stop", wrapper_tqeng_TQAudioStream_stop, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "isPlaying", wrapper_tqeng_TQAudioStream_isPlaying, 1, false),
    MAIN_ROW("tqeng.TQAudioStream", "playOneShot", wrapper_tqeng_TQAudioStream_playOneShot, 1, false),
    MAIN_ROW("tqeng.TQMixer", "volume__get", wrapper_tqeng_TQMixer_volume__get, 1, false),
    MAIN_ROW("tqeng.TQMixer", "volume__set", wrapper_tqeng_TQMixer_volume__set, 2, false),
    MAIN_ROW("tqeng.TQMixer", "enabled__set", wrapper_tqeng_TQMixer_enabled__set, 2, false),
    MAIN_ROW("tqeng.TQMixer", "enabled__get", wrapper_tqeng_TQMixer_enabled__get, 1, false),
    MAIN_ROW("tqeng.TQVideo", "getTexture", wrapper_tqeng_TQVideo_getTexture, 0, true),
    MAIN_ROW("tqeng.TQVideo", "load", wrapper_tqeng_TQVideo_load, 1, true),
    MAIN_ROW("tqeng.TQVideo", "isReady", wrapper_tqeng_TQVideo_isReady, 0, true),
    MAIN_ROW("tqeng.TQVideo", "isPlaying", wrapper_tqeng_TQVideo_isPlaying, 0, true),
    MAIN_ROW("tqeng.TQVideo", "play", wrapper_tqeng_TQVideo_play, 0, true),
    MAIN_ROW("tqeng.TQVideo", "stop", wrapper_tqeng_TQVideo_stop, 0, true),
    MAIN_ROW("tqeng.TQVideo", "dispose", wrapper_tqeng_TQVideo_dispose, 0, true),
};

} // namespace

namespace bindings {
// Placed outside the unnamed namespace because the group has to be reachable from the code that
// assembles the whole table, while s_rows and the natives stay private to this translation unit.
TQ_NATIVE_GROUP(audioBindings, s_rows)
}

} // namespace tqvm
