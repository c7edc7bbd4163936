// The fake `sf` as the end-to-end tests start it: a small program that hands the call to the
// resident answerer of its folder (resident.py), a Python process started once, instead of
// starting Python anew for every call. The answer is the same either way: the resident runs the
// fake's own `main` on this call's standard streams (passed over the socket), working folder,
// environment, umask and arguments, and this program exits with its status. Where the resident
// does not answer (none was started, it has ended, the call needs a process of its own: a rule
// that hangs, sleeps, takes signals or reports its process), this program becomes the Python fake
// in place, with the same arguments, so nothing is lost but the time.
//
// Wire format, one connection per call: "WRF1", the body's length (4 bytes, little-endian), then
// the body: the working folder, the path the program was started by, the umask and the argument
// count in decimal, the arguments and the environment's entries, each ended by a NUL byte;
// standard input, output and error travel with the first bytes as SCM_RIGHTS. The answer:
// "X<status>\n" once the call has ended, or "F\n" when this process must answer itself (then
// nothing was done yet).

#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef FAKE_SF_DIR
#error "FAKE_SF_DIR names the folder of answers.py"
#endif

extern char** environ;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Runs the Python fake in this process, as the program `sf` beside answers.py would run: its
// sys.argv[0] is the path this program was started by, so it finds the scenario beside it.
[[noreturn]] void answer_here(const std::string& started_as, int argc, char** argv) {
    static const std::string bootstrap = std::string("import sys\nsys.argv = sys.argv[1:]\n") +
                                         "sys.path.insert(0, '" FAKE_SF_DIR "')\n" +
                                         "import answers\nsys.exit(answers.main())\n";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(kPython));
    args.push_back(const_cast<char*>("-S"));
    args.push_back(const_cast<char*>("-c"));
    args.push_back(const_cast<char*>(bootstrap.c_str()));
    args.push_back(const_cast<char*>(started_as.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(kPython, args.data());
    std::fprintf(stderr, "fake sf: cannot start %s: %s\n", kPython, std::strerror(errno));
    std::_Exit(127);
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Sends the call and returns the connection, or -1 where no resident takes it.
int hand_over(const std::string& socket_path, const std::string& body) {
    sockaddr_un address{};
    if (socket_path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    std::string head = "WRF1";
    auto length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((length >> (8 * i)) & 0xff));

    int streams[3] = {0, 1, 2};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(streams))] = {};
    iovec part{head.data(), head.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(streams));
    std::memcpy(CMSG_DATA(rights), streams, sizeof(streams));
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A stream this process was started without cannot travel: answer here, as before.
    if (sent != static_cast<ssize_t>(head.size()) || !write_all(fd, body.data(), body.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const char* exec_name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    std::string started_as = exec_name != nullptr ? exec_name : argv[0];
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) answer_here(started_as, argc, argv);
    std::string folder = started_as[0] == '/' ? started_as : std::string(cwd.data()) + "/" + started_as;
    folder.erase(folder.rfind('/'));

    std::string body;
    auto field = [&body](const std::string& text) {
        body += text;
        body.push_back('\0');
    };
    field(cwd.data());
    field(started_as);
    mode_t mask = ::umask(0);
    ::umask(mask);
    field(std::to_string(mask));
    field(std::to_string(argc - 1));
    for (int i = 1; i < argc; ++i) field(argv[i]);
    for (char** entry = environ; *entry != nullptr; ++entry) field(*entry);

    int connection = hand_over(folder + "/.resident", body);
    if (connection < 0) answer_here(started_as, argc, argv);
    std::string answer;
    char buffer[64];
    while (answer.find('\n') == std::string::npos && answer.size() < 64) {
        ssize_t got = ::read(connection, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(connection);
    if (answer == "F\n") answer_here(started_as, argc, argv);
    if (answer.size() < 3 || answer[0] != 'X' || answer.back() != '\n') {
        std::fprintf(stderr, "fake sf: the resident answerer ended the call without a status\n");
        return 70;
    }
    return std::atoi(answer.c_str() + 1);
}
