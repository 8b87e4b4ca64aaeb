// Serves a folder read-only over HTTP on every IPv4 interface and announces
// the server on the local network while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kel {

class BuildFeed;
class DevDiscoveryBroadcaster;
class HttpServer;

// What one finished build changed in the served folder.
struct BuildEvent {
  bool ok = true;
  // Output files whose bytes the build changed, relative to the served folder with "/"
  // separators, in any order: the server sorts them and caps the list.
  std::vector<std::string> changed;
};

struct LocalServerOptions {
  std::uint16_t port = 9090;  // tests use other ports; 0: ephemeral
  // Where announcements go. Unset: the limited broadcast address
  // 255.255.255.255, except when the server listens on loopback only, where
  // no other machine could connect: then nothing is announced, and onNotice
  // gets "Discovery announcements are off: the server listens on loopback
  // only." once at the start. Set: there, wherever the server listens.
  // Empty: no announcements.
  std::optional<std::string> announceAddress;
  std::uint16_t announcePort = 49090;
  // IPv4 addresses of the machine's interfaces in enumeration order,
  // unfiltered (the server drops 0.0.0.0, 127/8, 169.254/16 itself).
  // Default: the operating system's interface list.
  std::function<std::vector<std::string>()> listIpv4Addresses;

  // Lines worth showing to the user while the server runs: the one above
  // when a loopback server announces nothing; one beginning with "⚠️ " when
  // discovery announcements stop reaching the network (and are sent to each
  // network's broadcast address instead, or reach nothing), and one on each
  // change after that; never one per announcement. Called on the thread in
  // startServer at the start and for the first announcement, and on the
  // announcement thread after that; stopServer waits for a call in
  // progress, so the receiver must return soon, must not wait for the thread
  // that calls stopServer, and must not call startServer or stopServer.
  // Empty: the lines are dropped.
  std::function<void(const std::string& line)> onNotice;

  // Where the server listens. Tests and benchmarks keep it on loopback.
  std::string bindAddress = "0.0.0.0";
  unsigned ioThreads = 0;  // 0: one per core
  // An answer in progress must move forward at least this often; a request
  // body must arrive within it, and a kept-alive connection may idle this long.
  std::chrono::milliseconds connectionTimeout{30'000};
  // A new connection must send a complete request header within this time,
  // and so must a kept-alive one from the first byte of its next request.
  std::chrono::milliseconds requestHeaderTimeout{10'000};
  // At this many open connections (lowered to what the open-file limit
  // allows) the oldest connection that waits for or is still receiving a
  // request is closed for each newcomer; when there is none, the answer whose
  // client has read nothing for the longest time, once that is at least
  // stalledAnswerTime; otherwise new clients wait in the listen backlog.
  // Held requests and event streams are never closed for a newcomer.
  std::size_t maxConnections = 16'384;
  std::chrono::milliseconds stalledAnswerTime{5'000};

  // A GET or HEAD with "Prefer: wait=N" (N clamped to 1-120 seconds) for a
  // file that the client has (If-None-Match names its ETag) or that does not
  // exist is held until the file changes or appears, then answered with
  // "Preference-Applied: wait=N"; after N seconds it is answered as it would
  // have been at once. Held requests look at their files at every
  // publishBuild and every heldRecheckInterval. Past maxHeldRequests a new
  // one is answered at once.
  std::size_t maxHeldRequests = 1'024;
  std::chrono::milliseconds heldRecheckInterval{1'000};
  // "GET /" with "Accept: text/event-stream" opens an event stream of builds,
  // with a comment every eventStreamKeepAlive. Past maxEventStreams open
  // streams a new one gets 503 with "Retry-After: 1".
  std::size_t maxEventStreams = 64;
  std::chrono::milliseconds eventStreamKeepAlive{15'000};
};

class LocalServer {
 public:
  LocalServer();  // the product: all defaults
  explicit LocalServer(LocalServerOptions options);
  ~LocalServer();  // stops everything, joins threads

  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds, starts answering and announcing, and returns the URL list: bound
  // to 0.0.0.0, "http://localhost:<port>" and one per reachable interface
  // address; bound to one address, the URL of that address alone.
  // Throws kel::GeneralError("Output folder does not exist: " + rootPath)
  // when the folder is missing (nothing is bound), and the OS error when the
  // port cannot be bound. A failure after the bind leaves the server
  // answering. Blocking; safe to call from any thread.
  std::vector<std::string> startServer(const std::string& rootPath);

  // Closes the server forcibly (open connections are dropped, downloads cut
  // off, held requests and event streams closed without an answer) and stops
  // announcing. Any state; always writes the stop line.
  void stopServer();

  using BuildEvent = kel::BuildEvent;
  // Wakes every held long-poll to look at its file again and sends one "build" event,
  // numbered from 1 per LocalServer object, to every open event stream. Any thread; also
  // while the server is stopped (the event still takes its number and is the newest).
  void publishBuild(BuildEvent event);

 private:
  std::vector<std::string> _collectAccessibleUrls(std::uint16_t port) const;

  LocalServerOptions _options;
  std::mutex _mutex;  // startServer and stopServer exclude each other
  // Outlives every start and stop: build numbers go on, and a client that
  // reconnects after a restart still catches up.
  std::shared_ptr<BuildFeed> _feed;
  std::unique_ptr<HttpServer> httpServer;
  std::unique_ptr<DevDiscoveryBroadcaster> broadcaster;
};

}  // namespace kel
