// Movie playback: the replaced movie task, the "movie" thread that reads the
// movie file out of the disc image through FFmpeg's custom I/O and decodes
// one video and one audio stream, and the hand-over of pictures to the
// display loop and of sound to the audio callback.
#include "movie.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "game/hooks.h"
#include "game/movie_internal.h"
#include "iop/sound/audio.h"
#include "runtime/disc/disc_image.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

namespace {

// 4 seconds of interleaved stereo at 48000 Hz.
constexpr uint32_t RING_FLOATS = 384000;
// The largest picture a movie may have; a movie with larger ones is refused
// (its frame buffers would take hundreds of megabytes).
constexpr int MAX_WIDTH = 1920, MAX_HEIGHT = 1080;
// Decoded pictures wait in a queue while reading goes on, so that the sound a
// file stores after the pictures it goes with is in the ring before it is
// due: up to this far ahead of the clock, and at most this many pictures and
// bytes of them.
constexpr double READ_AHEAD_S = 1.5;
constexpr size_t QUEUE_PICTURES = 64;
constexpr size_t QUEUE_BYTES = 64u << 20;
// A picture whose time is this far from the one before it carries a damaged
// timestamp (or the stream restarted its clock): waiting for it would freeze
// the movie, so the times are re-based to go on from the picture before.
constexpr double TIMESTAMP_JUMP_S = 3.0;

// Task object fields.
enum : uint32_t { TASK_STATE = 0, TASK_MOVIE = 64, TASK_DONE_WORD = 68, TASK_SKIPPED = 72 };
constexpr uint32_t PAD_START = 8;

struct MoviePlayer {
    uint32_t first_sector = 0, size = 0;
    // Read by the display loop and the audio callback without the lock.
    std::atomic<int> active{0}, stop{0}, finished{0};
    uint64_t start_ns = 0;  // the movie thread's alone
    // The movie lock: the published frame, the ring and the clearing of
    // active. Never nests with another lock.
    std::mutex lock;
    std::vector<uint8_t> pixels;  // published frame, grown; freed when the movie stops
    int width = 0, height = 0, seq = 0;
    float ring[RING_FLOATS];
    uint32_t read_index = 0, count = 0;
    pthread_t thread{};
};

// Never destroyed: a movie thread may still run while the program exits.
MoviePlayer &movie_player = *new MoviePlayer;

// The clock pictures are paced by: the monotonic one unless another is set.
std::atomic<MovieClockFn> clock_source{nullptr};
// The time of that clock the movie thread waits for, NOT_WAITING while it
// works (or runs not at all). Stored after all it made before is published.
constexpr uint64_t NOT_WAITING = UINT64_MAX;
std::atomic<uint64_t> waiting_for{NOT_WAITING};

// A lockstep shot run steps the vertical blanks: the movie keeps to them.
uint64_t clock_now()
{
    MovieClockFn f = clock_source.load(std::memory_order_acquire);
    if (f) return f();
    return ee_vblank_stepped() ? ee_vblank_clock_ns() : monotonic_ns();
}

bool stop_asked()
{
    return movie_player.stop.load(std::memory_order_acquire) != 0;
}

void movie_wait_until(double seconds)
{
    // In doubles: a damaged timestamp must not overflow the sum.
    const double target = (double)movie_player.start_ns + seconds * 1e9;
    // Rounded up: the wait ends once the clock shows that time.
    waiting_for.store(target >= 1.8e19 ? NOT_WAITING - 1 : target > 0 ? (uint64_t)std::ceil(target) : 0);
    while (!stop_asked()) {
        double remaining = target - (double)clock_now();
        if (!(remaining > 0)) break;
        // Another clock may move at any moment: look again soon.
        double nap = clock_source.load(std::memory_order_relaxed) ? 1e6 : 5e6;
        sleep_until(monotonic_ns() + (uint64_t)std::min(remaining, nap));
    }
    waiting_for.store(NOT_WAITING);
}

double movie_clock()
{
    return (double)(clock_now() - movie_player.start_ns) / 1e9;
}

// rgba: rows `stride` bytes apart; the published picture has them packed.
void publish_frame(const uint8_t *rgba, int w, int h, size_t stride)
{
    size_t row = (size_t)w * 4, bytes = row * (size_t)h;
    std::lock_guard<std::mutex> g(movie_player.lock);
    if (bytes > movie_player.pixels.size()) movie_player.pixels.resize(bytes);
    for (int y = 0; y < h; y++) memcpy(movie_player.pixels.data() + row * (size_t)y, rgba + stride * (size_t)y, row);
    movie_player.seq++;
    movie_player.width = w;
    movie_player.height = h;
}

void ring_append(const float *s, uint32_t n)
{
    std::lock_guard<std::mutex> g(movie_player.lock);
    MoviePlayer &p = movie_player;
    for (uint32_t i = 0; i < n && p.count < RING_FLOATS; i++, p.count++)
        p.ring[(p.read_index + p.count) % RING_FLOATS] = s[i];
}

bool movie_too_large(int w, int h)
{
    if (w <= MAX_WIDTH && h <= MAX_HEIGHT) return false;
    log_printf("movie", "%dx%d is larger than %dx%d: not played", w, h, MAX_WIDTH, MAX_HEIGHT);
    return true;
}

// One decoder with its stream; index -1 when the type is absent.
struct Decoder {
    int index = -1;
    AVCodecContext *ctx = nullptr;
};

Decoder open_decoder(AVFormatContext *fmt, AVMediaType type)
{
    Decoder d;
    int i = av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
    if (i < 0) return d;
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[i]->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0) {
        log_printf("movie", "no decoder for stream %d", i);
        avcodec_free_context(&ctx);
        return d;
    }
    d.index = i;
    d.ctx = ctx;
    return d;
}

