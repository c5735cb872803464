// Samples: the sound-file readers (RIFF WAV, Ogg Vorbis), the sample pool,
// reloads, and the streams that playing channels read from.

#include "audio/TQAudio.h"

#include "TQAssetDB.h"
#include "TQByteReader.h"
#include "TQMemory.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <AL/al.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

// An Ogg Vorbis decoder over a resource reader. `ended` is set when the
// decoder fails or cannot seek: the data ends there, until the next seek.
struct TQAudioDecoder {
    TQResourceFile file;
    OggVorbis_File vf;
    bool ended;

    TQAudioDecoder(const char* name, int flags) : file(name, flags), ended(false) {}
};

TQAudioSampleImp TQAudioSample::s_sample_pool[MAX_SAMPLES];
int64_t TQAudioSample::s_sample_freelist = -1;

namespace {

// ---------------------------------------------------------------------------
// libvorbisfile reads through the resource reader. The callbacks never throw
// (they run inside C code): failures are reported the C way.

size_t oggRead(void* ptr, size_t size, size_t nmemb, void* source)
{
    if (size == 0 || nmemb == 0) return 0;
    size_t bytes = size * nmemb;
    if (bytes / size != nmemb || bytes > INT_MAX) bytes = (INT_MAX / size) * size;
    return (size_t)((TQResourceFile*)source)->readSome(ptr, (int)bytes) / size;
}

int oggSeek(void* source, ogg_int64_t offset, int whence)
{
    TQResourceFile* file = (TQResourceFile*)source;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position() : file->size();
    try {
        file->seek(base + (int64_t)offset);
    } catch (const tqvm::NativeError&) {
        return -1;
    }
    return 0;
}

long oggTell(void* source) { return (long)((TQResourceFile*)source)->position(); }

const ov_callbacks OGG_CALLBACKS = {oggRead, oggSeek, nullptr, oggTell};

// A decoder on an asset, or null when the file opens but holds no Ogg
// Vorbis stream. A file that cannot be opened raises the reader's error.
TQAudioDecoder* openDecoder(const char* name, int flags)
{
    void* block = TQ_MALLOC(sizeof(TQAudioDecoder));
    if (!block) TQ_RAISE("out of memory opening '%s'", name);
    TQAudioDecoder* decoder;
    try {
        decoder = new (block) TQAudioDecoder(name, flags);
    } catch (...) {
        TQ_FREE(block);
        throw;
    }
    // On failure the library has already released what it took.
    if (ov_open_callbacks(&decoder->file, &decoder->vf, nullptr, 0, OGG_CALLBACKS) != 0) {
        decoder->~TQAudioDecoder();
        TQ_FREE(block);
        return nullptr;
    }
    return decoder;
}

void closeDecoder(TQAudioDecoder* decoder)
{
    if (!decoder) return;
    ov_clear(&decoder->vf);
    decoder->~TQAudioDecoder();
    TQ_FREE(decoder);
}

// Up to `want` bytes of 16-bit signed little-endian samples; 0 at the end of
// the stream or at a decoder error, which ends the data. A hole (lost pages)
// is skipped; a run of them is taken as damage.
uint32_t decode(TQAudioDecoder* decoder, uint8_t* destination, uint32_t want)
{
    if (decoder->ended || want == 0) return 0;
    int request = want > (uint32_t)INT_MAX ? INT_MAX : (int)want;
    for (int holes = 0; holes < 16; ++holes) {
        int bitstream = 0;
        long n = ov_read(&decoder->vf, (char*)destination, request, 0, 2, 1, &bitstream);
        if (n > 0) return (uint32_t)n;
        if (n != OV_HOLE) break;
    }
    decoder->ended = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading a sound file into a record that is not yet the pool's. Its owned
// fields are freed on every exit unless released into the pool.

struct PendingSample {
    TQAudioSampleImp record = {};

    ~PendingSample()
    {
        TQ_FREE(record.path);
        TQ_FREE(record.relative_path);
        TQ_FREE(record.data);
    }
};

[[noreturn]] void loadFailed(const char* fullPath)
{
    TQ_RAISE("TQAudioSample_initFromPath Failed to load audio sample: '%s'\n", fullPath);
}

bool chunkIs(const char id[4], const char* name) { return memcmp(id, name, 4) == 0; }

// RIFF: chunks of a 4-byte id and a u32 size, each padded to an even length;
// "RIFF" holds a form type and then the chunks of the form. Only "fmt " and
// "data" are read; chunks may come in any order and anything else is
// skipped. A data chunk that runs past the end of the file is refused when
// the sound is to be held in memory; streamed, it plays as far as the file
// goes. Every count is bounded by the bytes left before anything is read.
void readWav(TQResourceFile& file, bool streamed, TQAudioSampleImp& out, const char* relativePath)
{
    for (;;) {
        int64_t left = file.size() - file.position();
        if (left < 8) break;
        char id[4];
        file.read(id, 4);
        uint32_t size = file.readU32();
        left -= 8;
        uint64_t padded = (uint64_t)size + (size & 1);

        if (chunkIs(id, "RIFF")) {
            if (left < 4) break;
            char form[4];
            file.read(form, 4);
            if (!chunkIs(form, "WAVE")) printf("Warning.. malformed RIFF header for WAV file: %s\n", relativePath);
            continue;
        }
        if (chunkIs(id, "fmt ")) {
            if (size < 16) TQ_RAISE("\"fmt \" chunk of %u bytes, 16 needed", size);
            if (left < 16) TQ_RAISE("\"fmt \" chunk cut off");
            uint8_t bytes[16];
            file.read(bytes, 16);
            TQByteReader fmt(bytes, sizeof(bytes), "fmt ");
            fmt.u16(); // format tag
            out.channels = fmt.u16();
            out.rate = fmt.u32();
            fmt.u32(); // bytes per second
            fmt.u16(); // block alignment
            out.bytes_per_sample = fmt.u16() / 8;
            if ((int64_t)padded - 16 > left - 16) break;
            file.skip((int)(padded - 16));
            continue;
        }
        if (chunkIs(id, "data")) {
            out.data_offset = (uint32_t)file.position();
            out.data_size = size;
            if (streamed) {
                out.kind = TQ_SAMPLE_WAV_STREAM;
                if ((int64_t)padded > left) break;
                file.skip((int)padded);
                continue;
            }
            if ((int64_t)size > left) TQ_RAISE("data chunk of %u bytes cut off after %lld", size, (long long)left);
            uint8_t* data = (uint8_t*)TQ_MALLOC(size > 0 ? size : 1);
            if (!data) TQ_RAISE("out of memory for %u bytes", size);
            TQ_FREE(out.data);
            out.data = data;
            out.kind = TQ_SAMPLE_MEMORY;
            file.read(data, (int)size);
            if ((int64_t)padded > left) break;
            file.skip((int)(padded - size));
            continue;
        }
        if ((int64_t)padded > left) break;
        file.skip((int)padded);
    }
}

void readOgg(TQAudioDecoder* decoder, bool streamed, TQAudioSampleImp& out)
{
    vorbis_info* info = ov_info(&decoder->vf, -1);
    ogg_int64_t frames = ov_pcm_total(&decoder->vf, -1);
    if (!info || frames < 0) {
        puts("ERROR 3");
        TQ_RAISE("no stream information");
    }
    out.rate = info->rate > 0 && info->rate <= (long)UINT32_MAX ? (uint32_t)info->rate : 0;
    out.channels = info->channels;
    out.bytes_per_sample = 2;
    uint64_t size = (uint64_t)frames * 2u * (uint64_t)(info->channels > 0 ? info->channels : 0);
    if (size > UINT32_MAX) TQ_RAISE("%lld frames: too long a sound", (long long)frames);
    out.data_size = (uint32_t)size;
    if (streamed) {
        out.kind = TQ_SAMPLE_OGG_STREAM;
        return;
    }
    uint8_t* data = (uint8_t*)TQ_MALLOC(size > 0 ? size : 1);
    if (!data) TQ_RAISE("out of memory for %llu bytes", (unsigned long long)size);
    memset(data, 0, size);
    out.data = data;
    out.kind = TQ_SAMPLE_MEMORY;
    // A decoder that stops early leaves the rest silent; it never writes
    // beyond the length the stream announced.
    uint32_t pos = 0;
    while (pos < out.data_size) {
        uint32_t want = out.data_size - pos < 4096 ? out.data_size - pos : 4096;
        uint32_t n = decode(decoder, data + pos, want);
        if (n == 0) break;
        pos += n;
    }
}

// The OpenAL format of a PCM layout, 0 when there is none. A rate OpenAL
// would refuse counts as no format too.
uint32_t formatOf(const TQAudioSampleImp& s)
{
    if (s.rate < 1 || s.rate > (uint32_t)INT_MAX) return 0;
    if (s.bytes_per_sample == 1 && s.channels == 1) return AL_FORMAT_MONO8;
    if (s.bytes_per_sample == 1 && s.channels == 2) return AL_FORMAT_STEREO8;
    if (s.bytes_per_sample == 2 && s.channels == 1) return AL_FORMAT_MONO16;
    if (s.bytes_per_sample == 2 && s.channels == 2) return AL_FORMAT_STEREO16;
    return 0;
}

const char* extensionOf(const char* path)
{
    const char* dot = strrchr(path, '.');
    const char* slash = strrchr(path, '/');
    return dot && (!slash || dot > slash) ? dot : "";
}

} // namespace

// ---------------------------------------------------------------------------
// Loading

void TQAudioSample_initFromPath(TQAudioSampleImp* record, const char* path)
{
    const char* stream = TQAssetDB::get(path, "stream");
    if (!stream) printf("TQAudioSample_initFromPath asset doesn't exist in db. Assuming non streaming: '%s'\n", path);
    bool streamed = stream && strcmp(stream, "1") == 0;
    // Streamed sounds are read as they play, across frames: from the file on
    // disk, never from an override the editor may replace in between.
    int flags = TQResourceFile::MEASURE | (streamed ? TQResourceFile::NO_OVERRIDE : 0);

    char full[2048];
    const char* folder = TQResourceFile::getAssetFolder();
    snprintf(full, sizeof(full), "%s/%s", folder ? folder : "", path);

    PendingSample pending;
    TQAudioSampleImp& s = pending.record;
    const char* extension = extensionOf(path);
    if (strcmp(extension, ".wav") == 0) {
        bool opened = false;
        try {
            TQResourceFile file(path, flags);
            opened = true;
            readWav(file, streamed, s, path);
        } catch (const tqvm::NativeError& e) {
            if (!opened) puts("ERROR 1");
            else printf("%s\n", e.message);
            loadFailed(full);
        }
    } else if (strcmp(extension, ".ogg") == 0) {
        TQAudioDecoder* decoder = nullptr;
        try {
            decoder = openDecoder(path, flags);
        } catch (const tqvm::NativeError&) {
        }
        if (!decoder) {
            puts("ERROR 2");
            loadFailed(full);
        }
        try {
            readOgg(decoder, streamed, s);
        } catch (const tqvm::NativeError& e) {
            closeDecoder(decoder);
            printf("%s\n", e.message);
            loadFailed(full);
        }
        closeDecoder(decoder);
    } else {
        puts("ERROR 0");
        loadFailed(full);
    }

    s.al_format = formatOf(s);
    if (s.al_format == 0) {
        s.kind = TQ_SAMPLE_SILENT;
        TQ_FREE(s.data);
        s.data = nullptr;
    } else {
        // The sound is whole frames: a loop then wraps on a frame boundary,
        // and OpenAL, which refuses part of a frame with a fatal stop, is
        // never handed one.
        s.data_size -= s.data_size % (uint32_t)(s.bytes_per_sample * s.channels);
    }
    s.path = TQ_STRDUP(full);
    s.relative_path = TQ_STRDUP(path);
    if (!s.path || !s.relative_path) TQ_RAISE("out of memory loading '%s'", full);

    // The whole file is read: only now does the record change.
    TQ_FREE(record->path);
    TQ_FREE(record->relative_path);
    TQ_FREE(record->data);
    TQHandle handle = record->handle;
    int64_t next = record->next;
    *record = s;
    record->handle = handle;
    record->next = next;
    s = TQAudioSampleImp();
}

TQHandle TQAudioSample::load(const char* path)
{
    TQ_AUDIO_ASSERT_INITIALISED(TQAudio::isInitialised());
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    TQHandle cached = entry->handle;
    if (cached != TQHandle::null && cached.isValid() && cached.getType() == TQHandle::TYPE_AUDIO_SAMPLE) return cached;
    if (s_sample_freelist < 0) TQ_RAISE("failed to allocate sample; sample pool is empty!");

    // Read into the first free record (still free while it is read, so a
    // failure leaves it on the free list), then take it off the list.
    int64_t index = s_sample_freelist;
    TQAudioSampleImp& record = s_sample_pool[index];
    TQAudioSample_initFromPath(&record, path);
    TQHandle handle;
    try {
        handle = TQHandle::alloc(TQHandle::TYPE_AUDIO_SAMPLE, (int)index);
    } catch (...) {
        int64_t next = record.next;
        TQ_FREE(record.path);
        TQ_FREE(record.relative_path);
        TQ_FREE(record.data);
        record = TQAudioSampleImp();
        record.next = next;
        throw;
    }
    s_sample_freelist = record.next;
    record.next = -1;
    record.handle = handle;
    entry->handle = handle;
    return handle;
}

TQAudioSample::TQAudioSample(TQHandle handle)
{
    // The null handle would name record 0, another sound.
    if (handle == TQHandle::null) TQ_RAISE("Null audio sample handle");
    m_imp = &s_sample_pool[handle.resolveAs(TQHandle::TYPE_AUDIO_SAMPLE, "Expecting an audio sample handle")];
}

void TQAudioSample_reloadCallback(TQHandle handle, const char* path)
{
    TQAudioSampleImp* record = TQAudioSample(handle).m_imp;
    TQAudioSample_initFromPath(record, path);
    // The sample may have changed between memory and streaming: each
    // channel playing it reopens what the new form reads from.
    for (int64_t i = TQAudioChannel::s_channel_list; i >= 0; i = TQAudioChannel::s_channel_pool[i].next) {
        TQAudioChannelImp& channel = TQAudioChannel::s_channel_pool[i];
        if (channel.sample != record) continue;
        TQAudioChannel_closeStream(&channel);
        channel.byte_pos = 0;
        channel.restart = true;
        try {
            TQAudioChannel_openStream(&channel);
        } catch (const tqvm::NativeError& e) {
            printf("%s\n", e.message);
            TQAudioChannel(channel.handle).stop();
        }
    }
}

// ---------------------------------------------------------------------------
// Streams of playing channels

void TQAudioChannel_openStream(TQAudioChannelImp* channel)
{
    const TQAudioSampleImp* s = channel->sample;
    int flags = TQResourceFile::MEASURE | TQResourceFile::NO_OVERRIDE;
    if (s->kind == TQ_SAMPLE_WAV_STREAM) {
        void* block = TQ_MALLOC(sizeof(TQResourceFile));
        if (!block) TQ_RAISE("out of memory opening '%s'", s->path);
        try {
            channel->fp = new (block) TQResourceFile(s->relative_path, flags);
        } catch (...) {
            TQ_FREE(block);
            throw;
        }
        TQAudioChannel_seekStream(channel);
    } else if (s->kind == TQ_SAMPLE_OGG_STREAM) {
        channel->ogg_fp = openDecoder(s->relative_path, flags);
        if (!channel->ogg_fp) TQ_RAISE("Failed to open audio stream: '%s'", s->path);
    }
}

void TQAudioChannel_closeStream(TQAudioChannelImp* channel)
{
    if (channel->fp) {
        channel->fp->~TQResourceFile();
        TQ_FREE(channel->fp);
        channel->fp = nullptr;
    }
    closeDecoder(channel->ogg_fp);
    channel->ogg_fp = nullptr;
}

void TQAudioChannel_seekStream(TQAudioChannelImp* channel)
{
    const TQAudioSampleImp* s = channel->sample;
    if (channel->fp) {
        // Beyond the end of a cut-off file the data simply ends.
        int64_t offset = (int64_t)s->data_offset + (int64_t)channel->byte_pos;
        channel->fp->seek(offset < channel->fp->size() ? offset : channel->fp->size());
    } else if (channel->ogg_fp) {
        int64_t frame = (int64_t)(channel->byte_pos / (2u * (uint64_t)s->channels));
        channel->ogg_fp->ended = ov_pcm_seek(&channel->ogg_fp->vf, frame) != 0;
    }
}

uint32_t TQAudioChannel_readStream(TQAudioChannelImp* channel, uint8_t* destination, uint32_t want)
{
    if (channel->fp) return (uint32_t)channel->fp->readSome(destination, want > (uint32_t)INT_MAX ? INT_MAX : (int)want);
    if (channel->ogg_fp) return decode(channel->ogg_fp, destination, want);
    return 0;
}
