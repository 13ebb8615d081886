#pragma once
// The buffer under the files this program writes: small writes are gathered so
// that the disk sees few, large ones. How the file is made and how it is
// completed stay with each file; this holds only the bytes on their way.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace vt {

class BufferedWriter {
  public:
    // Stores all the bytes it is given (never an empty piece) or throws the
    // file's error, naming the file and the system's reason.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    BufferedWriter(std::size_t capacity, Sink sink);

    // Gathers the bytes; what does not fit goes to the sink, a piece of a whole
    // buffer or more straight from the caller's memory.
    void Write(std::span<const std::uint8_t> bytes);
    // Hands what is gathered to the sink.
    void Flush();

  private:
    void Hand(std::span<const std::uint8_t> bytes);

    std::size_t capacity_;
    Sink sink_;
    std::vector<std::uint8_t> buffer_;
    // Once the sink has thrown, part of what it was given may be on the disk:
    // handing the same bytes again would write them twice. Every later Write and
    // Flush throws that first error, and the sink gets nothing more, so that the
    // file is never completed with a hole or a repeat in it.
    std::exception_ptr failure_;
};

} // namespace vt