// The decode loop's state between frames.
struct Decode {
    const MovieDecodeLimits &limits;
    AVFormatContext *fmt;
    Decoder video, audio;
    AVFrame *frame = nullptr;
    SwsContext *scaler = nullptr;
    SwrContext *resampler = nullptr;
    // The input the resampler was made for: a frame that differs gets a new
    // one, so a stream that changes its layout is never read past its planes.
    AVChannelLayout in_layout{};
    int in_format = -1, in_rate = 0;
    std::vector<float> samples;
    double time = 0;  // of the last video frame, from the first timestamp on
    bool have_origin = false;
    double origin = 0;
    double rebase = 0;  // seconds taken off the stream's times after jumps
    int rebases = 0;
    uint32_t frames = 0;
    bool refused = false;  // a picture too large: the movie ends
    // Decoded pictures not yet shown, oldest first, with their times.
    struct Picture {
        AVFrame *frame;
        double time;
        size_t bytes;
    };
    std::deque<Picture> queue;
    size_t queued_bytes = 0;
    std::vector<uint8_t> conversion;  // RGBA of the picture being shown

    Decode(const MovieDecodeLimits &l, AVFormatContext *f) : limits(l), fmt(f) {}
    ~Decode()
    {
        for (Picture &p : queue) av_frame_free(&p.frame);
    }

    bool halted() const
    {
        return refused || stop_asked() || (limits.max_frames && frames >= limits.max_frames);
    }

    void show(const AVFrame *f)
    {
        size_t stride;
        if (!movie_to_rgba(f, &scaler, conversion, &stride) || stop_asked()) return;
        publish_frame(conversion.data(), f->width, f->height, stride);
    }

    void show_first()
    {
        Picture p = queue.front();
        queue.pop_front();
        queued_bytes -= p.bytes;
        show(p.frame);
        av_frame_free(&p.frame);
    }

    // Shows the queued pictures whose time has come.
    void show_due()
    {
        while (!queue.empty() && !stop_asked() && queue.front().time <= movie_clock()) show_first();
    }

    bool queue_has_room() const
    {
        return queue.empty() || (queue.size() < QUEUE_PICTURES && queued_bytes < QUEUE_BYTES &&
                                 queue.back().time < movie_clock() + READ_AHEAD_S);
    }

