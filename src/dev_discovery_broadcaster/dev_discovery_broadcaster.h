// Announces a running local server on the network: one UDP datagram when
// started, then one per second, until stopped. Only sends, never receives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel {

struct DevDiscoveryBroadcasterOptions {
  // Where the datagrams go. The product always uses the limited broadcast
  // address; tests point this at a loopback receiver.
  std::string address = "255.255.255.255";
  std::uint16_t port = 49090;
  // Replaces the operating system's host name (tests use it for a host whose
  // name cannot be read). Empty: ask the operating system.
  std::function<std::optional<std::string>()> hostname;
  // Where a datagram goes instead when the send to `address` fails (no
  // default route): the directed broadcast address of each network, all at
  // `port`. Empty: those of the interfaces that are up, are not loopback and
  // can broadcast.
  std::function<std::vector<std::string>()> listBroadcastAddresses;
  // Receives one line, beginning with "⚠️ ", on the first failure to send to
  // `address` and on each change between working, falling back and reaching
  // no network; never one per announcement. Called on the thread that runs
  // start() for the first announcement and on the timer's thread after that.
  // stop() waits for a call in progress, so the receiver must return soon and
  // must not wait for the thread that stops the broadcaster. Empty: the lines
  // are dropped.
  std::function<void(const std::string& line)> onNotice;
};

class DevDiscoveryBroadcaster {
 public:
  explicit DevDiscoveryBroadcaster(std::uint16_t port);
  DevDiscoveryBroadcaster(std::uint16_t port, DevDiscoveryBroadcasterOptions options);
  ~DevDiscoveryBroadcaster();  // stops

  DevDiscoveryBroadcaster(const DevDiscoveryBroadcaster&) = delete;
  DevDiscoveryBroadcaster& operator=(const DevDiscoveryBroadcaster&) = delete;

  // Opens the socket, sends the first announcement and starts the one-second
  // timer; the first datagram has been handed to the socket when it returns.
  // Does nothing when already started. Throws the OS error when the socket
  // cannot be opened (then nothing is sent).
  void start();

  // Stops the timer and closes the socket; no datagram leaves after it
  // returns. Does nothing when stopped. Must not be called from onNotice.
  void stop();

 private:
  struct Io;

  void _broadcast();  // never fails
  std::optional<std::string> _hostname() const;

  std::uint16_t port;
  DevDiscoveryBroadcasterOptions _options;
  std::unique_ptr<Io> _io;  // socket, timer and the thread that runs the timer
};

}  // namespace kel
