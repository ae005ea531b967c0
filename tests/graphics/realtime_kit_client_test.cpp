// The RealtimeKit client against buses of the test's own: every step bounded and a stop seen
// soon, the requests' bytes, method, service and bus, and a refusal's text made safe for the log.
// A service that answers without acting is thread_weight_test.cpp's, on a real presentation thread.
#include "graphics/realtime_kit_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "fake_bus.h"
#include "graphics/clock.h"
#include "graphics/realtime_kit.h"
#endif

namespace vek::gpu::detail {
namespace {

// Hello to the bus, serial 1, as the wire protocol lays it out: the fixed header, then the fields
// (code, signature, value), each field at a multiple of 8, and no body.
TEST(RealtimeKitWireTest, HelloIsLaidOutAsTheProtocolSays) {
  std::string expected;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) expected += static_cast<char>(v >> (8 * i));
  };
  const auto pad = [&] {
    while (expected.size() % 8 != 0) expected += '\0';
  };
  expected += std::string("l\x01\x00\x01", 4);
  u32(0);    // body length
  u32(1);    // serial
  u32(109);  // the fields' length
  const auto field = [&](char code, const std::string& value, char type) {
    pad();
    expected += code;
    expected += '\x01';
    expected += type;
    expected += '\0';
    u32(static_cast<std::uint32_t>(value.size()));
    expected += value;
    expected += '\0';
  };
  field('\x01', "/org/freedesktop/DBus", 'o');
  field('\x02', "org.freedesktop.DBus", 's');
  field('\x03', "Hello", 's');
  field('\x06', "org.freedesktop.DBus", 's');
  pad();
  bus::MethodCall hello{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "Hello", 1};
  const std::vector<std::uint8_t> bytes = bus::EncodeCall(hello, bus::BodyWriter());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(RealtimeKitWireTest, AuthenticationSendsTheUserIdInHexOfItsDigits) {
  EXPECT_EQ(bus::AuthRequest(1000), std::string("\0AUTH EXTERNAL 31303030\r\n", 25));
  EXPECT_EQ(bus::AuthRequest(0), std::string("\0AUTH EXTERNAL 30\r\n", 19));
}

TEST(RealtimeKitWireTest, AddressesGiveTheFirstUnixSocket) {
  const struct {
    const char* address;
    const char* name;  // null: none
    bool abstract;
  } cases[] = {
      {"unix:path=/run/dbus/system_bus_socket", "/run/dbus/system_bus_socket", false},
      {"tcp:host=x,port=1;unix:abstract=/tmp/dbus-X,guid=ab", "/tmp/dbus-X", true},
      {"unix:guid=ab,path=/a%20b", "/a b", false},
      {"unix:path=/a%2", nullptr, false},
      {"unix:path=", nullptr, false},
      {"tcp:host=x", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto socket = bus::ParseAddress(c.address);
    ASSERT_EQ(socket.has_value(), c.name != nullptr);
    if (!socket) continue;
    EXPECT_EQ(socket->name, c.name);
    EXPECT_EQ(socket->abstract, c.abstract);
  }
}

TEST(RealtimeKitWireTest, TextsForTheLogAreEscapedAndCut) {
  EXPECT_EQ(bus::EscapeText("plain text"), "plain text");
  EXPECT_EQ(bus::EscapeText("\x1b[2Jred\\\n\xff"), "\\x1b[2Jred\\x5c\\x0a\\xff");
  const std::string cut = bus::EscapeText(std::string(5000, 'A'));
  EXPECT_EQ(cut, std::string(bus::kLoggedTextLimit, 'A') + "... (5000 bytes in all)");
}

#if defined(__linux__)
using testing::FakeBus;

constexpr auto kStep = std::chrono::nanoseconds(kBusStepTimeoutNs);

RealtimeKitRoute RouteTo(const FakeBus& bus) {
  RealtimeKitRoute route = SystemRealtimeKit();
  route.address = bus.Address();
  return route;
}

std::uint64_t OwnThread() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

// A bus that never answers costs one step's bound; a stop request ends the wait within a few
// slices, whichever step it is in.
TEST(RealtimeKitClientTest, SilentBusesCostOneBoundAndAStopEndsTheWaitSoon) {
  const struct {
    FakeBus::Mode mode;
    const char* step;
  } cases[] = {
      {FakeBus::Mode::kSilentSocket, "the authentication"},
      {FakeBus::Mode::kSilentAfterAuth, "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    FakeBus bus(c.mode);
    ASSERT_TRUE(bus.Ready());
    {
      RealtimeKit kit(RouteTo(bus));
      const auto begin = std::chrono::steady_clock::now();
      const RealtimeKitAnswer answer = kit.MakeThreadHighPriority(OwnThread(), -10);
      const auto took = std::chrono::steady_clock::now() - begin;
      EXPECT_FALSE(answer.granted);
      EXPECT_EQ(answer.error, std::string("no answer to ") + c.step + " within 1000 ms");
      EXPECT_GE(took, kStep);
      EXPECT_LT(took, 5 * kStep);  // one bound, loosely: nothing waited for the next step
    }
    {
      std::stop_source stop;
      RealtimeKit kit(RouteTo(bus), stop.get_token());
      std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
      });
      const auto begin = std::chrono::steady_clock::now();
      const RealtimeKitAnswer answer = kit.MakeThreadHighPriority(OwnThread(), -10);
      const auto took = std::chrono::steady_clock::now() - begin;
      EXPECT_FALSE(answer.granted);
      EXPECT_EQ(answer.error, std::string("a stop request ended ") + c.step);
      EXPECT_LT(took, kStep / 2);
      // Later requests on the same connection end at once.
      EXPECT_FALSE(kit.MakeThreadRealtime(OwnThread(), 1).granted);
    }
  }
}

// Each request goes to RealtimeKit's object on the system bus with its arguments in order, or to
// the portal's on the session bus with the process id first; a reply is only a return if it is
// one.
TEST(RealtimeKitClientTest, RequestsReachTheServiceWithTheirArguments) {
  const auto grant = [](const bus::Message&) { return FakeBus::Response{}; };
  FakeBus system_bus(FakeBus::Mode::kService, grant);
  FakeBus session_bus(FakeBus::Mode::kService, grant);
  ASSERT_TRUE(system_bus.Ready() && session_bus.Ready());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus.Address().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.Address().c_str(), 1);
  const std::uint64_t thread = OwnThread();
  const auto pid = static_cast<std::int64_t>(getpid());
  {
    RealtimeKit kit(SystemRealtimeKit());
    std::string error;
    EXPECT_EQ(kit.IntegerProperty("RTTimeUSecMax", error), FakeBus::kRtTimeUSecMax) << error;
    EXPECT_EQ(kit.IntegerProperty("MaxRealtimePriority", error), FakeBus::kMaxRealtimePriority);
    EXPECT_TRUE(kit.MakeThreadRealtime(thread, 3).granted);
    EXPECT_TRUE(kit.MakeThreadHighPriority(thread, -10).granted);
  }
  {
    RealtimeKit kit(PortalRealtime());
    EXPECT_TRUE(kit.MakeThreadRealtime(thread, 4).granted);
    EXPECT_TRUE(kit.MakeThreadHighPriority(thread, -7).granted);
  }
  const auto tid = static_cast<std::int64_t>(thread);
  const struct Expected {
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    std::vector<std::int64_t> integers;
  } on_system[] = {
      {"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
       "org.freedesktop.DBus.Properties", "Get", {}},
      {"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
       "org.freedesktop.DBus.Properties", "Get", {}},
      {"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
       "org.freedesktop.RealtimeKit1", "MakeThreadRealtime", {tid, 3}},
      {"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
       "org.freedesktop.RealtimeKit1", "MakeThreadHighPriority", {tid, -10}},
  },
    on_session[] = {
        {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Realtime", "MakeThreadRealtimeWithPID", {pid, tid, 4}},
        {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Realtime", "MakeThreadHighPriorityWithPID", {pid, tid, -7}},
    };
  const auto check = [](const std::vector<bus::Message>& calls, const auto& expected) {
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(expected[i].member);
      EXPECT_EQ(calls[i].destination, expected[i].destination);
      EXPECT_EQ(calls[i].path, expected[i].path);
      EXPECT_EQ(calls[i].interface, expected[i].interface);
      EXPECT_EQ(calls[i].member, expected[i].member);
      EXPECT_EQ(calls[i].integers, expected[i].integers);
    }
  };
  check(system_bus.Calls(), on_system);
  check(session_bus.Calls(), on_session);
  EXPECT_EQ(system_bus.Calls()[0].strings,
            (std::vector<std::string>{"org.freedesktop.RealtimeKit1", "RTTimeUSecMax"}));
  EXPECT_EQ(system_bus.Connections(), 1);  // one connection for all of a client's requests
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(RealtimeKitClientTest, ErrorReplyIsARefusalWithItsTextEscapedAndCut) {
  const std::string message = "\x1b[31mred" + std::string(5000, 'x');
  FakeBus bus(FakeBus::Mode::kService, [&](const bus::Message&) {
    FakeBus::Response response;
    response.error = true;
    response.error_name = "org.freedesktop.DBus.Error.AccessDenied\x07";
    response.body.String(message);
    return response;
  });
  ASSERT_TRUE(bus.Ready());
  RealtimeKit kit(RouteTo(bus));
  const RealtimeKitAnswer answer = kit.MakeThreadRealtime(OwnThread(), 1);
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.error, "org.freedesktop.DBus.Error.AccessDenied\\x07: " +
                              bus::EscapeText(message));
  EXPECT_TRUE(answer.error.ends_with("... (5008 bytes in all)")) << answer.error;
  EXPECT_EQ(answer.error.find('\x1b'), std::string::npos);
  // A property that is no integer is no answer either.
  std::string error;
  EXPECT_FALSE(kit.IntegerProperty("Nonexistent", error).has_value());
  EXPECT_EQ(error, "org.freedesktop.DBus.Error.UnknownMethod: no such method");
}

TEST(RealtimeKitClientTest, NoBusIsARefusalAtOnce) {
  RealtimeKitRoute route = SystemRealtimeKit();
  route.address = "unix:path=/nonexistent/vekgpu-test-bus";
  RealtimeKit kit(route);
  const RealtimeKitAnswer answer = kit.MakeThreadHighPriority(OwnThread(), -10);
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.error,
            "no system bus at unix:path=/nonexistent/vekgpu-test-bus (No such file or directory)");
}
#endif

}  // namespace
}  // namespace vek::gpu::detail
