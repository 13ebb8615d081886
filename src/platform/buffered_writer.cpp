/*
 * Bytes gather in the buffer and reach the sink only through Hand, which keeps the sink's first
 * exception and rethrows it on every later call.
 */
#include "platform/buffered_writer.h"

#include <utility>

namespace vt {

BufferedWriter::BufferedWriter(std::size_t capacity, Sink sink)
    : capacity_(capacity), sink_(std::move(sink)) {
    buffer_.reserve(capacity_);
}

void BufferedWriter::Write(std::span<const std::uint8_t> bytes) {
    if (failure_)
        std::rethrow_exception(failure_);
    if (buffer_.size() + bytes.size() > capacity_)
        Flush();
    // With capacity 8 and 6 bytes gathered, 5 more flush the 6 and are then kept; 10 more flush
    // them and go straight to the sink.
    if (bytes.size() >= capacity_)
        Hand(bytes);
    else
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void BufferedWriter::Flush() {
    Hand(buffer_);
    buffer_.clear();
}

void BufferedWriter::Hand(std::span<const std::uint8_t> bytes) {
    if (failure_)
        std::rethrow_exception(failure_);
    if (bytes.empty())
        return;
    try {
        sink_(bytes);
    } catch (...) {
        failure_ = std::current_exception();
        throw;
    }
}

} // namespace vt
