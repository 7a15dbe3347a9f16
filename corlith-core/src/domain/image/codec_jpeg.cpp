// JPEG through libjpeg-turbo. Warnings that mean lost image data (a truncated file, a broken
// entropy-coded segment) fail the decode rather than hand back a half-grey picture; harmless ones
// (stray bytes between markers, odd headers) are let through, as viewers do, and reported to the
// warning sink. The orientation comes from the EXIF segment.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <jpeglib.h>
#include <jerror.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "domain/image/codec.hpp"
#include "domain/image/codec_profile.hpp"
#include "platform/memory.hpp"

namespace corlith::image::codec {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const Source* source;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            on_error(cinfo);
        default: {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            err->source->warning(text);
            break;
        }
    }
}

// Rows travel from the decoding thread to the converter in blocks through a small ring, so the
// byte buffer stays a few megabytes whatever the image size.
constexpr int kBlockRows = 16;
constexpr std::uint32_t kRingBlocks = 8;
// Pages of the output are faulted in ahead of the converter in chunks of one huge page.
constexpr std::size_t kPrefaultBytes = platform::kHugePageBytes;

// The hand-over between libjpeg, which must run on the calling thread (its errors longjmp into
// run()), and the conversion to float with its first-touch page faults, which run on TBB workers.
// One converter at a time appends blocks in order; idle workers fault in output pages meanwhile.
// Should no worker come (one core, a busy arena), the calling thread converts when the ring is full
// and at the end, so the decode never waits on a worker that is not there.
struct Pipe {
    std::mutex mutex;
    std::condition_variable wake;
    std::uint32_t produced = 0;  // blocks decoded into the ring
    std::uint32_t consumed = 0;  // blocks appended to the output
    bool converting = false;
    bool closed = false;         // no more blocks will come
    std::uintptr_t prefault_next = 0;
    std::uintptr_t prefault_end = 0;
    std::uintptr_t out_begin = 0;  // the reserved output, and the bytes one block fills in it
    std::size_t block_bytes = 0;
};

// Everything with a non-trivial destructor lives outside the setjmp frame.
struct State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    std::vector<std::uint8_t> ring;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint32_t> block_rows;  // rows held by each ring slot
    Decoded out;
    std::string failure;
    Pipe pipe;
    tbb::task_group workers;
    std::size_t stride = 0;
    Layout layout = Layout::Rgb;
    bool cmyk = false;
    const Source* source = nullptr;
    JOCTET* icc = nullptr;  // libjpeg's allocation, freed by the caller of run()
    std::shared_ptr<const InputProfile> profile;
    std::uint32_t min_long_edge = 0;  // 0: full size, else the DCT scale whose longer side still covers it
    std::uint32_t full_width = 0;     // the size the file declares, rows as stored
    std::uint32_t full_height = 0;
};

void append_decoded_row(std::vector<float>& out, const std::uint8_t* row, std::uint32_t width, Layout layout, bool cmyk,
                        std::uint8_t* rgb, const InputProfile* profile);

void convert_block(State& s, std::uint32_t block) {
    const std::uint32_t slot = block % kRingBlocks;
    const std::uint32_t width = s.out.width;
    const std::uint8_t* row = s.ring.data() + s.stride * kBlockRows * slot;
    for (std::uint32_t i = 0; i < s.block_rows[slot]; ++i, row += s.stride) {
        append_decoded_row(s.out.pixels, row, width, s.layout, s.cmyk, s.rgb.data(), s.profile.get());
    }
}

// Converts the next block if it is there and nobody else is at it; called with the lock held.
bool try_convert(State& s, std::unique_lock<std::mutex>& lock) {
    Pipe& p = s.pipe;
    if (p.converting || p.consumed == p.produced) return false;
    p.converting = true;
    const std::uint32_t block = p.consumed;
    lock.unlock();
    convert_block(s, block);
    lock.lock();
    ++p.consumed;
    p.converting = false;
    p.wake.notify_all();
    return true;
}