    void video_frame()
    {
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            // From the stream's first timestamp on, so a stream that does not
            // start at zero shows its first picture at once.
            double ts = (double)frame->best_effort_timestamp;
            if (!have_origin) have_origin = true, origin = ts;
            AVRational tb = fmt->streams[video.index]->time_base;
            double t = (double)tb.num / (double)tb.den * (ts - origin) - rebase;
            if (std::fabs(t - time) > TIMESTAMP_JUMP_S) {
                // A badly damaged file could jump at every picture.
                if (++rebases <= 3)
                    log_printf("movie", "picture stamped %.1f s after one at %.1f s: timestamps re-based", t, time);
                rebase += t - time;
                t = time;
            }
            time = t;
        }
        int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0) return;
        if (movie_too_large(w, h)) {
            refused = true;
            return;
        }
        if (!limits.paced) return show(frame);
        AVFrame *held = av_frame_alloc();
        if (!held) return;
        av_frame_move_ref(held, frame);
        int bytes = av_image_get_buffer_size((AVPixelFormat)held->format, w, h, 1);
        Picture p = {held, time, bytes > 0 ? (size_t)bytes : (size_t)w * (size_t)h * 4};
        queue.push_back(p);
        queued_bytes += p.bytes;
    }

    bool resampler_fits() const
    {
        return resampler && frame->format == in_format && frame->sample_rate == in_rate &&
               av_channel_layout_compare(&frame->ch_layout, &in_layout) == 0;
    }

    void audio_frame()
    {
        if (!resampler_fits()) {
            swr_free(&resampler);
            av_channel_layout_uninit(&in_layout);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, (int)AUDIO_RATE, &frame->ch_layout,
                                    (AVSampleFormat)frame->format, frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler) < 0 || av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0) {
                swr_free(&resampler);
                return;  // the next audio frame tries again
            }
            in_format = frame->format;
            in_rate = frame->sample_rate;
        }
        int out = swr_get_out_samples(resampler, frame->nb_samples);
        if (out <= 0) return;
        if (samples.size() < (size_t)out * 2) samples.resize((size_t)out * 2);
        uint8_t *dst = reinterpret_cast<uint8_t *>(samples.data());
        int got = swr_convert(resampler, &dst, out, (const uint8_t **)frame->extended_data, frame->nb_samples);
        if (got > 0) ring_append(samples.data(), (uint32_t)got * 2);
    }

    // Receives what the decoder has; the number of frames received.
    int drain(Decoder &d)
    {
        if (!d.ctx) return 0;
        int got = 0;
        while (!halted() && avcodec_receive_frame(d.ctx, frame) == 0) {
            got++;
            frames++;
            if (&d == &video) video_frame();
            else audio_frame();
            av_frame_unref(frame);
        }
        return got;
    }

    // Reads and decodes while the queue has room, so the sound goes on while
    // a picture waits for its time; shows each picture when it is due.
    void run()
    {
        AVPacket *packet = av_packet_alloc();
        frame = av_frame_alloc();
        bool input_done = false, drained = false;
        while (packet && frame && !halted()) {
            show_due();
            if (!drained && queue_has_room()) {
                if (!input_done) {
                    if (av_read_frame(fmt, packet) < 0) {
                        input_done = true;
                        if (video.ctx) avcodec_send_packet(video.ctx, nullptr);
                        if (audio.ctx) avcodec_send_packet(audio.ctx, nullptr);
                        continue;
                    }
                    Decoder *d = packet->stream_index == video.index   ? &video
                                 : packet->stream_index == audio.index ? &audio
                                                                       : nullptr;
                    if (d) avcodec_send_packet(d->ctx, packet);
                    av_packet_unref(packet);
                    if (d) drain(*d);
                } else if (drain(video) + drain(audio) == 0) {
                    drained = true;
                }
                continue;
            }
            if (queue.empty()) break;
            movie_wait_until(queue.front().time);
            if (!stop_asked()) show_first();
        }
        av_packet_free(&packet);
        if (limits.paced && !stop_asked() && !refused) {
            movie_wait_until(time + 0.04);
            for (int i = 0; i < 100 && !stop_asked(); i++) {
                {
                    std::lock_guard<std::mutex> g(movie_player.lock);
                    if (!movie_player.count) break;
                }
                movie_wait_until(movie_clock() + 0.01);
            }
            log_printf("movie", "ended at %.1f s", time);
        }
        av_frame_free(&frame);
        sws_freeContext(scaler);
        swr_free(&resampler);
        av_channel_layout_uninit(&in_layout);
    }
};

void *movie_thread(void *)
{
    MovieReader *reader = new MovieReader{};
    reader->first_sector = movie_player.first_sector;
    reader->size = movie_player.size;
    movie_decode(reader, MovieDecodeLimits{});
    delete reader;
    movie_player.finished.store(1, std::memory_order_release);
    return nullptr;
}

void movie_stop()
{
    movie_player.stop.store(1, std::memory_order_release);
    pthread_join(movie_player.thread, nullptr);
    std::lock_guard<std::mutex> g(movie_player.lock);
    movie_player.active.store(0, std::memory_order_release);
    movie_player.count = 0;
    // Nothing shows it any more; a huge one would stay resident for the run.
    std::vector<uint8_t>().swap(movie_player.pixels);
}

