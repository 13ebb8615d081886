/*
 * Inflates one in-memory zlib stream: the constructor points zlib at the whole input and starts
 * it, each Read fills the caller's block, and the destructor frees zlib's state. The ended flag
 * makes every Read after the end marker return 0 without calling zlib again.
 */
#include "wizard/zlib_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace vt {

struct ZlibInflater::State {
    z_stream z{};
    std::string name;
    bool ended = false;
};

ZlibInflater::ZlibInflater(std::span<const std::uint8_t> stream, std::string name)
    : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    // avail_in is a uInt, so all of the input must fit in one uInt count.
    if (stream.size() > std::numeric_limits<uInt>::max())
        throw std::runtime_error(state_->name + ": embedded data too large");
    state_->z.next_in = const_cast<Bytef*>(stream.data()); // zlib never writes through it
    state_->z.avail_in = static_cast<uInt>(stream.size());
    int rc = inflateInit(&state_->z);
    if (rc == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (rc != Z_OK)
        throw std::runtime_error(state_->name + ": cannot start inflating the embedded data");
}

ZlibInflater::~ZlibInflater() {
    inflateEnd(&state_->z);
}

std::size_t ZlibInflater::Read(std::span<std::uint8_t> out) {
    State& s = *state_;
    if (s.ended || out.empty())
        return 0;
    z_stream& z = s.z;
    z.next_out = out.data();
    // Clamped so that a span larger than uInt can hold still gets a valid count; such a call
    // returns at most that many bytes.
    z.avail_out =
        static_cast<uInt>(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));
    const uInt before = z.avail_out;
    while (z.avail_out > 0) {
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            s.ended = true;
            // The end marker came with input still unread, so there are bytes after the stream.
            if (z.avail_in != 0)
                throw std::runtime_error(s.name + ": the embedded data goes on after its end");
            break;
        }
        // No progress is possible and no input is left, so the stream was cut short.
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            throw std::runtime_error(s.name + ": the embedded data ends before its end marker");
        if (rc == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != Z_OK)
            throw std::runtime_error(s.name + ": the embedded data is damaged (" +
                                     (z.msg ? z.msg : "inflate error " + std::to_string(rc)) + ")");
    }
    // Fewer bytes than requested only when the stream ended: with a 4096-byte block and 1000 bytes
    // left, this returns 1000 and the next call returns 0.
    return before - z.avail_out;
}

} // namespace vt
