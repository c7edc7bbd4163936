// The floor under the server's wire benchmarks (bench/startup_time.py, bench/frame_memory.py):
// a program started the same way as the server that reads framed requests from its standard
// input and answers each with one fixed reply of a given size, doing nothing else. It knows no
// JSON: the reply is always {"jsonrpc":"2.0","id":1,"result":{"pad":"…"}}, padded to the size.
// Usage: wrenfold_floor_server [reply bytes]. It ends at the end of its input.
// It stands for the least any server must do, so it calls the system directly.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

std::string fixed_frame(std::size_t size) {
    const std::string_view head = R"({"jsonrpc":"2.0","id":1,"result":{"pad":")";
    const std::string_view tail = R"("}})";
    std::string body(head);
    if (size > head.size() + tail.size()) {
        body.append(size - head.size() - tail.size(), 'x');
    }
    body += tail;
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const std::string reply = fixed_frame(size);
    std::string input;
    std::size_t at = 0;
    char chunk[65536];
    for (;;) {
        // Every whole frame held is answered before more is read.
        for (;;) {
            const std::size_t end = input.find("\r\n\r\n", at);
            if (end == std::string::npos) {
                break;
            }
            const std::size_t colon = input.find(':', at);
            const std::size_t length = std::strtoull(input.c_str() + colon + 1, nullptr, 10);
            if (input.size() < end + 4 + length) {
                break;
            }
            at = end + 4 + length;
            if (!write_all(reply)) {
                return 1;
            }
        }
        input.erase(0, at);
        at = 0;
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0;
        }
        input.append(chunk, static_cast<std::size_t>(n));
    }
}