void movie_start(EeCpu *c, uint32_t task)
{
    uint32_t index = ee_load16(c, task + TASK_MOVIE);
    uint32_t name_addr = ee_load32(c, release_addrs.data_movie_names + 4 * index);
    if (!name_addr) {
        hook_call(c, release_addrs.game_task_end, {task});
        return;
    }
    char name[128], path[136];
    hook_ee_string(c, name_addr, name, sizeof name);  // a longer name is cut at 127
    snprintf(path, sizeof path, "\\%s;1", name);
    // One movie at a time: one left running by an earlier task ends first.
    if (movie_player.active.load(std::memory_order_acquire)) movie_stop();
    if (iso_lookup(path, &movie_player.first_sector, &movie_player.size)) {
        log_printf("movie", "playing %s", name);
        audio_open();
        movie_player.finished.store(0, std::memory_order_relaxed);
        movie_player.stop.store(0, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> g(movie_player.lock);
            movie_player.seq = 0;
            movie_player.count = 0;
            movie_player.active.store(1, std::memory_order_release);
        }
        if (pthread_create(&movie_player.thread, nullptr, movie_thread, nullptr) == 0) {
            thread_set_name(movie_player.thread, "movie");
        } else {
            log_printf("movie", "no thread for the movie");
            movie_player.active.store(0, std::memory_order_release);
        }
    } else {
        log_printf("movie", "%s not on the disc", path);
    }
    ee_store16(c, task + TASK_STATE, 1);
}

void movie_task_step(EeCpu *c, uint32_t task)
{
    switch (ee_load16(c, task + TASK_STATE)) {
    case 0: movie_start(c, task); break;
    case 1: {
        uint32_t manager = hook_call(c, release_addrs.game_pad_manager);
        uint32_t pressed = hook_call(c, release_addrs.game_pad_pressed, {manager, 0xFFFFFFFFu});
        bool active = movie_player.active.load(std::memory_order_acquire);
        if (pressed & PAD_START) {
            ee_store8(c, task + TASK_SKIPPED, 1);
            if (active) movie_stop();
            active = false;
        }
        if (active && !movie_player.finished.load(std::memory_order_acquire)) return;
        ee_store16(c, task + TASK_STATE, 2);
        break;
    }
    case 2:
        if (movie_player.active.load(std::memory_order_acquire)) movie_stop();
        ee_store32(c, task + TASK_DONE_WORD, 0);
        hook_call(c, release_addrs.game_task_end, {task});
        break;
    default: break;
    }
}

}  // namespace

bool movie_to_rgba(const AVFrame *f, SwsContext **scaler, std::vector<uint8_t> &rgba, size_t *stride)
{
    int w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || w > MAX_WIDTH || h > MAX_HEIGHT) return false;
    *scaler = sws_getCachedContext(*scaler, w, h, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!*scaler) return false;
    // The converter writes whole blocks of pixels, past the end of a row
    // whose width is no multiple of them: rows of whole 128-byte blocks.
    const int row = (w * 4 + 127) / 128 * 128;
    size_t bytes = (size_t)row * (size_t)h;
    if (rgba.size() < bytes) rgba.resize(bytes);
    uint8_t *dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {row, 0, 0, 0};
    if (sws_scale(*scaler, f->data, f->linesize, 0, h, dst, strides) != h) return false;
    *stride = (size_t)row;
    return true;
}

int movie_io_read(void *opaque, uint8_t *buf, int size)
{
    MovieReader *r = static_cast<MovieReader *>(opaque);
    if (size <= 0 || r->pos >= r->size) return AVERROR_EOF;
    int done = 0;
    while (r->pos < r->size && done < size) {
        uint32_t block = (uint32_t)(r->pos / 2048) & ~(MOVIE_CACHE_SECTORS - 1);
        if (!r->cache_valid || r->block != block) {
            uint32_t file_sectors = (uint32_t)(((uint64_t)r->size + 2047) / 2048);
            uint32_t sectors = std::min((uint32_t)MOVIE_CACHE_SECTORS, file_sectors - block);
            uint64_t first = (uint64_t)r->first_sector + block;
            r->cache_valid = 0;
            // An extent that runs past the last sector number is a read error.
            if (first + sectors > 0x100000000ull || disc_read((uint32_t)first, sectors, r->cache) != 0)
                return done ? done : AVERROR(EIO);
            r->block = block;
            r->cache_valid = 1;
        }
        uint32_t offset = (uint32_t)(r->pos - (uint64_t)block * 2048);
        uint64_t n = std::min<uint64_t>({r->size - r->pos, MOVIE_CACHE_BYTES - offset, (uint64_t)(size - done)});
        memcpy(buf + done, r->cache + offset, n);
        r->pos += n;
        done += (int)n;
    }
    return done ? done : AVERROR_EOF;
}