// A hint: where the system refuses, the converter takes the faults itself.
void prefault(std::uintptr_t first, std::size_t bytes) {
    platform::prefault_for_write(reinterpret_cast<void*>(first), bytes);
}

// Faulting far ahead of the converter in a burst competes with libjpeg for memory bandwidth.
constexpr std::size_t kPrefaultAhead = std::size_t{32} << 20;

std::uintptr_t prefault_limit(const Pipe& p) { return p.out_begin + p.consumed * p.block_bytes + kPrefaultAhead; }

void work(State& s) {
    Pipe& p = s.pipe;
    std::unique_lock lock(p.mutex);
    for (;;) {
        if (try_convert(s, lock)) continue;
        if (p.prefault_next < p.prefault_end && p.prefault_next < prefault_limit(p)) {
            const std::uintptr_t first = p.prefault_next;
            p.prefault_next += kPrefaultBytes;
            lock.unlock();
            prefault(first, kPrefaultBytes);
            lock.lock();
            continue;
        }
        if (p.closed) return;
        p.wake.wait(lock);
    }
}

// Whole chunks of the reserved output, so no page outside it is ever touched.
void plan_prefault(State& s) {
    const auto begin = reinterpret_cast<std::uintptr_t>(s.out.pixels.data());
    s.pipe.out_begin = begin;
    s.pipe.block_bytes = static_cast<std::size_t>(s.out.width) * kBlockRows * 4 * sizeof(float);
    // The room the image takes: a recycled buffer may hold more, given back to the system.
    const std::size_t floats = std::min(s.out.pixels.capacity(), std::size_t{s.out.width} * s.out.height * 4);
    const std::uintptr_t end = begin + floats * sizeof(float);
    const std::uintptr_t first = (begin + kPrefaultBytes - 1) & ~(kPrefaultBytes - 1);
    const std::uintptr_t last = end & ~(kPrefaultBytes - 1);
    if (last > first) {
        s.pipe.prefault_next = first;
        s.pipe.prefault_end = last;
    }
}

void start_workers(State& s) {
    // One worker converts, one faults pages ahead; more only contend for the lock and the memory
    // bus with libjpeg and measured slower.
    const int helpers = std::clamp(tbb::this_task_arena::max_concurrency() - 1, 1, 2);
    for (int i = 0; i < helpers; ++i) s.workers.run([&s] { work(s); });
}

// After the last block or a failure: no more blocks come; waits for every worker to leave.
void close_pipe(State& s) {
    {
        std::lock_guard lock(s.pipe.mutex);
        s.pipe.closed = true;
        s.pipe.prefault_end = s.pipe.prefault_next;
    }
    s.pipe.wake.notify_all();
    s.workers.wait();
}

// Asks libjpeg to keep the APP2 segments, where an ICC profile travels (split over several).
void keep_profile_segments(jpeg_decompress_struct& cinfo) { jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); }

// The profile of the segments kept, once the header is read; `icc` takes libjpeg's allocation.
std::shared_ptr<const InputProfile> embedded_profile(jpeg_decompress_struct& cinfo, bool rgb, const Source& source,
                                                     JOCTET*& icc) {
    unsigned int size = 0;
    if (!jpeg_read_icc_profile(&cinfo, &icc, &size) || icc == nullptr) return nullptr;
    return InputProfile::from_icc(Bytes(icc, size), rgb, source);
}

// The output colour space for the file's: grey stays grey, CMYK and YCCK come as (inverted) CMYK,
// everything else as RGB. The samples per pixel.
int choose_output(jpeg_decompress_struct& cinfo, Layout& layout, bool& cmyk) {
    layout = Layout::Rgb;
    cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo.out_color_space = JCS_GRAYSCALE;
            layout = Layout::Gray;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            cinfo.out_color_space = JCS_RGB;
            break;
    }
    return layout == Layout::Gray ? 1 : (cmyk ? 4 : 3);
}

