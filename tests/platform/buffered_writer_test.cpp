// The buffer under the backups and the replaced program files: which pieces the
// file gets, and that after a failed write it gets nothing more.
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/buffered_writer.h"

namespace vt {
namespace {

// Bytes that differ from piece to piece, so that a piece written twice, lost or
// out of order shows in the content.
std::vector<std::uint8_t> Piece(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

struct PiecesCase {
    const char* name;
    std::size_t capacity;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> beforeFlush; // the sizes the sink got from the writes
    std::vector<std::size_t> atFlush;     // and from the flush after them
};

TEST(BufferedWriter, GathersSmallWritesAndPassesWholeBuffersStraightOn) {
    const PiecesCase cases[] = {
        {"small writes wait for the flush", 8, {3, 3}, {}, {6}},
        {"a write that exactly fills the buffer waits too", 8, {3, 5}, {}, {8}},
        {"a write that does not fit sends the gathered bytes first", 8, {5, 4}, {5}, {4}},
        {"a write of a whole buffer goes straight on", 8, {8}, {8}, {}},
        {"a write larger than the buffer follows the gathered bytes", 8, {3, 20, 2}, {3, 20}, {2}},
        {"a full buffer goes before the next byte", 8, {8 - 1, 1, 1}, {8}, {1}},
        {"nothing written, nothing handed on", 8, {0, 0}, {}, {}},
    };
    for (const PiecesCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> handed;
        std::vector<std::uint8_t> content, expected;
        BufferedWriter writer(c.capacity, [&](std::span<const std::uint8_t> bytes) {
            handed.push_back(bytes.size());
            content.insert(content.end(), bytes.begin(), bytes.end());
        });
        std::uint8_t first = 0;
        for (const std::size_t size : c.writes) {
            const std::vector<std::uint8_t> piece = Piece(size, first);
            first = static_cast<std::uint8_t>(first + size);
            expected.insert(expected.end(), piece.begin(), piece.end());
            writer.Write(piece);
        }
        EXPECT_EQ(handed, c.beforeFlush);
        handed.clear();
        writer.Flush();
        EXPECT_EQ(handed, c.atFlush);
        EXPECT_EQ(content, expected);
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::size_t> writes; // the last one fails, or the flush after all
    bool failsAtFlush;
};

// A sink that fails once (a disk full for a moment, a network share that comes
// back): the writer must not hand it the same bytes again, part of which may be
// on the disk already, nor anything after them. The first error comes back from
// every later call, and the file is never completed.
TEST(BufferedWriter, AfterAFailedWriteHandsOnNothingMore) {
    const FailureCase cases[] = {
        {"gathered bytes sent by a write that does not fit", {5, 4}, false},
        {"a write of a whole buffer", {8}, false},
        {"the flush", {3}, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::vector<std::uint8_t> content;
        BufferedWriter writer(8, [&](std::span<const std::uint8_t> bytes) {
            if (++calls == 1)
                throw std::runtime_error("cannot write Base.fbk: No space left on device");
            content.insert(content.end(), bytes.begin(), bytes.end());
        });
        for (std::size_t i = 0; i + 1 < c.writes.size(); ++i)
            writer.Write(Piece(c.writes[i], 0));
        const auto failsWithTheFirstError = [](const std::function<void()>& step) {
            try {
                step();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "cannot write Base.fbk: No space left on device");
            }
        };
        if (c.failsAtFlush) {
            writer.Write(Piece(c.writes.back(), 0));
            failsWithTheFirstError([&] { writer.Flush(); });
        } else {
            failsWithTheFirstError([&] { writer.Write(Piece(c.writes.back(), 0)); });
        }
        failsWithTheFirstError([&] { writer.Write(Piece(1, 0)); });
        failsWithTheFirstError([&] { writer.Write(Piece(20, 0)); });
        failsWithTheFirstError([&] { writer.Flush(); });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(content.empty());
    }
}

} // namespace
} // namespace vt
