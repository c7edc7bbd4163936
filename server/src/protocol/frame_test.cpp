/*
 * Checks `read_frame` against in-memory input and `frame_header` against its exact text.
 * `read_all` turns each run of `read_frame` into a list of readable outcome lines, so a whole case
 * can be compared at once. The main table runs every case at several chunk sizes, so any outcome
 * that depends on where the input is split shows up. Further tests cover frames that end at many
 * places inside the buffered bytes, the header line limit and how much input it reads, a body of
 * exactly the limit, and read failures.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_streams.h"

namespace wrenfold {
namespace {

using testing::MemorySource;

// Reads frames until end of input or an error; each outcome as one readable line.
std::vector<std::string> read_all(const std::string& input, std::size_t chunk) {
    // The chunk size goes to the source with the input, so the same bytes can arrive split at
    // different places.
    MemorySource source(input, chunk);
    BufferedReader reader(source);
    std::vector<std::string> outcomes;
    // The loop stops at the first error or the first end, so an outcome list never shows anything
    // after an error.
    for (;;) {
        auto frame = read_frame(reader);
        // A `FrameResult` has three states: an error, an empty optional for a clean end of input,
        // or a body.
        if (!frame) {
            outcomes.push_back("error: " + frame.error().text());
            return outcomes;
        }
        if (!frame->has_value()) {
            outcomes.push_back("end");
            return outcomes;
        }
        // The first `*` unwraps the expected and the second unwraps the optional.
        outcomes.push_back("body: " + **frame);
    }
}

struct FrameCase {
    const char* name;
    std::string input;
    std::vector<std::string> outcomes;
};

// "X-Padding: " is 11 bytes and CRLF is 2, so the line is exactly `bytes_with_crlf` bytes long.
// For example, `line_of(8192)` holds 8179 'p's. The argument must be at least 13.
std::string line_of(std::size_t bytes_with_crlf) {
    return "X-Padding: " + std::string(bytes_with_crlf - 13, 'p') + "\r\n";
}

// Each expected list must hold under every chunking. The two over-limit cases show that the body
// limit is applied only when the blank line ends the header, while a value above 64 bits is
// refused on its own line. The "+067108865" case reports the number as "67108865", not as its raw
// text.
const std::vector<FrameCase> kFrameCases = {
    {"empty input is a clean end", "", {"end"}},
    {"one frame, then a clean end", "Content-Length: 2\r\n\r\n{}", {"body: {}", "end"}},
    {"two frames back to back",
     "Content-Length: 1\r\n\r\n1Content-Length: 3\r\n\r\nabc",
     {"body: 1", "body: abc", "end"}},
    {"zero length gives an empty body", "Content-Length: 0\r\n\r\n", {"body: ", "end"}},
    {"name in any case, white space around name and value",
     "content-LENGTH :  12 \r\n\r\n123456789012",
     {"body: 123456789012", "end"}},
    {"leading plus", "Content-Length: +12\r\n\r\n123456789012", {"body: 123456789012", "end"}},
    {"Unicode white space trimmed",
     "\u00a0Content-Length\u3000: \u20032\u2029\r\n\r\nab",
     {"body: ab", "end"}},
    {"negative value", "Content-Length: -12\r\n\r\n", {"error: invalid Content-Length value: -12"}},
    {"digits then letters",
     "Content-Length: 12abc\r\n\r\n",
     {"error: invalid Content-Length value: 12abc"}},
    {"nothing after the colon",
     "Content-Length:\r\n\r\n",
     {"error: invalid Content-Length value: "}},
    {"lone plus", "Content-Length: +\r\n", {"error: invalid Content-Length value: +"}},
    {"lone minus", "Content-Length: -\r\n", {"error: invalid Content-Length value: -"}},
    {"two plus signs", "Content-Length: ++1\r\n", {"error: invalid Content-Length value: ++1"}},
    {"inner space", "Content-Length: 1 2\r\n", {"error: invalid Content-Length value: 1 2"}},
    {"lone CR inside the value",
     "Content-Length: 1\r2\r\n",
     {"error: invalid Content-Length value: 1\r2"}},
    {"above the body limit, refused at the blank line",
     "Content-Length: 67108865\r\n\r\n",
     {"error: invalid Content-Length value: 67108865"}},
    {"above the body limit but the header never ends",
     "Content-Length: 67108865\r\n",
     {"error: stream ended before the framed payload completed"}},
    {"above the limit with sign and leading zero",
     "Content-Length: +067108865\r\n\r\n",
     {"error: invalid Content-Length value: 67108865"}},
    {"largest 64-bit value",
     "Content-Length: 18446744073709551615\r\n\r\n",
     {"error: invalid Content-Length value: 18446744073709551615"}},
    {"one above the largest 64-bit value, refused on its line",
     "Content-Length: 18446744073709551616\r\n",
     {"error: invalid Content-Length value: 18446744073709551616"}},
    {"far above 64 bits",
     "Content-Length: 99999999999999999999999999\r\n",
     {"error: invalid Content-Length value: 99999999999999999999999999"}},
    {"the last Content-Length wins",
     "Content-Length: 5\r\nContent-Length: 2\r\n\r\nab",
     {"body: ab", "end"}},
    {"an invalid first Content-Length ends the frame",
     "Content-Length: x\r\nContent-Length: 2\r\n\r\nab",
     {"error: invalid Content-Length value: x"}},
    {"other names and lines without a colon are ignored",
     "Content-Type: application/json\r\nno colon here\r\nContent-Length: 2\r\n\r\nab",
     {"body: ab", "end"}},
    {"LF-only lines", "Content-Length: 2\n\nab", {"body: ab", "end"}},
    {"any mix of trailing CR and LF", "Content-Length: 2\r\r\n\r\r\nab", {"body: ab", "end"}},
    {"a lone CR ends the header at end of input", "Content-Length: 0\r\n\r", {"body: ", "end"}},
    {"blank line before any header line",
     "\r\nContent-Length: 2\r\n\r\nab",
     {"error: frame header did not contain Content-Length"}},
    {"stray blank line between frames",
     "Content-Length: 1\r\n\r\n1\r\nContent-Length: 1\r\n\r\n2",
     {"body: 1", "error: frame header did not contain Content-Length"}},
    {"header without Content-Length",
     "Content-Type: x\r\n\r\n",
     {"error: frame header did not contain Content-Length"}},
    {"end of input inside a header line",
     "Content-Len",
     {"error: stream ended before the framed payload completed"}},
    {"end of input before the blank line",
     "Content-Length: 2\r\n",
     {"error: stream ended before the framed payload completed"}},
    {"end of input inside the body",
     "Content-Length: 5\r\n\r\nab",
     {"error: stream ended before the framed payload completed"}},
    {"end of input after a complete frame", "Content-Length: 1\r\n\r\nx", {"body: x", "end"}},
    {"invalid UTF-8 in a header line",
     "Content-Length: 1\xff\r\n\r\nx",
     {"error: stream did not contain valid UTF-8"}},
    {"overlong encoding in a header line",
     "X: \xc0\xaf\r\n",
     {"error: stream did not contain valid UTF-8"}},
    {"surrogate in a header line",
     "X: \xed\xa0\x80\r\n",
     {"error: stream did not contain valid UTF-8"}},
    {"the body is not examined", "Content-Length: 2\r\n\r\n\xff\xfe", {"body: \xff\xfe", "end"}},
    {"header line of exactly 8192 bytes",
     line_of(8192) + "Content-Length: 1\r\n\r\nx",
     {"body: x", "end"}},
    {"header line of 8193 bytes",
     line_of(8193) + "Content-Length: 1\r\n\r\nx",
     {"error: header line of 8193 bytes exceeded the 8192-byte limit"}},
    {"8192 bytes without LF at end of input",
     std::string(8192, 'a'),
     {"error: stream ended before the framed payload completed"}},
};

// The cast of -1 gives the largest `size_t`, which hands the whole input over in one read. Chunk 1
// splits every token.
TEST(ReadFrame, OutcomesForEveryChunking) {
    for (const FrameCase& c : kFrameCases) {
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{8192}, static_cast<std::size_t>(-1)}) {
            EXPECT_EQ(read_all(c.input, chunk), c.outcomes) << c.name << " (chunk " << chunk << ")";
        }
    }
}

TEST(ReadFrame, BackToBackFramesOfEveryLengthKeepTheirBoundaries) {
    // Bodies of every length up to past the read buffer, so that each frame ends at a different
    // place inside the buffered bytes.
    std::string input;
    std::vector<std::string> expected;
    // Lengths run 0 to 299 one by one, then 300, 1297 and onward in steps of 997 up to 8276.
    for (std::size_t length = 0; length <= 9000; length += (length < 300 ? 1 : 997)) {
        // The fill letter changes with the length, so a body that takes bytes from its neighbour
        // does not compare equal.
        std::string body(length, static_cast<char>('a' + length % 26));
        input += frame_header(length) + body;
        expected.push_back("body: " + body);
    }
    expected.push_back("end");
    for (const std::size_t chunk :
         {std::size_t{3}, std::size_t{4096}, static_cast<std::size_t>(-1)}) {
        EXPECT_EQ(read_all(input, chunk), expected) << "chunk " << chunk;
    }
}

TEST(ReadFrame, EndlessHeaderLineIsRefusedWithoutReadingItWhole) {
    // The input is 10 million bytes with no line feed. Refusal must come at 8193 bytes, one past
    // the limit, and reading must stop within twice the line limit instead of taking in the whole
    // line.
    MemorySource source(std::string(10'000'000, 'a'));
    BufferedReader reader(source);
    const auto frame = read_frame(reader);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().text(), "header line of 8193 bytes exceeded the 8192-byte limit");
    EXPECT_LE(source.bytes_read(), 2 * kMaxHeaderLineBytes);
}

TEST(ReadFrame, OverlongLineWithInvalidUtf8IsAnIoError) {
    // The invalid byte comes early on a line that later runs over the limit, and the UTF-8 error
    // is the one reported.
    MemorySource source("X: \xff" + std::string(9000, 'a'));
    BufferedReader reader(source);
    EXPECT_EQ(read_frame(reader).error().text(), "stream did not contain valid UTF-8");
    // A multi-byte character cut by the limit is not mistaken for invalid input.
    MemorySource cut("X-" + std::string(8190, 'a') + "\u00e9\u00e9");
    BufferedReader cut_reader(cut);
    EXPECT_EQ(read_frame(cut_reader).error().kind, FrameError::Kind::HeaderLineTooLong);
}

TEST(ReadFrame, BodyOfExactlyTheLimitIsAccepted) {
    std::string input = "Content-Length: 67108864\r\n\r\n";
    input.append(kMaxFrameBodyBytes, 'b');
    MemorySource source(std::move(input));
    BufferedReader reader(source);
    const auto frame = read_frame(reader);
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_EQ((*frame)->size(), kMaxFrameBodyBytes);
    // Past the buffered bytes the body is read in large direct reads, not 8 KiB at a time.
    EXPECT_GT(source.largest_request(), BufferedReader::kDefaultCapacity);
}

TEST(ReadFrame, ReadFailuresCarryTheSystemText) {
    // The prefixes are nothing, a header with no blank line, and a partial body. In each one the
    // read failure is reported as `Io` carrying the system text, not as an unexpected end.
    for (const std::string prefix : {"", "Content-Length: 4\r\n", "Content-Length: 4\r\n\r\nab"}) {
        MemorySource source(prefix);
        source.fail_at_end("Input/output error");
        BufferedReader reader(source);
        const auto frame = read_frame(reader);
        ASSERT_FALSE(frame.has_value()) << prefix;
        // `line_bytes` stays 0 because it is used only for `HeaderLineTooLong`.
        EXPECT_EQ(frame.error(), (FrameError{FrameError::Kind::Io, "Input/output error", 0}));
        EXPECT_EQ(frame.error().text(), "Input/output error");
    }
}

TEST(FrameHeader, IsContentLengthOnly) {
    // The header is only the decimal length and two CRLFs, with no other header names.
    EXPECT_EQ(frame_header(0), "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(frame_header(1048576), "Content-Length: 1048576\r\n\r\n");
}

} // namespace
} // namespace wrenfold
