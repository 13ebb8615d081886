#pragma once
// Inflates one zlib stream held in memory, a block at a time. Every fault of the
// stream raises std::runtime_error: bad header or codes, a wrong Adler-32 sum, a
// stream that ends before its end marker, and bytes after it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vt {

class ZlibInflater {
  public:
    // name: what the stream holds, for the error messages.
    ZlibInflater(std::span<const std::uint8_t> stream, std::string name);
    ~ZlibInflater();
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    // Up to out.size() inflated bytes; 0 only once the stream has ended and its
    // check sum has matched.
    std::size_t Read(std::span<std::uint8_t> out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vt