// One decoded row as linear floats; `rgb` holds a CMYK row's RGB form.
void append_decoded_row(std::vector<float>& out, const std::uint8_t* row, std::uint32_t width, Layout layout, bool cmyk,
                        std::uint8_t* rgb, const InputProfile* profile) {
    if (!cmyk) {
        append_row_u8(out, row, width, layout, profile);
        return;
    }
    // Stored inverted, as CMYK JPEG files (APP14 marker) hold it: R = C x K / 255.
    for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned k = row[x * 4 + 3];
        for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>(row[x * 4 + c] * k / 255);
    }
    append_row_u8(out, rgb, width, Layout::Rgb);
}

// The smallest of libjpeg's power-of-two reductions whose longer side (rounded up, as libjpeg sizes
// its output) still covers `min_long_edge`; 1 when none does or none is asked for. Only these
// scales take the reduced inverse transforms that make the decode cheaper.
unsigned reduction_for(std::uint32_t width, std::uint32_t height, std::uint32_t min_long_edge) {
    if (min_long_edge == 0) return 1;
    const std::uint32_t longer = std::max(width, height);
    for (const unsigned denom : {8u, 4u, 2u}) {
        if ((longer + denom - 1) / denom >= min_long_edge) return denom;
    }
    return 1;
}

// Reads the header and chooses the output of either decode: the output's components, or 0 with the
// failure set when the image is too large. Runs under the caller's setjmp.
template <class DecodeState>
int read_header(DecodeState& s, Bytes data) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    keep_profile_segments(cinfo);
    jpeg_read_header(&cinfo, TRUE);
    const int components = choose_output(cinfo, s.layout, s.cmyk);
    if (auto fits = check_size(cinfo.image_width, cinfo.image_height, components); !fits) {
        s.failure = fits.error();
        return 0;
    }
    s.full_width = cinfo.image_width;
    s.full_height = cinfo.image_height;
    return components;
}

// Takes the embedded profile and starts the decode, reduced by the largest DCT scale that still
// covers the smallest long edge asked for.
template <class DecodeState>
void start_output(DecodeState& s) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    s.profile = embedded_profile(cinfo, s.layout == Layout::Rgb && !s.cmyk, *s.source, s.icc);
    if (const unsigned denom = reduction_for(cinfo.image_width, cinfo.image_height, s.min_long_edge); denom > 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
    }
    jpeg_start_decompress(&cinfo);
}

bool run(State& s, Bytes data) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump)) {
        s.failure = s.err.message;
        close_pipe(s);
        return false;
    }
    const int components = read_header(s, data);
    if (components == 0) return false;
    start_output(s);
    const std::uint32_t width = cinfo.output_width;
    const std::uint32_t height = cinfo.output_height;
    s.stride = static_cast<std::size_t>(width) * components;
    s.ring.resize(s.stride * kBlockRows * kRingBlocks);
    s.block_rows.assign(kRingBlocks, 0);
    s.out.width = width;
    s.out.height = height;
    reserve_pixels(s.out.pixels, static_cast<std::size_t>(width) * height * 4);
    if (s.cmyk) s.rgb.resize(static_cast<std::size_t>(width) * 3);
    plan_prefault(s);
    start_workers(s);
    Pipe& p = s.pipe;
    JSAMPROW pointers[kBlockRows];
    for (std::uint32_t block = 0; cinfo.output_scanline < height; ++block) {
        {
            // The slot is free once the block that held it is appended.
            std::unique_lock lock(p.mutex);
            while (p.produced - p.consumed >= kRingBlocks) {
                if (!try_convert(s, lock)) p.wake.wait(lock);
            }
        }
        const std::uint32_t slot = block % kRingBlocks;
        std::uint8_t* base = s.ring.data() + s.stride * kBlockRows * slot;
        std::uint32_t rows = 0;
        const std::uint32_t want = std::min<std::uint32_t>(kBlockRows, height - cinfo.output_scanline);
        while (rows < want) {
            const std::uint32_t ask = want - rows;
            for (std::uint32_t i = 0; i < ask; ++i) pointers[i] = base + s.stride * (rows + i);
            rows += jpeg_read_scanlines(&cinfo, pointers, ask);
        }
        s.block_rows[slot] = rows;
        {
            std::lock_guard lock(p.mutex);
            ++p.produced;
        }
        p.wake.notify_all();
    }
    {
        std::unique_lock lock(p.mutex);
        while (p.consumed < p.produced) {
            if (!try_convert(s, lock)) p.wake.wait(lock);
        }
    }
    close_pipe(s);
    jpeg_finish_decompress(&cinfo);
    return true;
}