int64_t movie_io_seek(void *opaque, int64_t offset, int whence)
{
    MovieReader *r = static_cast<MovieReader *>(opaque);
    if (whence & AVSEEK_SIZE) return r->size;
    uint64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = (uint64_t)offset; break;
    case SEEK_CUR: to = r->pos + (uint64_t)offset; break;
    case SEEK_END: to = r->size + (uint64_t)offset; break;
    default: return -1;
    }
    if (to > r->size) return -1;  // negative ones too, as unsigned numbers
    r->pos = to;
    return (int64_t)to;
}

void movie_decode(MovieReader *reader, const MovieDecodeLimits &limits)
{
    AVFormatContext *fmt = avformat_alloc_context();
    uint8_t *io_buffer = static_cast<uint8_t *>(av_malloc(MOVIE_CACHE_BYTES));
    AVIOContext *io =
        io_buffer ? avio_alloc_context(io_buffer, MOVIE_CACHE_BYTES, 0, reader, movie_io_read, nullptr, movie_io_seek)
                  : nullptr;
    if (!fmt || !io) {
        log_printf("movie", "out of memory for the movie");
        if (io) av_freep(&io->buffer);
        else av_free(io_buffer);
        avio_context_free(&io);
        avformat_free_context(fmt);
        return;
    }
    fmt->pb = io;
    // A failed open frees the format context itself.
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
        log_printf("movie", "not a video FFmpeg can read");
    } else {
        Decode d(limits, fmt);
        d.video = open_decoder(fmt, AVMEDIA_TYPE_VIDEO);
        if (d.video.ctx && !movie_too_large(d.video.ctx->width, d.video.ctx->height)) {
            d.audio = open_decoder(fmt, AVMEDIA_TYPE_AUDIO);
            log_printf("movie", "%dx%d %s%s", d.video.ctx->width, d.video.ctx->height, d.video.ctx->codec->name,
                       d.audio.ctx ? ", with sound" : "");
            movie_player.start_ns = clock_now();
            d.run();
        }
        avcodec_free_context(&d.video.ctx);
        avcodec_free_context(&d.audio.ctx);
    }
    avformat_close_input(&fmt);
    // FFmpeg may have swapped the buffer for one of its own.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

extern "C" void movie_task_hook(EeCpu *c)
{
    movie_task_step(c, hook_arg(c, 0));
}

void movie_clock_set(MovieClockFn now_ns)
{
    clock_source.store(now_ns, std::memory_order_release);
}

int movie_settled()
{
    const MoviePlayer &p = movie_player;
    if (!p.active.load(std::memory_order_acquire) || p.finished.load(std::memory_order_acquire)) return 1;
    const uint64_t t = waiting_for.load();
    return t != NOT_WAITING && t > clock_now();
}

int64_t movie_clock_waits_for()
{
    uint64_t t = waiting_for.load();
    return t == NOT_WAITING ? -1 : (int64_t)std::min<uint64_t>(t, INT64_MAX);
}

size_t movie_published_bytes()
{
    std::lock_guard<std::mutex> g(movie_player.lock);
    return movie_player.pixels.capacity();
}

int movie_get_frame(void *dst, int capacity, int *w, int *h, int *seq)
{
    MoviePlayer &p = movie_player;
    if (!p.active.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.active.load(std::memory_order_relaxed) || !p.seq) return 0;
    if (p.seq != *seq && (int64_t)p.width * p.height <= capacity) {
        memcpy(dst, p.pixels.data(), (size_t)p.width * (size_t)p.height * 4);
        *w = p.width;
        *h = p.height;
        *seq = p.seq;
    }
    return 1;
}

void movie_mix_audio(float *buf, int frames)
{
    MoviePlayer &p = movie_player;
    if (!p.active.load(std::memory_order_acquire) || frames <= 0) return;
    std::lock_guard<std::mutex> g(p.lock);
    uint32_t n = std::min<uint64_t>(p.count, 2 * (uint64_t)frames);
    for (uint32_t i = 0; i < n; i++) buf[i] += p.ring[(p.read_index + i) % RING_FLOATS];
    p.read_index = (p.read_index + n) % RING_FLOATS;
    p.count -= n;
}
