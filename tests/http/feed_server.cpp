#include "feed_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_signer.hpp"

namespace test_support {
namespace {

std::filesystem::path fresh_folder() {
  static std::atomic<int> counter{0};
  auto folder = std::filesystem::temp_directory_path() /
                ("pellucor-feed-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The log carries bytes as Latin-1 code points, as the routes do.
std::string latin1_bytes(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0xC0 && i + 1 < utf8.size()) {
      bytes.push_back(static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(byte));
    }
  }
  return bytes;
}

void run_or_throw(std::vector<std::string> args) {
  if (run_program(args) != 0) throw std::runtime_error("could not run " + args[0] + " " + args[1]);
}

// A CA and a server certificate for 127.0.0.1, ::1, localhost and `names`, both on P-256 keys
// (quick to make).
void make_certificates(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  auto at = [&](const char* name) { return (folder / name).string(); };
  std::string alt = "IP:127.0.0.1,IP:::1,DNS:localhost";
  for (const auto& name : names) alt += ",DNS:" + name;
  write_text(folder / "server.ext", "subjectAltName=" + alt + "\nbasicConstraints=CA:FALSE\n");
  run_or_throw({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Pellucor test CA"});
  run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
  run_or_throw({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")});
}

}  // namespace

FeedServer::FeedServer(Scheme scheme, ServerSetup setup) : folder_(fresh_folder()), ca_file_(folder_ / "ca.pem") {
  bool tls = scheme == Scheme::Https;
  if (tls) make_certificates(folder_, setup.names);
  write_routes();
  write_text(folder_ / "requests.log", "");

  // Made before the fork: the child of a threaded program may only make async-signal-safe calls.
  const std::string script = PELLUCOR_FEED_SERVER_SCRIPT;
  const std::string folder = folder_.string();
  const char* mode = tls ? "tls" : "plain";
  const char* family = setup.ipv6 ? "ipv6" : "ipv4";
  const pid_t test = ::getpid();
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server ends with its test even when the test never reaches the destructor (a crash,
    // a sanitizer's stop); else it would hold the test's output open and ctest would wait on it.
    // The signal follows the thread that forked: servers are started on the test's main thread.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != test) ::_exit(127);  // the test ended before the line above
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    // Debian's own python3: another one earlier on PATH may lack its modules.
    ::execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), mode, family, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string port;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') port.push_back(c);
  ::close(out[0]);
  if (port.empty()) throw std::runtime_error("the feed server did not start");
  port_ = static_cast<unsigned>(std::stoul(port));
  base_ = std::string(tls ? "https" : "http") + (setup.ipv6 ? "://[::1]:" : "://127.0.0.1:") + port;
}

FeedServer::~FeedServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string FeedServer::base() const { return base_; }

void FeedServer::route(const std::string& path, Route route) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : route.headers) headers.push_back({name, value});
  // Bytes pass through the JSON as Latin-1 code points; the server writes them back as bytes.
  std::string latin1;
  for (unsigned char byte : route.body) {
    if (byte < 0x80) {
      latin1.push_back(static_cast<char>(byte));
    } else {
      latin1.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  routes_[path] = {{"status", route.status},
                   {"body", latin1},
                   {"headers", headers},
                   {"delay", route.delay_seconds},
                   {"noLength", route.no_length},
                   {"filler", route.filler},
                   {"gate", route.gate},
                   {"gateAfter", route.gate_after}};
  write_routes();
}

void FeedServer::clear_routes() {
  routes_ = nlohmann::json::object();
  write_routes();
}

void FeedServer::write_routes() const {
  // Renamed into place so the server never reads half a file.
  write_text(folder_ / "routes.json.part", routes_.dump());
  std::filesystem::rename(folder_ / "routes.json.part", folder_ / "routes.json");
}

void FeedServer::open_gate(const std::string& name) const { write_text(folder_ / ("gate-" + name), ""); }

std::vector<LoggedRequest> FeedServer::requests() const {
  std::ifstream in(folder_ / "requests.log");
  std::vector<LoggedRequest> requests;
  std::string line;
  while (std::getline(in, line)) {
    auto entry = nlohmann::json::parse(line);
    std::vector<std::pair<std::string, std::string>> header_list;
    for (const auto& pair : entry.value("headerList", nlohmann::json::array())) header_list.emplace_back(pair[0], pair[1]);
    requests.push_back(
        {entry["method"], entry["path"], entry["headers"], latin1_bytes(entry.value("body", "")), std::move(header_list)});
  }
  return requests;
}

void FeedServer::forget_requests() {
  write_text(folder_ / "requests.log", "");
  write_text(folder_ / "answers.log", "");
}

bool FeedServer::sent_whole_body(const std::string& path) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(folder_ / "answers.log");
    std::string line;
    while (std::getline(in, line)) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry["path"] == path) return entry["whole"].get<bool>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the server never ended its answer to " + path);
}

unsigned closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace test_support