// ---- Fits made while decoding ----

// Everything with a non-trivial destructor lives outside the setjmp frame.
struct FitsState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    std::string failure;
    const Source* source = nullptr;
    JOCTET* icc = nullptr;  // libjpeg's allocation, freed by the caller of run_fits()
    std::shared_ptr<const InputProfile> profile;
    Layout layout = Layout::Rgb;
    bool cmyk = false;
    std::uint32_t min_long_edge = 0;
    std::span<const std::uint32_t> edges;
    bool fitted = false;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    std::vector<FitSampling> plans;
    std::vector<FloatImage> fits;
    std::vector<std::uint32_t> next;  // per fit, the output row it takes next
    std::vector<std::uint8_t> rows;   // a block of decoded rows
    std::vector<std::uint8_t> picked;  // the pixels of one output row, as decoded
    std::vector<std::uint8_t> rgb;     // a CMYK row's RGB form
};

// The pixels of `row` at `cols`, one after another; the sample counts libjpeg gives spelled out,
// so each copy is a move of a few bytes rather than a call.
template <std::size_t N>
void pick_n(const std::uint8_t* row, const std::vector<std::uint32_t>& cols, std::uint8_t* out) {
    for (const std::uint32_t x : cols) {
        std::memcpy(out, row + std::size_t{x} * N, N);
        out += N;
    }
}

void pick(const std::uint8_t* row, const std::vector<std::uint32_t>& cols, std::size_t components, std::uint8_t* out) {
    switch (components) {
        case 1: return pick_n<1>(row, cols, out);
        case 3: return pick_n<3>(row, cols, out);
        default: return pick_n<4>(row, cols, out);
    }
}

// Every output row that samples decoded row `y`, made from that row's pixels only.
void take_row(FitsState& s, std::uint32_t y, const std::uint8_t* row, std::size_t components) {
    for (std::size_t f = 0; f < s.fits.size(); ++f) {
        const FitSampling& plan = s.plans[f];
        FloatImage& fit = s.fits[f];
        const std::size_t row_floats = std::size_t{plan.width} * 4;
        bool made = false;
        for (; s.next[f] < plan.height && plan.rows[s.next[f]] == y; ++s.next[f]) {
            if (made) {
                // The same source row again: the row just appended.
                const std::size_t base = fit.pixels.size();
                fit.pixels.resize(base + row_floats);
                std::memcpy(fit.pixels.data() + base, fit.pixels.data() + base - row_floats, row_floats * sizeof(float));
                continue;
            }
            pick(row, plan.cols, components, s.picked.data());
            append_decoded_row(fit.pixels, s.picked.data(), plan.width, s.layout, s.cmyk, s.rgb.data(), s.profile.get());
            made = true;
        }
    }
}

