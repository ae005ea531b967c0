// A bus of the test's own on a Unix socket in a scratch folder, for the RealtimeKit client: one
// that accepts connections and never answers, one that answers the authentication and then stays
// silent, or one that plays the bus and a service on it, answering each call as the test says and
// keeping every call it was sent. Serves on a thread of its own until destroyed, or, for a test
// that forks children which start threads (which ThreadSanitizer cannot follow after a fork of a
// process with threads), in a process of its own, which keeps no record of the calls. Linux only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graphics/realtime_kit_wire.h"

namespace vek::gpu::testing {

class FakeBus {
 public:
  enum class Mode {
    kSilentSocket,     // listens, never accepts
    kSilentAfterAuth,  // accepts, says OK to the authentication, then nothing
    kService,          // the bus's Hello, the service's properties and what Respond says
  };
  // The service's answer to a call: a method return with `body`, or an error.
  struct Response {
    bool error = false;
    std::string error_name;
    detail::bus::BodyWriter body;
  };
  // [the bus's thread] Answers a call to the service (not Hello, not Properties.Get).
  using Responder = std::function<Response(const detail::bus::Message& call)>;

  enum class Where { kThread, kProcess };
  explicit FakeBus(Mode mode, Responder respond = {}, Where serve_in = Where::kThread)
      : mode_(mode), respond_(std::move(respond)) {
    char folder[] = "/tmp/vekgpu-fake-bus-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    // Reachable by a child that has dropped to another user.
    chmod(folder_.c_str(), 0755);
    path_ = folder_ + "/bus";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path_.c_str());
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 16) != 0) {
      return;
    }
    chmod(path_.c_str(), 0777);
    if (serve_in == Where::kProcess) {
      server_ = fork();
      if (server_ == 0) {
        Serve();
        _exit(0);
      }
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeBus() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    for (const Client& client : clients_) close(client.fd);
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  FakeBus(const FakeBus&) = delete;
  FakeBus& operator=(const FakeBus&) = delete;

  bool Ready() const { return thread_.joinable() || server_ > 0; }
  std::string Address() const { return "unix:path=" + path_; }
  // [any thread] The calls to the service so far (Properties.Get included, Hello not), in order.
  std::vector<detail::bus::Message> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // [any thread] How many connections were accepted.
  int Connections() const { return connections_.load(); }

  // The properties the service answers with.
  static constexpr std::int32_t kMaxRealtimePriority = 20;
  static constexpr std::int64_t kRtTimeUSecMax = 200'000;
  static constexpr std::int32_t kMinNiceLevel = -15;

 private:
  struct Client {
    int fd;
    bool authenticated = false;
    std::string input;
    std::uint32_t serial = 100;
  };

  void Serve() {
    while (!stop_.load()) {
      std::vector<pollfd> entries;
      entries.push_back({listener_, static_cast<short>(mode_ == Mode::kSilentSocket ? 0 : POLLIN), 0});
      for (const Client& client : clients_) entries.push_back({client.fd, POLLIN, 0});
      if (poll(entries.data(), entries.size(), 20) <= 0) continue;
      if ((entries[0].revents & POLLIN) != 0) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.push_back({fd, false, {}, 100});
          connections_.fetch_add(1);
        }
      }
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        Client& client = clients_[i - 1];
        char chunk[4096];
        const ssize_t got = recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0) {
          close(client.fd);
          client.fd = -1;
          continue;
        }
        client.input.append(chunk, static_cast<std::size_t>(got));
        Handle(client);
      }
      std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
    }
  }

  void Send(Client& client, const std::vector<std::uint8_t>& bytes) {
    (void)send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void Handle(Client& client) {
    if (!client.authenticated) {
      // The NUL, the AUTH line, and later BEGIN.
      for (;;) {
        const std::size_t end = client.input.find("\r\n");
        if (end == std::string::npos) return;
        std::string line = client.input.substr(0, end);
        client.input.erase(0, end + 2);
        if (!line.empty() && line[0] == '\0') line.erase(0, 1);
        if (line.starts_with("AUTH ")) {
          const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
          (void)send(client.fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        } else if (line == "BEGIN") {
          client.authenticated = true;
          break;
        }
      }
    }
    if (mode_ != Mode::kService) return;
    for (;;) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(client.input.data());
      const std::optional<std::size_t> length =
          detail::bus::MessageLength(bytes, client.input.size(), 1 << 20);
      if (!length || *length == 0 || client.input.size() < *length) return;
      const std::optional<detail::bus::Message> call = detail::bus::DecodeMessage(bytes, *length);
      client.input.erase(0, *length);
      if (!call || call->type != detail::bus::MessageType::kMethodCall) continue;
      Answer(client, *call);
    }
  }

  void Answer(Client& client, const detail::bus::Message& call) {
    detail::bus::Reply reply;
    reply.serial = ++client.serial;
    reply.reply_serial = call.serial;
    Response response;
    if (call.member == "Hello" && call.destination == "org.freedesktop.DBus") {
      response.body.String(":1.42");
    } else {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      const bool property = call.member == "Get" && call.interface == "org.freedesktop.DBus.Properties";
      const std::string name = call.strings.size() == 2 ? call.strings[1] : "";
      if (property && name == "MaxRealtimePriority") {
        response.body.IntegerVariant('i', kMaxRealtimePriority);
      } else if (property && name == "RTTimeUSecMax") {
        response.body.IntegerVariant('x', kRtTimeUSecMax);
      } else if (property && name == "MinNiceLevel") {
        response.body.IntegerVariant('i', kMinNiceLevel);
      } else if (respond_ && !property) {
        response = respond_(call);
      } else {
        response.error = true;
        response.error_name = "org.freedesktop.DBus.Error.UnknownMethod";
        response.body.String("no such method");
      }
    }
    if (response.error) {
      reply.type = detail::bus::MessageType::kError;
      reply.error_name = response.error_name;
    }
    Send(client, detail::bus::EncodeReply(reply, response.body));
  }

  const Mode mode_;
  const Responder respond_;
  std::string folder_;
  std::string path_;
  int listener_ = -1;
  // Owned by the bus's thread.
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<detail::bus::Message> calls_;  // guarded by mutex_
  std::thread thread_;
  pid_t server_ = 0;  // with Where::kProcess
};

}  // namespace vek::gpu::testing