bool run_fits(FitsState& s, Bytes data) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump)) {
        s.failure = s.err.message;
        return false;
    }
    const int components = read_header(s, data);
    if (components == 0) return false;
    // A fit no smaller than the image is the image itself, which the whole decode gives.
    const std::uint32_t longer = std::max(s.full_width, s.full_height);
    for (const std::uint32_t edge : s.edges) {
        if (edge == 0 || edge > s.min_long_edge || edge >= longer) return true;
    }
    s.fitted = true;
    start_output(s);
    const std::uint32_t width = cinfo.output_width;
    const std::uint32_t height = cinfo.output_height;
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    std::uint32_t widest = 0;
    for (std::size_t f = 0; f < s.edges.size(); ++f) {
        s.plans.push_back(fit_sampling(width, height, s.full_width, s.full_height, s.edges[f]));
        const FitSampling& plan = s.plans.back();
        widest = std::max(widest, plan.width);
        FloatImage& fit = s.fits.emplace_back(FloatImage{{}, plan.width, plan.height, 4});
        const std::size_t count = std::size_t{plan.width} * plan.height * 4;
        reserve_pixels(fit.pixels, count);
        prefault_pixels(fit.pixels, count);
    }
    s.next.assign(s.fits.size(), 0);
    s.picked.resize(std::size_t{widest} * components);
    if (s.cmyk) s.rgb.resize(std::size_t{widest} * 3);
    s.rows.resize(stride * kBlockRows);
    JSAMPROW pointers[kBlockRows];
    while (cinfo.output_scanline < height) {
        const std::uint32_t first = cinfo.output_scanline;
        const std::uint32_t want = std::min<std::uint32_t>(kBlockRows, height - first);
        std::uint32_t rows = 0;
        while (rows < want) {
            const std::uint32_t ask = want - rows;
            for (std::uint32_t i = 0; i < ask; ++i) pointers[i] = s.rows.data() + stride * (rows + i);
            rows += jpeg_read_scanlines(&cinfo, pointers, ask);
        }
        for (std::uint32_t i = 0; i < rows; ++i) {
            take_row(s, first + i, s.rows.data() + stride * i, static_cast<std::size_t>(components));
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// ---- Bands ----

// Decoded rows of one band, waiting for or being worked on by the sink.
struct BandSlot {
    std::vector<std::uint8_t> bytes;
    std::uint32_t first = 0, count = 0;
};

// libjpeg on the calling thread (its errors longjmp into run_bands) fills slots a band at a time;
// band threads (BandThreads) hand the filled ones to the sink, and the decoder does so itself
// whenever no slot is free, so it never waits on a worker that does not come.
//
// Waking a sleeping thread costs the waker dearly (on virtual machines above all, and the woken
// thread may take the decoder's core): an idle worker first watches for the next band a while, and
// the decoder wakes a sleeper only when nobody watches. Workers and the decoder wait on separate
// conditions, so a freed slot never wakes the workers.
struct BandState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    std::string failure;
    BandSink* sink = nullptr;
    std::uint32_t width = 0;
    std::size_t stride = 0;
    Layout layout = Layout::Rgb;
    bool cmyk = false;
    const Source* source = nullptr;
    JOCTET* icc = nullptr;  // libjpeg's allocation, freed after the decode
    std::shared_ptr<const InputProfile> profile;
    std::size_t band_bytes = 0;
    std::uint32_t bands = 0;
    std::vector<std::unique_ptr<BandSlot>> slots;  // under `mutex` once workers run
    std::mutex mutex;
    std::condition_variable work;       // workers: a band is ready, or the decode is over
    std::condition_variable slot_free;  // the decoder: a slot is free
    std::vector<BandSlot*> free;
    std::deque<BandSlot*> ready;
    int sleepers = 0;              // workers waiting on `work`
    bool decoder_waits = false;    // the decoder waits on `slot_free`
    bool closed = false;
    bool sink_failed = false;
    std::atomic<std::uint32_t> ready_count{0};  // the size of `ready`, for watchers without the lock
    std::atomic<int> watchers{0};
    std::atomic<bool> over{false};
    int jobs = 0;  // band jobs not yet ended, under `mutex`
    std::condition_variable jobs_done;
};

// The threads that hand bands to the sink. They belong to the band decode, not to TBB: a band
// worker waits for the decoder between bands, and a TBB worker that waits is kept from every other
// parallel loop of the process (the editor's preview among them) for the whole decode. These
// threads only share the cores with TBB's, as any other thread does. They stay for the next decode,
// with what they keep per thread, until the process ends.
class BandThreads {
public:
    // Runs `job` on an idle thread or a new one; false when no thread can be had.
    bool run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ >= jobs_.size()) {
            lock.unlock();
            wake_.notify_one();
            return true;
        }
        try {
            threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the job waits for a busy one, if there is any.
            if (threads_.empty()) {
                jobs_.pop_back();
                return false;
            }
        }
        return true;
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (jobs_.empty()) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
};

// Never destroyed: a thread still handing out a band when the process ends must not be joined
// from the exit handlers.
BandThreads& band_threads() {
    static BandThreads* const threads = new BandThreads;
    return *threads;
}

class SlotRows final : public BandRows {
public:
    SlotRows(const BandState& s, const BandSlot& slot) : s_(s), slot_(slot) {}
    void append_floats(std::uint32_t first_row, std::uint32_t count, std::vector<float>& out) const override {
        std::vector<std::uint8_t> rgb(s_.cmyk ? std::size_t{s_.width} * 3 : 0);
        count = std::min(count, slot_.count - std::min(first_row, slot_.count));
        const std::uint8_t* row = slot_.bytes.data() + first_row * s_.stride;
        const std::size_t before = out.size();
        for (std::uint32_t i = 0; i < count; ++i, row += s_.stride) {
            append_decoded_row(out, row, s_.width, s_.layout, s_.cmyk, rgb.data(), s_.profile.get());
        }
        if (s_.profile) s_.profile->finish(out.data() + before, (out.size() - before) / 4);
    }

private:
    const BandState& s_;
    const BandSlot& slot_;
};

// Hands one filled slot to the sink (without the lock) and frees it; called with the lock held.
void hand_over(BandState& s, std::unique_lock<std::mutex>& lock) {
    BandSlot* slot = s.ready.front();
    s.ready.pop_front();
    s.ready_count.store(static_cast<std::uint32_t>(s.ready.size()), std::memory_order_relaxed);
    lock.unlock();
    bool ok = true;
    try {
        s.sink->band(slot->first, slot->count, SlotRows(s, *slot));
    } catch (...) {
        ok = false;  // out of memory in the sink: the decode fails at the next band
    }
    lock.lock();
    if (!ok) s.sink_failed = true;
    s.free.push_back(slot);
    if (s.decoder_waits) s.slot_free.notify_one();
}

// How long an idle worker watches for the next band before it sleeps: about the time the decoder
// takes for a band of a large image.
constexpr auto kWatch = std::chrono::milliseconds(2);

void band_work(BandState& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.ready.empty()) {
            hand_over(s, lock);
            continue;
        }
        if (s.closed) return;
        lock.unlock();
        s.watchers.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (unsigned spin = 0;; ++spin) {
            if (s.ready_count.load(std::memory_order_relaxed) != 0 || s.over.load(std::memory_order_relaxed)) break;
            if (spin % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
        lock.lock();
        s.watchers.fetch_sub(1);
        if (!s.ready.empty() || s.closed) continue;
        ++s.sleepers;
        s.work.wait(lock);
        --s.sleepers;
    }
}

// One more slot, unless there are as many as bands; without the memory for it the others serve.
void add_slot(BandState& s) {
    std::unique_ptr<BandSlot> slot;
    try {
        slot = std::make_unique<BandSlot>();
        slot->bytes.resize(s.band_bytes);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::lock_guard lock(s.mutex);
    if (s.slots.size() >= s.bands) return;
    s.free.push_back(slot.get());
    s.slots.push_back(std::move(slot));
    if (s.decoder_waits) s.slot_free.notify_one();
}

// A filled slot joins the queue; a sleeping worker is woken only when no worker watches.
void publish(BandState& s, BandSlot* slot) {
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        s.ready.push_back(slot);
        s.ready_count.store(static_cast<std::uint32_t>(s.ready.size()), std::memory_order_relaxed);
        wake = s.sleepers > 0 && s.watchers.load() == 0;
    }
    if (wake) s.work.notify_one();
}

// Every filled slot handed over, the workers gone.
void close_bands(BandState& s) {
    {
        std::unique_lock lock(s.mutex);
        while (!s.ready.empty()) hand_over(s, lock);
        s.closed = true;
        s.over.store(true);
    }
    s.work.notify_all();
    std::unique_lock lock(s.mutex);
    s.jobs_done.wait(lock, [&s] { return s.jobs == 0; });
}

// A free slot, handing filled ones over meanwhile; none once the sink has failed.
BandSlot* take_slot(BandState& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.sink_failed) return nullptr;
        if (!s.free.empty()) {
            BandSlot* slot = s.free.back();
            s.free.pop_back();
            return slot;
        }
        if (!s.ready.empty()) {
            hand_over(s, lock);
            continue;
        }
        s.decoder_waits = true;
        s.slot_free.wait(lock);
        s.decoder_waits = false;
    }
}

// The band decodes under way in the process.
std::atomic<int>& band_decodes() {
    static std::atomic<int> running{0};
    return running;
}

struct BandDecodeCounted {
    BandDecodeCounted() { band_decodes().fetch_add(1); }
    ~BandDecodeCounted() { band_decodes().fetch_sub(1); }
    BandDecodeCounted(const BandDecodeCounted&) = delete;
    BandDecodeCounted& operator=(const BandDecodeCounted&) = delete;
};

enum class BandOutcome : std::uint8_t { Done, Declined, Failed };

BandOutcome run_bands(BandState& s, Bytes data) {
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump)) {
        s.failure = s.err.message;
        return BandOutcome::Failed;
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    keep_profile_segments(cinfo);
    jpeg_read_header(&cinfo, TRUE);
    const int components = choose_output(cinfo, s.layout, s.cmyk);
    if (auto fits = check_size(cinfo.image_width, cinfo.image_height, components); !fits) {
        s.failure = fits.error();
        return BandOutcome::Failed;
    }
    s.profile = embedded_profile(cinfo, s.layout == Layout::Rgb && !s.cmyk, *s.source, s.icc);
    const std::uint32_t band_rows = s.sink->start(cinfo.image_width, cinfo.image_height);
    if (band_rows == 0) return BandOutcome::Declined;
    jpeg_start_decompress(&cinfo);
    const std::uint32_t height = cinfo.output_height;
    s.width = cinfo.output_width;
    s.stride = static_cast<std::size_t>(s.width) * components;
    // Band decodes running at once (a batch's items) share the cores out between them.
    const int helpers = std::max(0, tbb::this_task_arena::max_concurrency() / std::max(1, band_decodes().load()) - 1);
    const std::uint32_t bands = (height + band_rows - 1) / band_rows;
    s.band_bytes = s.stride * band_rows;
    s.bands = bands;
    // Two slots to start with; each worker brings one more, faulting its pages in off the decoder.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(bands, 2); ++i) {
        s.slots.push_back(std::make_unique<BandSlot>());
        s.slots.back()->bytes.resize(s.band_bytes);
        s.free.push_back(s.slots.back().get());
    }
    for (int i = 0; i < std::min<int>(helpers, static_cast<int>(bands)); ++i) {
        {
            std::lock_guard lock(s.mutex);
            ++s.jobs;
        }
        const bool started = band_threads().run([&s] {
            add_slot(s);
            band_work(s);
            std::lock_guard lock(s.mutex);
            if (--s.jobs == 0) s.jobs_done.notify_all();
        });
        if (!started) {
            std::lock_guard lock(s.mutex);
            --s.jobs;
            break;
        }
    }
    JSAMPROW pointers[kBlockRows];
    while (cinfo.output_scanline < height) {
        BandSlot* slot = take_slot(s);
        if (slot == nullptr) {
            s.failure = "out of memory";
            return BandOutcome::Failed;
        }
        slot->first = cinfo.output_scanline;
        slot->count = std::min(band_rows, height - slot->first);
        std::uint32_t rows = 0;
        while (rows < slot->count) {
            const std::uint32_t ask = std::min<std::uint32_t>(kBlockRows, slot->count - rows);
            for (std::uint32_t i = 0; i < ask; ++i) pointers[i] = slot->bytes.data() + s.stride * (rows + i);
            rows += jpeg_read_scanlines(&cinfo, pointers, ask);
        }
        publish(s, slot);
    }
    jpeg_finish_decompress(&cinfo);
    return BandOutcome::Done;
}

}  // namespace

std::expected<bool, std::string> decode_jpeg_bands(Bytes data, BandSink& sink, const Source& source) {
    if (exif_orientation(jpeg_exif(data)) != 1) return false;
    const BandDecodeCounted counted;
    BandState s;
    s.err.source = &source;
    s.source = &source;
    s.sink = &sink;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = on_error;
    s.err.pub.emit_message = on_message;
    jpeg_create_decompress(&s.cinfo);
    const BandOutcome outcome = run_bands(s, data);
    close_bands(s);
    jpeg_destroy_decompress(&s.cinfo);
    std::free(s.icc);
    if (outcome == BandOutcome::Failed) return std::unexpected(std::move(s.failure));
    if (s.sink_failed) return std::unexpected(std::string("out of memory"));
    return outcome == BandOutcome::Done;
}

Result decode_jpeg(Bytes data, const Source& source) {
    auto decoded = decode_jpeg_reduced(data, 0, source);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::move(decoded->image);
}

ReducedResult decode_jpeg_reduced(Bytes data, std::uint32_t min_long_edge, const Source& source) {
    State s;
    s.min_long_edge = min_long_edge;
    s.err.source = &source;
    s.source = &source;
    s.out.orientation = exif_orientation(jpeg_exif(data));
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = on_error;
    s.err.pub.emit_message = on_message;
    jpeg_create_decompress(&s.cinfo);
    const bool ok = run(s, data);
    jpeg_destroy_decompress(&s.cinfo);
    std::free(s.icc);
    if (!ok) return std::unexpected(std::move(s.failure));
    // The embedded profile's colours made sRGB over the whole image, on every core.
    if (s.profile) s.profile->finish_all(s.out.pixels);
    return ReducedDecoded{std::move(s.out), s.full_width, s.full_height};
}

FitsResult decode_jpeg_fits(Bytes data, std::uint32_t min_long_edge, std::span<const std::uint32_t> edges,
                            const Source& source) {
    if (exif_orientation(jpeg_exif(data)) != 1) return std::nullopt;
    // Warnings wait until it is known whether this decode serves: where it does not, the decode
    // that does reports them.
    std::vector<std::string> held;
    const WarningSink hold = [&held](std::string_view text) { held.emplace_back(text); };
    const Source probe{source.name, &hold};
    FitsState s;
    s.min_long_edge = min_long_edge;
    s.edges = edges;
    s.err.source = &probe;
    s.source = &probe;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = on_error;
    s.err.pub.emit_message = on_message;
    jpeg_create_decompress(&s.cinfo);
    const bool ok = run_fits(s, data);
    jpeg_destroy_decompress(&s.cinfo);
    std::free(s.icc);
    if (!ok || s.fitted) {
        for (const std::string& text : held) {
            if (source.warn != nullptr && *source.warn) (*source.warn)(text);
        }
    }
    if (!ok) return std::unexpected(std::move(s.failure));
    if (!s.fitted) return std::nullopt;
    // The embedded profile's colours made sRGB, pixel by pixel as over the whole reduction.
    if (s.profile) {
        for (FloatImage& fit : s.fits) s.profile->finish_all(fit.pixels);
    }
    return FitsDecoded{std::move(s.fits), s.full_width, s.full_height};
}

}  // namespace corlith::image::codec
